// The board's debug channel devices seen from the processor's side: the scripted UART, the
// redirect-IO decoder sharing port 0x80 with the post codes, and the debugger that catches the
// debug-port OUT only while the processor arms it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Debug/DebugChannels.h"
#include "Debug/DebugChannelsView.h"
#include "Devices/Debugger.h"
#include "Devices/PostCodeHaltWatch.h"
#include "Devices/RedirectIoDecoder.h"
#include "Devices/Uart16550.h"
#include "Firmware/LowMemory.h"
#include "Machine/Machine.h"
#include "Scenario/ScenarioParser.h"

namespace emu {
namespace {

// Turns captured bytes into a string, so a failed EXPECT_EQ prints them as text.
std::string Bytes(const std::vector<uint8_t> &V) { return std::string(V.begin(), V.end()); }

// 0x3FD is the line status register at offset 5 of the UART at 0x3F8; 0x60 is THRE and TEMT
// together. Each case builds a fresh machine, so the script counts reads from zero.
TEST(Uart16550, LineStatusFollowsItsScriptReadByRead) {
  struct Case {
    const char *Name;
    UartLineStatusScript Script;
    std::vector<uint32_t> Statuses;
  };
  // With "after 2", reads 1 and 2 see 0x00 and reads 3 and 4 see 0x60, and all four count as
  // status reads.
  const Case Cases[] = {
      {"always", {UartLineStatusScript::Mode::Always, 0}, {0x60, 0x60, 0x60}},
      {"never", {UartLineStatusScript::Mode::Never, 0}, {0x00, 0x00, 0x00}},
      {"after 2", {UartLineStatusScript::Mode::After, 2}, {0x00, 0x00, 0x60, 0x60}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Machine M;
    // The 1 is the register spacing; the memory-mapped UART in the next test uses 4.
    Uart16550 Uart("uart", 1, C.Script);
    M.Ports().Attach(0x3F8, Uart.Span(), Uart);
    std::vector<uint32_t> Seen;
    for (size_t Read = 0; Read < C.Statuses.size(); Read++) Seen.push_back(M.IoRead(0x3FD, 1));
    EXPECT_EQ(Seen, C.Statuses);
    EXPECT_EQ(Uart.LineStatusReads(), C.Statuses.size());
  }
}

TEST(Uart16550, CapturesHoldingRegisterBytesAtEitherMappingAndRefusesOtherAccesses) {
  Machine M;
  Uart16550 Io("io", 1, {});
  Uart16550 Mmio("mmio", 4, {});
  M.Ports().Attach(0x2F8, Io.Span(), Io);
  M.Memory().Attach(0x10000, Mmio.Span(), Mmio);

  // With LCR bit 7 set (0x80 at offset 3), the next data write loads the divisor latch and is not
  // sent; writing 0x03 clears the bit, so only 'a' and 'b' are transmitted.
  M.IoWrite(0x2F8, 1, 'a');
  M.IoWrite(0x2FB, 1, 0x80);  // divisor latch: the data register is the divisor's low byte now
  M.IoWrite(0x2F8, 1, 0x01);
  M.IoWrite(0x2FB, 1, 0x03);
  M.IoWrite(0x2F8, 1, 'b');
  M.IoWrite(0x2F8, 2, 0x6363);  // refused: 8-bit only
  EXPECT_EQ(Bytes(Io.Transmitted()), "ab");
  // The refused 16-bit write leaves an error in the trace instead of reaching the device.
  EXPECT_EQ(M.GetTrace().Events().back().Kind, EventKind::Error);

  M.MemWrite(0x10000, 1, 'x');
  // At a spacing of 4, offset 20 is register 5, the line status register.
  EXPECT_EQ(M.MemRead(0x10000 + 20, 1), 0x60u);
  M.MemWrite(0x10001, 1, 'y');  // refused: registers are 4 bytes apart
  EXPECT_EQ(M.GetTrace().Events().back().Kind, EventKind::Error);
  // Offset 5 is not on a register boundary, so the read is refused and returns all ones.
  EXPECT_EQ(M.MemRead(0x10000 + 5, 1), 0xFFu);
  EXPECT_EQ(Bytes(Mmio.Transmitted()), "x");
  // Only the read at offset 20 counts as a status read; the refused read at offset 5 does not.
  EXPECT_EQ(Mmio.LineStatusReads(), 1u);
}

// The transmitter, byte by byte: FCR bit 0 chooses a 16-byte FIFO or a single holding register in
// front of the shift register; THRE follows the holding register or FIFO alone, TEMT the shift
// register too; a byte spends TransmitReads status reads on the line; what comes while full is lost.
TEST(Uart16550, FcrChoosesFifoOrHoldingRegisterAndTheLineTakesItsScriptedTime) {
  struct Case {
    const char *Name;
    UartTransmitter Transmitter;
    std::vector<uint8_t> Fcr;  // written before the bytes
    std::string Written;
    std::string Lost;
    std::vector<uint32_t> Statuses;  // the status reads after the writes
    std::string Sent;                // on the line after those reads
  };
  // Worked traces: with FIFO off, 'a' goes to the shift register, 'b' to the holding register, and
  // the other 14 are lost; with FIFO on, 1 + 16 bytes fit and the 18th, 'r', is lost; with two
  // bytes on a 2-read line, the reads show 0x00 while 'b' waits, 0x20 once it has moved on, and
  // 0x60 when both are out.
  const Case Cases[] = {
      {"instant line", {true, 0}, {}, "abc", "", {0x60}, "abc"},
      {"one byte on a slow line: THRE at once, TEMT when it is out", {true, 2}, {}, "a", "", {0x20, 0x60}, "a"},
      {"two bytes: the second waits in the FIFO", {true, 2}, {}, "ab", "", {0x00, 0x20, 0x20, 0x60}, "ab"},
      {"FIFO off: the shift register and one holding byte, the rest lost", {false, 100}, {}, "abcdefghijklmnop", "cdefghijklmnop",
       {0x00}, ""},
      {"FIFO on: the shift register and sixteen", {true, 100}, {}, "abcdefghijklmnopqr", "r", {0x00}, ""},
      {"FCR turns the FIFO off", {true, 100}, {0x00}, "abc", "c", {0x00}, ""},
      {"FCR turns it on", {false, 1}, {0x01}, "abc", "", {0x00, 0x20, 0x60}, "abc"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Machine M;
    Uart16550 Uart("uart", 1, {}, &M.GetTrace(), C.Transmitter);
    M.Ports().Attach(0x3F8, Uart.Span(), Uart);
    // FCR (offset 2) is written before any byte, so the chosen mode holds for every byte in the
    // case.
    for (uint8_t Fcr : C.Fcr) M.IoWrite(0x3FA, 1, Fcr);
    for (char Ch : C.Written) M.IoWrite(0x3F8, 1, uint8_t(Ch));
    EXPECT_EQ(Bytes(Uart.Lost()), C.Lost);
    size_t LostTraced = 0;
    // Each lost byte must also leave exactly one "uart-lost" error in the trace.
    for (const TraceEvent &E : M.GetTrace().Events()) LostTraced += E.Kind == EventKind::Error && E.What == "uart-lost";
    EXPECT_EQ(LostTraced, C.Lost.size());
    std::vector<uint32_t> Seen;
    for (size_t Read = 0; Read < C.Statuses.size(); Read++) Seen.push_back(M.IoRead(0x3FD, 1));
    EXPECT_EQ(Seen, C.Statuses);
    EXPECT_EQ(Bytes(Uart.Transmitted()), C.Sent);
    // Offset 2 reads back as IIR, whose top two bits are 0xC0 while the FIFOs are on. Without an
    // FCR write the transmitter's starting FifoEnabled decides; otherwise bit 0 of the last FCR
    // value decides.
    EXPECT_EQ(M.IoRead(0x3FA, 1) & 0xC0, C.Fcr.empty() ? (C.Transmitter.FifoEnabled ? 0xC0u : 0u) : (C.Fcr.back() & 1) * 0xC0u)
        << "IIR shows whether the FIFOs are on";
  }
}

TEST(RedirectIoDecoder, FramesBecomeMessagesAndEverythingElseStaysAPostCode) {
  constexpr uint32_t Start = RedirectIoDecoder::kStartMarker, End = RedirectIoDecoder::kEndMarker;
  struct Case {
    const char *Name;
    std::vector<PostCodeWrite> Writes;
    std::vector<std::string> Messages;
    std::vector<bool> Complete;
    std::vector<uint32_t> PostCodes;
    std::string Open;
  };
  // Taken together, the cases show these rules: 32-bit markers open and close a frame and are not
  // post codes; inside a frame 1-byte writes are text and writes of other widths stay post codes;
  // a second start closes the open message as incomplete; outside a frame everything is a post
  // code; an unclosed frame's text stays open.
  const Case Cases[] = {
      {"one message between post codes",
       {{4, 0x11}, {4, Start}, {1, 'h'}, {1, 'i'}, {4, End}, {4, 0x22}},
       {"hi"}, {true}, {0x11, 0x22}, ""},
      {"empty message", {{4, Start}, {4, End}}, {""}, {true}, {}, ""},
      {"marker bytes inside the text are text", {{4, Start}, {1, 0x44}, {1, 0x4E}, {1, 0x45}, {1, 0x5F}, {4, End}},
       {"DNE_"}, {true}, {}, ""},
      {"a post code inside a frame does not end it",
       {{4, Start}, {1, 'a'}, {4, 0x70268}, {2, 0xDEAD}, {1, 'b'}, {4, End}},
       {"ab"}, {true}, {0x70268, 0xDEAD}, ""},
      {"a second start cuts the first message",
       {{4, Start}, {1, 'a'}, {4, Start}, {1, 'b'}, {4, End}},
       {"a", "b"}, {false, true}, {}, ""},
      {"bytes and end marker outside a frame are post codes", {{1, 'x'}, {4, End}, {4, Start}, {1, 'y'}},
       {}, {}, {'x', End}, "y"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Machine M;
    // PostCodePorts puts its port 0x80 device on the machine, and the decoder listens to that
    // device rather than replacing it, which the last check confirms.
    PostCodePorts Ports(M);
    RedirectIoDecoder Decoder(&M.GetTrace());
    Decoder.AttachTo(Ports.Port80);
    for (const PostCodeWrite &W : C.Writes) M.IoWrite(0x80, W.Width, W.Value);

    std::vector<std::string> Texts;
    std::vector<bool> Complete;
    for (const auto &Message : Decoder.Messages()) {
      Texts.push_back(Message.Text);
      Complete.push_back(Message.Complete);
    }
    std::vector<uint32_t> PostCodes;
    for (const PostCodeWrite &W : Decoder.PostCodes()) PostCodes.push_back(W.Value);
    EXPECT_EQ(Texts, C.Messages);
    EXPECT_EQ(Complete, C.Complete);
    EXPECT_EQ(PostCodes, C.PostCodes);
    EXPECT_EQ(Decoder.OpenText(), C.Open);
    EXPECT_EQ(Ports.Port80.Writes().size(), C.Writes.size()) << "the post-code device still sees every write";
  }
}

// A machine with low memory the debugger can read, and the channel armed as an earlier phase
// leaves it.
struct DebuggerBoard {
  Machine M;
  LowMemory Arena;
  // Sets every condition the debugger checks, and each test case changes one of them. MSR bit 0 is
  // set and DR2 holds port 0x99CC. In DR7 0x2000420, bit 5 is G2, bit 10 is the bit that always
  // reads one, and R/W2 (bits 25..24) = 10b makes breakpoint 2 an I/O breakpoint with LEN2 = 0,
  // one byte. CR4 0x8 is DE.
  DebuggerBoard() {
    M.SetDirectMemory(Arena.Base(), Arena.Size());
    CpuState &Cpu = M.Cpu();
    Cpu.Msrs[Debugger::kControlMsr] = 1;
    Cpu.Dr2 = 0x99CC;
    Cpu.Dr7 = 0x2000420;
    Cpu.Cr4 = 0x8;
  }
  // Returns the copy's address cut to 32 bits, the width EAX carries in a hand-over; the cut keeps
  // the address whole only when the arena lies below 4 GiB.
  uint32_t Place(const std::string &Text) {
    auto *Memory = static_cast<char *>(Arena.Carve(Text.size() + 1, 8, "text"));
    std::memcpy(Memory, Text.data(), Text.size());
    return static_cast<uint32_t>(reinterpret_cast<uint64_t>(Memory));
  }
};

TEST(Debugger, CatchesTheHandOverOnlyWhenTheBreakpointTrapsAndTheExceptionIsHandedToIt) {
  struct Case {
    const char *Name;
    void (*Change)(CpuState &);
    bool Attached;
    bool Caught;
    bool Exception;  // the breakpoint trapped and nobody caught it
  };
  // A debug exception is expected only when the breakpoint traps and nobody takes it (detached, or
  // MSR bit 0 clear). When the breakpoint itself does not match, nothing traps and no exception is
  // traced.
  const Case Cases[] = {
      {"armed", [](CpuState &) {}, true, true, false},
      {"not attached", [](CpuState &) {}, false, false, true},
      {"MSR bit 0 clear", [](CpuState &C) { C.Msrs[Debugger::kControlMsr] = 0xFE; }, true, false, true},
      {"DR2 on a byte the OUT covers", [](CpuState &C) { C.Dr2 = 0x99CD; }, true, true, false},
      {"DR2 past the OUT", [](CpuState &C) { C.Dr2 = 0x99D0; }, true, false, false},
      {"DR2 with bits above the port", [](CpuState &C) { C.Dr2 = 0x1000099CC; }, true, true, false},
      {"DR7 without R/W2", [](CpuState &C) { C.Dr7 = 0x420; }, true, false, false},
      {"R/W2 = 11b, a data breakpoint", [](CpuState &C) { C.Dr7 = 0x3000420; }, true, false, false},
      {"DR7 without the enable", [](CpuState &C) { C.Dr7 = 0x2000400; }, true, false, false},
      {"L2 alone", [](CpuState &C) { C.Dr7 = 0x2000410; }, true, true, false},
      {"CR4.DE clear", [](CpuState &C) { C.Cr4 = 0x20; }, true, false, false},
      {"other DR7 bits set too", [](CpuState &C) { C.Dr7 = 0x32000421; }, true, true, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    DebuggerBoard Board;
    C.Change(Board.M.Cpu());
    // The state is changed before the OUT, because the debugger looks at the MSR when the OUT
    // arrives.
    Debugger D(Board.M, C.Attached);
    const uint32_t Address = Board.Place("hello\r\n");
    // Performs the hand-over OUT: the command goes in EDX, the text address in EAX and the length,
    // 7, in EBX.
    Board.M.DebuggerOut(Debugger::kPrintCommand, Address, 7);

    // A hand-over is recorded whether or not it is caught, because the command's low 16 bits name
    // the debug port.
    ASSERT_EQ(D.HandOvers().size(), 1u);
    const Debugger::HandOver &H = D.HandOvers()[0];
    EXPECT_EQ(H.Caught, C.Caught);
    EXPECT_EQ(H.Address, Address);
    EXPECT_EQ(H.Count, 7u);
    EXPECT_EQ(H.Text, C.Caught ? "hello\r\n" : "");
    // The OUT is a 32-bit write of EAX to the port whether or not it traps; the trap comes after it.
    std::vector<std::string> Order;
    for (const TraceEvent &E : Board.M.GetTrace().Events()) {
      // Only the 32-bit write of the text address to 0x99CC counts as the OUT, since EAX carries
      // that address.
      if (E.Kind == EventKind::PortWrite && E.Address == 0x99CC && E.Width == 4 && E.Value == Address) Order.push_back("out");
      if (E.What == "hand-over" || E.What == "debug-exception") Order.push_back(E.What);
    }
    std::vector<std::string> Expected{"out"};
    if (C.Caught) Expected.push_back("hand-over");
    if (C.Exception) Expected.push_back("debug-exception");
    EXPECT_EQ(Order, Expected);
  }
}

TEST(Debugger, RecordsAnnouncementsAndReadsItsControlBufferBack) {
  DebuggerBoard Board;
  Debugger D(Board.M);
  // A 16-bit write to 0xFFED is kept as one announcement; Write keeps only the low 16 bits.
  Board.M.IoWrite(0xFFED, 2, 0x6261);
  EXPECT_EQ(D.Announcements(), std::vector<uint16_t>{0x6261});

  // The size is the 513-byte control area plus 8 text bytes, 521 in all. The fields sit at offsets
  // 0 (signature), 6 (capacity), 8 (fill), 10 (print enabled), 18 (buffered) and 24 (filter).
  std::string Buffer(513 + 8, '\0');
  const uint32_t Signature = 0xDB1099CC;
  const uint16_t Capacity = 8, Fill = 3;
  const uint64_t Filter = 0x4000000000000;
  std::memcpy(&Buffer[0], &Signature, 4);
  std::memcpy(&Buffer[6], &Capacity, 2);
  std::memcpy(&Buffer[8], &Fill, 2);
  Buffer[10] = 1;
  Buffer[18] = 1;
  std::memcpy(&Buffer[24], &Filter, 8);
  Buffer.replace(513, 8, "cdefghab");
  const uint32_t Address = Board.Place(Buffer);

  // Held = min(FillCount 3, Capacity 8, 521 - 513 = 8) = 3 bytes, so it reads "cde".
  auto B = D.ReadControlBuffer({Address, Buffer.size()});
  ASSERT_TRUE(B);
  EXPECT_EQ(B->Signature, Signature);
  EXPECT_EQ(B->Capacity, 8);
  EXPECT_EQ(B->FillCount, 3);
  EXPECT_EQ(B->PrintEnabled, 1);
  EXPECT_EQ(B->BufferedMode, 1);
  EXPECT_EQ(B->LevelFilter, Filter);
  EXPECT_EQ(B->Held, "cde");
  EXPECT_FALSE(D.ReadControlBuffer({0x1000, Buffer.size()})) << "unmapped memory";
  // Read no further than the heap buffer's size: a short one gives only what it holds, one too
  // short for the control fields is no control buffer.
  auto Short = D.ReadControlBuffer({Address, 513 + 2});
  ASSERT_TRUE(Short);
  // A size of 515 leaves only 2 text bytes, fewer than FillCount 3, so Held is "cd".
  EXPECT_EQ(Short->Held, "cd");
  // 16 is below the 513-byte text offset, so this is no control buffer.
  EXPECT_FALSE(D.ReadControlBuffer({Address, 16}));
}

TEST(DebugChannels, ScenarioPlacesTheUartAndTheRedirectPortAndTheViewDecodesEachChannel) {
  Scenario S = ParseScenario(R"({
    "devices": [ { "id": "uart", "memoryBase": "0xFED00000", "lineStatus": { "readyAfter": 1 } },
                 { "id": "debugger", "kind": "debugger" } ],
    "debug": { "redirectIoPort": "0x402" } })",
                             "channels.json");
  DebuggerBoard Board;
  PostCodePorts Ports(Board.M);
  DebugChannels Channels(Board.M, S, &Ports.Port80);
  // The scenario's memoryBase puts the UART in memory, so the default I/O port 0x3F8 has none.
  ASSERT_NE(Channels.UartAt(0xFED00000, true), nullptr);
  EXPECT_EQ(Channels.UartAt(0x3F8), nullptr);

  // The one status read the script needs before the line reports ready; it shows as "1 status
  // read" in the rendering.
  Board.M.MemRead(0xFED00000 + 20, 1);
  // Five bytes go out; the rendering breaks the text after each "\n", which gives "a\r\r\n" and
  // then "b".
  for (char C : std::string("a\r\r\nb")) Board.M.MemWrite(0xFED00000, 1, uint8_t(C));
  Board.M.IoWrite(0x80, 4, RedirectIoDecoder::kStartMarker);  // port 0x80 carries only post codes now
  // Markers go out as 32-bit writes and text as 8-bit writes, the widths the decoder uses to frame
  // messages.
  for (uint32_t W : {RedirectIoDecoder::kStartMarker, uint32_t('o'), uint32_t('k'), RedirectIoDecoder::kEndMarker})
    Board.M.IoWrite(0x402, W > 0xFF ? 4 : 1, W);
  // The board's constructor armed the channel, so this hand-over is caught.
  Board.M.DebuggerOut(Debugger::kPrintCommand, Board.Place("dbg\n"), 4);

  // The hand-over's address depends on where the arena put the text, so the expected line formats
  // that address the way the rendering prints it.
  EXPECT_EQ(RenderDebugChannels(Channels),
            "redirect-io, port 0x402: 1 message\n"
            "  \"ok\"\n"
            "uart uart, memory 0xFED00000: 5 bytes, 1 status read\n"
            "  \"a\\r\\r\\n\"\n"
            "  \"b\"\n"
            "debugger (attached, armed): 1 hand-over\n"
            "  " + [&] {
              char Text[16];
              std::snprintf(Text, sizeof Text, "0x%08X", Channels.GetDebugger()->HandOvers()[0].Address);
              return std::string(Text);
            }() + ", 4 bytes: \"dbg\\n\"\n");
}

}  // namespace
}  // namespace emu
