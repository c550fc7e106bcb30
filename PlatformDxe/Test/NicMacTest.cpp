// GetOnboardNicMacAddresses on boards with different bridges, controllers and VPD contents, as a
// consumer of BOARD_SERVICES_PROTOCOL calls it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "Devices/Pci/PciBoard.h"
#include "Devices/Pci/VpdCapability.h"
#include "DxeTestBoard.h"
#include "Dxe/DxePhase.h"
#include "Firmware/Firmware.h"

namespace {

using namespace emu;
using Mac = std::array<uint8_t, 6>;
// The entry of a listed controller whose MAC source gave nothing: ReadNicMacAddress zeroes each
// entry before filling it.
constexpr Mac kZeros{};
// The lists are asked for with this fill byte; checks expect bytes outside the counts and entries
// to keep it.
constexpr uint8_t kFill = 0xEE;

// Boots the scenario, starts the driver and asks for the MAC lists once.
struct NicRun {
  std::unique_ptr<DxeBoot> Boot;
  NicMacLists Lists;
  size_t TraceMark = 0;  // trace position before the call
};

// The trace mark is taken after Start, so later checks see only the query's own calls.
NicRun RunNicQuery(const std::string &Scenario) {
  NicRun R{dxetest::Boot(Scenario), {}, 0};
  EXPECT_EQ(R.Boot->Phase().Start(dxetest::ImagePath()), EFI_SUCCESS);
  R.TraceMark = R.Boot->GetMachine().GetTrace().Events().size();
  R.Lists = R.Boot->Phase().GetNicMacAddresses(kFill);
  EXPECT_EQ(R.Lists.Status, EFI_SUCCESS);
  return R;
}

// Counts PlatformDxe's reads of token 453 since the mark; rfind at 0 is a prefix test. The query
// reads it only when the second bridge word is present.
size_t Reads453(const NicRun &R) {
  size_t Count = 0;
  for (const auto *E : dxetest::ServiceCalls(R.Boot->GetMachine().GetTrace(), "PcdGet8", "PlatformDxe", R.TraceMark))
    if (E->Text.rfind("PcdGet8(453)", 0) == 0) Count++;
  return Count;
}

// One controller ID and its BAR0, whose low flag bits differ in each case and are masked off by
// CopyRegisters before the register offset is added.
struct KindCase {
  const char *Name;
  const char *Ids;  // vendorId/deviceId fields
  const char *Bar0;  // with flag bits
};

TEST(NicMac, EachControllerKindBehindABridgeGivesItsMacAndKeepsMemoryAndBusMasterOn) {
  // 1572 and 1589 take the two-register path at 0x1E2120 and 0x1E2140; 1533 and 10EC:8168 the
  // six-byte block at 0x5400.
  const KindCase Cases[] = {
      {"8086:1572", R"("vendorId": "0x8086", "deviceId": "0x1572")", "0xF000000C"},
      {"8086:1589", R"("vendorId": "0x8086", "deviceId": "0x1589")", "0xF0000008"},
      {"8086:1533", R"("vendorId": "0x8086", "deviceId": "0x1533")", "0xF0000004"},
      {"10EC:8168", R"("vendorId": "0x10EC", "deviceId": "0x8168")", "0xF000000F"},
  };
  for (const KindCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // PCD 423 = 0 leaves the second list empty. The bridge spans buses 5 to 7 and a switch on bus
    // 5 leads to 6 and 7; the search skips empty bus 7 and finds the controller on 6.
    NicRun R = RunNicQuery(std::string(R"({"pcds": {"423": 0}, "devices": [
        {"id": "nic1-bridge", "secondaryBus": 5, "subordinateBus": 7},
        {"id": "switch", "kind": "pci-bridge", "bus": 5, "device": 31, "function": 0, "secondaryBus": 6, "subordinateBus": 7},
        {"id": "nic1", "bus": 6, )") + C.Ids + R"(, "bar0": ")" + C.Bar0 + R"(", "mac": "02:11:22:33:44:55"}]})");
    EXPECT_EQ(R.Lists.Count1(), 1);
    EXPECT_EQ(R.Lists.Mac1(), (Mac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));
    // Bytes 0 and 2 lie before the count byte at 3, and byte 10 just past the six-byte entry at
    // 4..9, so none may change.
    EXPECT_EQ(R.Lists.Nic1[0], kFill);
    EXPECT_EQ(R.Lists.Nic1[2], kFill);
    EXPECT_EQ(R.Lists.Nic1[10], kFill);
    EXPECT_EQ(R.Lists.Count2(), 0);
    EXPECT_EQ(R.Lists.Nic2[1], kFill);
    // Command bits 0x2 (memory space) and 0x4 (bus master) stay set after the call.
    EXPECT_EQ(R.Boot->Pci().Host().Find({6, 0, 0})->CommandRegister() & 0x6, 0x6);
    for (size_t I = R.TraceMark; I < R.Boot->GetMachine().GetTrace().Events().size(); I++) {
      const auto &E = R.Boot->GetMachine().GetTrace().Events()[I];
      EXPECT_NE(E.Kind, EventKind::Error) << E.Text;
    }
  }
}

