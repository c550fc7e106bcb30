/*
 * Builds, before a module runs, what the debugger needs to know about it. LoadModuleImage parses
 * the image, accepts only IA-32 and x64 machines, and works out the entry point's file offset and
 * the lowest loaded RVA. It then copies each executable section to a temporary file and has
 * objdump disassemble it at the section's RVA. ParseDisassembly turns objdump's text into Site
 * records for indirect calls and jumps, port I/O, MSR access, cpuid, and moves to or from debug
 * registers and CR4. When a readable lld-link map is given, ReadLinkMap supplies function names by
 * RVA, which Describe uses to label addresses.
 */
#include "ModuleImage.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "GdbStub.h"

namespace probe {

namespace {

// gdb register number of a general register named in AT&T syntax ("%rax", "%eax", "%r8d"...).
int GprNumber(std::string Name) {
  // AT&T names arrive with a leading '%', so it is dropped first; "%ecx" becomes "ecx".
  if (!Name.empty() && Name[0] == '%') Name.erase(0, 1);
  static const std::array<const char *, 8> Low = {"ax", "bx", "cx", "dx", "si", "di", "bp", "sp"};
  for (size_t I = 0; I < Low.size(); I++) {
    // Low follows the order of the Reg enum, so "rcx" or "ecx" gives 2, the gdb number of Rcx;
    // 16-bit names such as "cx" match nothing here.
    if (Name == std::string("r") + Low[I] || Name == std::string("e") + Low[I]) return static_cast<int>(I);
  }
  // atoi stops at the first non-digit, so "r8d" gives 8 and "r15" gives 15; any number outside
  // 8..15 falls through to -1.
  if (Name.size() >= 2 && Name[0] == 'r' && std::isdigit(static_cast<unsigned char>(Name[1]))) {
    int N = std::atoi(Name.c_str() + 1);
    if (N >= 8 && N <= 15) return N;
  }
  return -1;
}

std::string Trim(const std::string &Text) {
  size_t B = Text.find_first_not_of(" \t");
  // A trailing '\r' is stripped as well as blanks; when the text is all blanks, B is npos and an
  // empty string is returned before E is used.
  size_t E = Text.find_last_not_of(" \t\r");
  return B == std::string::npos ? std::string() : Text.substr(B, E - B + 1);
}

}  // namespace

std::vector<Site> ParseDisassembly(const std::string &Text) {
  std::vector<Site> Sites;
  std::istringstream Lines(Text);
  std::string Line;
  // "     220:\t55                   \tpush   %rbp"
  static const std::regex Shape(R"(^\s*([0-9a-f]+):\t[0-9a-f ]+\t(.*)$)");
  while (std::getline(Lines, Line)) {
    std::smatch M;
    if (!std::regex_match(Line, M, Shape)) continue;
    std::string Instruction = Trim(M[2].str());
    // Prefixes objdump prints as words of their own ("rex.W jmp *0x20(%rax)", "notrack jmp *%rcx").
    for (;;) {
      size_t End = Instruction.find_first_of(" \t");
      std::string First = Instruction.substr(0, End);
      bool Prefix = First.rfind("rex", 0) == 0 || First == "notrack" || First == "bnd" || First == "ds" ||
                    First == "cs" || First == "data16" || First == "addr32";
      if (!Prefix || End == std::string::npos) break;
      Instruction = Trim(Instruction.substr(End));
    }
    size_t Space = Instruction.find_first_of(" \t");
    std::string Mnemonic = Instruction.substr(0, Space);
    std::string Operands = Space == std::string::npos ? "" : Trim(Instruction.substr(Space));
    Site S;
    // objdump was run with --adjust-vma set to the section's RVA, so the printed address is
    // already the RVA.
    S.Rva = static_cast<uint32_t>(std::stoul(M[1].str(), nullptr, 16));
    S.Text = Instruction;
    // Only indirect forms, whose operand begins with '*', become sites; direct calls and jumps
    // fall to the final else and are skipped.
    if ((Mnemonic == "call" || Mnemonic == "callq" || Mnemonic == "calll") && Operands.rfind('*', 0) == 0) {
      S.Kind = SiteKind::Call;
    } else if ((Mnemonic == "jmp" || Mnemonic == "jmpq" || Mnemonic == "jmpl") && Operands.rfind('*', 0) == 0) {
      S.Kind = SiteKind::Jump;
    } else if (Mnemonic == "out" || Mnemonic == "in") {
      S.Kind = Mnemonic == "out" ? SiteKind::Out : SiteKind::In;
      // "%eax" is tested before "%ax" because it contains it; "out %al,(%dx)" therefore gives
      // width 1, and "in (%dx),%eax" gives 4.
      S.Width = Operands.find("%eax") != std::string::npos ? 4 : Operands.find("%ax") != std::string::npos ? 2 : 1;
      size_t Imm = Operands.find('$');
      if (Imm != std::string::npos) {
        S.PortInDx = false;
        // stoul stops at the comma, so for "$0x80,%al" the text "0x80,%al" parses as 0x80 and the
        // port is fixed rather than DX.
        S.Port = static_cast<uint16_t>(std::stoul(Operands.substr(Imm + 1), nullptr, 16));
      }
    } else if (Mnemonic == "rdmsr") {
      S.Kind = SiteKind::Rdmsr;
    } else if (Mnemonic == "wrmsr") {
      S.Kind = SiteKind::Wrmsr;
    } else if (Mnemonic == "cpuid") {
      S.Kind = SiteKind::Cpuid;
    } else if (Mnemonic.rfind("mov", 0) == 0 && (Operands.find("%db") != std::string::npos ||
                                                  Operands.find("%cr4") != std::string::npos)) {
      // "mov %db2,%rax" reads DR2; "mov %rcx,%db7" writes DR7; the same with %cr4.
      size_t Comma = Operands.find(',');
      // A move with no comma cannot be split into source and destination, so the line is dropped.
      if (Comma == std::string::npos) continue;
      std::string From = Operands.substr(0, Comma), To = Operands.substr(Comma + 1);
      bool Reads = From.find("%db") != std::string::npos || From.find("%cr4") != std::string::npos;
      std::string Special = Reads ? From : To;
      S.Gpr = GprNumber(Reads ? To : From);
      if (Special.find("%cr4") != std::string::npos) {
        S.Kind = Reads ? SiteKind::ReadCr4 : SiteKind::WriteCr4;
      } else {
        S.Kind = Reads ? SiteKind::ReadDr : SiteKind::WriteDr;
        // The debug register's number is the last character, e.g. "%db7" gives 7.
        S.Register = Special.back() - '0';
      }
      // A move whose general register is not one GprNumber knows is not recorded as a site.
      if (S.Gpr < 0) continue;
    } else {
      continue;
    }
    Sites.push_back(S);
  }
  return Sites;
}

std::map<uint32_t, std::string> ReadLinkMap(const std::string &Text) {
  std::map<uint32_t, std::string> Symbols;
  uint64_t Preferred = 0;
  std::smatch M;
  static const std::regex Load(R"(Preferred load address is ([0-9a-fA-F]+))");
  // With no "Preferred load address" line, Preferred stays 0 and the addresses are taken as they
  // stand.
  if (std::regex_search(Text, M, Load)) Preferred = std::stoull(M[1].str(), nullptr, 16);
  // " 0001:0000007c       ?PlatformDxeEntry@@YA_KPEAXPEAUEFI_SYSTEM_TABLE@@@Z 000000014000029c     x.cpp.o"
  static const std::regex Public(R"(^\s*0001:[0-9a-fA-F]+\s+(\S+)\s+([0-9a-fA-F]{8,16})\s)");
  std::istringstream Lines(Text);
  std::string Line;
  while (std::getline(Lines, Line)) {
    if (!std::regex_search(Line, M, Public)) continue;
    std::string Name = M[1].str();
    if (!Name.empty() && Name[0] == '?') {
      // A decorated name: the function's own name runs to the first '@'.
      Name = Name.substr(1, Name.find('@') - 1);
    } else if (!Name.empty() && Name[0] == '_' && Name.find('@') == std::string::npos) {
      // "_Foo" becomes "Foo"; names that contain '@' keep their underscore.
      Name = Name.substr(1);  // IA-32 C names carry a leading underscore
    }
    uint64_t Address = std::stoull(M[2].str(), nullptr, 16);
    // Addresses below the preferred base are dropped; emplace keeps the first name seen when two
    // names share an address.
    if (Address >= Preferred) Symbols.emplace(static_cast<uint32_t>(Address - Preferred), Name);
  }
  return Symbols;
}

bool ModuleImage::IsCode(uint32_t Rva) const {
  for (const imagetools::SectionInfo &S : Info.Sections) {
    // A section's extent is the larger of its virtual and raw sizes, so uninitialised code space
    // still counts as code.
    if (S.Executable() && Rva >= S.VirtualAddress && Rva < S.VirtualAddress + std::max(S.VirtualSize, S.SizeOfRawData)) {
      return true;
    }
  }
  return false;
}

std::string ModuleImage::Describe(uint32_t Rva) const {
  char Text[32];
  // upper_bound and one step back find the last symbol at or below Rva. With {0x200:"Foo"}, 0x212
  // gives "Foo+0x12", while 0x1300 is 0x1100 past Foo, beyond the 0x1000 limit, and gives
  // "+0x1300".
  auto It = Symbols.upper_bound(Rva);
  if (It != Symbols.begin()) {
    --It;
    if (Rva == It->first) return It->second;
    if (Rva - It->first < 0x1000) {
      std::snprintf(Text, sizeof Text, "+0x%x", Rva - It->first);
      return It->second + Text;
    }
  }
  std::snprintf(Text, sizeof Text, "+0x%x", Rva);
  return Text;
}

namespace {

// objdump's disassembly of Bytes taken as code at address Rva.
std::string Disassemble(const std::vector<uint8_t> &Bytes, uint32_t Rva, bool Is32) {
  // mkstemp fills in the X's. Every path after this point unlinks the file before returning or
  // throwing.
  char Path[] = "/tmp/fwprobe-code-XXXXXX";
  int Fd = mkstemp(Path);
  if (Fd < 0) throw ProbeError("cannot create a temporary file for the disassembly");
  if (write(Fd, Bytes.data(), Bytes.size()) != static_cast<ssize_t>(Bytes.size())) {
    close(Fd);
    unlink(Path);
    throw ProbeError("cannot write a temporary file for the disassembly");
  }
  close(Fd);
  char Command[256];
  std::snprintf(Command, sizeof Command, "objdump -D -b binary -m %s --adjust-vma=0x%x %s 2>&1",
                Is32 ? "i386" : "i386:x86-64", Rva, Path);
  std::string Out;
  FILE *Pipe = popen(Command, "r");
  if (Pipe != nullptr) {
    char Chunk[4096];
    size_t N;
    while ((N = fread(Chunk, 1, sizeof Chunk, Pipe)) > 0) Out.append(Chunk, N);
  }
  int Status = Pipe != nullptr ? pclose(Pipe) : -1;
  unlink(Path);
  if (Status != 0) {
    throw ProbeError("objdump could not disassemble the image (binutils installed?): " + Out.substr(0, 200));
  }
  return Out;
}

}  // namespace

ModuleImage LoadModuleImage(const std::string &Name, std::vector<uint8_t> Bytes, const std::string &MapPath) {
  ModuleImage M;
  M.Name = Name;
  M.Bytes = std::move(Bytes);
  auto Info = imagetools::ParseImage(M.Bytes);
  if (!Info) throw ProbeError(Name + ": " + Info.Error().Text());
  M.Info = *Info;
  // 0x14C and 0x8664 are the PE machine values for IA-32 and x64.
  M.Is32 = M.Info.Machine == 0x14C;
  if (!M.Is32 && M.Info.Machine != 0x8664) {
    throw ProbeError(Name + ": image of machine " + imagetools::MachineName(M.Info.Machine) + ", not IA-32 or x64");
  }
  // A TE image starts with its own 40-byte header where the stripped PE headers ended.
  M.LowRva = M.Info.Format == imagetools::ImageFormat::Te ? M.Info.StrippedSize - 40u : 0u;
  bool EntryFound = false;
  for (const imagetools::SectionInfo &S : M.Info.Sections) {
    if (!S.Executable() || S.SizeOfRawData == 0) continue;
    // A VirtualSize of 0 means the raw size is used; otherwise the smaller of the two. Raw 0x1200
    // with virtual 0x1180 gives 0x1180, leaving the file padding undisassembled.
    uint32_t Length = std::min(S.SizeOfRawData, S.VirtualSize ? S.VirtualSize : S.SizeOfRawData);
    if (S.FileOffset + Length > M.Bytes.size()) throw ProbeError(Name + ": section " + S.Name + " past the image's end");
    if (M.Info.AddressOfEntryPoint >= S.VirtualAddress && M.Info.AddressOfEntryPoint < S.VirtualAddress + Length) {
      M.EntryFileOffset = S.FileOffset + (M.Info.AddressOfEntryPoint - S.VirtualAddress);
      EntryFound = true;
    }
    std::vector<uint8_t> Code(M.Bytes.begin() + static_cast<long>(S.FileOffset),
                              M.Bytes.begin() + static_cast<long>(S.FileOffset + Length));
    std::vector<Site> Found = ParseDisassembly(Disassemble(Code, S.VirtualAddress, M.Is32));
    M.Sites.insert(M.Sites.end(), Found.begin(), Found.end());
  }
  // This check runs only after every section has been disassembled, so an image whose entry lies
  // outside them costs a full pass.
  if (!EntryFound) throw ProbeError(Name + ": the entry point lies in no code section");
  if (!MapPath.empty()) {
    std::ifstream Map(MapPath);
    // An unreadable or missing map leaves Symbols empty without an error.
    if (Map) {
      std::stringstream Text;
      Text << Map.rdbuf();
      M.Symbols = ReadLinkMap(Text.str());
    }
  }
  return M;
}

}  // namespace probe
