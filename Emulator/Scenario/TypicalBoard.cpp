// The typical board: what a scenario describes when it names nothing.
#include <cstdio>

#include "Scenario.h"

namespace emu {

std::string Guid::ToString() const {
  const auto &B = Bytes;
  char Text[37];
  std::snprintf(Text, sizeof Text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", B[3], B[2],
                B[1], B[0], B[5], B[4], B[7], B[6], B[8], B[9], B[10], B[11], B[12], B[13], B[14], B[15]);
  return Text;
}

Guid SetupVariableGuid() {
  // EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9
  return Guid{{0x43, 0xD6, 0x87, 0xEC, 0xA4, 0xEB, 0xB5, 0x4B, 0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
}

const VariableSpec *Scenario::FindVariable(std::u16string_view Name, const Guid &Vendor) const {
  for (const auto &V : Variables)
    if (V.Name == Name && V.VendorGuid == Vendor) return &V;
  return nullptr;
}

const DeviceSpec *Scenario::FindDevice(std::string_view Id) const {
  for (const auto &D : Devices)
    if (D.Id == Id) return &D;
  return nullptr;
}

std::optional<uint32_t> Scenario::ControlBufferHandle() const {
  std::optional<uint32_t> Handle;
  for (const DeviceSpec &D : Devices) {
    if (const auto *Dbg = std::get_if<DebuggerSpec>(&D.Config); Dbg != nullptr && Dbg->Buffer) Handle = Dbg->Buffer->Handle;
  }
  return Handle;
}

const char *TimingName(Timing When) {
  switch (When) {
    case Timing::Before: return "before";
    case Timing::After: return "after";
    case Timing::Never: break;
  }
  return "never";
}

const std::vector<std::string> &ModuleNames() {
  static const std::vector<std::string> kNames = {"PlatformPei", "PlatformDxe", "PlatformSmm"};
  return kNames;
}

const std::vector<std::string> &FaultableServices() {
  static const std::vector<std::string> kServices = {
      // Boot and runtime services
      "AllocatePool", "FreePool", "LocateProtocol", "InstallProtocolInterface", "RegisterProtocolNotify",
      "CreateEvent", "CreateEventEx", "SignalEvent", "CloseEvent", "GetVariable",
      // PEI services and PPIs
      "InstallPpi", "LocatePpi", "NotifyPpi", "PeiAllocatePool", "PeiGetVariable", "SmbusExecute",
      // PCD protocol and PPI setters
      "PcdSet",
      // SMM
      "InSmm", "GetSmstLocation", "GetCapabilities", "SmmLocateProtocol", "SmmAllocatePool", "SmmFreePool",
      "SxRegister", "PowerButtonRegister", "Communicate",
      // Interfaces of other firmware modules
      "GetRecord", "ConfigureChannel"};
  return kServices;
}

namespace {

PciFunctionSpec Pci(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Vendor, uint16_t Id, uint32_t Bar0 = 0) {
  PciFunctionSpec P;
  P.Bus = Bus;
  P.Device = Device;
  P.Function = Function;
  P.VendorId = Vendor;
  P.DeviceId = Id;
  P.Bar0 = Bar0;
  return P;
}

}  // namespace

Scenario TypicalBoard() {
  Scenario S;
  S.Name = "typical";

  // The Setup variable at its full 1351 bytes, all zero (byte 1339 is 0: PCD 495 stays unwritten).
  S.Variables.push_back(VariableSpec{u"Setup", SetupVariableGuid(), 0x7, std::vector<uint8_t>(1351, 0)});

  auto Pcd = [&](uint32_t Token, PcdType Type, uint64_t Value) { S.Pcds[Token] = PcdEntry{Type, Value, false}; };
  Pcd(413, PcdType::U32, 0);       // board ID A, written in PEI
  Pcd(414, PcdType::U8, 0);        // board ID B, written in PEI
  Pcd(494, PcdType::U8, 0);
  Pcd(495, PcdType::U64, 0);
  Pcd(515, PcdType::U64, 0);       // S3 private-data block address, 0 until created
  S.Pcds[516] = PcdEntry{PcdType::U64, 0, true};  // SMM communication buffer
  Pcd(1, PcdType::U32, 0x0008);    // first NIC's bridge: 00:01.0
  Pcd(423, PcdType::U32, 0x0010);  // second NIC's bridge: 00:02.0
  Pcd(453, PcdType::U8, 0);        // second NIC's MAC from function 0
  static constexpr uint32_t kChannelValues[] = {0x0A, 0x190, 0x0A, 0x190, 0x0A, 0x190};
  for (uint32_t I = 0; I < 6; ++I) Pcd(469 + I, PcdType::U32, kChannelValues[I]);

  // The processor is the board's (CpuConfig.h): configuration space at 0xE0000000 for 256 buses,
  // the debug-port channel not armed, P0 current with FID 0x78 / DID 8.

  auto Add = [&](const char *Id, const char *Kind, DeviceConfig Config) {
    S.Devices.push_back(DeviceSpec{Id, Kind, std::move(Config), std::string("typical board \"") + Id + "\""});
  };
  Add("uart", "uart16550", UartSpec{});
  Add("smbus-switch-a", "smbus-switch", SmbusSwitchSpec{0x71, 0, false});
  Add("smbus-switch-b", "smbus-switch", SmbusSwitchSpec{0x74, 0, false});
  Add("board-id-a", "smbus-device", SmbusDeviceSpec{0x3B, SmbusRoute{0x71, 0x10}, {{0x00, 0x03}}, false, false});
  Add("board-id-b", "smbus-device", SmbusDeviceSpec{0x3E, SmbusRoute{0x71, 0x10}, {{0x00, 0x00}}, false, false});
  // Each NIC behind a bridge of its own on bus 0, as enumeration left it: memory space and bus
  // mastering on, the memory window over the NIC's BAR.
  auto Bridge = [](uint8_t Device, uint8_t Bus) {
    PciBridgeSpec B;
    B.Pci = Pci(0, Device, 0, 0x1022, 0x1453);
    B.Pci.Command = 0x0006;
    B.SecondaryBus = B.SubordinateBus = Bus;
    return B;
  };
  Add("nic1-bridge", "pci-bridge", Bridge(1, 1));
  Add("nic1", "pci-nic", PciNicSpec{Pci(1, 0, 0, 0x8086, 0x1572, 0xF0000000), {0x02, 0, 0, 0, 0x01, 0x01}, {}});
  Add("nic2-bridge", "pci-bridge", Bridge(2, 2));
  Add("nic2", "pci-nic", PciNicSpec{Pci(2, 0, 0, 0x8086, 0x1533, 0xF1000000), {0x02, 0, 0, 0, 0x02, 0x01}, {}});
  return S;
}

}  // namespace emu
