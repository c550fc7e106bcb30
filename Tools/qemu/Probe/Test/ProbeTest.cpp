// fwprobe's pieces that need no QEMU: the gdb protocol's framing, the reading of objdump's
// disassembly and of link maps, the service tables' layouts for each processor, the halt pattern,
// run descriptions, and the comparison of traces.
#include <gtest/gtest.h>

#include "Compare.h"
#include "GdbStub.h"
#include "ModuleImage.h"
#include "PostCodeHalt.h"
#include "RunSpec.h"
#include "Services.h"

namespace probe {
namespace {

TEST(GdbProtocol, FramesEscapeAndChecksum) {
  // Frame wraps a payload as $payload#xx, where xx is the byte sum modulo 256 in hex: "g" is 0x67.
  // In the escaped case, '#' goes as '}' then 0x03 (0x23 XOR 0x20), and 0x61+0x7d+0x03+0x62 =
  // 0x143 gives 0x43.
  EXPECT_EQ(rsp::Frame("g"), "$g#67");
  // '#', '$', '}' and '*' travel escaped, and the checksum covers the escaped bytes.
  EXPECT_EQ(rsp::Frame("a#b"), "$a}\x03" "b#43");
  // Unframe takes one frame from the front of the buffer, passing over the leading '+'
  // acknowledgement, and returns its payload with the escapes undone. The payload here holds all
  // four escaped characters.
  std::string Buffer = "+" + rsp::Frame("M10,2:}*$#") + rsp::Frame("OK");
  EXPECT_EQ(rsp::Unframe(Buffer), "M10,2:}*$#");
  EXPECT_EQ(rsp::Unframe(Buffer), "OK");
  // Once both frames are consumed nothing complete is left, so the result is nullopt.
  EXPECT_EQ(rsp::Unframe(Buffer), std::nullopt);
  // A frame with no '#' and checksum yet is incomplete: Unframe returns nullopt and leaves the
  // bytes in place for the next read to finish.
  std::string Partial = "$T05th";
  EXPECT_EQ(rsp::Unframe(Partial), std::nullopt);
  EXPECT_EQ(Partial, "$T05th");  // kept until the rest arrives
}

// ParseStop takes the watchpoint address, in hex, from a "watch:" or "rwatch:" field wherever it
// stands among the fields. A T reply without one, such as signal 2, yields none, and "W" marks the
// target's exit.
TEST(GdbProtocol, StopRepliesNameTheWatchpoint) {
  struct Case {
    const char *Packet;
    std::optional<uint64_t> Watch;
    bool Exited;
  } Cases[] = {
      {"T05thread:p01.01;", std::nullopt, false},
      {"T05thread:p01.01;rwatch:0000000000900028;", 0x900028, false},
      {"T05watch:820028;thread:p01.01;", 0x820028, false},
      {"T02thread:p01.01;", std::nullopt, false},
      {"W00", std::nullopt, true},
  };
  for (const Case &C : Cases) {
    StopReply R = rsp::ParseStop(C.Packet);
    EXPECT_EQ(R.WatchAddress, C.Watch) << C.Packet;
    EXPECT_EQ(R.Exited, C.Exited) << C.Packet;
  }
  // FromHex needs an even count of hex digits, in either case, and throws ProbeError on an odd
  // length or a non-hex character.
  EXPECT_THROW(rsp::FromHex("abc"), ProbeError);
  EXPECT_THROW(rsp::FromHex("zz"), ProbeError);
  EXPECT_EQ(rsp::FromHex("00ff7A"), (std::vector<uint8_t>{0x00, 0xFF, 0x7A}));
}

// ParseDisassembly keeps only certain instructions as sites. The push, the direct call to 0x2e5
// and the bytes-only line at 0x2030 yield nothing, while indirect calls and jumps count, with or
// without notrack and rex.W prefixes.
TEST(Disassembly, FindsServiceCallsPortsAndRegisters) {
  const std::string Text =
      "00000220 <.data>:\n"
      "     220:\t55                   \tpush   %rbp\n"
      "     2c5:\tff 90 80 00 00 00    \tcall   *0x80(%rax)\n"
      "     2d0:\te8 10 00 00 00       \tcall   0x2e5\n"
      "     827:\t48 ff e0             \tjmp    *%rax\n"
      "     cbe:\t48 ff 60 20          \tjmp    *0x20(%rax)\n"
      "     cc2:\t3e ff e1             \tnotrack jmp *%rcx\n"
      "     cc5:\t48 ff 60 20          \trex.W jmp *0x20(%rax)\n"
      "    1fa6:\tec                   \tin     (%dx),%al\n"
      "    1faa:\t66 ed                \tin     (%dx),%ax\n"
      "    1fc2:\tef                   \tout    %eax,(%dx)\n"
      "    1fc3:\te6 80                \tout    %al,$0x80\n"
      "    1fd5:\t0f 32                \trdmsr\n"
      "    1fe8:\t0f 30                \twrmsr\n"
      "    1ff0:\t0f 21 d0             \tmov    %db2,%rax\n"
      "    1ff3:\t0f 23 f9             \tmov    %rcx,%db7\n"
      "    1ff7:\t0f 20 e0             \tmov    %cr4,%rax\n"
      "    2025:\t0f a2                \tcpuid\n"
      "    2030:\t00 00 00 00 00 00 00 \n";
  std::vector<Site> Sites = ParseDisassembly(Text);
  // Width follows the accumulator operand: %al is 1, %ax 2, %eax 4. The out to $0x80 carries its
  // port as an immediate, so PortInDx is false and Port is 0x80; every other row, port instruction
  // or not, expects PortInDx true and Port 0.
  struct Want {
    uint32_t Rva;
    SiteKind Kind;
    unsigned Width;
    bool Dx;
    uint16_t Port;
  } Wanted[] = {
      {0x2C5, SiteKind::Call, 0, true, 0},   {0x827, SiteKind::Jump, 0, true, 0},  {0xCBE, SiteKind::Jump, 0, true, 0},
      {0xCC2, SiteKind::Jump, 0, true, 0},   {0xCC5, SiteKind::Jump, 0, true, 0},   {0x1FA6, SiteKind::In, 1, true, 0},   {0x1FAA, SiteKind::In, 2, true, 0},
      {0x1FC2, SiteKind::Out, 4, true, 0},   {0x1FC3, SiteKind::Out, 1, false, 0x80},
      {0x1FD5, SiteKind::Rdmsr, 0, true, 0}, {0x1FE8, SiteKind::Wrmsr, 0, true, 0},
      {0x1FF0, SiteKind::ReadDr, 0, true, 0}, {0x1FF3, SiteKind::WriteDr, 0, true, 0},
      {0x1FF7, SiteKind::ReadCr4, 0, true, 0}, {0x2025, SiteKind::Cpuid, 0, true, 0},
  };
  // The size is asserted first so the indexed loop never reads past either array.
  ASSERT_EQ(Sites.size(), std::size(Wanted));
  for (size_t I = 0; I < Sites.size(); I++) {
    EXPECT_EQ(Sites[I].Rva, Wanted[I].Rva) << I;
    EXPECT_EQ(Sites[I].Kind, Wanted[I].Kind) << Sites[I].Text;
    EXPECT_EQ(Sites[I].Width, Wanted[I].Width) << Sites[I].Text;
    EXPECT_EQ(Sites[I].PortInDx, Wanted[I].Dx) << Sites[I].Text;
    EXPECT_EQ(Sites[I].Port, Wanted[I].Port) << Sites[I].Text;
  }
  // Sites[11] is mov %db2,%rax and Sites[12] is mov %rcx,%db7. Register holds the debug register's
  // number and Gpr the general register on the other side, whichever way the move goes.
  EXPECT_EQ(Sites[11].Register, 2);
  EXPECT_EQ(Sites[11].Gpr, Rax);
  EXPECT_EQ(Sites[12].Register, 7);
  EXPECT_EQ(Sites[12].Gpr, Rcx);
}

// ReadLinkMap keys each function by its Rva+Base column minus the preferred load address, not by
// the section offset: 0x1400004e4 - 0x140000000 gives 0x4e4, though the section offset reads
// 0x2c4.
TEST(LinkMap, NamesFunctionsByTheirOffsetFromTheLoadAddress) {
  const std::string Map =
      " Preferred load address is 0000000140000000\n"
      "  Address         Publics by Value              Rva+Base               Lib:Object\n"
      " 0001:00000000       PlatformDxeEntryPoint      0000000140000220     PlatformDxeEntryPoint.cpp.o\n"
      " 0001:000002c4       ?OnReadyToBoot@@YAXPEAX0@Z 00000001400004e4     Callbacks.cpp.o\n"
      " 0001:00000010       ?LocateSmst@?A0x5a8bd8a1@@YAXXZ 0000000140000230     SmmServices.cpp.o\n"
      " 0002:00000000       ??_C@_0BB@constant     0000000140002000     x.cpp.o\n";
  // Decorated names are cut to the bare function name, even inside an anonymous namespace, and the
  // 0002 string constant is not kept, which leaves three symbols.
  std::map<uint32_t, std::string> Symbols = ReadLinkMap(Map);
  EXPECT_EQ(Symbols.size(), 3u);
  EXPECT_EQ(Symbols[0x220], "PlatformDxeEntryPoint");
  EXPECT_EQ(Symbols[0x4E4], "OnReadyToBoot");
  EXPECT_EQ(Symbols[0x230], "LocateSmst");
  ModuleImage M;
  M.Symbols = Symbols;
  // Describe names an address by the nearest symbol at or below it: 0x4F0 is 0xc past
  // OnReadyToBoot at 0x4E4. 0x100 lies below the lowest symbol, 0x220, so only the offset is
  // shown.
  EXPECT_EQ(M.Describe(0x4E4), "OnReadyToBoot");
  EXPECT_EQ(M.Describe(0x4F0), "OnReadyToBoot+0xc");
  EXPECT_EQ(M.Describe(0x100), "+0x100");
}

// Offsets are byte positions of each function pointer and step by the pointer size. InstallPpi at
// 24 and NotifyPpi at 36 are three 4-byte slots apart, and PcdGet32 at 12 is three 4-byte slots
// from the protocol's start.
TEST(ServiceTables, MembersLieWhereEachProcessorPutsThem) {
  struct Case {
    const char *Kind;
    unsigned Pointer;
    const char *Member;
    uint64_t Offset;
  } Cases[] = {
      {"EFI_PEI_SERVICES", 4, "InstallPpi", 24},          {"EFI_PEI_SERVICES", 4, "LocatePpi", 32},
      {"EFI_PEI_SERVICES", 4, "NotifyPpi", 36},           {"EFI_PEI_SERVICES", 4, "PeiAllocatePool", 76},
      {"gPcdProtocolGuid", 4, "PcdGet32", 12},           {"gPcdProtocolGuid", 4, "PcdSet8", 60},
      {"gPcdProtocolGuid", 4, "PcdSet64", 72},           {"gPcdProtocolGuid", 8, "PcdGet64", 32},
      {"gPcdProtocolGuid", 8, "PcdSet32", 136},          {"EFI_BOOT_SERVICES", 8, "LocateProtocol", 320},
      {"EFI_BOOT_SERVICES", 8, "CreateEventEx", 368},    {"EFI_RUNTIME_SERVICES", 8, "GetVariable", 72},
      {"EFI_SMM_SYSTEM_TABLE2", 8, "SmmAllocatePool", 80}, {"gBoardRecordProtocolGuid", 8, "GetRecord", 64},
      {"gChannelSetupPpiGuid", 4, "ConfigureChannel", 0},
  };
  for (const Case &C : Cases) {
    std::vector<InterfaceMember> Members = InterfaceMembers(C.Kind, C.Pointer);
    // Members are looked up by name, and ASSERT_NE ends the case before the end iterator would be
    // dereferenced.
    auto It = std::find_if(Members.begin(), Members.end(), [&](const InterfaceMember &M) { return M.Name == C.Member; });
    ASSERT_NE(It, Members.end()) << C.Kind << " " << C.Member;
    EXPECT_EQ(It->Offset, C.Offset) << C.Kind << " " << C.Member << " with " << C.Pointer << "-byte pointers";
  }
  // The SMM table has members of other sizes: no IA-32 layout is claimed for it.
  EXPECT_TRUE(InterfaceMembers("EFI_SMM_SYSTEM_TABLE2", 4).empty());
  // An unknown kind gives an empty list, the same answer as a layout the code does not claim.
  EXPECT_TRUE(InterfaceMembers("no such interface", 8).empty());
}

// The error bit is the top bit of the pointer-sized value: 0x8000000E is EFI_NOT_FOUND with 4
// bytes but only a hex number with 8, and 0x80000005 is an error only for 4-byte pointers.
// Warnings such as 4 are named too.
TEST(ServiceTables, StatusNamesForEachProcessor) {
  EXPECT_EQ(StatusName(0, 8), "EFI_SUCCESS");
  EXPECT_EQ(StatusName(0x800000000000000Eull, 8), "EFI_NOT_FOUND");
  EXPECT_EQ(StatusName(0x8000000E, 4), "EFI_NOT_FOUND");
  EXPECT_EQ(StatusName(0x8000000E, 8), "0x8000000e");
  EXPECT_EQ(StatusName(4, 8), "EFI_WARN_BUFFER_TOO_SMALL");
  EXPECT_TRUE(StatusIsError(0x80000005, 4));
  EXPECT_FALSE(StatusIsError(0x80000005, 8));
}

// The six windows for 0x70268 end with the code itself; the loop below feeds windows in this
// order.
TEST(PostCodeHaltPattern, WindowsAndRecognition) {
  // The cycle the display shows for 0x70268.
  EXPECT_EQ(HaltWindows(0x70268), (std::array<uint32_t, 6>{0x680000DE, 0x0000DEAD, 0x00DEAD00, 0xDEAD0007, 0xAD000702,
                                                           0x00070268}));
  // A complete pattern needs 0xDEAD written as two bytes to port 0xE0, then the code to port 0x80,
  // then kCyclesWanted full cycles of its windows. Complete stays false before each write and
  // turns true only after the last.
  HaltPattern P;
  P.Write(0xE0, 0xDEAD, 2);
  P.Write(0x80, 0x90869, 4);
  for (unsigned Cycle = 0; Cycle < HaltPattern::kCyclesWanted; Cycle++) {
    for (uint32_t W : HaltWindows(0x90869)) {
      EXPECT_FALSE(P.Complete());
      P.Write(0x80, W, 4);
    }
  }
  EXPECT_TRUE(P.Complete());
  EXPECT_EQ(P.Code(), 0x90869u);

  // One write that breaks the cycle leaves the pattern incomplete, and Problem quotes the stray
  // value in hex.
  HaltPattern Broken;
  Broken.Write(0xE0, 0xDEAD, 2);
  Broken.Write(0x80, 0x90869, 4);
  Broken.Write(0x80, 0x12345678, 4);
  EXPECT_FALSE(Broken.Complete());
  EXPECT_NE(Broken.Problem().find("0x12345678"), std::string::npos);
  // Windows alone, without the 0xE0 write and the leading code, do not complete the pattern: here
  // 20 writes, three cycles and two windows.
  HaltPattern Unannounced;
  for (int I = 0; I < 20; I++) Unannounced.Write(0x80, HaltWindows(0x90869)[I % 6], 4);
  EXPECT_FALSE(Unannounced.Complete());
}

// The run's name is the file name without directory and ".json". "flash": "smm" sets Smm, "boot":
// "shell" sets Shell, and MSR numbers and values given as hex strings become integers.
TEST(RunDescription, ReadsARunAndNamesEachFaultyField) {
  RunSpec S = ParseRunSpec("runs/pei-apriori.json", R"({
    "description": "in place", "flash": "smm",
    "files": [{"file": "PlatformPei.ffs", "volume": "PeiCore", "apriori": true, "rebase": true}],
    "modules": {"PlatformPei": {"entry": "EFI_SUCCESS", "runs": "in place"}},
    "boot": "shell", "msr": {"0xC0010058": "0xE0000021"}, "limit": 40,
    "debugger": [{"module": "PlatformPei", "skip": "InstallPpi"}]})");
  EXPECT_EQ(S.Name, "pei-apriori");
  EXPECT_TRUE(S.Smm);
  EXPECT_TRUE(S.Shell);
  EXPECT_TRUE(S.Files[0].Apriori && S.Files[0].Rebase);
  EXPECT_EQ(S.Modules[0].Runs, "in place");
  EXPECT_EQ(S.Msrs.at(0xC0010058), 0xE0000021u);
  EXPECT_EQ(S.Limit, 40u);
  EXPECT_EQ(S.Debugger[0].Skip, "InstallPpi");

