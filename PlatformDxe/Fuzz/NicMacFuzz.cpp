//
// Fuzzing the onboard NIC MAC retrieval through the emulated PCI: the bridge words in the PCDs,
// the bridges' bus numbers, the controllers' IDs and BARs, their capability chains and their VPD
// images and completion behaviour.
//
// Input layout:
//   bytes 0-3   PCD 1, the bridge word of the first controller (little-endian)
//   bytes 4-7   PCD 423, the bridge word of the second controller
//   byte 8      PCD 453, the function select of the second controller
//   then        PCI functions, one record each, while the input lasts: a kind byte (bit 7 set:
//               a bridge, else a controller), the bus, and the device and function
//               (device << 3 | function); then
//     a bridge:     secondary bus, subordinate bus
//     a controller: an ID selector (0 8086:1572, 1 8086:1589, 2 15B3:1015, 3 8086:1533; anything
//                   else: four bytes of vendor and device ID follow), BAR0 (4 bytes), six MAC
//                   bytes, a capability count (up to 8) with three bytes each (ID, slot in the
//                   capability area, next pointer; 0xFF keeps the chain's own), and, with a VPD
//                   capability, its completion (0 always ready, 1 never, k: k - 1 polls not
//                   ready), a length byte in 4-byte units and that many bytes of VPD image
//
// A function the board refuses (a taken address, a BAR window over other memory) is left out; a
// board it refuses as a whole (a function without function 0) is not run. Configuration cycles
// and BAR accesses reach a function only through bridges, as on the board; the expectations ask
// the board's PCI which functions a cycle reaches.
// The two MAC lists are heap blocks of exactly the sizes the interface asks of callers (10 and 7
// bytes), so any store outside them is reported.
//
// Checks: the operation returns EFI_SUCCESS; the bytes before the first list's count are never
// touched; each list ends with 0 or 1 entry, and an empty list leaves its entry bytes alone;
// where the board has no bridge-word controller the list is empty and where it has one behind a
// bridge it has one entry; and a controller whose MAC lies in registers yields exactly that MAC.
//
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "Devices/Pci/PciBoard.h"
#include "Devices/Pci/PciEndpoint.h"
#include "Fuzz/FuzzFirmware.h"
#include "Machine/Machine.h"
#include "PcdAccess.h"
#include "PlatformDxe.h"
#include "Scenario/Scenario.h"

namespace {

constexpr size_t kHeaderBytes = 9;
constexpr size_t kMaxCapabilities = 8;

void Expect(bool Condition, const char *What) {
  if (!Condition) {
    std::fprintf(stderr, "NIC MAC: %s\n", What);
    std::abort();
  }
}

struct Reader {
  const uint8_t *Data;
  size_t Size;
  size_t At = 0;
  bool Has(size_t N) const { return Size - At >= N; }
  uint8_t U8() { return At < Size ? Data[At++] : 0; }
  uint32_t U32() {
    uint32_t V = 0;
    for (int I = 0; I < 4; I++) V |= uint32_t(U8()) << (8 * I);
    return V;
  }
};

// What the board holds at one function, for the expectations.
struct Placed {
  bool Bridge = false;
  uint8_t Secondary = 0, Subordinate = 0;
  uint32_t Id = 0;
  bool RegisterMac = false;  // its MAC lies in registers the model serves
  std::array<uint8_t, 6> Mac{};
};


emu::PciFunctionSpec ReadFunction(Reader &R) {
  emu::PciFunctionSpec P;
  P.Bus = R.U8();
  const uint8_t DeviceFunction = R.U8();
  P.Device = uint8_t(DeviceFunction >> 3);
  P.Function = uint8_t(DeviceFunction & 7);
  return P;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < kHeaderBytes) return 0;
  Reader R{Data, Size};
  const uint32_t Bridge1 = R.U32();
  const uint32_t Bridge2 = R.U32();
  const uint8_t Select = R.U8();

