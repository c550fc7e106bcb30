// The external hardware debugger on the debug port. It takes the processor's debug exceptions while
// MSR 0xC001100A bit 0 hands them to it: an OUT to port 0x99CC is caught when the processor's I/O
// breakpoint traps on it (DebugRegisters.h: CR4.DE, L2 or G2, R/W2 = 10b, DR2's port and LEN2
// covering the port) and that bit is set. The OUT itself reaches the bus first, as any OUT does.
// A caught print hand-over (EDX = 0xC0BF99CC) has the text's 32-bit address in EAX and its length
// in EBX; the debugger reads the text from memory there and records it. A hand-over OUT that does
// not trap, or traps while the debugger is detached or not handed the exception, is recorded as
// missed.
//
// It also owns port 0xFFED, where buffered-mode text is announced with a 16-bit write, and can
// read back the control buffer it left for the firmware (the buffer itself reaches the firmware
// as a heap-buffer HOB, see Hob/HobList.h).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Machine/Device.h"

namespace emu {

class Machine;

class Debugger : public Device {
 public:
  static constexpr uint16_t kPort = 0x99CC;
  static constexpr uint32_t kPrintCommand = 0xC0BF99CC;
  static constexpr uint32_t kControlMsr = 0xC001100A;
  static constexpr uint16_t kAnnouncePort = 0xFFED;
  // The most text one hand-over shows; a longer Count is recorded but its text cut here.
  static constexpr uint32_t kTextLimit = 1u << 20;
  // The control buffer's text area starts after its control fields.
  static constexpr uint64_t kControlTextOffset = 513;

  struct HandOver {
    uint32_t Command = 0;
    uint32_t Address = 0;
    uint32_t Count = 0;
    bool Caught = false;  // false: the channel was not armed and the write went nowhere
    std::string Text;     // the bytes at Address (caught print hand-overs only)
  };

  // The control buffer as the debugger reads it from memory.
  struct ControlBuffer {
    uint64_t Address = 0;
    uint32_t Signature = 0;
    uint16_t Capacity = 0;
    uint16_t FillCount = 0;
    uint8_t PrintEnabled = 0;
    uint8_t BufferedMode = 0;
    uint64_t LevelFilter = 0;
    std::string Held;  // the first FillCount bytes of the text area (at most Capacity)
  };

  // Attached: whether the debugger is there to catch the breakpoint at all. Installs itself on
  // the machine (debugger hook, port 0xFFED) until destroyed.
  Debugger(Machine &M, bool Attached = true);
  ~Debugger() override;
  Debugger(const Debugger &) = delete;
  Debugger &operator=(const Debugger &) = delete;

  std::string Name() const override { return "debugger"; }
  bool AcceptsWidth(uint64_t Offset, unsigned Width) const override { return Offset == 0 && Width == 2; }
  uint32_t Read(uint64_t Offset, unsigned Width) override;
  void Write(uint64_t Offset, unsigned Width, uint32_t Value) override;

  // Whether the processor state arms the channel now: the breakpoint traps a 32-bit OUT to the
  // port and the control MSR hands the exception to the debugger.
  bool Armed() const;
  bool Attached() const { return mAttached; }

  const std::vector<HandOver> &HandOvers() const { return mHandOvers; }
  // The 16-bit announcements on port 0xFFED, in order.
  const std::vector<uint16_t> &Announcements() const { return mAnnouncements; }
  // Where a module found the control buffer: the data of its heap buffer and the size the heap
  // buffer declares.
  struct ControlBufferPlace {
    uint64_t Address = 0;
    uint64_t Size = 0;
  };
  // The control buffer at Place, read no further than its size; nothing when it is too short for
  // the control fields (the module then counts it as absent too) or the memory cannot be read.
  std::optional<ControlBuffer> ReadControlBuffer(const ControlBufferPlace &Place) const;

 private:
  bool OnOut(uint32_t Command, uint32_t Address, uint32_t Count, bool Trapped);
  // Reads memory as the debugger does, from outside the processor: not traced as an access.
  bool ReadMemory(uint64_t Address, uint64_t Length, std::string &Out) const;

  Machine &mMachine;
  bool mAttached;
  std::vector<HandOver> mHandOvers;
  std::vector<uint16_t> mAnnouncements;
};

}  // namespace emu
