// The board's PCI models as firmware sees them through the machine: both configuration paths,
// absent functions, bridges, BAR windows with the controllers' MAC registers, and the VPD
// capability's completion flag.
#include <gtest/gtest.h>

#include "Devices/Pci/PciBoard.h"
#include "Devices/Pci/PciBridge.h"
#include "Devices/Pci/VpdCapability.h"
#include "Machine/CpuConfig.h"
#include "Machine/Machine.h"
#include "Scenario/Scenario.h"

namespace emu {
namespace {

// Builds a function spec with the given address, IDs and BAR0 (0 unless given). Every other field
// keeps the value a default-constructed PciFunctionSpec has.
PciFunctionSpec Function(uint8_t Bus, uint8_t Device, uint8_t Fn, uint16_t Vendor, uint16_t Id, uint32_t Bar0 = 0) {
  PciFunctionSpec P;
  P.Bus = Bus;
  P.Device = Device;
  P.Function = Fn;
  P.VendorId = Vendor;
  P.DeviceId = Id;
  P.Bar0 = Bar0;
  return P;
}

// Wraps a function spec as a bridge that forwards configuration cycles for buses Secondary through
// Subordinate.
PciBridgeSpec Bridge(PciFunctionSpec Pci, uint8_t Secondary, uint8_t Subordinate) {
  PciBridgeSpec B;
  B.Pci = Pci;
  B.SecondaryBus = Secondary;
  B.SubordinateBus = Subordinate;
  return B;
}

// Each test gets a fresh machine with the board attached. The helpers reach configuration space
// through the memory-mapped path at 0xE0000000 or through ports 0xCF8/0xCFC.
class PciDevicesTest : public ::testing::Test {
 protected:
  uint32_t Ecam(PciAddress A, uint16_t Offset, unsigned Width) {
    // Bus, device and function sit at bits 20, 15 and 12, so 01:00.0 offset 0x34 is 0xE0100034.
    return M.MemRead(0xE0000000 + (uint64_t(A.Bus) << 20) + (A.Device << 15) + (A.Function << 12) + Offset, Width);
  }
  void EcamWrite(PciAddress A, uint16_t Offset, unsigned Width, uint32_t Value) {
    M.MemWrite(0xE0000000 + (uint64_t(A.Bus) << 20) + (A.Device << 15) + (A.Function << 12) + Offset, Width, Value);
  }
  uint32_t Ports(PciAddress A, uint8_t Offset) {
    // Bit 31 enables the data window, the bus goes in bits 23:16, the device in 15:11 and the
    // function in 10:8. The offset is passed as it stands, so callers give dword-aligned offsets.
    M.IoWrite(0xCF8, 4, 0x80000000u | A.Bus << 16 | A.Device << 11 | A.Function << 8 | Offset);
    return M.IoRead(0xCFC, 4);
  }