struct BusSearchCase {
  const char *Name;
  int Secondary, Subordinate;
  int NicBus;                 // where the controller sits
  std::vector<int> Decoys;    // other buses with a device 0 function 0 (outside the range: behind a bridge of their own)
  bool Found;                 // its MAC comes back
};

TEST(NicMac, TheBusSearchTakesTheHighestBusBehindTheBridgeWithADevice) {
  // The search starts at the subordinate bus and steps down, stopping at the first bus with a
  // device 0 function 0 or at the secondary bus, taken unchecked: in "two buses" 7 wins over decoy
  // 6, and in "none above the secondary" 7 and 6 are empty so 5 is read.
  const BusSearchCase Cases[] = {
      {"only the middle bus", 5, 7, 6, {}, true},
      {"two buses", 5, 7, 7, {6}, true},
      {"none above the secondary", 5, 7, 5, {}, true},
      // The search stops at the secondary bus even when it is empty: the bus below is not the bridge's.
      {"nothing behind the bridge", 5, 7, 9, {4}, false},
      // Subordinate 5 is searched unchecked; no cycle reaches a bus through a bridge whose range is empty.
      {"subordinate below secondary is taken unchecked", 7, 5, 5, {6}, false},
  };
  for (const BusSearchCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Devices = R"({"id": "nic1-bridge", "secondaryBus": )" + std::to_string(C.Secondary) +
                          R"(, "subordinateBus": )" + std::to_string(C.Subordinate) + R"(},
        {"id": "nic1", "bus": )" + std::to_string(C.NicBus) + R"(, "mac": "02:00:00:00:00:AA"})";
    // Each bus after the secondary hangs off the bus before it, through a bridge at device 31.
    for (int Bus = C.Secondary; Bus < C.Subordinate; Bus++) {
      Devices += R"(, {"id": "link)" + std::to_string(Bus) + R"(", "kind": "pci-bridge", "bus": )" + std::to_string(Bus) +
                 R"(, "device": 31, "function": 0, "secondaryBus": )" + std::to_string(Bus + 1) +
                 R"(, "subordinateBus": )" + std::to_string(C.Subordinate) + "}";
    }
    // Decoys outside the bridge's range get their own bridge on bus 0 at device 16 + bus,
    // reachable but not behind the bridge under test; those inside are reached through the link
    // chain.
    for (int Bus : C.Decoys) {
      if (Bus < std::min(C.Secondary, C.Subordinate) || Bus > std::max(C.Secondary, C.Subordinate)) {
        Devices += R"(, {"id": "decoy-bridge)" + std::to_string(Bus) + R"(", "kind": "pci-bridge", "bus": 0, "device": )" +
                   std::to_string(16 + Bus) + R"(, "function": 0, "secondaryBus": )" + std::to_string(Bus) +
                   R"(, "subordinateBus": )" + std::to_string(Bus) + "}";
      }
      // Each decoy gets its own 1 MiB BAR window, written in decimal: bus 6 gives 0xF4600000, that
      // is 4099932160. Its MAC ends in DD, so picking it would show.
      Devices += R"(, {"id": "decoy)" + std::to_string(Bus) + R"(", "kind": "pci-nic", "bus": )" + std::to_string(Bus) +
                 R"(, "device": 0, "function": 0, "vendorId": "0x8086", "deviceId": "0x1533", "bar0": ")" +
                 std::to_string(0xF4000000u + (unsigned(Bus) << 20)) + R"(", "mac": "02:00:00:00:00:DD"})";
    }
    NicRun R = RunNicQuery(R"({"pcds": {"423": 0}, "devices": [)" + Devices + "]}");
    // A decoy would give count 1 where nothing lies behind the bridge, so count 0 shows the search
    // stayed in its range.
    EXPECT_EQ(R.Lists.Count1(), C.Found ? 1 : 0);
    if (C.Found) EXPECT_EQ(R.Lists.Mac1(), (Mac{0x02, 0, 0, 0, 0, 0xAA}));
  }
}

