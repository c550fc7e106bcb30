/*
 * Builds the emulated PCI topology on one shared host. The constructor attaches the CF8 ports and
 * keeps the ECAM window where the MMIO configuration MSR puts it. AddFromScenario turns bridge and
 * NIC specs into functions; Place gives each its command register and capabilities and records the
 * scenario location used in later errors. Settle then runs once, after all additions, to mark
 * multi-function devices and size covering bridge windows. Scenario errors surface as
 * invalid_argument prefixed with that location.
 */
#include "Devices/Pci/PciBoard.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "Devices/Pci/GenericNic.h"
#include "Devices/Pci/RegisterPairNic.h"
#include "Devices/Pci/VpdNic.h"
#include "Devices/Pci/PciBridge.h"
#include "Devices/Pci/VpdCapability.h"
#include "Firmware/LowMemory.h"
#include "Machine/CpuConfig.h"
#include "Machine/Machine.h"
#include "Scenario/Scenario.h"

namespace emu {

namespace {

PciAddress AddressOf(const PciFunctionSpec &Spec) { return {Spec.Bus, Spec.Device, Spec.Function}; }

VpdCompletion CompletionOf(const ReadyScript &Script) {
  switch (Script.How) {
    case ReadyScript::Mode::Never: return {VpdCompletion::Mode::Never, 0};
    case ReadyScript::Mode::After: return {VpdCompletion::Mode::After, Script.NotReadyReads};
    // Any mode other than Never or After maps to Always.
    default: return {VpdCompletion::Mode::Always, 0};
  }
}

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llx", static_cast<unsigned long long>(Value));
  return Text;
}

}  // namespace

PciBoard::PciBoard(Machine &M) : mMachine(M), mHost(M.GetTrace()), mEcam(mHost), mPorts(mHost) {
  M.Ports().Attach(ConfigPorts::BasePort, ConfigPorts::Size, mPorts);
  // The watch places ECAM again on each MSR write. The direct call below covers a value set before
  // the board existed, using 0 (disabled) when the MSR is unset.
  mEcamWatch = M.WatchMsr(kMsrMmioConfigBase, [this](uint64_t Value) { PlaceEcam(Value); });
  auto Msr = M.Cpu().Msrs.find(kMsrMmioConfigBase);
  PlaceEcam(Msr != M.Cpu().Msrs.end() ? Msr->second : 0);
}

PciBoard::~PciBoard() {
  mMachine.UnwatchMsr(mEcamWatch);
  mMachine.Memory().Detach(mEcam);
  mMachine.Ports().Detach(mPorts);
}

void PciBoard::PlaceEcam(uint64_t MsrValue) {
  // Detaching first means a moved or disabled window leaves no old mapping behind; this also runs
  // when nothing is attached yet.
  mMachine.Memory().Detach(mEcam);
  if ((MsrValue & 1) == 0) return;
  // Bits 5..2 give the bus count as a power of two: 4 means 16 buses and a 16 MiB window, and the
  // maximum of 8 means 256 buses and 256 MiB.
  unsigned BusRange = unsigned(MsrValue >> 2) & 0xF;
  if (BusRange > 8) {
    mMachine.GetTrace().Add({.Kind = EventKind::Error, .Address = kMsrMmioConfigBase, .Value = MsrValue, .Who = "pci",
                             .What = "ecam", .Text = "MMIO configuration MSR asks for 2^" + std::to_string(BusRange) +
                                                         " buses: 256 is the most there are"});
    BusRange = 8;
  }
  // The base keeps address bits 47..20, so the window always starts on a 1 MiB boundary.
  mMachine.Memory().Attach(MsrValue & 0x0000FFFFFFF00000ull, (1ull << BusRange) << 20, mEcam);
}

