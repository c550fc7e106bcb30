// The debug print dispatcher and its transports, linked into the test and run against the
// emulated board's debug channels. Build-time settings of other builds are put in place the way
// the emulator puts them into a loaded image (OverrideDebugSettings), and restored afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Debug/DebugChannels.h"
#include "Debug/DebugSettingsImage.h"
#include "DebugPrint.h"
#include "DebugTransports.h"
#include "Devices/PostCodeHaltWatch.h"
#include "Firmware/LowMemory.h"
#include "Firmware/Runner.h"
#include "HostSeamTable.h"
#include "Machine/Machine.h"
#include "Scenario/ScenarioParser.h"

// Each DebugBoard points this at its machine's seam table and resets it to null on destruction.
extern "C" HOST_SEAM *mHostSeam;

namespace {

using emu::Debugger;
using emu::EventKind;
using emu::TraceEvent;

// Bit 0 passes only a filter that includes it, such as a defaultLevelMask of 1 or a control
// buffer's levelFilter of 1.
constexpr uint64_t kLevelOne = 1;

// The board of a small scenario with its debug channels, low memory and a low stack (text handed
// to the debugger must lie below 4 GiB), and the library's settings as a build with the
// scenario's debug settings would have them.
class DebugBoard {
 public:
  // Members are built in declaration order with Machine first, so Ports, Channels and Stack
  // receive objects that already exist.
  explicit DebugBoard(const std::string &ScenarioText = "{}")
      : mScenario(emu::ParseScenario(ScenarioText, "test.json")),
        Ports(Machine),
        Channels(Machine, mScenario, &Ports.Port80),
        Stack(Arena) {
    mHostSeam = Machine.HostSeam();
    Machine.SetDirectMemory(Arena.Base(), Arena.Size());
    // The board starts unarmed; Arm sets this MSR to 1.
    Machine.Cpu().Msrs[0xC001100A] = 0;
    // Only the settings the scenario's debug section names change; the rest keep the values
    // compiled into the library.
    emu::OverrideDebugSettings(mDebugPrintSettings, mScenario.Debug);
  }
  ~DebugBoard() {
    // Restored so a later test sees the library's own settings rather than this scenario's.
    mDebugPrintSettings = mSaved;
    mHostSeam = nullptr;
  }

  // Arms the debugger channel as an earlier phase leaves it.
  void Arm() {
    // The values DebugPrintConstructor treats as already armed and leaves untouched.
    emu::CpuState &Cpu = Machine.Cpu();
    Cpu.Msrs[0xC001100A] = 1;
    Cpu.Dr2 = 0x99CC;
    Cpu.Dr7 = 0x2000420;
    Cpu.Cr4 = 0x8;
  }

  // Runs Body on the firmware's low stack, where the debugger can read a message buffer.
  void OnLowStack(const std::function<void()> &Body) { Stack.Run(Body); }

  // Low memory holding Bytes.
  CHAR8 *Place(const std::string &Bytes, size_t Size = 0) {
    // One byte more than the larger of Size and the text, so an overrun by one byte stays inside
    // this block, where the buffered-write test checks that it remains zero.
    auto *Memory = static_cast<CHAR8 *>(Arena.Carve(std::max(Size, Bytes.size()) + 1, 8, "test"));
    std::memcpy(Memory, Bytes.data(), Bytes.size());
    return Memory;
  }

  // The UART that the fixed FIFO and the default UartBaseAddress both use.
  const emu::Uart16550 &Uart() const { return *Channels.UartAt(0x3F8); }
  std::string UartText() const { return std::string(Uart().Transmitted().begin(), Uart().Transmitted().end()); }
  std::vector<std::string> RedirectTexts() const {
    std::vector<std::string> Texts;
    for (const auto &M : Channels.Redirect().Messages()) Texts.push_back(M.Text);
    return Texts;
  }
  std::vector<std::string> HandOverTexts() const {
    std::vector<std::string> Texts;
    if (Channels.GetDebugger() != nullptr) {
      for (const auto &H : Channels.GetDebugger()->HandOvers()) Texts.push_back(H.Caught ? H.Text : "<missed>");
    }
    return Texts;
  }
  size_t Accesses(EventKind Kind) {
    size_t Count = 0;
    for (const TraceEvent &E : Machine.GetTrace().Events()) Count += E.Kind == Kind ? 1 : 0;
    return Count;
  }

  emu::Machine Machine;

