// A PCI endpoint (type 0 header) with one 32-bit memory BAR. The BAR's window is attached to the
// machine's memory bus at the base BAR0 holds (its flag bits 3..0 are not part of the address) and
// moves when BAR0 is rewritten. An access reaches the window only while the command register's
// memory-space bit is set and every bridge between the processor and the endpoint's bus forwards
// the address (PciHost::ForwardsMemory); otherwise reads return all ones, writes go nowhere, and
// both are traced as errors. A kind supplies the window's registers by overriding
// RegisterRead/RegisterWrite; they are served byte-enabled: any run of bytes inside one dword.
#pragma once
#include <memory>

#include "Devices/Pci/PciFunction.h"
#include "Machine/Device.h"

namespace emu {

class Machine;

class PciEndpoint : public PciFunction {
 public:
  static constexpr uint32_t EthernetClass = 0x020000;  // network controller, Ethernet
  static constexpr uint32_t BarFlagMask = 0xF;

  // BarSize: a power of two of at least 16 bytes. Bar0 may carry flag bits in bits 3..0; they
  // stay as given (read only).
  PciEndpoint(Machine &M, std::string Name, PciAddress Address, uint16_t VendorId, uint16_t DeviceId, uint32_t Bar0,
              uint32_t BarSize, uint32_t ClassCode = EthernetClass);
  ~PciEndpoint() override;

  uint32_t BarBase() const { return Load(pci::Bar0, 4) & ~BarFlagMask; }
  uint32_t BarSize() const { return mBarSize; }

 protected:
  // Window registers at Offset from the BAR base; Width 1..4 bytes inside one dword.
  virtual uint32_t RegisterRead(uint32_t Offset, unsigned Width) {
    (void)Offset;
    (void)Width;
    return 0;
  }
  virtual void RegisterWrite(uint32_t Offset, unsigned Width, uint32_t Value) {
    (void)Offset;
    (void)Width;
    (void)Value;
  }
  // The bytes [Offset & 3, + Width) of a 32-bit register value.
  static uint32_t Slice(uint32_t Register, uint32_t Offset, unsigned Width);

  void HeaderWritten(uint16_t Offset, unsigned Width) override;

 private:
  class Window;
  void AttachWindow();

  Machine &mMachine;
  uint32_t mBarSize;
  uint32_t mAttachedBase = 0;
  std::unique_ptr<Window> mWindow;
};

}  // namespace emu
