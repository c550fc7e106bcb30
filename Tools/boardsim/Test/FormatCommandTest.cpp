//
// `boardsim format`: arguments given as text reach the firmware's format engine in the slots their
// conversions read, and a bad request names the argument at fault.
//
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include "FormatCommand.h"

namespace {

using boardsim::FormatRequest;
using boardsim::RunFormat;

struct RenderCase {
  FormatRequest Request;
  std::string Output;
};

TEST(FormatCommand, ArgumentsReachTheEngineAsTheirConversionsReadThem) {
  const RenderCase Cases[] = {
      {{"%d|%5a|%s|%x", {"-42", "ab", "cd", "0xff"}}, "-42|   ab|cd|FF"},
      {{"%*d|%-*.*a|", {"5", "42", "4", "2", "xyz"}}, "   42|xy  |"},
      {{"%ld %lu %u", {"-9223372036854775808", "18446744073709551615", "-1"}},
       "-9223372036854775808 18446744073709551615 4294967295"},
      {{"%g", {"7ce88fb3-4bd7-4679-87a8-a8d8dee50d2b"}}, "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B"},
      {{"%t", {"2020-01-02T13:05"}}, "01/02/2020  13:05"},
      {{"%r %r %r %r", {"EFI_NOT_FOUND", "EFI_WARN_STALE_DATA", "6", "0x800000000000000E"}},
       "Not Found Warning Stale Data 00000006 Not Found"},
      {{"%a|%s|%g|%t", {"null", "null", "null", "null"}}, "<null string>|<null string>|<null guid>|<null time>"},
      {{"%c%c", {"65", "0"}}, "A "},
      {{"100%% a\nb%", {}}, "100% a\r\nb"},
      {{"%5%%l\n%.3", {}}, "    %\r\n"},
      {{"abcdef", {}, 4}, "abc"},
      {{"abcdef", {}, 0}, ""},
      {{"%a\n", {"abc"}, 2, true}, "5\n"},
  };
  for (const RenderCase &Case : Cases) {
    SCOPED_TRACE("format \"" + Case.Request.Format + "\"");
    boardsim::FormatCommandResult Result = RunFormat(Case.Request);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Error;
    EXPECT_EQ(Result.Output, Case.Output);
  }
}

TEST(FormatCommand, BadRequestsNameTheArgumentAndExitWithTwo) {
  struct Case {
    FormatRequest Request;
    std::string Error;
  };
  const Case Cases[] = {
      {{"%d %d", {"1", "xyz"}}, "argument 2 ('xyz'): %d needs an integer"},
      {{"%lx", {"0x1FFFFFFFFFFFFFFFF"}}, "argument 1 ('0x1FFFFFFFFFFFFFFFF'): %lx needs an integer that fits in 64 bits"},
      {{"%d", {"-9223372036854775809"}}, "argument 1 ('-9223372036854775809'): %d needs an integer that fits in 64 bits"},
      {{"%*d", {"wide", "1"}}, "argument 1 ('wide'): * needs an integer"},
      {{"%d %a", {"1"}}, "argument 2: missing, %a needs one"},
      {{"%d", {"1", "2"}}, "argument 2 ('2'): no conversion takes it"},
      {{"%%", {"1"}}, "argument 1 ('1'): no conversion takes it"},
      {{"%c", {"A"}}, "argument 1 ('A'): %c needs an integer"},
      {{"%r", {"EFI_BOGUS"}}, "argument 1 ('EFI_BOGUS'): %r needs a number or an EFI_ status name"},
      {{"%g", {"7ce88fb3-4bd7-4679-87a8-a8d8dee50d2"}}, "argument 1 ('7ce88fb3-4bd7-4679-87a8-a8d8dee50d2'): %g needs a GUID"},
      {{"%g", {"7ce88fb3x4bd7-4679-87a8-a8d8dee50d2b"}}, "%g needs a GUID"},
      {{"%t", {"2020-13-02T13:05"}}, "argument 1 ('2020-13-02T13:05'): %t needs a time as YYYY-MM-DDTHH:MM"},
      {{"%t", {"2020-01-02 13:05"}}, "%t needs a time"},
      {{"abc", {}, 1000001}, "--size 1000001: the engine takes at most 1000000 characters"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE("format \"" + C.Request.Format + "\"");
    boardsim::FormatCommandResult Result = RunFormat(C.Request);
    EXPECT_EQ(Result.ExitCode, 2);
    EXPECT_NE(Result.Error.find(C.Error), std::string::npos) << Result.Error;
    EXPECT_EQ(Result.Output, "");
  }
}

TEST(FormatCommand, CommandLineWritesTheBytesWithoutAddedNewline) {
  CLI::App App;
  App.require_subcommand(1);
  AddFormatCommand(App);
  std::vector<std::string> Arguments = {"format", "--size", "16", "%d:%a\n", "-42", "text"};
  std::vector<std::string> Reversed(Arguments.rbegin(), Arguments.rend());  // CLI11 takes them last first
  testing::internal::CaptureStdout();
  App.parse(Reversed);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "-42:text\r\n");

  CLI::App Failing;
  AddFormatCommand(Failing);
  std::vector<std::string> Bad = {"xyz", "%d", "format"};
  testing::internal::CaptureStderr();
  try {
    Failing.parse(Bad);
    ADD_FAILURE() << "a bad argument was accepted";
  } catch (const CLI::Error &Error) {
    EXPECT_EQ(Failing.exit(Error), 2);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "format: argument 1 ('xyz'): %d needs an integer\n");
}

}  // namespace
