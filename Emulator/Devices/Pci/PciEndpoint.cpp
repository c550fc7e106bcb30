/*
 * Maps an endpoint's BAR0 onto the machine's memory bus through a private Window device. That
 * device checks decoding on every access before handing it to the kind's register handlers. The
 * window is re-attached whenever a configuration write moves the BAR base.
 */
#include "Devices/Pci/PciEndpoint.h"

#include <cstdio>

#include "Devices/Pci/PciHost.h"
#include "Machine/Machine.h"

namespace emu {

class PciEndpoint::Window : public Device {
 public:
  explicit Window(PciEndpoint &Owner) : mOwner(Owner) {}
  std::string Name() const override { return mOwner.Name() + ".bar0"; }
  bool AcceptsWidth(uint64_t Offset, unsigned Width) const override {
    // Accepts 1 to 4 bytes within one aligned dword; for example, offset 2 with width 2 passes,
    // but offset 3 with width 2 does not.
    return Width >= 1 && (Offset & 3) + Width <= 4;
  }
  uint32_t Read(uint64_t Offset, unsigned Width) override {
    if (!Reaches(Offset, "read")) return 0xFFFFFFFF;
    return mOwner.RegisterRead(uint32_t(Offset), Width);
  }
  void Write(uint64_t Offset, unsigned Width, uint32_t Value) override {
    if (Reaches(Offset, "write")) mOwner.RegisterWrite(uint32_t(Offset), Width, Value);
  }

 private:
  bool Reaches(uint64_t Offset, const char *Access) {
    // Errors report the absolute bus address, not the offset inside the window.
    const uint64_t Address = mOwner.BarBase() + Offset;
    std::string Why;
    if ((mOwner.CommandRegister() & pci::CommandMemorySpace) == 0) {
      Why = "while memory space is disabled";
    } else if (mOwner.Host() != nullptr && !mOwner.Host()->ForwardsMemory(mOwner, Address)) {
      char Text[96];
      std::snprintf(Text, sizeof Text, "at 0x%08llX, which no bridge forwards to bus %02x",
                    static_cast<unsigned long long>(Address), mOwner.Address().Bus);
      Why = Text;
    } else {
      return true;
    }
    mOwner.mMachine.GetTrace().Add(
        {.Kind = EventKind::Error, .Address = Address, .Who = Name(), .What = "decode", .Text = std::string("BAR ") + Access + " " + Why});
    return false;
  }
  PciEndpoint &mOwner;
};

PciEndpoint::PciEndpoint(Machine &M, std::string Name, PciAddress Address, uint16_t VendorId, uint16_t DeviceId,
                         uint32_t Bar0, uint32_t BarSize, uint32_t ClassCode)
    : PciFunction(std::move(Name), Address, VendorId, DeviceId, 0x00, ClassCode), mMachine(M), mBarSize(BarSize) {
  Store(pci::Bar0, 4, Bar0);
  // Only address bits at or above the size are writable, so writing all ones and reading back
  // reveals the size; a 4 KiB BAR gets mask 0xFFFFF000.
  SetWritable(pci::Bar0, 4, ~(BarSize - 1) & ~BarFlagMask);
  mWindow = std::make_unique<Window>(*this);
  AttachWindow();
}

PciEndpoint::~PciEndpoint() { mMachine.Memory().Detach(*mWindow); }

void PciEndpoint::AttachWindow() {
  // Detaching before attaching lets the constructor and every later move share this one path.
  mMachine.Memory().Detach(*mWindow);
  mAttachedBase = BarBase();
  mMachine.Memory().Attach(mAttachedBase, mBarSize, *mWindow);
}

void PciEndpoint::HeaderWritten(uint16_t Offset, unsigned Width) {
  // Re-attaches only when the write overlapped BAR0's bytes and the masked base changed, so
  // rewriting the same base or touching only the flag bits leaves the mapping alone.
  if (Offset < pci::Bar0 + 4 && Offset + Width > pci::Bar0 && BarBase() != mAttachedBase) AttachWindow();
}

uint32_t PciEndpoint::Slice(uint32_t Register, uint32_t Offset, unsigned Width) {
  const uint32_t Shifted = Register >> (8 * (Offset & 3));
  // Example: register 0x11223344 at offset 5 with width 2 shifts by 8 and masks to 0x2233; width 4
  // skips the mask because 1u << 32 would be undefined.
  return Width >= 4 ? Shifted : Shifted & ((1u << (8 * Width)) - 1);
}

}  // namespace emu
