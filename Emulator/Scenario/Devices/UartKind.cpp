// "uart16550": the board's 16550 UART, at an I/O port or memory-mapped (registers 4 bytes apart).
#include "DeviceKinds.h"

namespace emu::scenario {
namespace {

void Apply(const Fields &F, DeviceConfig &Config) {
  auto &Uart = std::get<UartSpec>(Config);
  auto Port = F.Get("port");
  auto Memory = F.Get("memoryBase");
  if (Port && Memory) F.Object().Fail("give either \"port\" or \"memoryBase\", not both");
  if (Port) {
    Uart.MemoryMapped = false;
    Uart.Base = Port->Unsigned(0xFFF8);  // eight registers must fit the port space
  }
  if (Memory) {
    Uart.MemoryMapped = true;
    Uart.Base = Memory->Unsigned(~0ull - 0x20);  // eight registers, 4 bytes apart
  }
  if (auto Script = F.Get("lineStatus")) Uart.LineStatus = ReadReadyScript(*Script);
  F.Read("fifo", Uart.Fifo);
  if (auto Reads = F.Get("transmitReads")) Uart.TransmitReads = uint32_t(Reads->Unsigned(1000000));
}

}  // namespace

const DeviceKind kUartKind = {
    "uart16550", {"port", "memoryBase", "lineStatus", "fifo", "transmitReads"}, {}, [] { return DeviceConfig{UartSpec{}}; }, Apply};

}  // namespace emu::scenario
