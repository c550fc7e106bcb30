//
// `boardsim format`: renders a format with the firmware's own format engine, so a message can be
// checked byte for byte without booting the board.
//
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace boardsim {

struct FormatRequest {
  std::string Format;
  std::vector<std::string> Arguments;  // one per conversion or '*' that takes an argument, in order
  std::size_t Size = 512;              // buffer size in characters, NUL included
  bool CountOnly = false;              // report the length the output takes instead of the output
};

struct FormatCommandResult {
  int ExitCode = 0;    // 0 rendered, 2 bad request
  std::string Output;  // the rendered bytes exactly, or with CountOnly the count and a line feed
  std::string Error;   // what was wrong, naming the argument's position
};

// Converts each argument to the 8-byte slot the conversion that takes it expects, and runs the
// engine over those slots as the firmware would.
FormatCommandResult RunFormat(const FormatRequest &Request);

}  // namespace boardsim

// Adds `format [--size N] [--count-only] FORMAT [ARG...]` to the command line.
void AddFormatCommand(CLI::App &App);
