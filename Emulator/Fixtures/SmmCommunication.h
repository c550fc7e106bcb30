// The SMM communication protocol as the DXE phase sees it: Communicate hands a message to the SMI
// handler registered for the message's header GUID. The stand-in records every call with the
// bytes the caller passed and decodes the S3 hand-off's 40-byte message; it answers EFI_SUCCESS
// (or the fault the plan chose for "Communicate").
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Uefi.h"

namespace emu {

class Firmware;

struct SmmCommunicateCall {
  std::string Caller;
  uint64_t Buffer = 0;        // CommBuffer as passed
  bool SizeGiven = false;     // CommSize was not NULL
  uint64_t Size = 0;          // *CommSize at the call
  std::vector<uint8_t> Bytes; // the message as it was at the call (empty when unreadable)
  EFI_STATUS Status = EFI_SUCCESS;
  // What the SMM handler finds behind an S3 message at the time of the call: the 16-byte block
  // at PrivateData, and the save table the block links, from its start up to the end of its end
  // marker or terminator, whichever lies further (both empty when unreadable).
  std::vector<uint8_t> Block;
  std::vector<uint8_t> Table;

  // The fields of the communicate header and of the S3 payload; 0 when the message is shorter.
  EFI_GUID HeaderGuid() const;
  uint64_t MessageLength() const;
  uint32_t Command() const;
  uint32_t Reserved() const;
  uint64_t PrivateData() const;
  // "S3 close table: block 0x12345678" for a well-formed S3 message, otherwise a description of
  // what is wrong with it ("header GUID ... is not the S3 hand-off's", "length 8, not 16", ...).
  std::string Decode() const;
};

class SmmCommunicationFixture {
 public:
  // Records at most this many bytes of one message.
  static constexpr uint64_t MaxBytesRecorded = 4096;

  // Builds the interface in F's arena. One fixture at a time (the thunk finds it statically).
  explicit SmmCommunicationFixture(Firmware &F);
  ~SmmCommunicationFixture();
  SmmCommunicationFixture(const SmmCommunicationFixture &) = delete;
  SmmCommunicationFixture &operator=(const SmmCommunicationFixture &) = delete;

  EFI_SMM_COMMUNICATION_PROTOCOL *Interface() const { return mInterface; }
  // Installs the interface on a new handle of the DXE protocol database, as the SMM core does.
  EFI_STATUS Install();
  const std::vector<SmmCommunicateCall> &Calls() const { return mCalls; }

  // Called by the interface's thunk.
  EFI_STATUS Communicate(SmmCommunicateCall Call, const UINTN *CommSize, const void *ReturnAddress);

 private:
  Firmware &mFirmware;
  EFI_SMM_COMMUNICATION_PROTOCOL *mInterface = nullptr;
  std::vector<SmmCommunicateCall> mCalls;
};

}  // namespace emu