struct BridgeWordCase {
  const char *Scenario;
  uint8_t Count1, Count2;
  size_t Reads453;
};

TEST(NicMac, BridgeWordsZeroAnd8888MeanNoControllerAndOnlyTheirLow16BitsCount) {
  // Only the low 16 bits of each bridge PCD count: 0x12348888 is 0x8888 and 0x12340000 is 0, both
  // absent, while 0x55550008 names bridge 0x0008, device 1 on bus 0.
  const BridgeWordCase Cases[] = {
      {R"({"pcds": {"1": "0x8888", "423": 0}})", 0, 0, 0},
      {R"({"pcds": {"1": 0, "423": "0x8888"}})", 0, 0, 0},
      {R"({"pcds": {"1": "0x12348888"}})", 0, 1, 1},
      {R"({"pcds": {"1": "0x55550008", "423": "0x12340000"}})", 1, 0, 0},
      {"{}", 1, 1, 1},
      // Without the PCD database the bridges are unknown: both lists stay empty.
      {R"({"services": {"pcdProtocol": false}})", 0, 0, 0},
  };
  for (const BridgeWordCase &C : Cases) {
    SCOPED_TRACE(C.Scenario);
    NicRun R = RunNicQuery(C.Scenario);
    EXPECT_EQ(R.Lists.Count1(), C.Count1);
    EXPECT_EQ(R.Lists.Count2(), C.Count2);
    // 453 is read once when the second bridge word is present and the PCD database exists, and not
    // at all otherwise.
    EXPECT_EQ(Reads453(R), C.Reads453);
    // An empty first list leaves every byte but its count at byte 3 unwritten; the second list's
    // count is its byte 0.
    if (C.Count1 == 0) {
      for (size_t I = 0; I < NicMacLists::BufferSize; I++) {
        if (I != 3) {
          EXPECT_EQ(R.Lists.Nic1[I], kFill) << "byte " << I;
        }
      }
    }
    if (C.Count2 == 0) {
      for (size_t I = 1; I < NicMacLists::BufferSize; I++) EXPECT_EQ(R.Lists.Nic2[I], kFill) << "byte " << I;
    }
  }
}

TEST(NicMac, Token453ChoosesTheSecondControllersFunction) {
  // Values below 2 select function 0 and 2 or more function 1, so bus 2 gives 0x0200 or 0x0201;
  // function 0's MAC ends in 02:01, the added function 1's in 02:F1.
  const std::pair<int, Mac> Cases[] = {
      {0, {0x02, 0, 0, 0, 0x02, 0x01}}, {1, {0x02, 0, 0, 0, 0x02, 0x01}},
      {2, {0x02, 0, 0, 0, 0x02, 0xF1}}, {255, {0x02, 0, 0, 0, 0x02, 0xF1}}};
  for (const auto &[Select, Expected] : Cases) {
    SCOPED_TRACE("453=" + std::to_string(Select));
    NicRun R = RunNicQuery(R"({"pcds": {"453": )" + std::to_string(Select) + R"(}, "devices": [
        {"id": "nic2-f1", "kind": "pci-nic", "bus": 2, "device": 0, "function": 1, "vendorId": "0x8086",
         "deviceId": "0x1533", "bar0": "0xF1100000", "mac": "02:00:00:00:02:F1"}]})");
    EXPECT_EQ(R.Lists.Count2(), 1);
    EXPECT_EQ(R.Lists.Mac2(), Expected);
    EXPECT_EQ(Reads453(R), 1u);
  }
}

TEST(NicMac, AFunctionThatDoesNotAnswerLeavesItsListEmpty) {
  // 453 = 2 selects function 1 of the second controller, which this board does not have.
  NicRun R = RunNicQuery(R"({"pcds": {"453": 2}})");
  EXPECT_EQ(R.Lists.Count1(), 1);
  EXPECT_EQ(R.Lists.Count2(), 0);
}