  // Declared before Board, so it is constructed first and Board's reference to it is valid.
  Machine M;
  PciBoard Board{M};
};

TEST_F(PciDevicesTest, BothPathsReadTheSameRegistersAndAbsentFunctionsReadAllOnes) {
  PciNicSpec Nic{Function(1, 0, 0, 0x15B3, 0x1015, 0xF000000C), {}, VpdSpec{{1, 2, 3}, {}}};
  Nic.Pci.Capabilities = {{0x01, 0x40, {}}, {VpdCapability::CapabilityId, 0x50, {}}};
  Board.AddNic("nic", Nic, "devices[0]");
  // Its range 1..3 covers bus 1, where the NIC sits.
  Board.AddBridge("bridge", Bridge(Function(0, 1, 0, 0x1022, 0x1453), 1, 3), "devices[1]");

  const PciAddress Nic0{1, 0, 0}, Bridge{0, 1, 0}, Absent{1, 0, 1}, AbsentBus{7, 3, 2};
  // Every dword up to 0x5C (the header and both capabilities) must read alike on both paths, for a
  // present function, a bridge, a missing function on a present bus, and a bus nothing routes to.
  for (PciAddress A : {Nic0, Bridge, Absent, AbsentBus}) {
    for (uint8_t Offset = 0; Offset < 0x60; Offset += 4) {
      EXPECT_EQ(Ecam(A, Offset, 4), Ports(A, Offset)) << A.ToString() << " offset " << int(Offset);
    }
  }
  // Device ID in the high half and vendor in the low: 0x1015 and 0x15B3 give 0x101515B3.
  EXPECT_EQ(Ecam(Nic0, 0x00, 4), 0x101515B3u);
  EXPECT_EQ(Ecam(Absent, 0x00, 4), 0xFFFFFFFFu);
  EXPECT_EQ(Ecam(Absent, 0x00, 1), 0xFFu);
  EXPECT_EQ(Ecam(AbsentBus, 0x19, 1), 0xFFu);
  // The capability list: pointer at 0x34, chained in order, status bit 4 set.
  EXPECT_EQ(Ecam(Nic0, 0x34, 1), 0x40u);
  // Capability ID 0x01 in the low byte and next pointer 0x50 in the high byte.
  EXPECT_EQ(Ecam(Nic0, 0x40, 2), 0x5001u);
  // ID 3 with next pointer 0 ends the chain.
  EXPECT_EQ(Ecam(Nic0, 0x50, 2), 0x0003u);
  EXPECT_NE(Ecam(Nic0, 0x06, 2) & 0x10, 0u);
  EXPECT_EQ(Ecam(Bridge, 0x34, 1), 0u);
  // Writes to an absent function go nowhere; the data window is dead while the enable bit is clear.
  EcamWrite(Absent, 0x04, 2, 0x0006);
  EXPECT_EQ(Ecam(Absent, 0x04, 2), 0xFFFFu);
  M.IoWrite(0xCF8, 4, 0x00010000);
  EXPECT_EQ(M.IoRead(0xCFC, 4), 0xFFFFFFFFu);
}

TEST_F(PciDevicesTest, BridgeBusNumbersAreWritableAndIdsAreNot) {
  Board.AddBridge("bridge", Bridge(Function(0, 2, 0, 0x1022, 0x1453), 5, 7), "devices[0]");
  const PciAddress B{0, 2, 0};
  // Primary bus 0, secondary 5 and subordinate 7 sit at 0x18, 0x19 and 0x1A.
  EXPECT_EQ(Ecam(B, 0x18, 4) & 0xFFFFFF, 0x070500u);
  // Header type 1 marks a bridge.
  EXPECT_EQ(Ecam(B, 0x0E, 1), 0x01u);
  EcamWrite(B, 0x1A, 1, 0x09);
  // The ID dword ignores writes, so it still reads 0x14531022.
  EcamWrite(B, 0x00, 4, 0);
  EXPECT_EQ(Ecam(B, 0x1A, 1), 0x09u);
  EXPECT_EQ(Ecam(B, 0x00, 4), 0x14531022u);
}

struct MacLayout {
  const char *Name;
  uint16_t Vendor, Device;
  uint32_t LowRegister, HighRegister;  // 4 bytes, then 2
};

TEST_F(PciDevicesTest, ControllersShowTheirMacAtTheirRegistersOnlyWhileMemoryDecodes) {
  // Both register-pair IDs share the same offsets. 8086:1533 uses the generic layout at
  // 0x5400/0x5404.
  const MacLayout Kinds[] = {
      {"register-pair-1572", 0x8086, 0x1572, 0x1E2120, 0x1E2140},
      {"register-pair-1589", 0x8086, 0x1589, 0x1E2120, 0x1E2140},
      {"generic", 0x8086, 0x1533, 0x5400, 0x5404},
  };
  const std::array<uint8_t, 6> Mac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  uint8_t Bus = 1;  // each controller on bus 0 at its own device number, no bridge in between
  for (const MacLayout &K : Kinds) {
    SCOPED_TRACE(K.Name);
    // Windows lie 16 MiB apart (0xF1000000, 0xF2000000, 0xF3000000), so the controllers never
    // overlap.
    const uint32_t Base = 0xF0000000u + (uint32_t(Bus) << 24);
    // BAR0 carries flag bits 3..0; the window sits at the base without them.
    Board.AddNic(K.Name, PciNicSpec{Function(0, Bus, 0, K.Vendor, K.Device, Base | 0xC), Mac, {}}, "devices[0]");
    const PciAddress A{0, Bus, 0};
    EXPECT_EQ(Ecam(A, 0x10, 4), Base | 0xC);
    EXPECT_EQ(M.MemRead(Base + K.LowRegister, 4), 0xFFFFFFFFu) << "memory space disabled";
    // Sets the command register's memory space bit (1) and bus master bit (2).
    EcamWrite(A, 0x04, 1, 0x06);
    // MAC bytes 02 11 22 33, with byte 0 lowest.
    EXPECT_EQ(M.MemRead(Base + K.LowRegister, 4), 0x33221102u);
    EXPECT_EQ(M.MemRead(Base + K.HighRegister, 2), 0x5544u);
    for (unsigned I = 0; I < 4; I++) EXPECT_EQ(M.MemRead(Base + K.LowRegister + I, 1), Mac[I]);
    // Registers answer any run of bytes inside one of them; an 8-byte read reads two of them.
    EXPECT_EQ(M.MemRead(Base + K.LowRegister + 1, 3), 0x332211u);
    EXPECT_EQ(M.MemRead64(Base + K.LowRegister) & 0xFFFFFFFF, 0x33221102u);
    // Rewriting BAR0 moves the window.
    EcamWrite(A, 0x10, 4, Base + 0x800000);
    // For the first controller the window now starts at 0xF1800000. Byte 0 of the high register is
    // MAC byte 4.
    EXPECT_EQ(M.MemRead(Base + 0x800000 + K.HighRegister, 1), 0x44u);
    Bus++;
  }
}

// PollsUntilDone also counts the read that finds the flag set, so it is one more than the
// not-ready reads.
struct VpdPollCase {
  const char *Name;
  ReadyScript Completion;
  int PollsUntilDone;  // -1: never
};

TEST_F(PciDevicesTest, VpdFlagSetsAfterTheScriptedPollsAndThenTheDataHoldsTheFourBytes) {
  const VpdPollCase Cases[] = {
      {"at once", {ReadyScript::Mode::Always, 0}, 1},
      {"after three", {ReadyScript::Mode::After, 3}, 4},
      {"never", {ReadyScript::Mode::Never, 0}, -1},
  };
  // Ten bytes 0xA0..0xA9, so a read at address 8 runs two bytes past the end.
  std::vector<uint8_t> Image(10);
  for (size_t I = 0; I < Image.size(); I++) Image[I] = uint8_t(0xA0 + I);
  uint8_t Bus = 1;
  for (const VpdPollCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Bus is used as the device number here too. The windows land at 0xF2000000, 0xF4000000 and
    // 0xF6000000.
    PciNicSpec Nic{Function(0, Bus, 0, 0x15B3, 0x1015, 0xF0000000u + (uint32_t(Bus) << 25)), {}, {}};
    Nic.Vpd = VpdSpec{Image, C.Completion};
    // With the capability at 0x48, its address register is at 0x4A and its data register at 0x4C.
    Nic.Pci.Capabilities = {{VpdCapability::CapabilityId, 0x48, {}}};
    Board.AddNic(C.Name, Nic, "devices[0]");
    const PciAddress A{0, Bus, 0};

    for (uint16_t Address : {uint16_t(4), uint16_t(8)}) {
      // Bit 15 is clear, so this write starts a four-byte read.
      EcamWrite(A, 0x4A, 2, Address);
      // Polls counts reads that found the flag clear, up to 10. The read that finds it set ends
      // the loop uncounted, so "after three" ends with Polls at 3.
      int Polls = 0;
      while (Polls < 10 && (Ecam(A, 0x4A, 2) & 0x8000) == 0) Polls++;
      if (C.PollsUntilDone < 0) {
        // Never: all ten reads see the flag clear.
        EXPECT_EQ(Polls, 10);
        // The second address still starts a fresh read and polls the same way.
        continue;
      }
      EXPECT_EQ(Polls + 1, C.PollsUntilDone);
      // Once the read is done, the register holds the flag beside the address, and this read
      // starts nothing new.
      EXPECT_EQ(Ecam(A, 0x4A, 2), 0x8000u | Address);
      // Bytes past the image read 0xFF.
      const uint32_t Expected = Address == 4 ? 0xA7A6A5A4u : 0xFFFFA9A8u;
      EXPECT_EQ(Ecam(A, 0x4C, 4), Expected);
    }
    Bus++;
  }
}

TEST_F(PciDevicesTest, ScenarioDevicesAreNamedInErrors) {
  Scenario S;
  S.Devices.push_back({"nic-a", "pci-nic", PciNicSpec{Function(1, 0, 0, 0x8086, 0x1533, 0xF0000000), {}, {}}, "devices[4]"});
  // nic-b's BAR0 lies 0x10000 above nic-a's, and the board must reject this as an overlap.
  S.Devices.push_back({"nic-b", "pci-nic", PciNicSpec{Function(2, 0, 0, 0x8086, 0x1533, 0xF0010000), {}, {}}, "devices[7]"});
  try {
    Board.AddFromScenario(S);
    FAIL() << "overlapping windows accepted";
  } catch (const std::invalid_argument &E) {
    // The error names the later entry by its Where tag, its ID and the field.
    EXPECT_NE(std::string(E.what()).find("devices[7] (nic-b).bar0"), std::string::npos) << E.what();
  }
  // Leaves only nic-b, which is then renamed, moved to bus 1 and given a distant BAR0, so its
  // address is the only conflict.
  S.Devices.erase(S.Devices.begin());
  S.Devices[0].Id = "nic-c";
  S.Devices[0].Where = "";  // a device without a recorded entry is named by its position
  std::get<PciNicSpec>(S.Devices[0].Config).Pci.Bus = 1;
  std::get<PciNicSpec>(S.Devices[0].Config).Pci.Bar0 = 0xF8000000;
  try {
    Board.AddFromScenario(S);
    FAIL() << "a taken address accepted";
  } catch (const std::invalid_argument &E) {
    // The board is reused, and the test expects nic-a from the first, failed call to still hold
    // 01:00.0.
    EXPECT_NE(std::string(E.what()).find("devices[0] (nic-c): PCI function 01:00.0"), std::string::npos) << E.what();
  }
}

// A configuration cycle enters at bus 0 and reaches another bus only through the bridges whose
// secondary..subordinate range holds it, whatever bus numbers the functions carry.
TEST_F(PciDevicesTest, ConfigurationCyclesReachABusOnlyThroughTheBridgesWhoseRangeHoldsIt) {
  // A is a bridge on bus 0 covering 1..3, and B is a bridge on bus 1 covering 2. The NICs sit on
  // buses 2, 3 and 5.
  const PciAddress A{0, 1, 0}, B{1, 0, 0}, Behind{2, 0, 0}, Beside{3, 0, 0}, Nowhere{5, 0, 0};
  struct Case {
    const char *Name;
    // Each write is one byte to a bridge's register 0x19 (secondary) or 0x1A (subordinate).
    std::vector<std::pair<PciAddress, std::pair<uint16_t, uint8_t>>> Writes;  // bridge, register, value
    std::vector<PciAddress> Reached, Missed;
  };
  // As built, A passes bus 3 on, but nothing on bus 1 claims it, so Beside is missed. Once B
  // covers 3..3, Beside answers through it and bus 2 is left unclaimed.
  const Case Cases[] = {
      {"as built: A holds 1..3, B behind it holds 2", {}, {A, B, Behind}, {Beside, Nowhere}},
      {"A's subordinate below its secondary", {{A, {0x1A, 0}}}, {A}, {B, Behind, Beside}},
      {"B moved to bus 3", {{B, {0x19, 3}}, {B, {0x1A, 3}}}, {A, B, Beside}, {Behind, Nowhere}},
      {"A's range no longer reaches bus 2", {{A, {0x1A, 1}}}, {A, B}, {Behind, Beside}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Each case gets a fresh machine, so bridge writes from earlier cases do not carry over.
    Machine Local;
    PciBoard Pci(Local);
    Pci.AddBridge("a", Bridge(Function(0, 1, 0, 0x1022, 0x1453), 1, 3), "a");
    Pci.AddBridge("b", Bridge(Function(1, 0, 0, 0x1022, 0x1453), 2, 2), "b");
    Pci.AddNic("behind", PciNicSpec{Function(2, 0, 0, 0x8086, 0x1533, 0xF0000000), {}, {}}, "behind");
    Pci.AddNic("beside", PciNicSpec{Function(3, 0, 0, 0x8086, 0x1533, 0xF1000000), {}, {}}, "beside");
    Pci.AddNic("nowhere", PciNicSpec{Function(5, 0, 0, 0x8086, 0x1533, 0xF2000000), {}, {}}, "nowhere");
    Pci.Settle();
    auto Read = [&](PciAddress At) {
      return Local.MemRead(0xE0000000 + (uint64_t(At.Bus) << 20) + (At.Device << 15) + (At.Function << 12), 4);
    };
    for (const auto &[Bridge, Write] : C.Writes) {
      // The function bits are left out because both bridges are function 0.
      Local.MemWrite(0xE0000000 + (uint64_t(Bridge.Bus) << 20) + (Bridge.Device << 15) + Write.first, 1, Write.second);
    }
    for (PciAddress At : C.Reached) EXPECT_NE(Read(At), 0xFFFFFFFFu) << At.ToString();
    for (PciAddress At : C.Missed) EXPECT_EQ(Read(At), 0xFFFFFFFFu) << At.ToString();
    // The port path routes the same way.
    for (PciAddress At : C.Missed) {
      // Only bit 31, the bus and the device are set: offset 0 of function 0, the ID dword.
      Local.IoWrite(0xCF8, 4, 0x80000000u | At.Bus << 16 | At.Device << 11);
      EXPECT_EQ(Local.IoRead(0xCFC, 4), 0xFFFFFFFFu) << At.ToString();
    }
  }
}

TEST_F(PciDevicesTest, AFunctionWithoutFunctionZeroIsABoardThatCannotExist) {
  Scenario S;
  S.Devices.push_back({"nic", "pci-nic", PciNicSpec{Function(0, 3, 1, 0x8086, 0x1533, 0xF0000000), {}, {}}, "devices[2]"});
  try {
    Board.AddFromScenario(S);
    FAIL() << "function 1 alone accepted";
  } catch (const std::invalid_argument &E) {
    EXPECT_NE(std::string(E.what()).find("devices[2] (nic): function 00:03.1 has no function 0"), std::string::npos)
        << E.what();
  }
  Machine Local;
  PciBoard Pci(Local);
  // S now lists both 00:03.1 and 00:03.0.
  S.Devices.push_back({"nic0", "pci-nic", PciNicSpec{Function(0, 3, 0, 0x8086, 0x1533, 0xF1000000), {}, {}}, "devices[3]"});
  Pci.AddFromScenario(S);
  // Bit 7 of header-type byte 0x0E marks a multi-function device.
  EXPECT_EQ(Local.MemRead(0xE0000000 + (3 << 15) + 0x0E, 1), 0x80u) << "function 0 of a multi-function device";
}

// Memory reaches a BAR behind a bridge only through the bridge's memory or prefetchable window,
// while its memory space is on.
TEST_F(PciDevicesTest, BridgeMemoryWindowsDecideWhichBarsAreReachable) {
  constexpr uint32_t Mac = 0xF0005400;  // the generic NIC's MAC register behind the bridge
  struct Case {
    const char *Name;
    // Bridge registers 0x20/0x22 are the memory base and limit, and 0x24/0x26 are the prefetchable
    // pair. The top 12 bits of each value give address bits 31:20.
    std::vector<std::pair<uint16_t, uint16_t>> BridgeWrites;  // register, 16-bit value
    bool Reached;
  };
  // 0xF100..0xF100 covers 0xF1000000..0xF10FFFFF and misses 0xF0005400. Base 0xFFF0 above limit 0
  // closes the window. Prefetchable 0xF000..0xF000 covers 0xF0000000..0xF00FFFFF. Command 0x0004
  // clears memory space.
  const Case Cases[] = {
      {"the covering window the board settles", {}, true},
      {"a window elsewhere", {{0x20, 0xF100}, {0x22, 0xF100}}, false},
      {"the window closed", {{0x20, 0xFFF0}, {0x22, 0x0000}}, false},
      {"the prefetchable window instead", {{0x20, 0xFFF0}, {0x22, 0x0000}, {0x24, 0xF000}, {0x26, 0xF000}}, true},
      {"memory space off", {{0x04, 0x0004}}, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Machine Local;
    PciBoard Pci(Local);
    Pci.AddBridge("bridge", Bridge(Function(0, 1, 0, 0x1022, 0x1453, 0), 1, 1), "bridge");
    PciFunctionSpec Nic = Function(1, 0, 0, 0x8086, 0x1533, 0xF0000000);
    // The NIC's own memory space is already on, so only the bridge decides reachability.
    Nic.Command = 0x0006;
    Pci.AddNic("nic", PciNicSpec{Nic, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, {}}, "nic");
    Pci.Settle();
    // The bridge at 00:01.0 gets memory space and bus master on before the case's writes.
    Local.MemWrite(0xE0000000 + (1 << 15) + 0x04, 2, 0x0006);
    for (const auto &[Register, Value] : C.BridgeWrites) Local.MemWrite(0xE0000000 + (1 << 15) + Register, 2, Value);
    // Only events from this one read count: an unreached read must log a decode event and a
    // reached one none.
    const size_t Before = Local.GetTrace().Events().size();
    EXPECT_EQ(Local.MemRead(Mac, 4), C.Reached ? 0x33221102u : 0xFFFFFFFFu);
    bool Traced = false;
    for (size_t I = Before; I < Local.GetTrace().Events().size(); I++) Traced |= Local.GetTrace().Events()[I].What == "decode";
    EXPECT_EQ(Traced, !C.Reached);
  }
}

// The memory-mapped path lies where MSR 0xC0010058 puts it: bit 0 enables it, bits 47:20 are its
// base, bits 5:2 give 2^n buses.
TEST_F(PciDevicesTest, TheEcamWindowFollowsTheMmioConfigurationMsr) {
  struct Case {
    const char *Name;
    uint64_t Msr;
    std::vector<uint64_t> Answers, Silent;  // addresses of 00:00.0's and 03:00.0's ID dwords
  };
  // 0x21 sets bit 0 and bits 5:2 = 8, giving 256 buses at 0xE0000000. 0x20 clears bit 0. 0x09
  // gives 2^2 = 4 buses, so bus 3's 0xD0300000 answers. 0x05 gives 2 buses, leaving bus 3 out.
  const Case Cases[] = {
      {"the board's: 0xE0000000, 256 buses", 0xE0000021, {0xE0000000, 0xE0300000}, {0xD0000000}},
      {"disabled", 0xE0000020, {}, {0xE0000000, 0xE0300000}},
      {"at 0xD0000000 for 4 buses", 0xD0000009, {0xD0000000, 0xD0300000}, {0xE0000000}},
      {"at 0xD0000000 for 2 buses", 0xD0000005, {0xD0000000}, {0xD0300000}},
  };
  for (const Case &C : Cases) {
    // Setting the MSR through the processor configuration and by a direct write must give the same
    // window.
    for (bool ByCpuConfig : {false, true}) {
      SCOPED_TRACE(std::string(C.Name) + (ByCpuConfig ? ", set up with the processor" : ", written by firmware"));
      Machine Local;
      PciBoard Pci(Local);
      // The bridge forwards bus 3, so 03:00.0 answers whenever the window covers bus 3.
      Pci.AddBridge("root", Bridge(Function(0, 0, 0, 0x1022, 0x1453), 3, 3), "root");
      Pci.AddNic("nic", PciNicSpec{Function(3, 0, 0, 0x8086, 0x1533, 0xF0000000), {}, {}}, "nic");
      if (ByCpuConfig) {
        CpuConfig Config;
        Config.Msrs[kMsrMmioConfigBase] = C.Msr;
        ApplyCpuConfig(Local, Config);
      } else {
        Local.MsrWrite(kMsrMmioConfigBase, C.Msr);
      }
      for (uint64_t A : C.Answers) EXPECT_NE(Local.MemRead(A, 4), 0xFFFFFFFFu) << std::hex << A;
      for (uint64_t A : C.Silent) EXPECT_EQ(Local.MemRead(A, 4), 0xFFFFFFFFu) << std::hex << A;
    }
  }
}

// An access across a dword reaches the function as the processor splits it: the bytes of each
// dword, enabled, served as they stand.
TEST_F(PciDevicesTest, UnalignedConfigurationAccessesAreServedAsByteEnabledDwords) {
  Board.AddNic("nic", PciNicSpec{Function(0, 4, 0, 0x8086, 0x1533, 0xF0000000), {}, {}}, "nic");
  // Logs each configuration access as a pci-config event, which the end of the test checks.
  M.GetTrace().SetRecordAccesses(true);
  const PciAddress A{0, 4, 0};
  // Vendor 0x8086's high byte 0x80, then device 0x1533's low byte 0x33.
  EXPECT_EQ(Ecam(A, 0x01, 2), 0x3380u);         // inside the ID dword
  // The three bytes past the ID dword read zero, leaving 0x15 alone.
  EXPECT_EQ(Ecam(A, 0x03, 4), 0x15u);  // the device ID's high byte, then the command register
  std::vector<std::string> Facts;
  for (const TraceEvent &E : M.GetTrace().Events()) {
    if (E.What == "pci-config") Facts.push_back(E.Text);
  }
  // The 4-byte access at 0x003 shows up as two accesses: one byte in the ID dword and three in the
  // next.
  EXPECT_EQ(Facts, (std::vector<std::string>{"ecam 00:04.0 [0x001] r2 = 0x3380", "ecam 00:04.0 [0x003] r1 = 0x15",
                                             "ecam 00:04.0 [0x004] r3 = 0x000000"}));
}

}  // namespace
}  // namespace emu
