// The debug print service as a loaded module image runs it: the scenario's build-time settings
// put into the image before its entry, the debugger's control buffer handed over in the HOB list
// and found through the image's own early-heap list, and messages printed by the image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Debug/DebugPrintRun.h"
#include "DebugPrint.h"
#include "Scenario/ScenarioParser.h"

namespace {

// A board whose earlier phase armed the debugger channel (DR3 nonzero: a control buffer was left),
// with debug output enabled in this build.
std::string ArmedBoard(const std::string &Debugger, const std::string &More = "") {
  // More is pasted straight after the debug section, so it must begin with a comma, as the HOB
  // strings below do.
  return R"({ "cpu": { "msrs": { "0xC001100A": 1 }, "dr2": "0x99CC", "dr3": 1, "dr7": "0x2000420", "cr4": 8 },
              "devices": [ )" + Debugger + R"( ],
              "debug": { "debugOutputEnable": 1 } )" + More + "}";
}

// Fields goes inside the buffer object as it stands: comma-separated JSON members, or an empty
// string for a buffer that names no field.
std::string Buffered(const std::string &Fields) {
  return R"({ "id": "debugger", "kind": "debugger", "buffer": { )" + Fields + " } }";
}

struct Outcome {
  std::vector<std::string> HandOvers;
  std::vector<uint16_t> Announcements;
  std::string Held;  // what the control buffer holds afterwards ("-": no control buffer to read)
  size_t RedirectMessages = 0;
};

// Each call builds a fresh run of the probe image, so nothing carries over between cases, starts
// it so its entry runs, and prints Text through "%a" so its characters are never read as format
// directives.
Outcome PrintOnce(const std::string &ScenarioText, uint64_t Level, const char *Text) {
  auto Owned = emu::DebugPrintRun::FromScenario(emu::ParseScenario(ScenarioText, "test.json"), DEBUG_PRINT_PROBE_IMAGE);
  emu::DebugPrintRun &Run = *Owned;
  Run.Start();
  Run.Print(Level, "%a", {reinterpret_cast<uint64_t>(Text)});
  Outcome O;
  const emu::Debugger &D = *Run.Channels().GetDebugger();
  // A hand-over the debugger did not catch shows as "<missed>", so it still counts in the
  // comparison.
  for (const auto &H : D.HandOvers()) O.HandOvers.push_back(H.Caught ? H.Text : "<missed>");
  O.Announcements = D.Announcements();
  O.RedirectMessages = Run.Channels().Redirect().Messages().size();
  auto Place = Run.FoundControlBuffer();
  O.Held = "-";
  // Held stays "-" both when the image found no control buffer and when the debugger cannot read
  // the one it found.
  if (Place) {
    auto B = D.ReadControlBuffer(*Place);
    if (B) O.Held = B->Held;
  }
  return O;
}