void PciBoard::AddFromScenario(const Scenario &S) {
  for (size_t I = 0; I < S.Devices.size(); I++) {
    const DeviceSpec &D = S.Devices[I];
    // The location is the spec's own Where or else its index, followed by the id, e.g. "devices[2]
    // (nic0)". Devices of other kinds are skipped here.
    const std::string Where = (D.Where.empty() ? "devices[" + std::to_string(I) + "]" : D.Where) + " (" + D.Id + ")";
    if (const auto *Bridge = std::get_if<PciBridgeSpec>(&D.Config)) {
      AddBridge(D.Id, *Bridge, Where);
    } else if (const auto *Nic = std::get_if<PciNicSpec>(&D.Config)) {
      AddNic(D.Id, *Nic, Where);
    }
  }
  // Settle must come after every device, so the checks see all functions.
  Settle();
}

void PciBoard::Settle() {
  for (const auto &[Address, Function] : mHost.Functions()) {
    // Every function above 0 looks up its function 0 and marks it; with several siblings, function
    // 0 is marked more than once.
    if (Address.Function == 0) continue;
    PciFunction *Zero = mHost.Find({Address.Bus, Address.Device, 0});
    if (Zero == nullptr) {
      throw std::invalid_argument(mWhere[Address] + ": function " + Address.ToString() +
                                  " has no function 0 beside it; a device answers at function 0 first, so this board cannot exist");
    }
    Zero->SetMultiFunction();
  }
  for (PciBridge *Bridge : mCoveringWindows) {
    std::optional<PciWindow> Span;
    for (const auto &[Address, Function] : mHost.Functions()) {
      const auto *Endpoint = dynamic_cast<const PciEndpoint *>(Function.get());
      if (Endpoint == nullptr || !Bridge->Claims(Address.Bus)) continue;
      // BAR spans are widened to 1 MiB boundaries: a 0x20000-byte BAR at 0xF0010000 gives
      // 0xF0000000..0xF00FFFFF.
      const uint32_t Base = Endpoint->BarBase() & ~0xFFFFFu;
      const uint32_t Limit = (Endpoint->BarBase() + (Endpoint->BarSize() - 1)) | 0xFFFFFu;
      // The span grows to the union of all endpoints the bridge claims.
      Span = Span ? PciWindow{std::min(Span->Base, Base), std::max(Span->Limit, Limit)} : PciWindow{Base, Limit};
    }
    // A bridge that claims no endpoint gets nullopt, that is, no window.
    Bridge->SetMemoryWindow(Span);
  }
}

PciFunction &PciBoard::AddBridge(const std::string &Name, const PciBridgeSpec &Spec, const std::string &Where) {
  PciFunction &Added = Place(std::make_unique<PciBridge>(Name, AddressOf(Spec.Pci), Spec.Pci.VendorId, Spec.Pci.DeviceId,
                                                         Spec.SecondaryBus, Spec.SubordinateBus),
                             Spec.Pci, std::nullopt, Where);
  auto &Bridge = static_cast<PciBridge &>(Added);
  // A covering window waits for Settle and an explicit window is set now; with neither, this code
  // sets no window.
  if (Spec.CoveringWindow) {
    mCoveringWindows.push_back(&Bridge);
  } else if (Spec.MemoryWindow) {
    Bridge.SetMemoryWindow(PciWindow{Spec.MemoryWindow->Base, Spec.MemoryWindow->Limit});
  }
  return Added;
}

