// A real-firmware run as its description file gives it (Tools/qemu/runs/*.json): which flash image
// of the UEFI firmware for QEMU, which firmware files go into which volume, which modules the
// debugger follows and what each must do, what the debugger answers in place of the board, and
// what the boot must reach. docs/real-firmware.md describes the format.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace probe {

struct FileRequest {
  std::string File;    // a firmware file's name, found in the images or stand-ins folder
  std::string Volume;  // as fvtool insert names volumes: a path, or a file in it ("PeiCore", "DxeCore")
  bool Apriori = false;
  bool Rebase = false;  // a TE image rebased to where it executes in place
  // Altered copies, for the checks that must fail: a dependency expression given instead of the
  // file's own, or the image's relocations removed.
  std::optional<std::string> Depex;
  bool RemoveRelocations = false;
  std::string Stem() const;  // the file's name without its extension: the module's name
};

struct ModuleExpect {
  std::string Name;
  std::optional<std::string> Entry;    // the entry's status, e.g. "EFI_SUCCESS"
  std::optional<uint32_t> Halt;        // or the post code it halts with
  std::string Runs;                    // "", "in place", "copied" or "smm"
  bool Follow = true;                  // record its service calls and port and MSR accesses
};

struct Intervention {
  std::string Module;
  std::string Skip;        // a service whose calls by Module return at once with EFI_SUCCESS
  bool ReturnOutsideSmm = false;  // Module's callbacks entered outside SMM return at once
};

struct RunSpec {
  std::string Name;
  std::string Description;
  bool Smm = false;  // the flash image with the SMM core, run with SMM
  std::vector<FileRequest> Files;
  std::vector<ModuleExpect> Modules;
  bool Shell = false;                       // the boot must reach the firmware's shell
  std::map<uint32_t, uint64_t> Msrs;        // answered by the debugger after each RDMSR
  std::vector<std::string> Expect;          // patterns the trace must show, in this order
  std::vector<Intervention> Debugger;
  std::string Scenario;                     // boardsim's scenario for the same situation
  unsigned Limit = 55;                      // seconds
};

// Reads and checks a description; errors name the file and the field ("files[1].volume: ...").
RunSpec ReadRunSpec(const std::string &Path);
RunSpec ParseRunSpec(const std::string &Name, const std::string &Text);

}  // namespace probe