TEST(DebugPrintImage, TheDebuggersControlBufferSetsTheChannelsFilterAndHowTextIsTaken) {
  // The default filter passes bit 50 but not bit 0, so a Bit0 message reaches a channel only
  // through a control buffer's own filter.
  constexpr uint64_t Bit50 = DEBUG_LEVEL_PLATFORM, Bit0 = 1;
  struct Case {
    const char *Name;
    std::string Scenario;
    uint64_t Level;
    std::vector<std::string> HandOvers;
    std::vector<uint16_t> Announcements;
    std::string Held;
    size_t RedirectMessages;
  };
  // A heap-buffer HOB under the control buffer's handle that declares 8 bytes of text area but
  // holds only 4.
  const std::string ShortBuffer = R"(, "hobs": [ { "type": "heap-buffer", "handle": "0xA014",
      "data": { "size": 517, "bytes": { "0": "cc 99 10 db", "6": "08 00", "10": "01", "24": "01" } } } ])";
  // One too short even for the control fields.
  const std::string TinyBuffer = R"(, "hobs": [ { "type": "heap-buffer", "handle": "0xA014",
      "data": { "size": 16, "bytes": { "0": "cc 99 10 db", "6": "08 00", "10": "01" } } } ])";
  // A buffer's filter applies to the debugger alone: with levelFilter 1, level 1 is handed over
  // but not redirected, and bit 50 is redirected but not handed over. Wrap example: capacity 8
  // holding 6, "a" and "b" fill it, "c" finds it full, so "xxxxxxab" is handed over and "cde"
  // stays; the one announcement matches "ab", low byte first.
  const Case Cases[] = {
      {"no buffer: direct, default filter", ArmedBoard(R"({"id": "debugger", "kind": "debugger"})"), Bit50, {"abcde"},
       {}, "-", 1},
      {"no buffer: level 1 fails the default filter", ArmedBoard(R"({"id": "debugger", "kind": "debugger"})"), Bit0,
       {}, {}, "-", 0},
      {"the buffer's filter passes level 1 for the debugger alone", ArmedBoard(Buffered(R"("levelFilter": 1)")), Bit0,
       {"abcde"}, {}, "", 0},
      {"the buffer's filter replaces the default", ArmedBoard(Buffered(R"("levelFilter": 1)")), Bit50, {}, {}, "", 1},
      {"bad signature: like no buffer", ArmedBoard(Buffered(R"("levelFilter": 1, "signature": 1)")), Bit0, {}, {}, "",
       0},
      {"DR3 zero: like no buffer",
       R"({ "cpu": { "msrs": { "0xC001100A": 1 }, "dr2": "0x99CC", "dr7": "0x2000420", "cr4": 8 },
            "devices": [ )" + Buffered(R"("levelFilter": 1, "bufferedMode": 1)") + R"( ],
            "debug": { "debugOutputEnable": 1 } })",
       Bit50, {"abcde"}, {}, "", 1},
      {"print disabled: nothing taken", ArmedBoard(Buffered(R"("printEnabled": 0, "levelFilter": 1)")), Bit0, {}, {},
       "", 0},
      {"print flag other than 1: nothing taken", ArmedBoard(Buffered(R"("printEnabled": 2)")), Bit50, {}, {}, "", 1},
      {"buffered: wraps at the capacity",
       ArmedBoard(Buffered(R"("bufferedMode": 1, "capacity": 8, "fillCount": 6, "text": "xxxxxx")")), Bit50,
       {"xxxxxxab"}, {0x6261}, "cde", 1},
      {"buffered: a message the filter refuses is neither announced nor stored",
       ArmedBoard(Buffered(R"("bufferedMode": 1, "capacity": 8, "levelFilter": 1)")), Bit50, {}, {}, "", 1},
      {"a buffer smaller than its capacity: like no buffer",
       ArmedBoard(R"({"id": "debugger", "kind": "debugger"})", ShortBuffer), Bit0, {}, {}, "", 0},
      {"a buffer shorter than the control fields: like no buffer",
       ArmedBoard(R"({"id": "debugger", "kind": "debugger"})", TinyBuffer), Bit0, {}, {}, "-", 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Outcome O = PrintOnce(C.Scenario, C.Level, "abcde");
    EXPECT_EQ(O.HandOvers, C.HandOvers);
    EXPECT_EQ(O.Announcements, C.Announcements);
    EXPECT_EQ(O.Held, C.Held);
    EXPECT_EQ(O.RedirectMessages, C.RedirectMessages);
  }
}

TEST(DebugPrintImage, ShipsWithItsBuildTimeSettingsAndAScenarioStandsForAnotherBuild) {
  {
    // An empty scenario names no setting, so these are the values built into the image; with them
    // the print reaches neither the redirect port nor the UART.
    auto Owned = emu::DebugPrintRun::FromScenario(emu::ParseScenario("{}", "shipped.json"), DEBUG_PRINT_PROBE_IMAGE);
    emu::DebugPrintRun &Run = *Owned;
    DEBUG_PRINT_SETTINGS S = Run.Settings();
    EXPECT_EQ(S.DebugOutputEnable, 0);
    EXPECT_EQ(S.DbgPortAllowed, 1);
    EXPECT_EQ(S.DefaultLevelMask, 0x100401008A300408ull);
    EXPECT_EQ(S.UartBaseAddress, 0x3F8ull);
    EXPECT_EQ(S.RedirectIoPort, 0x80);
    Run.Start();
    Run.Print(DEBUG_LEVEL_PLATFORM, "quiet\n");
    EXPECT_TRUE(Run.Channels().Redirect().Messages().empty());
    EXPECT_TRUE(Run.Channels().Uarts().at(0).Device->Transmitted().empty());
  }
  // This scenario's debug section stands for another build: only the two settings it names change.
  auto Owned = emu::DebugPrintRun::FromScenario(
      emu::ParseScenario(R"({"debug": {"debugOutputEnable": 1, "redirectIoPort": "0x402"}})", "other-build.json"),
      DEBUG_PRINT_PROBE_IMAGE);
  emu::DebugPrintRun &Run = *Owned;
  EXPECT_EQ(Run.Settings().RedirectIoPort, 0x402);
  EXPECT_EQ(Run.Settings().DefaultLevelMask, 0x100401008A300408ull) << "unnamed settings keep the image's value";
  Run.Start();
  Run.Print(DEBUG_LEVEL_PLATFORM, "a\n");
  ASSERT_EQ(Run.Channels().Redirect().Messages().size(), 1u);
  // The line feed has already become CR LF before any transport sees the text.
  EXPECT_EQ(Run.Channels().Redirect().Messages()[0].Text, "a\r\n");
  const auto &Sent = Run.Channels().Uarts().at(0).Device->Transmitted();
  // Both serial transports land on the UART at 0x3F8: the configurable one adds a CR before the LF
  // of "a\r\n", giving "a\r\r\n", then the fixed FIFO sends "a\r\n" unchanged.
  EXPECT_EQ(std::string(Sent.begin(), Sent.end()), "a\r\r\na\r\n");
}

}  // namespace
