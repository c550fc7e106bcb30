#include "Devices/Uart16550.h"

#include "Machine/Trace.h"

namespace emu {

Uart16550::Uart16550(std::string Name, unsigned Stride, UartLineStatusScript LineStatus, Trace *Log)
    : mName(std::move(Name)), mStride(Stride), mScript(LineStatus), mLog(Log) {}

bool Uart16550::AcceptsWidth(uint64_t Offset, unsigned Width) const {
  return Width == 1 && Offset % mStride == 0 && Offset / mStride < kRegisters;
}

// One status read: the transmitter-ready bits as the script says at this read. Nothing is ever
// received, so data-ready stays clear.
uint8_t Uart16550::LineStatus() {
  mLineStatusReads++;
  bool Ready = false;
  switch (mScript.How) {
    case UartLineStatusScript::Mode::Always: Ready = true; break;
    case UartLineStatusScript::Mode::Never: Ready = false; break;
    case UartLineStatusScript::Mode::After: Ready = mLineStatusReads > mScript.NotReadyReads; break;
  }
  return Ready ? (kLsrThrEmpty | kLsrTransmitterEmpty) : 0;
}

uint32_t Uart16550::Read(uint64_t Offset, unsigned) {
  const bool Latch = (mLineControl & kLcrDivisorLatch) != 0;
  switch (Offset / mStride) {
    case kData: return Latch ? uint8_t(mDivisor) : 0;
    case kInterruptEnable: return Latch ? uint8_t(mDivisor >> 8) : mInterruptEnable;
    case kInterruptId: return kIirNoInterrupt | ((mFifoControl & 1) ? 0xC0 : 0);
    case kLineControl: return mLineControl;
    case kModemControl: return mModemControl;
    case kLineStatus: return LineStatus();
    case kModemStatus: return 0;
    case kScratch: return mScratch;
    default: return 0xFF;
  }
}

void Uart16550::Write(uint64_t Offset, unsigned, uint32_t Value) {
  const uint8_t Byte = uint8_t(Value);
  const bool Latch = (mLineControl & kLcrDivisorLatch) != 0;
  switch (Offset / mStride) {
    case kData:
      if (Latch) {
        mDivisor = uint16_t((mDivisor & 0xFF00) | Byte);
        break;
      }
      mTransmitted.push_back(Byte);
      if (Byte == '\n') {
        if (mLog != nullptr) {
          mLog->Add({.Kind = EventKind::Fact, .Who = mName, .What = "uart-line", .Text = mLine});
        }
        mLine.clear();
      } else if (Byte != '\r') {
        mLine.push_back(char(Byte));
      }
      break;
    case kInterruptEnable:
      if (Latch) {
        mDivisor = uint16_t((mDivisor & 0x00FF) | Byte << 8);
      } else {
        mInterruptEnable = Byte & 0x0F;
      }
      break;
    case kInterruptId: mFifoControl = Byte; break;
    case kLineControl: mLineControl = Byte; break;
    case kModemControl: mModemControl = Byte & 0x1F; break;
    case kScratch: mScratch = Byte; break;
    default: break;  // the status registers are read-only
  }
}

}  // namespace emu
