// One QEMU machine for a real-firmware run: q35 under TCG with the firmware's code and variable
// stores as flash, the serial console in a file, the gdb stub on a Unix socket, and the processor
// held at the reset vector until the debugger lets it go.
//
// QEMU is always stopped: by Stop(), by the destructor, on SIGINT, SIGTERM or SIGHUP of this
// process, and by the kernel when this process dies in any other way (the parent-death signal).
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

namespace probe {

struct QemuOptions {
  std::string Code;       // flash unit 0, read-only
  std::string Variables;  // flash unit 1, a writable copy
  bool Smm = false;       // SMM on, flash only writable from SMM
  std::string Console;    // file that receives the serial console
  std::string GdbSocket;  // Unix socket of the gdb stub
  unsigned MemoryMiB = 256;
  // Virtual time runs by instructions (2^7 ns each): the firmware's busy time-outs cost little real
  // time, on a loaded machine too. Idle waits still pass in real time ("sleep=off" would skip them,
  // but then every stop of the debugger jumps the clock to the next timer tick, and a breakpoint
  // the timer's notifications reach starves the boot).
  std::string Icount = "shift=7";
};

std::vector<std::string> QemuCommandLine(const QemuOptions &Options);

class QemuMachine {
 public:
  explicit QemuMachine(const QemuOptions &Options);
  ~QemuMachine();
  QemuMachine(const QemuMachine &) = delete;
  QemuMachine &operator=(const QemuMachine &) = delete;

  bool Running();
  void Stop();
  std::string ConsoleText() const;  // everything the console received so far
  std::string ExitText() const { return mExitText; }

 private:
  pid_t mPid = -1;
  std::string mConsole;
  std::string mExitText;
};

}  // namespace probe
