/*
 * Speaks GDB's remote serial protocol to QEMU's gdb stub over a Unix socket. The rsp functions
 * frame and unframe packets, convert hex, and read stop replies. GdbStub connects with retries,
 * takes the packet size and no-acknowledgement mode from qSupported, and builds its register,
 * memory, breakpoint, watchpoint and monitor requests on Command, which sends one packet and waits
 * for one reply. Received bytes collect in mBuffer across calls, so a packet split over several
 * reads, or several packets in one read, come out in order. Continue and Interrupt only send; the
 * stop that follows is collected by WaitStop.
 */
#include "GdbStub.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace probe {

namespace rsp {

// Escaped characters become '}' followed by the character XOR 0x20; the checksum is the sum of the
// escaped body modulo 256. Example: "g" gives "$g#67", since 'g' is 0x67.
std::string Frame(std::string_view Payload) {
  std::string Body;
  for (char C : Payload) {
    if (C == '#' || C == '$' || C == '}' || C == '*') {
      Body += '}';
      Body += static_cast<char>(C ^ 0x20);
    } else {
      Body += C;
    }
  }
  unsigned Sum = 0;
  for (char C : Body) Sum += static_cast<uint8_t>(C);
  char Tail[4];
  std::snprintf(Tail, sizeof Tail, "#%02x", Sum & 0xFF);
  return "$" + Body + Tail;
}

// Returns the payload of the first packet complete with its two checksum characters, and removes
// that packet and everything before it from Buffer. An incomplete packet is kept for the next
// read, and only the bytes before its '$' are dropped. The checksum characters are removed but not
// compared.
std::optional<std::string> Unframe(std::string &Buffer) {
  // Acknowledgements ('+', '-') and anything before a packet start are skipped.
  size_t Start = Buffer.find('$');
  if (Start == std::string::npos) {
    Buffer.clear();
    return std::nullopt;
  }
  size_t End = Buffer.find('#', Start);
  if (End == std::string::npos || Buffer.size() < End + 3) {
    Buffer.erase(0, Start);
    return std::nullopt;
  }
  std::string Payload;
  for (size_t I = Start + 1; I < End; I++) {
    // A '}' just before '#' has nothing to escape, so it is kept as it is.
    if (Buffer[I] == '}' && I + 1 < End) {
      Payload += static_cast<char>(Buffer[++I] ^ 0x20);
    } else {
      Payload += Buffer[I];
    }
  }
  Buffer.erase(0, End + 3);
  return Payload;
}

namespace {
int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}
}  // namespace

// Two digits make one byte, high digit first. Error messages quote at most the first 40
// characters.
std::vector<uint8_t> FromHex(std::string_view Text) {
  if (Text.size() % 2 != 0) {
    throw ProbeError("gdb stub: odd number of hex digits in \"" + std::string(Text.substr(0, 40)) + "\"");
  }
  std::vector<uint8_t> Bytes(Text.size() / 2);
  for (size_t I = 0; I < Bytes.size(); I++) {
    int High = HexDigit(Text[2 * I]), Low = HexDigit(Text[2 * I + 1]);
    if (High < 0 || Low < 0) {
      throw ProbeError("gdb stub: not a hex digit in \"" + std::string(Text.substr(0, 40)) + "\"");
    }
    Bytes[I] = static_cast<uint8_t>(High << 4 | Low);
  }
  return Bytes;
}

// Writes lowercase digits, two per byte, high nibble first; ToHex(\{0xAB\}, 1) gives "ab".
std::string ToHex(const uint8_t *Bytes, size_t Length) {
  static const char Digits[] = "0123456789abcdef";
  std::string Text;
  Text.reserve(Length * 2);
  for (size_t I = 0; I < Length; I++) {
    Text += Digits[Bytes[I] >> 4];
    Text += Digits[Bytes[I] & 15];
  }
  return Text;
}