TEST(NicMac, EveryCallEndsWithA1000MicrosecondStall) {
  // The second case clears both bridge words, so even a call that reads no controller must stall.
  for (const char *Pcds : {"{}", R"({"1": 0, "423": 0})"}) {
    SCOPED_TRACE(Pcds);
    auto B = dxetest::Boot(std::string(R"({"pcds": )") + Pcds + "}");
    ASSERT_EQ(B->Phase().Start(dxetest::ImagePath()), EFI_SUCCESS);
    const uint64_t Before = B->GetMachine().NowNs();
    const size_t Mark = B->GetMachine().GetTrace().Events().size();
    B->Phase().GetNicMacAddresses();
    // NowNs counts nanoseconds: 1000 microseconds are 1,000,000 ns.
    EXPECT_GE(B->GetMachine().NowNs() - Before, 1000000u);
    const auto Stalls = dxetest::ServiceCalls(B->GetMachine().GetTrace(), "Stall", "PlatformDxe", Mark);
    ASSERT_EQ(Stalls.size(), 1u);
    EXPECT_EQ(Stalls[0]->Text.rfind("Stall(1000)", 0), 0u) << Stalls[0]->Text;
    const auto &Events = B->GetMachine().GetTrace().Events();
    const TraceEvent *Last = nullptr;
    for (const auto &E : Events)
      if (E.Kind == EventKind::Service && E.Who == "PlatformDxe") Last = &E;
    // Last is the final PlatformDxe service event in the whole trace; it must be the single stall.
    EXPECT_EQ(Last->Sequence, Stalls[0]->Sequence) << "the stall is the call's last service";
  }
}

// Both controllers are 15B3:1015 with the same VPD: the first takes "V2", the second "V3".
std::string VpdBoard(const std::string &Vpd, const std::string &Extra = "") {
  // Extra is appended after the VPD field inside both controllers' objects, to add fields such as
  // capabilities.
  const std::string Nic = R"("vendorId": "0x15B3", "deviceId": "0x1015", "vpd": )" + Vpd + Extra;
  return R"({"devices": [{"id": "nic1", )" + Nic + R"(}, {"id": "nic2", )" + Nic + "}]}";
}

std::string Keywords(const std::string &List) { return R"({"keywords": [)" + List + "]}"; }
std::string Keyword(const char *Name, const std::string &Text) {
  return R"({"keyword": ")" + std::string(Name) + R"(", "text": ")" + Text + R"("})";
}

// First and Second are the expected entries of the two lists; Extra holds more device fields for
// both controllers.
struct VpdCase {
  const char *Name;
  std::string Vpd;
  Mac First, Second;
  std::string Extra = "";
};

