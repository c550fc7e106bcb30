// A client of QEMU's gdb stub (the remote serial protocol over a socket): what a hardware debugger
// does on a board. Stop and resume the processor, step one instruction, read and write registers
// and memory, set breakpoints and watchpoints, and pass a command to QEMU's monitor.
//
// Registers come as QEMU's x86-64 target describes them, also while the processor runs 32-bit
// code (the upper halves then read as 0). Every failure throws ProbeError with what was asked.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace probe {

struct ProbeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Register numbers of QEMU's x86-64 description.
enum Reg : int { Rax, Rbx, Rcx, Rdx, Rsi, Rdi, Rbp, Rsp, R8, R9, R10, R11, R12, R13, R14, R15, Rip };

struct Registers {
  std::array<uint64_t, 17> Value{};  // Rax..R15, Rip
  uint32_t Eflags = 0;
  uint64_t operator[](int Index) const { return Value[Index]; }
};

// Why the processor stopped.
struct StopReply {
  std::string Text;                      // the packet, e.g. "T05thread:p01.01;rwatch:900028;"
  std::optional<uint64_t> WatchAddress;  // a watchpoint's address when one was hit
  bool Exited = false;                   // the machine is gone ("W" or "X")
};

// Byte-level pieces of the protocol, exposed for tests.
namespace rsp {
std::string Frame(std::string_view Payload);             // "$payload#cs", with '#', '$', '}' and '*' escaped
std::optional<std::string> Unframe(std::string &Buffer);  // the first whole packet's payload, consumed; acks skipped
std::vector<uint8_t> FromHex(std::string_view Text);      // throws on odd length or a non-hex digit
std::string ToHex(const uint8_t *Bytes, size_t Length);
StopReply ParseStop(std::string_view Packet);
}  // namespace rsp

class GdbStub {
 public:
  // Connects to a Unix socket QEMU listens on, retrying until Timeout (QEMU may still be starting).
  GdbStub(const std::string &SocketPath, std::chrono::milliseconds Timeout);
  ~GdbStub();
  GdbStub(const GdbStub &) = delete;
  GdbStub &operator=(const GdbStub &) = delete;

  // While the processor is stopped.
  Registers ReadRegisters();
  void WriteRegister(int Number, uint64_t Value);
  std::vector<uint8_t> ReadMemory(uint64_t Address, size_t Length);
  uint64_t ReadPointer(uint64_t Address, unsigned Width);  // Width 4 or 8 bytes, little-endian
  void WriteMemory(uint64_t Address, const std::vector<uint8_t> &Bytes);
  enum class Watch { Write = 2, Read = 3, Access = 4 };
  void InsertBreakpoint(uint64_t Address);
  void RemoveBreakpoint(uint64_t Address);
  void InsertWatchpoint(Watch Kind, uint64_t Address, unsigned Length);
  void RemoveWatchpoint(Watch Kind, uint64_t Address, unsigned Length);
  std::string Monitor(std::string_view Command);  // the monitor's output text
  StopReply Step();

  // Resuming and stopping.
  void Continue();
  void Interrupt();
  // The stop reply, or nothing when the processor still runs after Timeout.
  std::optional<StopReply> WaitStop(std::chrono::milliseconds Timeout);

 private:
  void Send(std::string_view Payload);
  std::optional<std::string> Receive(std::chrono::milliseconds Timeout);
  std::string Command(std::string_view Payload);
  void ExpectOk(std::string_view Payload, std::string_view What);

  int mSocket = -1;
  std::string mBuffer;
  size_t mPacketLimit = 0x800;  // bytes of memory per read, from the stub's PacketSize
  bool mSingleRegisterWrites = true;  // 'P' packets, until the stub says it has none
};

}  // namespace probe
