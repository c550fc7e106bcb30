// What the debugger knows of a module before it runs: the delivered image's entry point, its
// extent once loaded, and the instructions worth a breakpoint (found by disassembling the image's
// code sections with objdump): indirect calls and jumps, through which every firmware service is
// reached, and the instructions that reach the processor and the ports directly.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ImageTools/ImageInfo.h"

namespace probe {

enum class SiteKind { Call, Jump, Out, In, Rdmsr, Wrmsr, Cpuid, ReadDr, WriteDr, ReadCr4, WriteCr4 };

struct Site {
  uint32_t Rva = 0;  // relative to the image base (for a TE image: to the base it was linked for)
  SiteKind Kind = SiteKind::Call;
  unsigned Width = 0;      // In and Out: 1, 2 or 4 bytes
  bool PortInDx = true;    // In and Out: the port is DX, else Port
  uint16_t Port = 0;
  int Register = -1;       // ReadDr/WriteDr: the debug register; the general register moved (gdb number) for
                           // ReadDr, ReadCr4, WriteDr, WriteCr4
  int Gpr = -1;
  std::string Text;        // the instruction as disassembled
};

// Sites in objdump's disassembly of one code section (AT&T syntax, "-b binary").
std::vector<Site> ParseDisassembly(const std::string &Text);

struct ModuleImage {
  std::string Name;
  std::vector<uint8_t> Bytes;  // the image as the firmware file carries it
  imagetools::ImageInfo Info;
  bool Is32 = false;           // IA-32 (PEI) rather than x64
  uint64_t EntryFileOffset = 0;  // where the entry point's first instruction lies in Bytes
  uint32_t LowRva = 0;         // the loaded image spans [base + LowRva, base + SizeOfImage)
  std::vector<Site> Sites;
  std::map<uint32_t, std::string> Symbols;  // function names by address, from the link map

  unsigned PointerSize() const { return Is32 ? 4 : 8; }
  bool IsCode(uint32_t Rva) const;  // inside an executable section
  // "OnReadyToBoot" or "OnReadyToBoot+0x12" for an address in a known function, else "+0x1234".
  std::string Describe(uint32_t Rva) const;
};

// Reads the image facts and disassembles the code sections (objdump from binutils). MapPath may be
// empty or missing; then functions are named by offset only. Throws ProbeError on a bad image.
ModuleImage LoadModuleImage(const std::string &Name, std::vector<uint8_t> Bytes, const std::string &MapPath);

// Function names from an lld-link map: (address - preferred load address) -> undecorated name.
std::map<uint32_t, std::string> ReadLinkMap(const std::string &Text);

}  // namespace probe