// 'W' and 'X' report that the target ended, so no fields are read. Otherwise fields start after
// the letter and the two signal digits; "S05" is exactly three characters and has none. Fields
// other than watch, rwatch and awatch are skipped, and if several appear the last one sets
// WatchAddress. Example: "T05thread:p01.01;rwatch:900028;" gives 0x900028.
StopReply ParseStop(std::string_view Packet) {
  StopReply Reply;
  Reply.Text = std::string(Packet);
  if (!Packet.empty() && (Packet[0] == 'W' || Packet[0] == 'X')) {
    Reply.Exited = true;
    return Reply;
  }
  // "T05thread:p01.01;rwatch:900028;": fields after the signal number, one of them naming a
  // watchpoint (watch, rwatch or awatch) with its address.
  std::string_view Fields = Packet.size() > 3 ? Packet.substr(3) : std::string_view();
  while (!Fields.empty()) {
    std::string_view Field = Fields.substr(0, Fields.find(';'));
    Fields = Field.size() < Fields.size() ? Fields.substr(Field.size() + 1) : std::string_view();
    size_t Colon = Field.find(':');
    std::string_view Key = Field.substr(0, Colon);
    if (Colon == std::string_view::npos || (Key != "watch" && Key != "rwatch" && Key != "awatch")) continue;
    uint64_t Address = 0;
    for (char C : Field.substr(Colon + 1)) {
      int D = HexDigit(C);
      if (D < 0) break;
      Address = Address << 4 | static_cast<uint64_t>(D);
    }
    Reply.WatchAddress = Address;
  }
  return Reply;
}

}  // namespace rsp

