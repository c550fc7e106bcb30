// A 16550-compatible UART, I/O-mapped (registers one port apart) or memory-mapped (registers
// 4 bytes apart). Its registers are 8 bits wide: an access of another width is refused and traced.
//
// Transmitter: a byte written to the transmit holding register (THR) waits there, or in the
// 16-byte transmit FIFO while FCR bit 0 enables the FIFOs, until the shift register is free, and
// then goes onto the line. A byte written while the holding register (FIFO off) or the FIFO is
// full is lost, and traced. LSR bit 5 (THRE) is set while the holding register or FIFO is empty;
// bit 6 (TEMT) while that and the shift register are both empty. The line's rate is scripted in
// status reads: a byte spends TransmitReads reads of LSR in the shift register (0: it leaves at
// once). FCR bit 2, or a change of bit 0, clears the transmit FIFO.
//
// The line status script holds the status register at "not ready" (THRE and TEMT clear) for a
// number of reads or for ever, whatever the transmitter holds: a UART that never reports ready.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "Machine/Device.h"

namespace emu {

class Trace;

// How the transmitter-ready bits of the line status register behave, read by read.
struct UartLineStatusScript {
  enum class Mode : uint8_t { Always, Never, After } How = Mode::Always;
  uint32_t NotReadyReads = 0;  // Mode::After: this many reads show "not ready" first
};

struct UartTransmitter {
  bool FifoEnabled = true;     // FCR bit 0 as the board's earlier serial set-up left it
  uint32_t TransmitReads = 0;  // status reads a byte spends in the shift register
};

class Uart16550 : public Device {
 public:
  // Register indexes (the byte offset for I/O, the offset divided by 4 for memory).
  static constexpr unsigned kData = 0;         // THR on write, RBR on read (DLL with DLAB)
  static constexpr unsigned kInterruptEnable = 1;  // IER (DLM with DLAB)
  static constexpr unsigned kInterruptId = 2;  // IIR on read, FCR on write
  static constexpr unsigned kLineControl = 3;  // LCR
  static constexpr unsigned kModemControl = 4;  // MCR
  static constexpr unsigned kLineStatus = 5;   // LSR
  static constexpr unsigned kModemStatus = 6;  // MSR
  static constexpr unsigned kScratch = 7;      // SCR
  static constexpr unsigned kRegisters = 8;

  static constexpr uint8_t kLcrDivisorLatch = 0x80;
  static constexpr uint8_t kLsrThrEmpty = 0x20;
  static constexpr uint8_t kLsrTransmitterEmpty = 0x40;
  static constexpr uint8_t kIirNoInterrupt = 0x01;
  static constexpr uint8_t kIirFifosEnabled = 0xC0;
  static constexpr uint8_t kFcrFifoEnable = 0x01;
  static constexpr uint8_t kFcrClearTransmit = 0x04;
  static constexpr size_t kFifoDepth = 16;

  // Name is the device's id; Stride is 1 (I/O) or 4 (memory). Log receives each line
  // transmitted (ended by a line feed) as a fact, and each lost byte and refused access as an
  // error, when one is given.
  Uart16550(std::string Name, unsigned Stride, UartLineStatusScript LineStatus, Trace *Log = nullptr,
            UartTransmitter Transmitter = {});

  std::string Name() const override { return mName; }
  bool AcceptsWidth(uint64_t Offset, unsigned Width) const override;
  uint32_t Read(uint64_t Offset, unsigned Width) override;
  void Write(uint64_t Offset, unsigned Width, uint32_t Value) override;

  // The bytes the span of the device occupies on its bus.
  uint64_t Span() const { return uint64_t(kRegisters) * mStride; }

  // The bytes that went onto the line, in order.
  const std::vector<uint8_t> &Transmitted() const { return mTransmitted; }
  // Bytes written while the holding register or FIFO was full.
  const std::vector<uint8_t> &Lost() const { return mLost; }
  uint64_t LineStatusReads() const { return mLineStatusReads; }
  void ClearTransmitted() { mTransmitted.clear(); }

 private:
  uint8_t LineStatus();
  void Transmit(uint8_t Byte);
  void WriteHolding(uint8_t Byte);
  // Lets the shift register run for Reads status reads (0: only what leaves at once).
  void Shift(uint32_t Reads);
  size_t Capacity() const { return (mFifoControl & kFcrFifoEnable) != 0 ? kFifoDepth : 1; }

  std::string mName;
  unsigned mStride;
  UartLineStatusScript mScript;
  Trace *mLog;
  uint32_t mTransmitReads;
  uint64_t mLineStatusReads = 0;
  std::deque<uint8_t> mHolding;  // the holding register or the transmit FIFO
  bool mShifting = false;
  uint8_t mShiftByte = 0;
  uint32_t mShiftReadsLeft = 0;
  std::vector<uint8_t> mTransmitted;
  std::vector<uint8_t> mLost;
  std::string mLine;  // the line being transmitted, for the trace
  uint8_t mInterruptEnable = 0, mLineControl = 0, mModemControl = 0, mScratch = 0, mFifoControl = 0;
  uint16_t mDivisor = 0;
};

}  // namespace emu
