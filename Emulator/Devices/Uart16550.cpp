/*
 * Emulates a 16550 transmitter whose timing is counted in line-status reads instead of time. A
 * data write enters mHolding (one slot, or sixteen when the FIFO is on) and then Shift moves bytes
 * into the shift register. Each LSR read advances the shift register by one read, and a byte
 * leaves after mTransmitReads reads. Transmit keeps each byte and traces complete lines. The
 * divisor latch bit in LCR redirects registers 0 and 1 to the divisor.
 */
#include "Devices/Uart16550.h"

#include <cstdio>

#include "Machine/Trace.h"

namespace emu {

Uart16550::Uart16550(std::string Name, unsigned Stride, UartLineStatusScript LineStatus, Trace *Log,
                     UartTransmitter Transmitter)
    : mName(std::move(Name)),
      mStride(Stride),
      mScript(LineStatus),
      mLog(Log),
      mTransmitReads(Transmitter.TransmitReads),
      mFifoControl(Transmitter.FifoEnabled ? kFcrFifoEnable : 0) {}

bool Uart16550::AcceptsWidth(uint64_t Offset, unsigned Width) const {
  // With stride 4, offset 20 is register 5 (LSR); offset 21 is refused, and so is offset 32, which
  // would be register 8.
  return Width == 1 && Offset % mStride == 0 && Offset / mStride < kRegisters;
}

void Uart16550::Transmit(uint8_t Byte) {
  mTransmitted.push_back(Byte);
  // A line feed ends the traced line, and carriage returns are left out of it.
  if (Byte == '\n') {
    if (mLog != nullptr) mLog->Add({.Kind = EventKind::Fact, .Who = mName, .What = "uart-line", .Text = mLine});
    mLine.clear();
  } else if (Byte != '\r') {
    mLine.push_back(char(Byte));
  }
}

// With TransmitReads 2, a byte that enters the shift register leaves on the second LSR read; with
// 0, it leaves within this same call.
void Uart16550::Shift(uint32_t Reads) {
  for (;;) {
    if (!mShifting) {
      if (mHolding.empty()) return;
      mShiftByte = mHolding.front();
      mHolding.pop_front();
      mShifting = true;
      mShiftReadsLeft = mTransmitReads;
    }
    if (mShiftReadsLeft > 0) {
      if (Reads == 0) return;
      Reads--;
      mShiftReadsLeft--;
      // A byte with reads still to go stops the loop at the next pass once Reads is used up.
      if (mShiftReadsLeft > 0) continue;
    }
    mShifting = false;
    Transmit(mShiftByte);
  }
}

void Uart16550::WriteHolding(uint8_t Byte) {
  if (mHolding.size() >= Capacity()) {
    mLost.push_back(Byte);
    if (mLog != nullptr) {
      char Text[112];
      std::snprintf(Text, sizeof Text, "byte 0x%02X written while the transmit %s is full: lost", Byte,
                    (mFifoControl & kFcrFifoEnable) != 0 ? "FIFO" : "holding register");
      mLog->Add({.Kind = EventKind::Error, .Value = Byte, .Who = mName, .What = "uart-lost", .Text = Text});
    }
    return;
  }
  mHolding.push_back(Byte);
  // Shift(0) moves the byte into an idle shift register at once, so THRE can be set again right
  // after a single write.
  Shift(0);
}

// One status read: the line runs for one read, then THRE and TEMT show the transmitter's state,
// unless the script holds them clear. Nothing is ever received, so data-ready stays clear.
uint8_t Uart16550::LineStatus() {
  // Reads are counted before the script is checked: with After and NotReadyReads 3, reads 1 to 3
  // return 0 and read 4 shows the real bits.
  mLineStatusReads++;
  // The shift register advances even on reads that the script holds at 0.
  Shift(1);
  bool Held = false;
  switch (mScript.How) {
    case UartLineStatusScript::Mode::Always: break;
    case UartLineStatusScript::Mode::Never: Held = true; break;
    case UartLineStatusScript::Mode::After: Held = mLineStatusReads <= mScript.NotReadyReads; break;
  }
  if (Held) return 0;
  uint8_t Status = 0;
  if (mHolding.empty()) Status |= kLsrThrEmpty;
  if (mHolding.empty() && !mShifting) Status |= kLsrTransmitterEmpty;
  return Status;
}

uint32_t Uart16550::Read(uint64_t Offset, unsigned) {
  const bool Latch = (mLineControl & kLcrDivisorLatch) != 0;
  switch (Offset / mStride) {
    // Nothing is received, so the receive buffer reads 0 unless the divisor latch is selected.
    case kData: return Latch ? uint8_t(mDivisor) : 0;
    case kInterruptEnable: return Latch ? uint8_t(mDivisor >> 8) : mInterruptEnable;
    case kInterruptId: return kIirNoInterrupt | ((mFifoControl & kFcrFifoEnable) != 0 ? kIirFifosEnabled : 0);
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
        // DLL and DLM each replace one byte of the 16-bit divisor, leaving the other byte as it
        // was.
        mDivisor = uint16_t((mDivisor & 0xFF00) | Byte);
      } else {
        WriteHolding(Byte);
      }
      break;
    case kInterruptEnable:
      if (Latch) {
        mDivisor = uint16_t((mDivisor & 0x00FF) | Byte << 8);
      } else {
        mInterruptEnable = Byte & 0x0F;
      }
      break;
    case kInterruptId:
      // A change of the enable bit resets the FIFOs, as bit 2 resets the transmit FIFO.
      if ((Byte & kFcrClearTransmit) != 0 || ((Byte ^ mFifoControl) & kFcrFifoEnable) != 0) mHolding.clear();
      // Only the enable bit is kept, so IIR reflects the FIFO state and Capacity switches between
      // 16 and 1.
      mFifoControl = Byte & kFcrFifoEnable;
      break;
    case kLineControl: mLineControl = Byte; break;
    // Only MCR's low five bits are stored, so bits 5 to 7 read back as 0.
    case kModemControl: mModemControl = Byte & 0x1F; break;
    case kScratch: mScratch = Byte; break;
    default: break;  // the status registers are read-only
  }
}

}  // namespace emu
