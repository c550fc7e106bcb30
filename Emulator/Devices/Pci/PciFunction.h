// One PCI function's configuration space: the common header, the capability list, and the
// registers each kind adds. Both configuration access paths (memory-mapped and ports 0xCF8/0xCFC)
// reach the same function through PciHost, so they always agree.
//
// The header is a 256-byte array with a write mask per byte; a kind adds its own registers by
// overriding the read and write handlers for their offsets, and capabilities own their ranges.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Devices/Pci/PciCapability.h"

namespace emu {

class PciHost;

// Bus, device and function of a function, and its 16-bit word (bus << 8 | device << 3 | function).
struct PciAddress {
  uint8_t Bus = 0;
  uint8_t Device = 0;
  uint8_t Function = 0;
  uint16_t Word() const { return uint16_t(Bus << 8 | Device << 3 | Function); }
  auto operator<=>(const PciAddress &) const = default;
  std::string ToString() const;  // "01:00.0"
};

namespace pci {
// Common header registers.
inline constexpr uint16_t VendorId = 0x00;
inline constexpr uint16_t DeviceId = 0x02;
inline constexpr uint16_t Command = 0x04;
inline constexpr uint16_t Status = 0x06;
inline constexpr uint16_t Revision = 0x08;
inline constexpr uint16_t ClassCode = 0x09;  // 3 bytes: programming interface, subclass, class
inline constexpr uint16_t HeaderType = 0x0E;
inline constexpr uint16_t Bar0 = 0x10;
inline constexpr uint16_t CapabilityPointer = 0x34;
inline constexpr uint16_t InterruptLine = 0x3C;
// Type 1 (bridge) header.
inline constexpr uint16_t PrimaryBus = 0x18;
inline constexpr uint16_t SecondaryBus = 0x19;
inline constexpr uint16_t SubordinateBus = 0x1A;

inline constexpr uint16_t CommandIoSpace = 0x0001;
inline constexpr uint16_t CommandMemorySpace = 0x0002;
inline constexpr uint16_t CommandBusMaster = 0x0004;
inline constexpr uint16_t StatusCapabilityList = 0x0010;

// Size of the configuration space a function answers in (extended space reads as zero).
inline constexpr uint32_t ConfigSpaceSize = 0x1000;
inline constexpr uint32_t HeaderSpaceSize = 0x100;
}  // namespace pci

class PciFunction {
 public:
  PciFunction(std::string Name, PciAddress Address, uint16_t VendorId, uint16_t DeviceId, uint8_t HeaderType,
              uint32_t ClassCode);
  virtual ~PciFunction() = default;
  PciFunction(const PciFunction &) = delete;
  PciFunction &operator=(const PciFunction &) = delete;

  const std::string &Name() const { return mName; }
  PciAddress Address() const { return mAddress; }
  // The configuration space it was added to (PciHost::Add), or nullptr for a function on its own.
  PciHost *Host() const { return mHost; }
  void AttachTo(PciHost &Host) { mHost = &Host; }
  // Marks function 0 of a device with more functions: header type bit 7.
  void SetMultiFunction() { Store(pci::HeaderType, 1, Load(pci::HeaderType, 1) | 0x80); }

  // Configuration accesses of Width bytes (1..4) at Offset (0..0xFFF), within one dword.
  uint32_t ConfigRead(uint16_t Offset, unsigned Width);
  void ConfigWrite(uint16_t Offset, unsigned Width, uint32_t Value);

  // Adds a capability and chains the list from offset 0x34 in the order of the calls (unless the
  // capability names its own next pointer). Sets the status register's capability-list bit.
  PciCapability &AddCapability(std::unique_ptr<PciCapability> Capability);
  const std::vector<std::unique_ptr<PciCapability>> &Capabilities() const { return mCapabilities; }

  uint16_t CommandRegister() const { return uint16_t(mConfig[pci::Command] | mConfig[pci::Command + 1] << 8); }

 protected:
  // Header bytes as stored, and the bits a write may change.
  uint8_t &Byte(uint16_t Offset) { return mConfig[Offset]; }
  void SetWritable(uint16_t Offset, unsigned Width, uint32_t Mask);
  void Store(uint16_t Offset, unsigned Width, uint32_t Value);  // ignores the write mask
  uint32_t Load(uint16_t Offset, unsigned Width) const;
  // Called after a header write changed bytes in [Offset, Offset + Width).
  virtual void HeaderWritten(uint16_t Offset, unsigned Width) {
    (void)Offset;
    (void)Width;
  }

 private:
  PciCapability *CapabilityAt(uint16_t Offset, unsigned Width) const;
  void RelinkCapabilities();

  std::string mName;
  PciAddress mAddress;
  PciHost *mHost = nullptr;
  std::array<uint8_t, pci::HeaderSpaceSize> mConfig{};
  std::array<uint8_t, pci::HeaderSpaceSize> mWritable{};
  std::vector<std::unique_ptr<PciCapability>> mCapabilities;
};

}  // namespace emu
