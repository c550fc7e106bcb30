// Recognises a module's post-code halt on port 0x80 and ends the run.
//
// A halting module writes its code, then scrolls 0xDEAD and the code across the port forever in
// a cycle of six 32-bit windows, the last of which is the code again. Once the port has shown
// the code followed by one complete cycle, the watch records "halted with post code 0x........"
// and stops the machine (emu::MachineStopped), which unwinds the module back to the runner.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "Devices/PostCodePort80.h"
#include "Devices/PostCodePortE0.h"

namespace emu {

class Machine;

// The six windows a halt with Code shows on port 0x80, in order.
std::array<uint32_t, 6> PostCodeScrollCycle(uint32_t Code);

// "0x00070268 (early-heap list, place 0x0268)": the library in the upper 16 bits
// (1 low-level access, 7 early-heap list, 9 S3 hand-off) and the place in the lower 16.
std::string DescribePostCode(uint32_t Code);

class PostCodeHaltWatch {
 public:
  explicit PostCodeHaltWatch(Machine &M) : mMachine(M) {}
  // Feed every write to port 0x80. Throws MachineStopped when a halt is recognised; the watch
  // is then ready for the next run.
  void OnWrite(const PostCodeWrite &Write);

 private:
  Machine &mMachine;
  // The latest consecutive 32-bit writes, oldest first; a write of another width breaks the run.
  std::array<uint32_t, 7> mRecent{};
  unsigned mCount = 0;
};

// The board's two post-code ports with halt recognition, attached to a machine for the lifetime
// of this object.
class PostCodePorts {
 public:
  explicit PostCodePorts(Machine &M);
  ~PostCodePorts();
  PostCodePorts(const PostCodePorts &) = delete;
  PostCodePorts &operator=(const PostCodePorts &) = delete;

  PostCodePort80 Port80;
  PostCodePortE0 PortE0;
  PostCodeHaltWatch Watch;

 private:
  Machine &mMachine;
};

}  // namespace emu
