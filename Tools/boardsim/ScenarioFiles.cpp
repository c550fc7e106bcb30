/*
 * Finds and loads scenario files. The bundled scenario directory is searched beside the
 * executable, then under its share tree, then in the source tree. A bare name from the command
 * line is resolved there before loading. A load failure is printed and passed to ExitWith with
 * kExitBadInput. Also converts UTF-16 text to UTF-8.
 */
#include "ScenarioFiles.h"

#include <algorithm>
#include <iostream>
#include <system_error>

#include "Commands.h"
#include "Scenario/ScenarioParser.h"

namespace boardsim {

namespace fs = std::filesystem;

// The first existing candidate wins. If /proc/self/exe cannot be read, only the source-tree path
// is tried, and an empty path means none exists.
fs::path BundledScenarioDir() {
  std::error_code Error;
  std::vector<fs::path> Candidates;
  fs::path Executable = fs::read_symlink("/proc/self/exe", Error);
  if (!Error) {
    Candidates.push_back(Executable.parent_path() / "scenarios");
    Candidates.push_back(Executable.parent_path() / ".." / "share" / "boardsim" / "scenarios");
  }
  Candidates.push_back(BOARDSIM_SOURCE_SCENARIOS);
  for (const auto &Dir : Candidates)
    if (fs::is_directory(Dir, Error)) return Dir.lexically_normal();
  return {};
}

std::vector<fs::path> BundledScenarios() {
  std::vector<fs::path> Files;
  fs::path Dir = BundledScenarioDir();
  if (Dir.empty()) return Files;
  std::error_code Error;
  for (const auto &Entry : fs::directory_iterator(Dir, Error))
    if (Entry.path().extension() == ".json" && Entry.is_regular_file(Error)) Files.push_back(Entry.path());
  std::sort(Files.begin(), Files.end());
  return Files;
}

emu::Scenario LoadScenarioOrExit(const std::string &Argument) {
  fs::path File = Argument;
  std::error_code Error;
  // A bare name that is not a file is a bundled scenario ("default" or "default.json").
  if (!fs::exists(File, Error) && File.parent_path().empty()) {
    fs::path Bundled = BundledScenarioDir() / File;
    // "default" becomes <dir>/default.json; "default.json" is left as it is.
    if (Bundled.extension() != ".json") Bundled += ".json";
    // With no bundled directory, Bundled would be the bare name relative to the working directory,
    // and the empty check keeps it from being picked. If no bundled file matches, the original
    // argument goes to the loader.
    if (!BundledScenarioDir().empty() && fs::is_regular_file(Bundled, Error)) File = Bundled;
  }
  try {
    return emu::LoadScenarioFile(File);
  } catch (const emu::ScenarioError &E) {
    std::cerr << E.what() << "\n";
    ExitWith(kExitBadInput);
  }
}

std::string Utf8(const std::u16string &Text) {
  std::string Out;
  for (size_t I = 0; I < Text.size(); ++I) {
    uint32_t Code = Text[I];
    // A high surrogate followed by a low one is combined: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600, written as F0 9F 98 80. An unpaired surrogate is encoded on its own as
    // three bytes.
    if (Code >= 0xD800 && Code < 0xDC00 && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 && Text[I + 1] < 0xE000)
      Code = 0x10000 + ((Code - 0xD800) << 10) + (Text[++I] - 0xDC00);
    if (Code < 0x80) {
      Out += char(Code);
    } else if (Code < 0x800) {
      Out += char(0xC0 | Code >> 6);
      Out += char(0x80 | (Code & 0x3F));
    } else if (Code < 0x10000) {
      Out += char(0xE0 | Code >> 12);
      Out += char(0x80 | (Code >> 6 & 0x3F));
      Out += char(0x80 | (Code & 0x3F));
    } else {
      Out += char(0xF0 | Code >> 18);
      Out += char(0x80 | (Code >> 12 & 0x3F));
      Out += char(0x80 | (Code >> 6 & 0x3F));
      Out += char(0x80 | (Code & 0x3F));
    }
  }
  return Out;
}

}  // namespace boardsim
