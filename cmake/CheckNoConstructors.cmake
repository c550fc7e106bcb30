# Fails the build when a host module image carries global constructors (.init_array / .ctors entries).
execute_process(COMMAND readelf -SW "${IMAGE}" OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${IMAGE}")
endif()
string(REGEX MATCH "\\.(init_array|ctors)[ \t]+[A-Z_]+[ \t]+[0-9a-f]+[ \t]+[0-9a-f]+[ \t]+([0-9a-f]+)" m "${sections}")
if(m AND NOT CMAKE_MATCH_2 MATCHES "^0+$")
  message(FATAL_ERROR "${IMAGE}: module image has global constructors (${CMAKE_MATCH_1}); module globals must be constant-initialised")
endif()
