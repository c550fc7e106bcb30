/*
 * Routes byte reads and writes to the device that owns an address, honouring channel switches that
 * may be chained. Attach records each device, and for each switch it also keeps a typed pointer.
 * Reachable follows a device's Behind links up through those switches. Answering picks the first
 * reachable device at the address, and Record turns each transfer into a trace fact and a stored
 * transaction.
 */
#include "Devices/Smbus/SmbusBus.h"

#include <cstdio>
#include <stdexcept>

namespace emu {

namespace {

std::string Byte(uint8_t Value) {
  char Text[8];
  std::snprintf(Text, sizeof Text, "0x%02x", Value);
  return Text;
}

}  // namespace

const char *SmbusResultName(SmbusResult Result) {
  switch (Result) {
    case SmbusResult::Ok: return "ok";
    case SmbusResult::NoAcknowledge: return "no acknowledge";
    case SmbusResult::DeviceError: return "device error";
  }
  return "?";
}

void SmbusBus::Attach(std::unique_ptr<SmbusDevice> Device, std::optional<SmbusChannel> Behind) {
  // Only switches attached earlier can be named, so a switch must be attached before the devices
  // behind it.
  if (Behind && FindSwitch(Behind->Switch) == nullptr) {
    throw std::invalid_argument("no SMBus switch at " + Byte(Behind->Switch) + " for " + Device->Name());
  }
  Attached A{std::move(Device), Behind, nullptr};
  // Switches are detected once, when they are attached; AsSwitch stays null for every other kind
  // of device.
  A.AsSwitch = dynamic_cast<SmbusSwitch *>(A.Device.get());
  mDevices.push_back(std::move(A));
}

const SmbusSwitch *SmbusBus::FindSwitch(uint8_t Address) const {
  for (const Attached &A : mDevices) {
    if (A.AsSwitch != nullptr && A.Device->Address() == Address) {
      return A.AsSwitch;
    }
  }
  return nullptr;
}

// A device is reachable when every switch on its way has its channel connected (switches may sit
// behind switches; the depth limit only guards against a loop).
bool SmbusBus::Reachable(const Attached &A, int Depth) const {
  if (!A.Behind) {
    return true;
  }
  if (Depth > 8) {
    return false;
  }
  for (const Attached &Up : mDevices) {
    if (Up.AsSwitch != nullptr && Up.Device->Address() == A.Behind->Switch) {
      // For example, a channel of 0x10 under a switch mask of 0x30 gives a nonzero AND, so the
      // device is reachable, provided the switch itself is.
      return (Up.AsSwitch->Channels() & A.Behind->Channel) != 0 && Reachable(Up, Depth + 1);
    }
  }
  return false;
}

SmbusDevice *SmbusBus::Answering(uint8_t Address) {
  SmbusDevice *Found = nullptr;
  for (const Attached &A : mDevices) {
    if (A.Device->Address() != Address || !Reachable(A)) {
      continue;
    }
    // When two reachable devices share an address, the one attached first answers and the clash is
    // traced as an error.
    if (Found != nullptr) {
      mTrace.Add({.Kind = EventKind::Error, .Address = Address, .Who = "smbus", .What = "smbus-conflict",
                  .Text = "SMBus address " + Byte(Address) + " answered by " + Found->Name() + " and " +
                          A.Device->Name() + "; " + Found->Name() + " wins"});
      break;
    }
    Found = A.Device.get();
  }
  return Found;
}

void SmbusBus::Record(SmbusTransaction T) {
  // For example, a successful read gives "read 0x3b command 0x00 -> 0x5a (id)", and a failed one
  // gives "...: no acknowledge".
  std::string Text = std::string(T.Write ? "write " : "read ") + Byte(T.Address) + " command " + Byte(T.Command);
  if (T.Result == SmbusResult::Ok) {
    Text += (T.Write ? " <- " : " -> ") + Byte(T.Data);
  } else {
    Text += std::string(": ") + SmbusResultName(T.Result);
  }
  if (!T.Device.empty()) {
    Text += " (" + T.Device + ")";
  }
  mTrace.Add({.Kind = EventKind::Fact, .Width = 1, .Address = T.Address, .Value = T.Data, .Who = "smbus",
              .What = T.Write ? "smbus-write" : "smbus-read", .Text = std::move(Text)});
  mTransactions.push_back(std::move(T));
}

SmbusResult SmbusBus::ReadByte(uint8_t Address, uint8_t Command, uint8_t &Value) {
  // With no reachable device the result stays NoAcknowledge; Value is changed only when the result
  // is Ok.
  SmbusTransaction T{false, Address, Command, 0, SmbusResult::NoAcknowledge, {}};
  if (SmbusDevice *D = Answering(Address)) {
    T.Device = D->Name();
    uint8_t Read = 0;
    T.Result = D->ReadByte(Command, Read);
    if (T.Result == SmbusResult::Ok) {
      T.Data = Read;
      Value = Read;
    }
  }
  // Result is copied before T is moved into Record.
  const SmbusResult Result = T.Result;
  Record(std::move(T));
  return Result;
}

SmbusResult SmbusBus::WriteByte(uint8_t Address, uint8_t Command, uint8_t Value) {
  SmbusTransaction T{true, Address, Command, Value, SmbusResult::NoAcknowledge, {}};
  if (SmbusDevice *D = Answering(Address)) {
    T.Device = D->Name();
    T.Result = D->WriteByte(Command, Value);
  }
  const SmbusResult Result = T.Result;
  Record(std::move(T));
  return Result;
}

}  // namespace emu