PciFunction &PciBoard::AddNic(const std::string &Name, const PciNicSpec &Spec, const std::string &Where) {
  const PciFunctionSpec &P = Spec.Pci;
  // The window size follows the model the IDs pick. It is checked before the function is built, so
  // a bad BAR fails with the scenario location.
  uint32_t WindowSize = GenericNic::WindowSize;
  if (RegisterPairNic::Matches(P.VendorId, P.DeviceId)) WindowSize = RegisterPairNic::WindowSize;
  if (VpdNic::Matches(P.VendorId, P.DeviceId)) WindowSize = VpdNic::WindowSize;
  // The BAR flag bits are masked off, so only the base address is checked.
  CheckWindow(P.Bar0 & ~PciEndpoint::BarFlagMask, WindowSize, Where + ".bar0");

  std::unique_ptr<PciFunction> Function;
  if (RegisterPairNic::Matches(P.VendorId, P.DeviceId)) {
    Function = std::make_unique<RegisterPairNic>(mMachine, Name, AddressOf(P), P.DeviceId, P.Bar0, Spec.Mac);
  } else if (VpdNic::Matches(P.VendorId, P.DeviceId)) {
    Function = std::make_unique<VpdNic>(mMachine, Name, AddressOf(P), P.Bar0);
  } else {
    // IDs that match neither model become a GenericNic.
    Function = std::make_unique<GenericNic>(mMachine, Name, AddressOf(P), P.VendorId, P.DeviceId, P.Bar0, Spec.Mac);
  }
  return Place(std::move(Function), P, Spec.Vpd, Where);
}

PciFunction &PciBoard::Place(std::unique_ptr<PciFunction> Function, const PciFunctionSpec &Spec,
                             const std::optional<VpdSpec> &Vpd, const std::string &Where) {
  Function->ConfigWrite(pci::Command, 2, Spec.Command);
  for (const PciCapabilitySpec &Cap : Spec.Capabilities) {
    // A VPD capability without a VPD spec gets an empty image and the default completion. Any
    // other ID becomes a plain capability linked to Next.
    if (Cap.Id == VpdCapability::CapabilityId) {
      Function->AddCapability(std::make_unique<VpdCapability>(Cap.Offset, Vpd ? Vpd->Image : std::vector<uint8_t>{},
                                                              Vpd ? CompletionOf(Vpd->Completion) : VpdCompletion{},
                                                              Cap.Next));
    } else {
      Function->AddCapability(std::make_unique<PciCapability>(Cap.Id, Cap.Offset, 4, Cap.Next));
    }
  }
  // The address is read before Function is handed to the host.
  const PciAddress Address = Function->Address();
  try {
    PciFunction &Added = mHost.Add(std::move(Function));
    // mWhere is written only after Add succeeds, so a rejected function leaves no entry.
    mWhere[Address] = Where;
    return Added;
  } catch (const std::invalid_argument &E) {
    // The host's message is kept, with the scenario location in front of it.
    throw std::invalid_argument(Where + ": " + E.what());
  }
}

void PciBoard::CheckWindow(uint64_t Base, uint64_t Size, const std::string &Where) const {
  // The ranges are half-open: two ranges overlap only when each starts before the other ends, so
  // ranges that only touch are allowed.
  auto Overlaps = [&](uint64_t OtherBase, uint64_t OtherSize) {
    return Base < OtherBase + OtherSize && OtherBase < Base + Size;
  };
  // For example, 0x20000 bytes at 0xFFFF0000 would end at 0x100010000, past 4 GiB.
  if (Base + Size > (1ull << 32)) {
    throw std::invalid_argument(Where + ": the " + Hex(Size) + "-byte window at " + Hex(Base) +
                                " does not fit below 4 GiB");
  }
  if (Overlaps(LowMemory::DefaultBase, LowMemory::DefaultSize)) {
    throw std::invalid_argument(Where + ": the " + Hex(Size) + "-byte window at " + Hex(Base) +
                                " overlaps the firmware's memory at " + Hex(LowMemory::DefaultBase));
  }
  // Every range already mapped in memory is checked, including the ECAM window while the MSR
  // enables it.
  for (const auto &R : mMachine.Memory().Ranges()) {
    if (Overlaps(R.Base, R.Size)) {
      throw std::invalid_argument(Where + ": the " + Hex(Size) + "-byte window at " + Hex(Base) + " overlaps " +
                                  R.Dev->Name() + " at " + Hex(R.Base));
    }
  }
}

}  // namespace emu
