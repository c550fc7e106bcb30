/*
 * Reads a run description file and turns its JSON into a RunSpec, checking each field as it goes.
 * Reader carries the file name, so every ProbeError names the file and the field path. Any problem
 * throws at once, so the first error ends the parse. Sections are read in a fixed order, and files
 * must come before modules, because each module name must match a listed file. Unknown keys are
 * rejected at the top level and inside every nested object that Keys checks.
 */
#include "RunSpec.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "GdbStub.h"

namespace probe {

namespace {

using nlohmann::json;

// Each check throws through Fail on bad input and never returns in that case. Callers can
// therefore use the returned value with no further test.
struct Reader {
  std::string Name;
  [[noreturn]] void Fail(const std::string &Field, const std::string &Problem) const {
    throw ProbeError(Name + ": " + (Field.empty() ? "" : Field + ": ") + Problem);
  }
  // A key that is not allowed is named alone at the top level and with its path when nested, e.g.
  // "modules.PeiCore.extra". A value that is not an object fails before any key is looked at.
  void Keys(const json &Object, const std::string &Field, const std::set<std::string> &Allowed) const {
    if (!Object.is_object()) Fail(Field, "must be an object");
    for (const auto &[Key, Value] : Object.items()) {
      if (!Allowed.count(Key)) Fail(Field.empty() ? Key : Field + "." + Key, "is not a field of a run description");
    }
  }
  std::string Text(const json &Value, const std::string &Field) const {
    if (!Value.is_string()) Fail(Field, "must be a string");
    return Value.get<std::string>();
  }
  bool Flag(const json &Value, const std::string &Field) const {
    if (!Value.is_boolean()) Fail(Field, "must be true or false");
    return Value.get<bool>();
  }
  // Accepts a JSON unsigned integer, or a string parsed with base 0, so "0x1B" and "27" both give
  // 27 and "033" is read as octal. The whole string must be used, so "12ab" fails. A string too
  // large for 64 bits throws inside stoull and is reported as not a number. Negative JSON numbers
  // and floats fail the type test. A value above Max fails as out of range.
  uint64_t Number(const json &Value, const std::string &Field, uint64_t Max) const {
    uint64_t N = 0;
    if (Value.is_number_unsigned()) {
      N = Value.get<uint64_t>();
    } else if (Value.is_string()) {
      std::string T = Value.get<std::string>();
      size_t Used = 0;
      try {
        N = std::stoull(T, &Used, 0);
      } catch (...) {
        Used = 0;
      }
      if (Used == 0 || Used != T.size()) Fail(Field, "\"" + T + "\" is not a number");
    } else {
      Fail(Field, "must be a number or a string holding one");
    }
    if (N > Max) Fail(Field, std::to_string(N) + " is out of range");
    return N;
  }
};

}  // namespace

// Takes everything after the last slash, up to the first dot. "dir/PeiCore.efi" gives "PeiCore"
// and "a.b.c" gives "a". A name without a slash is used from its start.
std::string FileRequest::Stem() const {
  std::string Base = File.substr(File.find_last_of('/') + 1);
  return Base.substr(0, Base.find('.'));
}

// Name appears in every error message. With its directory and a trailing ".json" removed, it also
// becomes the run's name, e.g. "runs/smm-basic.json" gives "smm-basic".
RunSpec ParseRunSpec(const std::string &Name, const std::string &Text) {
  Reader R{Name};
  json Root;
  try {
    Root = json::parse(Text);
  } catch (const json::parse_error &E) {
    throw ProbeError(Name + ": not JSON: " + E.what());
  }
  R.Keys(Root, "", {"description", "flash", "files", "modules", "boot", "msr", "expect", "debugger", "scenario", "limit"});
  RunSpec S;
  S.Name = Name.substr(Name.find_last_of('/') + 1);
  S.Name = S.Name.substr(0, S.Name.rfind(".json"));
  if (Root.contains("description")) S.Description = R.Text(Root["description"], "description");
  // flash defaults to "code"; only "smm" sets Smm.
  std::string Flash = Root.contains("flash") ? R.Text(Root["flash"], "flash") : "code";
  if (Flash != "code" && Flash != "smm") R.Fail("flash", "\"" + Flash + "\" is neither \"code\" nor \"smm\"");
  S.Smm = Flash == "smm";

  // files must be a non-empty array. Its entries are checked in order, and their index is named in
  // errors, e.g. "files[1].volume".
  if (!Root.contains("files") || !Root["files"].is_array() || Root["files"].empty()) {
    R.Fail("files", "must list at least one firmware file");
  }
  for (size_t I = 0; I < Root["files"].size(); I++) {
    const json &F = Root["files"][I];
    std::string Field = "files[" + std::to_string(I) + "]";
    R.Keys(F, Field, {"file", "volume", "apriori", "rebase", "depex", "relocations"});
    FileRequest Q;
    if (!F.contains("file")) R.Fail(Field + ".file", "is missing");
    if (!F.contains("volume")) R.Fail(Field + ".volume", "is missing");
    Q.File = R.Text(F["file"], Field + ".file");
    Q.Volume = R.Text(F["volume"], Field + ".volume");
    if (F.contains("apriori")) Q.Apriori = R.Flag(F["apriori"], Field + ".apriori");
    if (F.contains("rebase")) Q.Rebase = R.Flag(F["rebase"], Field + ".rebase");
    if (F.contains("depex")) Q.Depex = R.Text(F["depex"], Field + ".depex");
    if (F.contains("relocations")) {
      std::string What = R.Text(F["relocations"], Field + ".relocations");
      if (What != "removed") R.Fail(Field + ".relocations", "\"" + What + "\" is not \"removed\"");
      Q.RemoveRelocations = true;
    }
    if (Q.Rebase && Q.RemoveRelocations) R.Fail(Field, "an image without relocations cannot be rebased");
    S.Files.push_back(Q);
  }

  if (!Root.contains("modules") || !Root["modules"].is_object() || Root["modules"].empty()) {
    R.Fail("modules", "must name at least one module for the debugger to follow");
  }
  // modules is an object keyed by module name. The plain json type iterates keys in sorted order,
  // so S.Modules comes out sorted by name, not in file order.
  for (const auto &[Module, M] : Root["modules"].items()) {
    std::string Field = "modules." + Module;
    R.Keys(M, Field, {"entry", "halt", "runs", "follow"});
    ModuleExpect E;
    E.Name = Module;
    bool Listed = false;
    // A module is accepted only if some file's Stem() equals its name exactly, e.g. module
    // "PeiCore" matches a file "PeiCore.efi".
    for (const FileRequest &Q : S.Files) Listed = Listed || Q.Stem() == Module;
    if (!Listed) R.Fail(Field, "no file of that name is in files");
    if (M.contains("entry")) E.Entry = R.Text(M["entry"], Field + ".entry");
    // halt accepts up to 0xFFFFFFFF, written as a number or as a string such as "0x10", so the
    // cast to 32 bits loses nothing.
    if (M.contains("halt")) E.Halt = static_cast<uint32_t>(R.Number(M["halt"], Field + ".halt", 0xFFFFFFFF));
    // entry and halt exclude each other. A module may also give neither, and then only its
    // dispatch is described.
    if (E.Entry && E.Halt) R.Fail(Field, "a module either returns from its entry or halts, not both");
    if (M.contains("runs")) {
      E.Runs = R.Text(M["runs"], Field + ".runs");
      if (E.Runs != "in place" && E.Runs != "copied" && E.Runs != "smm") {
        R.Fail(Field + ".runs", "\"" + E.Runs + "\" is not \"in place\", \"copied\" or \"smm\"");
      }
    }
    if (M.contains("follow")) E.Follow = R.Flag(M["follow"], Field + ".follow");
    S.Modules.push_back(E);
  }

  // boot accepts only "shell". Leaving it out leaves Shell false.
  if (Root.contains("boot")) {
    std::string Boot = R.Text(Root["boot"], "boot");
    if (Boot != "shell") R.Fail("boot", "\"" + Boot + "\" is not \"shell\"");
    S.Shell = true;
  }
  if (Root.contains("msr")) {
    if (!Root["msr"].is_object()) R.Fail("msr", "must map MSR numbers to the values the debugger answers");
    for (const auto &[Index, Value] : Root["msr"].items()) {
      // JSON keys are always strings, so an MSR number goes through Number's string path. Two keys
      // that parse to the same number, such as "0x1B" and "27", write the same entry, and the key
      // that sorts later wins.
      uint32_t N = static_cast<uint32_t>(R.Number(json(Index), "msr." + Index, 0xFFFFFFFF));
      S.Msrs[N] = R.Number(Value, "msr." + Index, UINT64_MAX);
    }
  }
  if (Root.contains("expect")) {
    if (!Root["expect"].is_array()) R.Fail("expect", "must be a list of patterns");
    for (size_t I = 0; I < Root["expect"].size(); I++) {
      std::string Field = "expect[" + std::to_string(I) + "]";
      std::string Pattern = R.Text(Root["expect"][I], Field);
      // Each pattern is compiled only to reject bad syntax under the default ECMAScript grammar.
      // The text is stored, not the compiled regex.
      try {
        std::regex Check(Pattern);
      } catch (const std::regex_error &E) {
        R.Fail(Field, "\"" + Pattern + "\" is not a pattern: " + E.what());
      }
      S.Expect.push_back(Pattern);
    }
  }
  if (Root.contains("debugger")) {
    if (!Root["debugger"].is_array()) R.Fail("debugger", "must be a list");
    for (size_t I = 0; I < Root["debugger"].size(); I++) {
      const json &D = Root["debugger"][I];
      std::string Field = "debugger[" + std::to_string(I) + "]";
      // Each debugger entry needs module, plus at least one of skip and return.
      R.Keys(D, Field, {"module", "skip", "return"});
      Intervention V;
      if (!D.contains("module")) R.Fail(Field + ".module", "is missing");
      V.Module = R.Text(D["module"], Field + ".module");
      if (D.contains("skip")) V.Skip = R.Text(D["skip"], Field + ".skip");
      if (D.contains("return")) {
        std::string When = R.Text(D["return"], Field + ".return");
        if (When != "outside SMM") R.Fail(Field + ".return", "\"" + When + "\" is not \"outside SMM\"");
        V.ReturnOutsideSmm = true;
      }
      if (V.Skip.empty() && !V.ReturnOutsideSmm) R.Fail(Field, "says neither what to skip nor when to return");
      S.Debugger.push_back(V);
    }
  }
  if (Root.contains("scenario")) S.Scenario = R.Text(Root["scenario"], "scenario");
  // limit is capped at 3600 seconds. Without it, the RunSpec default of 55 seconds stays.
  if (Root.contains("limit")) S.Limit = static_cast<unsigned>(R.Number(Root["limit"], "limit", 3600));
  return S;
}

// Reads the whole file and passes Path as the name, so errors name the path as it was given.
RunSpec ReadRunSpec(const std::string &Path) {
  std::ifstream File(Path);
  if (!File) throw ProbeError(Path + ": cannot be read");
  std::stringstream Text;
  Text << File.rdbuf();
  return ParseRunSpec(Path, Text.str());
}

}  // namespace probe