  emu::Machine M;
  M.GetTrace().SetRecordAccesses(false);
  emu::PciBoard Pci(M);
  std::map<uint16_t, Placed> Board;
  while (R.Has(3)) {
    const bool IsBridge = (R.U8() & 0x80) != 0;
    emu::PciFunctionSpec P = ReadFunction(R);
    Placed Record;
    try {
      if (IsBridge) {
        emu::PciBridgeSpec B;
        B.Pci = P;
        B.Pci.VendorId = 0x1022;
        B.Pci.Command = 0x0006;
        B.Pci.DeviceId = 0x1453;
        B.SecondaryBus = R.U8();
        B.SubordinateBus = R.U8();
        Record = {true, B.SecondaryBus, B.SubordinateBus, 0x14531022u, false, {}};
        Pci.AddBridge("bridge", B, "bridge");
      } else {
        emu::PciNicSpec N;
        N.Pci = P;
        static const uint32_t kIds[] = {0x15728086, 0x15898086, 0x101515B3, 0x15338086};
        const uint8_t Selector = R.U8();
        const uint32_t Id = Selector < 4 ? kIds[Selector] : R.U32();
        N.Pci.VendorId = uint16_t(Id);
        N.Pci.DeviceId = uint16_t(Id >> 16);
        N.Pci.Bar0 = R.U32();
        for (uint8_t &Byte : N.Mac) Byte = R.U8();
        const size_t Capabilities = R.U8() % (kMaxCapabilities + 1);
        bool HasVpd = false;
        for (size_t I = 0; I < Capabilities; I++) {
          emu::PciCapabilitySpec C;
          C.Id = R.U8();
          C.Offset = uint8_t(0x40 + 4 * (R.U8() % 48));
          const uint8_t Next = R.U8();
          if (Next != 0xFF) C.Next = Next;
          HasVpd = HasVpd || C.Id == 3;
          N.Pci.Capabilities.push_back(C);
        }
        if (HasVpd) {
          emu::VpdSpec V;
          const uint8_t Completion = R.U8();
          V.Completion.How = Completion == 0   ? emu::ReadyScript::Mode::Always
                             : Completion == 1 ? emu::ReadyScript::Mode::Never
                                               : emu::ReadyScript::Mode::After;
          V.Completion.NotReadyReads = Completion > 1 ? Completion - 1u : 0;
          const size_t Length = size_t(R.U8()) * 4;
          for (size_t I = 0; I < Length && R.Has(1); I++) V.Image.push_back(R.U8());
          N.Vpd = V;
        }
        const bool VpdNic = Id == 0x101515B3;
        Record = {false, 0, 0, Id, !VpdNic, N.Mac};
        Pci.AddNic("nic", N, "nic");
      }
    } catch (const std::invalid_argument &) {
      continue;  // the board refused it: a taken address, a window over other memory, a bad chain
    }
    Board.emplace(P.Bdf(), Record);
  }
  try {
    Pci.Settle();
  } catch (const std::invalid_argument &) {
    return 0;  // a device without function 0: no such board
  }

  mPcd = nullptr;
  emu::FuzzFirmware F(M.HostSeam());
  F.OfferPcdProtocol();
  F.Pcds[PCD_NIC1_BRIDGE_BDF] = Bridge1;
  F.Pcds[PCD_NIC2_BRIDGE_BDF] = Bridge2;
  F.Pcds[PCD_NIC2_FUNCTION_SELECT] = Select;
  auto *Nic1 = static_cast<UINT8 *>(std::malloc(10));
  auto *Nic2 = static_cast<UINT8 *>(std::malloc(7));
  std::memset(Nic1, 0xA5, 10);
  std::memset(Nic2, 0xA5, 7);

  const EFI_STATUS Status = GetOnboardNicMacAddresses(Nic1, Nic2);
  Expect(Status == EFI_SUCCESS, "always EFI_SUCCESS");
  for (int I = 0; I < 3; I++) Expect(Nic1[I] == 0xA5, "bytes 0..2 of the first list are never touched");

  // The controller each list should find: the endpoint behind the bridge the word names.
  auto Reached = [&](uint16_t At) {
    return Pci.Host().Route({uint8_t(At >> 8), uint8_t((At >> 3) & 0x1F), uint8_t(At & 7)});
  };
  auto ConfigByte = [&](uint16_t At, uint8_t Offset) -> uint8_t {
    auto It = Board.find(At);
    if (It == Board.end() || Reached(At) == nullptr) return 0xFF;
    if (It->second.Bridge && Offset == 0x19) return It->second.Secondary;
    if (It->second.Bridge && Offset == 0x1A) return It->second.Subordinate;
    return uint8_t(It->second.Id >> (8 * (Offset & 3)));
  };
  auto CheckList = [&](uint32_t Word, uint8_t Function, const UINT8 *Count, const char *Which) {
    const uint16_t Bridge = uint16_t(Word);
    Expect(*Count <= 1, Which);
    if (*Count == 0) {
      for (int I = 1; I <= 6; I++) Expect(Count[I] == 0xA5, "an empty list leaves its entry alone");
    }
    if (Bridge == 0 || Bridge == 0x8888) {
      Expect(*Count == 0, "no controller for bridge word 0 or 0x8888");
      return;
    }
    auto B = Board.find(Bridge);
    // The word names no bridge the processor reaches: nothing more to say.
    if (B == Board.end() || !B->second.Bridge || Reached(Bridge) == nullptr) return;
    uint16_t Bus = B->second.Subordinate;
    while (Bus > B->second.Secondary && ConfigByte(uint16_t(Bus << 8), 0) == 0xFF) Bus--;
    const uint16_t At = uint16_t(Bus << 8 | Function);
    auto Endpoint = Board.find(At);
    const emu::PciFunction *Answering = Reached(At);
    const bool Present = Endpoint != Board.end() && Answering != nullptr && Endpoint->second.Id != 0xFFFFFFFFu;
    Expect(*Count == (Present ? 1 : 0), "one entry exactly when a controller sits behind the bridge");
    const auto *Controller = dynamic_cast<const emu::PciEndpoint *>(Answering);
    if (Present && Controller != nullptr && Endpoint->second.RegisterMac &&
        Pci.Host().ForwardsMemory(*Controller, Controller->BarBase())) {
      Expect(std::memcmp(Count + 1, Endpoint->second.Mac.data(), 6) == 0, "the MAC from the controller's registers");
    }
  };
  CheckList(Bridge1, 0, Nic1 + 3, "the first list holds at most one entry");
  CheckList(Bridge2, Select >= 2 ? 1 : 0, Nic2, "the second list holds at most one entry");

  std::free(Nic1);
  std::free(Nic2);
  mPcd = nullptr;
  return 0;
}