TEST(NicMac, VpdKeywordsGiveTheMacsTheirCountAllows) {
  const Mac A{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, B{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  const std::string V2 = Keyword("V2", "0A1B2C3D4E5F"), V3 = Keyword("V3", "112233445566");
  // A 256-byte image whose "V2" text would run past the end: "VA" 1 at 0, "V2" header at 250.
  std::string Tail = "5641013120";
  // Tail holds 5 + 245 + 6 = 256 bytes; the case then appends 2 more, which lie past the 256 bytes
  // read.
  for (int I = 5; I < 250; I++) Tail += "20";
  Tail += "56320C304131";
  // The same with the "V2" header at 241: its text ends exactly at byte 256.
  std::string Edge = "5641013120";
  // Edge holds 5 + 236 + 15 = 256 bytes, so the last text byte is image byte 255.
  for (int I = 5; I < 241; I++) Edge += "20";
  Edge += "56320C304131423243334434453546";
  // Both lists always hold one entry, since both controllers answer; an entry the VPD cannot fill
  // stays zeroed. VA gives how many MACs are taken, so with 1 the V3 text is ignored, and each
  // entry is judged on its own, as in the non-hex case, which fills only the second.
  const VpdCase Cases[] = {
      {"VA 1, V2", Keywords(Keyword("VA", "1") + "," + V2), A, kZeros},
      {"VA 2, V2, V3", Keywords(Keyword("VA", "2") + "," + V2 + "," + V3), A, B},
      {"VA below '0' wraps to a large count", Keywords(Keyword("VA", " ") + "," + V2 + "," + V3), A, B},
      {"lower-case hex", Keywords(Keyword("VA", "2") + "," + Keyword("V2", "0a1b2c3d4e5f") + "," + V3), A, B},
      {"a character that is no hex digit", Keywords(Keyword("VA", "2") + "," + Keyword("V2", "0A1B2C3D4E5G") + "," + V3),
       kZeros, B},
      {"the later V2 wins", Keywords(Keyword("VA", "1") + "," + Keyword("V2", "000000000001") + "," + V2), A, kZeros},
      {"VA 2 without V3", Keywords(Keyword("VA", "2") + "," + V2), A, kZeros},
      {"VA 1 with V3 present: the second list stays empty", Keywords(Keyword("VA", "1") + "," + V2 + "," + V3), A, kZeros},
      {"V2 text ending exactly at byte 256", R"({"hex": ")" + Edge + R"("})", A, kZeros},
      {"no VA", Keywords(V2 + "," + V3), kZeros, kZeros},
      {"V2 text past the image's end", R"({"hex": ")" + Tail + R"(4434"})", kZeros, kZeros},
      {"completion after three polls",
       R"({"completion": {"readyAfter": 3}, "keywords": [)" + Keyword("VA", "2") + "," + V2 + "," + V3 + "]}", A, B},
      {"completion never comes", R"({"completion": "never-ready", "keywords": [)" + Keyword("VA", "2") + "," + V2 + "]}",
       kZeros, kZeros},
      {"no capabilities", Keywords(Keyword("VA", "2") + "," + V2 + "," + V3), kZeros, kZeros, R"(, "capabilities": [])"},
      {"a capability list that loops before the VPD capability",
       Keywords(Keyword("VA", "2") + "," + V2 + "," + V3), kZeros, kZeros,
       R"(, "capabilities": [{"id": 1, "offset": "0x40", "next": "0x48"}, {"id": 5, "offset": "0x48", "next": "0x40"},
                            {"id": 3, "offset": "0x50"}])"},
      {"VPD behind another capability", Keywords(Keyword("VA", "2") + "," + V2 + "," + V3), A, B,
       R"(, "capabilities": [{"id": 1, "offset": "0x40"}, {"id": 3, "offset": "0x60"}])"},
  };
  // The looping capability case passes only if the walk from 0x40 through 0x48 back to 0x40 ends
  // without reaching the VPD at 0x50.
  for (const VpdCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    NicRun R = RunNicQuery(VpdBoard(C.Vpd, C.Extra));
    EXPECT_EQ(R.Lists.Count1(), 1);
    EXPECT_EQ(R.Lists.Count2(), 1);
    EXPECT_EQ(R.Lists.Mac1(), C.First);
    EXPECT_EQ(R.Lists.Mac2(), C.Second);
  }
}

// 64 reads of 4 bytes cover the 256-byte image, each polled once when the flag is ready at once;
// when it never comes, the one read started is polled 100000 times and no further read starts.
TEST(NicMac, VpdIsReadOnlyToItsFirst256BytesAndTheCompletionPollIsBounded) {
  const std::string Vpd = Keywords(Keyword("VA", "1") + "," + Keyword("V2", "0A1B2C3D4E5F"));
  for (const char *Completion : {"always-ready", "never-ready"}) {
    SCOPED_TRACE(Completion);
    // substr(1) drops the keyword object's opening brace, so the completion field joins the same
    // object.
    NicRun R = RunNicQuery(VpdBoard(R"({"completion": ")" + std::string(Completion) + R"(", )" + Vpd.substr(1)));
    // Bus 1, device 0, function 0 holds the first controller; its one capability is the VPD.
    const auto &Caps = R.Boot->Pci().Host().Find({1, 0, 0})->Capabilities();
    ASSERT_EQ(Caps.size(), 1u);
    const auto &Cap = static_cast<const VpdCapability &>(*Caps[0]);
    if (std::string(Completion) == "always-ready") {
      EXPECT_EQ(Cap.ReadsStarted(), 64u);
      EXPECT_EQ(Cap.FlagPolls(), 64u);
    } else {
      EXPECT_EQ(Cap.ReadsStarted(), 1u);
      EXPECT_EQ(Cap.FlagPolls(), 100000u);
    }
  }
}

}  // namespace