// A failed connect closes the socket and retries every 20 ms until Timeout has passed. The path
// must leave room for sun_path's terminating zero, which the length check before strcpy keeps.
GdbStub::GdbStub(const std::string &SocketPath, std::chrono::milliseconds Timeout) {
  auto Deadline = std::chrono::steady_clock::now() + Timeout;
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  if (SocketPath.size() >= sizeof Address.sun_path) {
    throw ProbeError("gdb stub socket path too long: " + SocketPath);
  }
  std::strcpy(Address.sun_path, SocketPath.c_str());
  for (;;) {
    mSocket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (mSocket < 0) {
      throw ProbeError(std::string("gdb stub: socket: ") + std::strerror(errno));
    }
    if (connect(mSocket, reinterpret_cast<sockaddr *>(&Address), sizeof Address) == 0) {
      break;
    }
    close(mSocket);
    mSocket = -1;
    if (std::chrono::steady_clock::now() > Deadline) {
      throw ProbeError("QEMU's gdb stub did not answer on " + SocketPath + " within " +
                       std::to_string(Timeout.count()) + " ms");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string Features = Command("qSupported:swbreak+;hwbreak+");
  size_t At = Features.find("PacketSize=");
  if (At != std::string::npos) {
    // PacketSize is hex. Example: PacketSize=1000 (4096) gives (4096 - 32) / 2 = 2032 bytes per
    // memory read. A size of 64 or less leaves mPacketLimit unchanged.
    size_t Size = std::stoul(Features.substr(At + 11), nullptr, 16);
    // Each byte of memory is two hex digits; keep room for the framing.
    if (Size > 64) mPacketLimit = (Size - 32) / 2;
  }
  // No-acknowledgement mode is requested only when the stub offers it; otherwise Receive's '+'
  // answers keep the stub satisfied.
  if (Features.find("QStartNoAckMode+") != std::string::npos) {
    ExpectOk("QStartNoAckMode", "no-acknowledgement mode");
  }
}

GdbStub::~GdbStub() {
  if (mSocket >= 0) close(mSocket);
}

// Partial sends are continued and EINTR retried. MSG_NOSIGNAL turns a closed peer into an error
// instead of SIGPIPE.
void GdbStub::Send(std::string_view Payload) {
  std::string Packet = rsp::Frame(Payload);
  size_t Done = 0;
  while (Done < Packet.size()) {
    ssize_t N = send(mSocket, Packet.data() + Done, Packet.size() - Done, MSG_NOSIGNAL);
    if (N <= 0) {
      if (N < 0 && errno == EINTR) continue;
      throw ProbeError("gdb stub: connection lost while sending \"" + std::string(Payload.substr(0, 20)) + "\"");
    }
    Done += static_cast<size_t>(N);
  }
}

// Returns the next packet already in mBuffer, or one completed before the deadline; nullopt means
// none came in time.
std::optional<std::string> GdbStub::Receive(std::chrono::milliseconds Timeout) {
  auto Deadline = std::chrono::steady_clock::now() + Timeout;
  for (;;) {
    if (auto Payload = rsp::Unframe(mBuffer)) {
      // Packets are acknowledged until no-acknowledgement mode is on; an extra '+' is harmless.
      send(mSocket, "+", 1, MSG_NOSIGNAL);
      return Payload;
    }
    // Left is recomputed on every pass, so Timeout bounds the whole call and not each poll.
    auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (Left.count() < 0) return std::nullopt;
    pollfd Wait{mSocket, POLLIN, 0};
    int Ready = poll(&Wait, 1, static_cast<int>(Left.count()));
    if (Ready < 0 && errno == EINTR) continue;
    if (Ready <= 0) return std::nullopt;
    char Chunk[65536];
    ssize_t N = recv(mSocket, Chunk, sizeof Chunk, 0);
    if (N <= 0) {
      if (N < 0 && errno == EINTR) continue;
      throw ProbeError("gdb stub: QEMU closed the connection");
    }
    mBuffer.append(Chunk, static_cast<size_t>(N));
  }
}

// Exactly one reply is read per request. A reply still missing after 20 s throws, with at most 20
// characters of the request quoted.
std::string GdbStub::Command(std::string_view Payload) {
  Send(Payload);
  auto Reply = Receive(std::chrono::seconds(20));
  if (!Reply) {
    throw ProbeError("gdb stub: no answer to \"" + std::string(Payload.substr(0, 20)) + "\" within 20 s");
  }
  return *Reply;
}

void GdbStub::ExpectOk(std::string_view Payload, std::string_view What) {
  std::string Reply = Command(Payload);
  if (Reply != "OK") {
    throw ProbeError("gdb stub refused " + std::string(What) + " (" + std::string(Payload) + "): " + Reply);
  }
}

Registers GdbStub::ReadRegisters() {
  std::vector<uint8_t> Bytes = rsp::FromHex(Command("g"));
  // rax..r15 and rip (8 bytes each), then eflags (4 bytes).
  if (Bytes.size() < 17 * 8 + 4) {
    throw ProbeError("gdb stub: register block of " + std::to_string(Bytes.size()) + " bytes, not x86-64");
  }
  Registers R;
  for (size_t I = 0; I < 17; I++) {
    uint64_t V = 0;
    // Each register is little-endian: byte 7 is shifted in first, so byte 0 ends lowest. Eflags is
    // bytes 136 to 139, read the same way.
    for (int B = 7; B >= 0; B--) V = V << 8 | Bytes[I * 8 + static_cast<size_t>(B)];
    R.Value[I] = V;
  }
  R.Eflags = static_cast<uint32_t>(Bytes[136] | Bytes[137] << 8 | Bytes[138] << 16) | static_cast<uint32_t>(Bytes[139]) << 24;
  return R;
}

// The single-register packet P is tried first. An empty reply means the stub lacks it, and the
// flag then switches this and every later write to reading the whole block with g, patching 8
// bytes at Number * 8, and writing it back with G. Any other non-OK reply throws.
void GdbStub::WriteRegister(int Number, uint64_t Value) {
  uint8_t Bytes[8];
  for (int I = 0; I < 8; I++) Bytes[I] = static_cast<uint8_t>(Value >> (8 * I));
  if (mSingleRegisterWrites) {
    char Head[16];
    std::snprintf(Head, sizeof Head, "P%x=", Number);
    std::string Reply = Command(Head + rsp::ToHex(Bytes, 8));
    if (Reply == "OK") return;
    if (!Reply.empty()) throw ProbeError("gdb stub refused a register write: " + Reply);
    mSingleRegisterWrites = false;  // not offered: the whole block instead
  }
  // The general registers and RIP lead the block, 8 bytes each.
  std::vector<uint8_t> Block = rsp::FromHex(Command("g"));
  if (Number < 0 || Block.size() < static_cast<size_t>(Number + 1) * 8) {
    throw ProbeError("gdb stub: register " + std::to_string(Number) + " is not in the register block");
  }
  std::copy(Bytes, Bytes + 8, Block.begin() + Number * 8);
  ExpectOk("G" + rsp::ToHex(Block.data(), Block.size()), "a register write");
}

// Reads in chunks of at most mPacketLimit bytes, each from the address just past what has arrived.
// A short reply makes the loop ask for the rest, and the final resize drops any excess. An empty
// reply, or one starting with 'E', throws with the failing address.
std::vector<uint8_t> GdbStub::ReadMemory(uint64_t Address, size_t Length) {
  std::vector<uint8_t> Out;
  Out.reserve(Length);
  while (Out.size() < Length) {
    size_t Chunk = std::min(mPacketLimit, Length - Out.size());
    char Text[48];
    std::snprintf(Text, sizeof Text, "m%llx,%zx", static_cast<unsigned long long>(Address + Out.size()), Chunk);
    std::string Reply = Command(Text);
    if (Reply.empty() || Reply[0] == 'E') {
      char Where[32];
      std::snprintf(Where, sizeof Where, "0x%llx", static_cast<unsigned long long>(Address + Out.size()));
      throw ProbeError(std::string("gdb stub: memory at ") + Where + " cannot be read (" + Reply + ")");
    }
    std::vector<uint8_t> Bytes = rsp::FromHex(Reply);
    if (Bytes.empty()) {
      throw ProbeError("gdb stub: empty memory read");
    }
    Out.insert(Out.end(), Bytes.begin(), Bytes.end());
  }
  Out.resize(Length);
  return Out;
}

// Width bytes are read little-endian; Width must be at most 8 for the value to fit.
uint64_t GdbStub::ReadPointer(uint64_t Address, unsigned Width) {
  std::vector<uint8_t> Bytes = ReadMemory(Address, Width);
  uint64_t Value = 0;
  for (unsigned I = Width; I-- > 0;) Value = Value << 8 | Bytes[I];
  return Value;
}

// The whole write goes out as one M packet, without the chunking that ReadMemory applies.
void GdbStub::WriteMemory(uint64_t Address, const std::vector<uint8_t> &Bytes) {
  char Head[48];
  std::snprintf(Head, sizeof Head, "M%llx,%zx:", static_cast<unsigned long long>(Address), Bytes.size());
  ExpectOk(Head + rsp::ToHex(Bytes.data(), Bytes.size()), "a memory write");
}

namespace {
// Formats the Z/z packet as type, hex address and hex length; breakpoints use type 0 with length
// 1.
std::string PointText(char Op, int Type, uint64_t Address, unsigned Length) {
  char Text[48];
  std::snprintf(Text, sizeof Text, "%c%d,%llx,%x", Op, Type, static_cast<unsigned long long>(Address), Length);
  return Text;
}
}  // namespace

void GdbStub::InsertBreakpoint(uint64_t Address) { ExpectOk(PointText('Z', 0, Address, 1), "a breakpoint"); }
void GdbStub::RemoveBreakpoint(uint64_t Address) { ExpectOk(PointText('z', 0, Address, 1), "a breakpoint removal"); }
void GdbStub::InsertWatchpoint(Watch Kind, uint64_t Address, unsigned Length) {
  ExpectOk(PointText('Z', static_cast<int>(Kind), Address, Length), "a watchpoint");
}
void GdbStub::RemoveWatchpoint(Watch Kind, uint64_t Address, unsigned Length) {
  ExpectOk(PointText('z', static_cast<int>(Kind), Address, Length), "a watchpoint removal");
}

// Output arrives as 'O' packets of hex text, which are joined until a final reply; "OK" is
// excluded from them because it also starts with 'O'. A final reply starting with 'E' throws, and
// any other final reply returns the gathered output.
std::string GdbStub::Monitor(std::string_view Text) {
  Send("qRcmd," + rsp::ToHex(reinterpret_cast<const uint8_t *>(Text.data()), Text.size()));
  std::string Output;
  for (;;) {
    auto Reply = Receive(std::chrono::seconds(20));
    if (!Reply) throw ProbeError("gdb stub: no answer to the monitor command \"" + std::string(Text) + "\"");
    if (Reply->size() > 1 && (*Reply)[0] == 'O' && *Reply != "OK") {
      std::vector<uint8_t> Bytes = rsp::FromHex(std::string_view(*Reply).substr(1));
      Output.append(Bytes.begin(), Bytes.end());
      continue;
    }
    if (*Reply != "OK" && !Reply->empty() && (*Reply)[0] == 'E') {
      throw ProbeError("gdb stub refused the monitor command \"" + std::string(Text) + "\": " + *Reply);
    }
    return Output;
  }
}

// A single step waits up to 20 s for its stop reply and returns it parsed.
StopReply GdbStub::Step() {
  Send("s");
  auto Reply = Receive(std::chrono::seconds(20));
  if (!Reply) throw ProbeError("gdb stub: a single step did not end within 20 s");
  return rsp::ParseStop(*Reply);
}

// Does not wait; the next stop reply must be collected with WaitStop, perhaps after Interrupt.
void GdbStub::Continue() { Send("c"); }

// The 0x03 byte is sent bare, outside any packet, as the protocol's break request; the stop it
// causes is read later by WaitStop.
void GdbStub::Interrupt() {
  if (send(mSocket, "\x03", 1, MSG_NOSIGNAL) != 1) throw ProbeError("gdb stub: connection lost");
}

// nullopt means no stop reply arrived within Timeout, and the target may still be running.
std::optional<StopReply> GdbStub::WaitStop(std::chrono::milliseconds Timeout) {
  auto Reply = Receive(Timeout);
  if (!Reply) return std::nullopt;
  return rsp::ParseStop(*Reply);
}

}  // namespace probe
