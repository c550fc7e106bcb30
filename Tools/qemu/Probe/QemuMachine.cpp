/*
 * Builds the QEMU command line from QemuOptions and runs QEMU as a child process whose life is
 * tied to this one. The constructor forks and execs QEMU with stdin on /dev/null and stdout and
 * stderr in the console path plus ".qemu", then records the child in gRunningQemu so the signal
 * handler can kill it. Running() polls the child without blocking and, once it has ended, builds
 * mExitText from its exit status and the start of that log. Stop() and the destructor end it.
 * Whenever the child is reaped, mPid and gRunningQemu are both reset to -1, so later calls return
 * at once.
 */
#include "QemuMachine.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "GdbStub.h"

namespace probe {

namespace {

// The machine a signal handler must stop (one machine at a time per process).
volatile pid_t gRunningQemu = -1;

// Installed by the constructor for SIGINT, SIGTERM and SIGHUP. The pid is read once into a local,
// so a reset of gRunningQemu to -1 cannot fall between the test and the kill. SIGKILL ends QEMU at
// once, without waiting for it.
void StopOnSignal(int Signal) {
  pid_t Pid = gRunningQemu;
  if (Pid > 0) kill(Pid, SIGKILL);
  // The default action (termination) follows, with the usual exit status of the signal.
  std::signal(Signal, SIG_DFL);
  raise(Signal);
}

}  // namespace

// "-S" holds the processor until the gdb stub lets it go. "wait=off" lets QEMU start with no
// debugger yet on the socket. "-no-reboot" makes a guest reset end QEMU instead of restarting the
// firmware. Icount is passed through as given, e.g. "shift=7".
std::vector<std::string> QemuCommandLine(const QemuOptions &O) {
  std::vector<std::string> Args = {
      "qemu-system-x86_64",
      "-machine", O.Smm ? "q35,smm=on" : "q35",
      "-accel", "tcg",
      "-icount", O.Icount,
      "-m", std::to_string(O.MemoryMiB),
      "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + O.Code,
      "-drive", "if=pflash,format=raw,unit=1,file=" + O.Variables,
      "-display", "none", "-monitor", "none", "-serial", "file:" + O.Console,
      "-net", "none", "-no-reboot",
      "-chardev", "socket,id=probe,path=" + O.GdbSocket + ",server=on,wait=off",
      "-gdb", "chardev:probe",
      "-S"};
  if (O.Smm) {
    // With SMM the variable store may only be written from SMM, as on a board.
    Args.insert(Args.end(), {"-global", "driver=cfi.pflash01,property=secure,value=on"});
  }
  return Args;
}

// Argv points into the strings of Args, so Args must stay alive until execvp. The signal handlers
// are installed before fork.
QemuMachine::QemuMachine(const QemuOptions &Options) : mConsole(Options.Console) {
  std::vector<std::string> Args = QemuCommandLine(Options);
  std::vector<char *> Argv;
  for (std::string &A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);

  std::signal(SIGINT, StopOnSignal);
  std::signal(SIGTERM, StopOnSignal);
  std::signal(SIGHUP, StopOnSignal);
  pid_t Parent = getpid();
  mPid = fork();
  if (mPid < 0) {
    throw ProbeError(std::string("cannot start QEMU: fork: ") + std::strerror(errno));
  }
  if (mPid == 0) {
    // QEMU dies with this process, whatever ends it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Parent was taken before fork. If this process died before PR_SET_PDEATHSIG took effect,
    // getppid no longer matches, and the child exits with 127 instead of running on orphaned.
    if (getppid() != Parent) _exit(127);
    // If either open fails, the child keeps the descriptor it inherited for that stream.
    int Null = open("/dev/null", O_RDWR);
    // QEMU's own messages go to a file that is truncated on each run. Running() reads this same
    // file to explain an early end.
    int Log = open((Options.Console + ".qemu").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (Null >= 0) dup2(Null, 0);
    if (Log >= 0) {
      dup2(Log, 1);
      dup2(Log, 2);
    }
    // execvp searches PATH for qemu-system-x86_64. If it returns, the exec failed, and the child
    // exits with 127; Running() reads 127 as "QEMU could not be started".
    execvp(Argv[0], Argv.data());
    _exit(127);
  }
  gRunningQemu = mPid;
}

QemuMachine::~QemuMachine() { Stop(); }

// Returns true while waitpid reports the child as still running (0). When the child has ended, it
// is reaped once here and mExitText is filled. A waitpid error (-1) also gives false, but leaves
// mPid and mExitText unchanged.
bool QemuMachine::Running() {
  if (mPid <= 0) return false;
  int Status = 0;
  pid_t Done = waitpid(mPid, &Status, WNOHANG);
  if (Done == 0) return true;
  if (Done == mPid) {
    if (WIFEXITED(Status) && WEXITSTATUS(Status) == 127) {
      mExitText = "QEMU could not be started (qemu-system-x86_64 missing? scripts/install-deps.sh installs qemu-system-x86)";
    } else if (WIFEXITED(Status)) {
      mExitText = "QEMU ended with status " + std::to_string(WEXITSTATUS(Status));
    } else {
      mExitText = "QEMU was ended by signal " + std::to_string(WTERMSIG(Status));
    }
    // At most the first 400 characters of QEMU's log are appended, so a message such as a missing
    // flash file shows in the exit text.
    std::ifstream Log(mConsole + ".qemu");
    std::stringstream Text;
    Text << Log.rdbuf();
    if (!Text.str().empty()) mExitText += ": " + Text.str().substr(0, 400);
    mPid = -1;
    gRunningQemu = -1;
  }
  return false;
}

// Sends SIGTERM, then polls 50 times at 20 ms intervals (about 1 s). If QEMU has still not ended,
// it sends SIGKILL and waits blocking. A machine already reaped by Running() returns at once.
void QemuMachine::Stop() {
  if (mPid <= 0) return;
  kill(mPid, SIGTERM);
  for (int I = 0; I < 50; I++) {
    if (waitpid(mPid, nullptr, WNOHANG) == mPid) {
      mPid = -1;
      gRunningQemu = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(mPid, SIGKILL);
  waitpid(mPid, nullptr, 0);
  mPid = -1;
  gRunningQemu = -1;
}

// Reads the whole console file again on each call, in binary so that no bytes are altered. A file
// that does not exist yet gives an empty string.
std::string QemuMachine::ConsoleText() const {
  std::ifstream File(mConsole, std::ios::binary);
  std::stringstream Text;
  Text << File.rdbuf();
  return Text.str();
}

}  // namespace probe
