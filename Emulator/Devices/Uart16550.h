// A 16550-compatible UART, I/O-mapped (registers one port apart) or memory-mapped (registers
// 4 bytes apart), taking 8-bit accesses only. It transmits instantly: every byte written to the
// transmit holding register is captured. The transmitter-ready bits of the line status register
// follow a script: always ready, never ready, or ready after a number of status reads.
#pragma once
#include <cstdint>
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

  // Name is the device's id; Stride is 1 (I/O) or 4 (memory). Each line transmitted (ended by a
  // line feed) is recorded on Log as a fact when one is given.
  Uart16550(std::string Name, unsigned Stride, UartLineStatusScript LineStatus, Trace *Log = nullptr);

  std::string Name() const override { return mName; }
  bool AcceptsWidth(uint64_t Offset, unsigned Width) const override;
  uint32_t Read(uint64_t Offset, unsigned Width) override;
  void Write(uint64_t Offset, unsigned Width, uint32_t Value) override;

  // The bytes the span of the device occupies on its bus.
  uint64_t Span() const { return uint64_t(kRegisters) * mStride; }

  const std::vector<uint8_t> &Transmitted() const { return mTransmitted; }
  uint64_t LineStatusReads() const { return mLineStatusReads; }
  void ClearTransmitted() { mTransmitted.clear(); }

 private:
  uint8_t LineStatus();

  std::string mName;
  unsigned mStride;
  UartLineStatusScript mScript;
  Trace *mLog;
  uint64_t mLineStatusReads = 0;
  std::vector<uint8_t> mTransmitted;
  std::string mLine;  // the line being transmitted, for the trace
  uint8_t mInterruptEnable = 0, mLineControl = 0, mModemControl = 0, mScratch = 0, mFifoControl = 0;
  uint16_t mDivisor = 0;
};

}  // namespace emu