 private:
  emu::Scenario mScenario;
  // Copied when the board is built, before the constructor body overrides the settings, and
  // written back by the destructor.
  DEBUG_PRINT_SETTINGS mSaved = mDebugPrintSettings;

 public:
  emu::PostCodePorts Ports;
  emu::DebugChannels Channels;
  emu::LowMemory Arena;
  emu::Runner Stack;
};

constexpr char kDebuggerBoard[] = R"({"devices": [{"id": "debugger", "kind": "debugger"}]})";

TEST(DebugPrintDispatch, ShippedSettingsNeitherFormatNorTouchAnyChannel) {
  DebugBoard Board(kDebuggerBoard);
  Board.Arm();
  // Cleared after arming so that only the print's own accesses remain in the trace.
  Board.Machine.GetTrace().Clear();
  // A format that would fault if it were rendered: %a of an address nothing is mapped at.
  Board.OnLowStack([] { PlatformDebugPrint(DEBUG_LEVEL_PLATFORM, "%a\n", (const CHAR8 *)1); });
  // An empty trace shows that, with the shipped settings, the message was never formatted and no
  // traced access was made.
  EXPECT_TRUE(Board.Machine.GetTrace().Events().empty());
}

TEST(DebugPrintDispatch, MessageVisitsTheEnabledTransportsInOrderWhenTheirFilterPassesItsLevel) {
  struct Case {
    const char *Name;
    const char *Debug;  // the scenario's debug section
    uint64_t Level;
    std::vector<std::string> Redirect, HandOvers;
    std::string Serial;  // configurable UART, then the fixed FIFO, on the same UART at 0x3F8
  };
  // Every case arms the board, so DR2 is 0x99CC and the debugger stays enabled even for an enable
  // byte of 2; "debug port not allowed" drops only the hand-over.
  const Case Cases[] = {
      {"bit 50", R"({"debugOutputEnable": 1})", DEBUG_LEVEL_PLATFORM, {"a\r\n"}, {"a\r\n"}, "a\r\r\na\r\n"},
      {"bit 60", R"({"debugOutputEnable": 1})", 1ull << 60, {"a\r\n"}, {"a\r\n"}, "a\r\r\na\r\n"},
      {"debug port not allowed", R"({"debugOutputEnable": 1, "dbgPortAllowed": 0})", DEBUG_LEVEL_PLATFORM,
       {"a\r\n"}, {}, "a\r\r\na\r\n"},
      {"level 1 passes no default filter", R"({"debugOutputEnable": 1})", kLevelOne, {}, {}, ""},
      {"level 1 with a default filter of bit 0", R"({"debugOutputEnable": 1, "defaultLevelMask": 1})", kLevelOne,
       {"a\r\n"}, {"a\r\n"}, "a\r\r\na\r\n"},
      {"any nonzero enable byte opens the print path", R"({"debugOutputEnable": 2})", DEBUG_LEVEL_PLATFORM,
       {"a\r\n"}, {"a\r\n"}, "a\r\r\na\r\n"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    DebugBoard Board(std::string(R"({"devices": [{"id": "debugger", "kind": "debugger"}], "debug": )") + C.Debug + "}");
    Board.Arm();
    Board.Machine.GetTrace().Clear();
    Board.OnLowStack([&] { PlatformDebugPrint(C.Level, "%a\n", "a"); });

    EXPECT_EQ(Board.RedirectTexts(), C.Redirect);
    EXPECT_EQ(Board.HandOverTexts(), C.HandOvers);
    EXPECT_EQ(Board.UartText(), C.Serial);
    // The channels in the order their first output appears.
    std::vector<std::string> Order;
    for (const TraceEvent &E : Board.Machine.GetTrace().Events()) {
      std::string Channel;
      if (E.Kind == EventKind::PortWrite && E.Address == 0x80) Channel = "redirect";
      if (E.Kind == EventKind::Fact && E.Who == "debugger") Channel = "debugger";
      if (E.Kind == EventKind::PortWrite && E.Address == 0x3F8) Channel = "serial";
      // Only consecutive events of one channel collapse, so transports that interleaved or ran out
      // of order would give a longer or reordered list and fail the comparison.
      if (!Channel.empty() && (Order.empty() || Order.back() != Channel)) Order.push_back(Channel);
    }
    // The expected order is redirect, then debugger, then serial, skipping any channel that
    // produced no output.
    std::vector<std::string> Expected;
    if (!C.Redirect.empty()) Expected.push_back("redirect");
    if (!C.HandOvers.empty()) Expected.push_back("debugger");
    if (!C.Serial.empty()) Expected.push_back("serial");
    EXPECT_EQ(Order, Expected);
  }
}

TEST(DebugPrintDispatch, TextIsCutAt511CharactersAndARefusedFormatSendsEmptyMessages) {
  struct Case {
    const char *Name;
    const CHAR8 *Format;  // NULL: refused by the engine
    std::string Text;
  };
  // With 510 characters before it, a 511th fits and a 512th is cut; an LF in 511th place becomes
  // CR LF and only the CR fits.
  const std::string Long(510, 'x');
  const std::string LongX = Long + "x", LongXX = Long + "xx", LongLf = Long + "\n";
  const Case Cases[] = {
      {"511 characters: whole", LongX.c_str(), Long + "x"},
      {"512 characters: the last is lost", LongXX.c_str(), Long + "x"},
      {"a line feed's CR LF across the cut keeps the CR", LongLf.c_str(), Long + "\r"},
      {"NULL format: every transport gets an empty message", nullptr, ""},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    DebugBoard Board(R"({"devices": [{"id": "debugger", "kind": "debugger"}], "debug": {"debugOutputEnable": 1}})");
    Board.Arm();
    Board.OnLowStack([&] { PlatformDebugPrint(DEBUG_LEVEL_PLATFORM, C.Format); });
    EXPECT_EQ(Board.RedirectTexts(), std::vector<std::string>{C.Text});
    EXPECT_EQ(Board.HandOverTexts(), std::vector<std::string>{C.Text});
    // Both serial transports send the text, and none of these texts holds an LF for the UART to
    // prefix with a CR, so the UART sees exactly twice its length.
    EXPECT_EQ(Board.Uart().Transmitted().size(), 2 * C.Text.size());
  }
}

TEST(RedirectIoWrite, FramesTheTextWithThirtyTwoBitMarkersOnTheRedirectPort) {
  struct Case {
    const char *Debug;
    std::string Text;
    uint16_t Port;
  };
  const Case Cases[] = {
      {"{}", "", 0x80},
      {"{}", "abc", 0x80},
      {R"({"redirectIoPort": "0x402"})", "RTS_", 0x402},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Text);
    DebugBoard Board(std::string(R"({"debug": )") + C.Debug + "}");
    Board.Machine.GetTrace().Clear();
    RedirectIoWrite(C.Text.data(), C.Text.size());

    // Expected frame: a 4-byte start marker, one 1-byte write per character, a 4-byte end marker;
    // an empty text still gets both markers.
    std::vector<std::pair<unsigned, uint32_t>> Writes, Expected{{4, 0x5F535452}};
    for (const TraceEvent &E : Board.Machine.GetTrace().Events()) {
      if (E.Kind == EventKind::PortWrite) {
        // Every write, markers included, goes to the configured port, 0x80 unless the scenario
        // names another.
        EXPECT_EQ(E.Address, C.Port);
        Writes.push_back({E.Width, uint32_t(E.Value)});
      }
    }
    for (char Character : C.Text) Expected.push_back({1, uint8_t(Character)});
    Expected.push_back({4, 0x5F454E44});
    EXPECT_EQ(Writes, Expected);
    EXPECT_EQ(Board.RedirectTexts(), std::vector<std::string>{C.Text});
  }
}

TEST(UartWrite, EachCharacterWaitsForTheHoldingRegisterAndGivesUpAfter2000StatusReads) {
  struct Case {
    const char *Name;
    const char *Scenario;
    std::string Text;
    std::string Sent;
    uint64_t StatusReads;
  };
  // Status reads: "a\nb" sends a, CR, LF, b at one read each; never ready spends 2000 reads on
  // each of two characters; ready after 1998 sends a on read 1999 and b on read 2000; ready only
  // on read 2000 loses a, then b goes on read 2001. The two addressing cases read once each for a,
  // CR and LF.
  const Case Cases[] = {
      {"CR before every LF", "{}", "a\nb", "a\r\nb", 4},
      {"never ready", R"({"devices": [{"id": "uart", "lineStatus": "never-ready"}]})", "ab", "", 4000},
      {"ready on the 1999th read", R"({"devices": [{"id": "uart", "lineStatus": {"readyAfter": 1998}}]})", "ab", "ab",
       2000},
      {"ready only on the 2000th read is a timeout",
       R"({"devices": [{"id": "uart", "lineStatus": {"readyAfter": 1999}}]})", "ab", "b", 2001},
      {"memory-mapped above 0xFFFF",
       R"({"devices": [{"id": "uart", "memoryBase": "0x10000"}], "debug": {"uartBaseAddress": "0x10000"}})", "a\n",
       "a\r\n", 3},
      {"I/O port at 0xFFFF and below",
       R"({"devices": [{"id": "uart", "port": "0x2F8"}], "debug": {"uartBaseAddress": "0x2F8"}})", "a\n", "a\r\n", 3},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    DebugBoard Board(C.Scenario);
    const emu::Uart16550 &Uart = *Board.Channels.Uarts().at(0).Device;
    UartWrite(C.Text.data(), C.Text.size());
    EXPECT_EQ(std::string(Uart.Transmitted().begin(), Uart.Transmitted().end()), C.Sent);
    EXPECT_EQ(Uart.LineStatusReads(), C.StatusReads);
    EXPECT_EQ(Board.Accesses(EventKind::Error), 0u) << "every access is an 8-bit one the UART takes";
  }
}

TEST(SerialFifoWrite, WaitsForAnEmptyTransmitterOncePerSixteenBytes) {
  struct Case {
    const char *Name;
    const char *LineStatus;
    size_t Length;  // SIZE_MAX: a NULL buffer
    UINTN Result;
    uint64_t StatusReads;
    size_t Sent;
  };
  // Reads: 16 bytes fit one burst, 17 need a second wait; a drain request waits once and returns 0
  // whether or not the UART empties; a busy UART costs the full 65535 reads; readiness on the last
  // read still counts, unlike UartPutChar, so 65535 reads plus one for the second burst make
  // 65536.
  const Case Cases[] = {
      {"16 bytes, one wait", R"("always-ready")", 16, 16, 1, 16},
      {"17 bytes, two waits", R"("always-ready")", 17, 17, 2, 17},
      {"drain request", R"("always-ready")", 0, 0, 1, 0},
      {"drain request on a busy UART", R"("never-ready")", 0, 0, 65535, 0},
      {"timeout", R"("never-ready")", 5, 0, 65535, 0},
      {"ready on the last of 65535 reads", R"({"readyAfter": 65534})", 17, 17, 65536, 17},
      {"NULL buffer", R"("always-ready")", SIZE_MAX, 0, 0, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    DebugBoard Board(std::string(R"({"devices": [{"id": "uart", "lineStatus": )") + C.LineStatus + "}]}");
    const std::string Text = "0123456789abcdefg";
    // The NULL buffer is passed with length 3 so that the NULL check, not the drain path for
    // length 0, is what returns.
    const UINT8 *Buffer = C.Length == SIZE_MAX ? nullptr : (const UINT8 *)Text.data();
    EXPECT_EQ(SerialFifoWrite(Buffer, C.Length == SIZE_MAX ? 3 : C.Length), C.Result);
    EXPECT_EQ(Board.Uart().LineStatusReads(), C.StatusReads);
    EXPECT_EQ(Board.UartText(), Text.substr(0, C.Sent));
  }
}

TEST(DbgPortIsEnabled, NeedsTheBuildsAllowanceAndEitherTheExactEnableOrDr2) {
  struct Case {
    const char *Debug;
    uint64_t Dr2;
    bool Enabled;
  };
  // A DbgPortAllowed of 0 overrides everything; otherwise an enable byte of exactly 1 suffices, or
  // DR2 of exactly 0x99CC (0x99CD fails); an enable byte of 2 counts as neither and needs DR2.
  // With "{}", DR2 alone decides.
  const Case Cases[] = {
      {R"({"dbgPortAllowed": 0, "debugOutputEnable": 1})", 0x99CC, false},
      {R"({"debugOutputEnable": 1})", 0, true},
      {"{}", 0x99CC, true},
      {"{}", 0, false},
      {"{}", 0x99CD, false},
      {R"({"debugOutputEnable": 2})", 0, false},
      {R"({"debugOutputEnable": 2})", 0x99CC, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.Debug) + " DR2 " + std::to_string(C.Dr2));
    DebugBoard Board(std::string(R"({"debug": )") + C.Debug + "}");
    Board.Machine.Cpu().Dr2 = C.Dr2;
    EXPECT_EQ(DbgPortIsEnabled(), C.Enabled);
  }
}

TEST(DebugPrintConstructor, ReArmsTheDebuggerChannelOnlyWhenDr2ShowsItInUseAndSomePartWasLost) {
  struct Case {
    const char *Name;
    const char *Debug;
    emu::CpuState Before;  // MSR 0xC001100A in Msrs
    emu::CpuState After;
  };
  auto Cpu = [](uint64_t Msr, uint64_t Dr2, uint64_t Dr7, uint64_t Cr4) {
    emu::CpuState S;
    S.Msrs[0xC001100A] = Msr;
    S.Dr2 = Dr2;
    S.Dr7 = Dr7;
    S.Cr4 = Cr4;
    return S;
  };
  // Only the lost part is repaired: a missing MSR bit 0 is ORed in (0x10 to 0x11), a lost CR4 bit
  // 0x8 is ORed in (0x20 to 0x28), but a lost DR7 is replaced whole by 0x2000420, while an armed
  // DR7 of 0x2000421 is kept. With enable 1 the whole set is written, DR2 included, even when DR2
  // started at 0.
  const Case Cases[] = {
      {"armed: left alone", "{}", Cpu(1, 0x99CC, 0x2000421, 0x8), Cpu(1, 0x99CC, 0x2000421, 0x8)},
      {"MSR bit lost", "{}", Cpu(0x10, 0x99CC, 0x2000420, 0x8), Cpu(0x11, 0x99CC, 0x2000420, 0x8)},
      {"DR7 lost: replaced whole", "{}", Cpu(1, 0x99CC, 0x403, 0x8), Cpu(1, 0x99CC, 0x2000420, 0x8)},
      {"CR4.DE lost: other bits kept", "{}", Cpu(1, 0x99CC, 0x2000420, 0x20), Cpu(1, 0x99CC, 0x2000420, 0x28)},
      {"DR2 clear: not in use", "{}", Cpu(0, 0, 0x400, 0), Cpu(0, 0, 0x400, 0)},
      {"not allowed", R"({"dbgPortAllowed": 0})", Cpu(0, 0x99CC, 0x400, 0), Cpu(0, 0x99CC, 0x400, 0)},
      {"enable 1 arms without DR2", R"({"debugOutputEnable": 1})", Cpu(0, 0, 0x400, 0),
       Cpu(1, 0x99CC, 0x2000420, 0x8)},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    DebugBoard Board(std::string(R"({"debug": )") + C.Debug + "}");
    emu::CpuState &State = Board.Machine.Cpu();
    // Only the MSR, DR2, DR7 and CR4 are copied from Before; the rest of the CPU state keeps the
    // board's values.
    State.Msrs[0xC001100A] = C.Before.Msrs.at(0xC001100A);
    State.Dr2 = C.Before.Dr2;
    State.Dr7 = C.Before.Dr7;
    State.Cr4 = C.Before.Cr4;
    EXPECT_EQ(DebugPrintConstructor(), EFI_SUCCESS);
    EXPECT_EQ(State.Msrs[0xC001100A], C.After.Msrs.at(0xC001100A));
    EXPECT_EQ(State.Dr2, C.After.Dr2);
    EXPECT_EQ(State.Dr7, C.After.Dr7);
    EXPECT_EQ(State.Cr4, C.After.Cr4);
  }
}

TEST(DbgPortWrite, TextBeyondTheDebuggersThirtyTwoBitReachIsDropped) {
  DebugBoard Board(R"({"devices": [{"id": "debugger", "kind": "debugger"}], "debug": {"debugOutputEnable": 1}})");
  Board.Arm();
  // Static data of the test binary; the ASSERT stops the test if it was loaded below 4 GiB, since
  // the drop would then go untested.
  static const CHAR8 HighText[] = "far";  // the test binary's data, above 4 GiB
  ASSERT_GE(reinterpret_cast<uint64_t>(HighText), 0x100000000ull);
  DbgPortWrite(HighText, 3);
  const CHAR8 *LowText = Board.Place("near");
  DbgPortWrite(LowText, 4);
  // Only the low text reaches the debugger; the high one is dropped without any hand-over, not
  // even a missed one.
  EXPECT_EQ(Board.HandOverTexts(), std::vector<std::string>{"near"});
}

// A control buffer in low memory as the debugger lays it out.
DEBUG_PORT_BUFFER *ControlBuffer(DebugBoard &Board, uint16_t Capacity, uint16_t Fill, const std::string &Held) {
  // The whole block, control fields and text area alike, starts zeroed before the fields are set;
  // Held must be no longer than Capacity to stay inside the text area.
  std::string Bytes(DBG_PORT_BUFFER_TEXT_OFFSET + Capacity, '\0');
  auto *Buffer = reinterpret_cast<DEBUG_PORT_BUFFER *>(Board.Place(Bytes));
  Buffer->Signature = DBG_PORT_BUFFER_SIGNATURE;
  Buffer->Capacity = Capacity;
  Buffer->FillCount = Fill;
  // Both flags are set to 1, the value the image test shows is needed for text to be taken at all.
  Buffer->PrintEnabled = 1;
  Buffer->BufferedMode = 1;
  std::memcpy(reinterpret_cast<UINT8 *>(Buffer) + DBG_PORT_BUFFER_TEXT_OFFSET, Held.data(), Held.size());
  return Buffer;
}

TEST(DbgPortBufferedWrite, CollectsTextAndHandsTheAreaOverWhenAByteFindsItFull) {
  struct Case {
    const char *Name;
    uint16_t Capacity, Fill;
    std::string Held, Text;
    std::vector<std::string> HandOvers;
    uint16_t FillAfter;
    std::string HeldAfter;  // the whole text area afterwards
    uint16_t Announcement;
  };
  // A flush happens only when a byte arrives at a full area, so exactly filling it hands nothing
  // over. Two full areas: capacity 4 and "abcdefghij" hand over "abcd" when e arrives and "efgh"
  // when i arrives, leaving fill 2 and "ijgh", because bytes past the fill count are not cleared.
  // A fill count of 9 with capacity 4 counts as full and hands over only the 4 bytes.
  const Case Cases[] = {
      {"wrap", 8, 6, "xxxxxx", "abcde", {"xxxxxxab"}, 3, "cdexxxab", 0x6261},
      {"fits exactly, no flush", 8, 0, "", "abcdefgh", {}, 8, "abcdefgh", 0x6261},
      {"two full areas", 4, 0, "", "abcdefghij", {"abcd", "efgh"}, 2, "ijgh", 0x6261},
      {"full before the first byte", 4, 4, "wxyz", "a", {"wxyz"}, 1, "axyz", 0x0061},
      {"fill count beyond the capacity", 4, 9, "wxyz", "ab", {"wxyz"}, 2, "abyz", 0x6261},
      {"empty message", 4, 1, "w", "", {}, 1, std::string("w\0\0\0", 4), 0x0000},
      {"no text area: handed over directly", 0, 0, "", "ab", {"ab"}, 0, "", 0x6261},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    DebugBoard Board(kDebuggerBoard);
    Board.Arm();
    DEBUG_PORT_BUFFER *Buffer = ControlBuffer(Board, C.Capacity, C.Fill, C.Held);
    const CHAR8 *Text = Board.Place(C.Text);
    DbgPortBufferedWrite(Text, C.Text.size(), Buffer);

    EXPECT_EQ(Board.HandOverTexts(), C.HandOvers);
    EXPECT_EQ(Buffer->FillCount, C.FillAfter);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(Buffer) + DBG_PORT_BUFFER_TEXT_OFFSET, C.Capacity), C.HeldAfter);
    // Each write is announced exactly once, whatever it flushed; the value matches the message's
    // first two characters, low byte first, and is 0 for an empty message.
    EXPECT_EQ(Board.Channels.GetDebugger()->Announcements(), std::vector<uint16_t>{C.Announcement});
    EXPECT_EQ(reinterpret_cast<const char *>(Buffer)[DBG_PORT_BUFFER_TEXT_OFFSET + C.Capacity], '\0')
        << "nothing stored past the text area";
  }

  DebugBoard Board(kDebuggerBoard);
  DEBUG_PORT_BUFFER *Buffer = ControlBuffer(Board, 8, 0, "");
  // A NULL text or a NULL buffer is refused before anything is announced or stored.
  DbgPortBufferedWrite(nullptr, 3, Buffer);
  DbgPortBufferedWrite(Board.Place("abc"), 3, nullptr);
  EXPECT_TRUE(Board.Channels.GetDebugger()->Announcements().empty());
  EXPECT_EQ(Buffer->FillCount, 0);
}

}  // namespace