  // Each case must be rejected with a message naming the faulty field by its path, such as
  // files[0].volume or modules.B. A module name has to match a listed file's name without ".ffs",
  // and an unknown field like "flsh" is refused.
  struct Case {
    const char *Json;
    const char *Message;
  } Cases[] = {
      {"[]", "must be an object"},
      {R"({"files": []})", "files: must list at least one firmware file"},
      {R"({"files": [{"file": "A.ffs"}], "modules": {"A": {}}})", "files[0].volume: is missing"},
      {R"({"files": [{"file": "A.ffs", "volume": "PeiCore", "relocations": "moved"}], "modules": {"A": {}}})",
       "files[0].relocations: \"moved\" is not \"removed\""},
      {R"({"files": [{"file": "A.ffs", "volume": "PeiCore"}], "modules": {"B": {}}})",
       "modules.B: no file of that name is in files"},
      {R"({"files": [{"file": "A.ffs", "volume": "V"}], "modules": {"A": {"runs": "twice"}}})",
       "modules.A.runs: \"twice\" is not"},
      {R"({"files": [{"file": "A.ffs", "volume": "V"}], "modules": {"A": {"entry": "EFI_SUCCESS", "halt": 5}}})",
       "either returns from its entry or halts"},
      {R"({"files": [{"file": "A.ffs", "volume": "V"}], "modules": {"A": {}}, "msr": {"rdmsr": 1}})",
       "msr.rdmsr: \"rdmsr\" is not a number"},
      {R"({"files": [{"file": "A.ffs", "volume": "V"}], "modules": {"A": {}}, "expect": ["("]})",
       "expect[0]: \"(\" is not a pattern"},
      {R"({"files": [{"file": "A.ffs", "volume": "V"}], "modules": {"A": {}}, "flsh": "code"})",
       "flsh: is not a field of a run description"},
  };
  // ADD_FAILURE records an accepted description without stopping the loop. A rejection must
  // contain the expected text and, by the rfind at 0, start with the path and a colon.
  for (const Case &C : Cases) {
    try {
      ParseRunSpec("runs/bad.json", C.Json);
      ADD_FAILURE() << C.Json << " was accepted";
    } catch (const ProbeError &E) {
      EXPECT_NE(std::string(E.what()).find(C.Message), std::string::npos) << E.what();
      EXPECT_EQ(std::string(E.what()).rfind("runs/bad.json: ", 0), 0u) << E.what();
    }
  }
}

// Normalize turns a code reference, module+offset or module:function+offset, into CODE and the
// returned address into ADDR, so runs at different load addresses compare equal. A small value
// like PcdGet32's 0xa is kept.
TEST(TraceComparison, AddressesAndCodeAreComparable) {
  EXPECT_EQ(Normalize("CreateEvent(0x200, 8, PlatformDxe+0x2420, NULL) -> EFI_SUCCESS, 0x15802e30"),
            "CreateEvent(0x200, 8, CODE, NULL) -> EFI_SUCCESS, ADDR");
  EXPECT_EQ(Normalize("CreateEvent(0x200, 8, PlatformDxe:OnReadyToBoot+0x4, NULL) -> EFI_SUCCESS, 0xF5EB018"),
            "CreateEvent(0x200, 8, CODE, NULL) -> EFI_SUCCESS, ADDR");
  EXPECT_EQ(Normalize("PcdGet32(469) -> 0xa"), "PcdGet32(469) -> 0xa");

  // Only PlatformDxe lines are compared, so the firmware line X is not counted and each side has
  // three calls. A matches, and B matches once its addresses are normalized and is shown indented
  // as context. C and D are the two differences, marked "r " for real and "s " for boardsim.
  std::vector<TraceLine> Real = {{"PlatformDxe", "service", "A", "A() -> EFI_SUCCESS"},
                                 {"PlatformDxe", "service", "B", "B(0x1234567) -> EFI_SUCCESS"},
                                 {"firmware", "service", "X", "X()"},
                                 {"PlatformDxe", "service", "C", "C()"}};
  std::vector<TraceLine> Simulated = {{"PlatformDxe", "service", "A", "A() -> EFI_SUCCESS"},
                                      {"PlatformDxe", "service", "B", "B(0x7654321) -> EFI_SUCCESS"},
                                      {"PlatformDxe", "service", "D", "D()"}};
  std::string Text = RenderComparison(Real, Simulated, "PlatformDxe");
  EXPECT_NE(Text.find("3 service calls in real firmware, 3 in boardsim"), std::string::npos) << Text;
  EXPECT_NE(Text.find("  B(ADDR) -> EFI_SUCCESS\nr C()\ns D()\n2 differences"), std::string::npos) << Text;
}

}  // namespace
}  // namespace probe
