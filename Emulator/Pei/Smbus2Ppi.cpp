/*
 * Implements an SMBus2 PPI whose Execute forwards single-byte reads and writes to an SmbusBus,
 * while the ARP, ARP-map and notify slots get stubs that report unsupported. BuildSmbus2Ppi carves
 * one arena block holding the PPI, a signature and the bus pointer. Execute casts This back to
 * that block and checks the signature to reach its bus. Every Execute passes the "SmbusExecute"
 * gate first, then checks This, operation, pointers and command, length and PEC in that order, so
 * the first failing check decides the status.
 */
#include "Pei/Smbus2Ppi.h"

#include <cstring>

#include "Firmware/ServiceThunk.h"

namespace emu {

namespace {

// The interface followed by what its functions work on; This leads back to the bus.
struct Smbus2Block {
  // The PPI must stay first so that the interface pointer handed out equals the block's start,
  // which lets Execute cast This back.
  EFI_PEI_SMBUS2_PPI Ppi;
  uint32_t Signature;
  SmbusBus *Bus;
};
constexpr uint32_t BlockSignature = 0x32424D53;  // "SMB2"

// Identifies the board's one SMBus host controller.
constexpr EFI_GUID ControllerId = {0x8B5C9E31, 0x6A27, 0x4D3E, {0x9F, 0x40, 0x12, 0xC8, 0x7A, 0x55, 0x0B, 0x61}};

const char *OperationName(EFI_SMBUS_OPERATION Operation) {
  static const char *const Names[] = {"QuickRead", "QuickWrite", "ReceiveByte", "SendByte", "ReadByte", "WriteByte",
                                      "ReadWord",  "WriteWord",  "ReadBlock",   "WriteBlock", "ProcessCall",
                                      "BWBRProcessCall"};
  // The enum value indexes Names directly; for example, EfiSmbusWriteByte (5) gives "WriteByte".
  // Values past the table fall back to fixed text.
  const auto Index = static_cast<size_t>(Operation);
  return Index < sizeof(Names) / sizeof(Names[0]) ? Names[Index] : "unknown operation";
}

EFI_STATUS EFIAPI ExecuteThunk(CONST EFI_PEI_SMBUS2_PPI *This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                               EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
                               UINTN *Length, VOID *Buffer) {
  Firmware &F = Firmware::Current();
  ServiceCall Call = F.Services().Enter("SmbusExecute", EMU_CALLER);
  UINTN AddressWord = 0;
  // The whole address word is copied so that bits beyond the 7-bit field can be detected below,
  // while Address keeps only the field.
  std::memcpy(&AddressWord, &SlaveAddress, sizeof(AddressWord));
  const auto Address = static_cast<uint8_t>(SlaveAddress.SmbusDeviceAddress);
  std::string Args = Hex(Address) + ", command " + Hex(Command) + ", " + OperationName(Operation) +
                     (PecCheck ? ", PEC" : "") + ", length " +
                     (Length != nullptr ? std::to_string(*Length) : std::string("NULL"));
  if (Call.Fault()) {
    return Call.Finish(*Call.Fault(), Args);
  }
  const auto *Block = reinterpret_cast<const Smbus2Block *>(This);
  // Short-circuit evaluation keeps a null This from being read for its signature.
  if (This == nullptr || Block->Signature != BlockSignature) {
    return Call.Finish(EFI_INVALID_PARAMETER, Args, "not this PPI");
  }
  // Stray high bits are only traced as an error; the call still goes on with the 7-bit Address.
  if (AddressWord != Address) {
    // Controllers look at the seven address bits only; anything else in the word is a caller's slip.
    F.GetTrace().Add({.Kind = EventKind::Error, .Address = AddressWord, .Who = Call.Caller(), .What = "SmbusExecute",
                      .Text = "SMBus address word " + Hex(AddressWord) + " has bits set above the 7-bit address"});
  }
  if (Operation != EfiSmbusReadByte && Operation != EfiSmbusWriteByte) {
    return Call.Finish(EFI_UNSUPPORTED, Args);
  }
  // Command is UINTN-wide, but a byte command carries 8 bits, so larger values are refused before
  // the narrowing cast below.
  if (Length == nullptr || Buffer == nullptr || Command > 0xFF) {
    return Call.Finish(EFI_INVALID_PARAMETER, Args);
  }
  if (*Length != 1) {
    return Call.Finish(EFI_BAD_BUFFER_SIZE, Args);
  }
  if (PecCheck) {
    return Call.Finish(EFI_UNSUPPORTED, Args);
  }
  auto *Data = static_cast<uint8_t *>(Buffer);
  SmbusResult Result;
  if (Operation == EfiSmbusReadByte) {
    Result = Block->Bus->ReadByte(Address, static_cast<uint8_t>(Command), *Data);
  } else {
    // A write's byte joins the traced arguments before the bus call; a read's byte goes into the
    // result text instead.
    Args += ", data " + Hex(*Data);
    Result = Block->Bus->WriteByte(Address, static_cast<uint8_t>(Command), *Data);
  }
  if (Result != SmbusResult::Ok) {
    return Call.Finish(EFI_DEVICE_ERROR, Args, SmbusResultName(Result));
  }
  return Call.Finish(EFI_SUCCESS, Args, Operation == EfiSmbusReadByte ? "data " + Hex(*Data) : "");
}

template <ServiceName Name>
EFI_STATUS EFIAPI UnsupportedSmbusService() {
  return Firmware::Current().Unsupported("SMBus service", Name.Name, EMU_CALLER);
}

}  // namespace

EFI_PEI_SMBUS2_PPI *BuildSmbus2Ppi(Firmware &F, SmbusBus &Bus) {
  auto *Block = static_cast<Smbus2Block *>(F.Arena().Carve(sizeof(Smbus2Block), 16, "SMBus2 PPI"));
  Block->Ppi.Execute = ExecuteThunk;
  // The service name is a template argument, so each slot gets its own function that reports its
  // own name.
  FillSlot(Block->Ppi.ArpDevice, UnsupportedSmbusService<"SmbusArpDevice">);
  FillSlot(Block->Ppi.GetArpMap, UnsupportedSmbusService<"SmbusGetArpMap">);
  FillSlot(Block->Ppi.Notify, UnsupportedSmbusService<"SmbusNotify">);
  Block->Ppi.Identifier = ControllerId;
  Block->Signature = BlockSignature;
  Block->Bus = &Bus;
  return &Block->Ppi;
}

}  // namespace emu
