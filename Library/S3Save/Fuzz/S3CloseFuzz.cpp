//
// Fuzzing the close of the S3 save table at ready-to-boot: the table's bytes and offsets, the
// communication buffer of PCD 516 and the services around the hand-off.
//
// Input layout:
//   byte 0     environment: bit 0 the block links no table, bit 1 PCD 516 is 0, bit 2 the SMM
//              communication protocol is missing, bit 3 its look-up succeeds without an interface,
//              bit 4 the callback gets its event, bit 5 no PCD protocol
//   bytes 1-2  the table's size (at least its 48-byte header; little-endian)
//   then       the table's bytes from offset 0 (the rest of the table is zero)
//
// The platform code that fills the table allocates it from pool and places the end marker
// inside it, so the harness's table always reaches BoundaryOffset + 4 (tables up to 1 MiB are
// modelled, larger offsets are out of scope); everything else in the header, the terminator
// offset above all, is the fuzzer's. The table and the communication buffer (exactly 40 bytes)
// are heap blocks, so any access outside them is reported.
//
// Checks, by the hand-off's failure rules: which post codes are announced and which message is
// printed; that a table failing its checks is left untouched and allocated; that a table passing
// them changes only in its two terminator bytes; that the message in the communication buffer is
// complete; that Communicate is called once, and only then the block marked closed and the table
// freed; and that the callback closes its own event.
//
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Fuzz/FuzzFirmware.h"
#include "S3SaveInternal.h"

namespace {

enum : uint8_t {
  kNoTable = 0x01,
  kNoCommBuffer = 0x02,
  kNoCommunication = 0x04,
  kNullInterface = 0x08,
  kWithEvent = 0x10,
  kNoPcdProtocol = 0x20,
};
constexpr size_t kHeaderBytes = 3;
constexpr uint64_t kModelledTableSize = 1 << 20;

void Expect(bool Condition, const char *What) {
  if (!Condition) {
    std::fprintf(stderr, "S3 close: %s\n", What);
    std::abort();
  }
}

std::vector<std::string> *gMessages = nullptr;
PCD_PROTOCOL *gPcd = nullptr;
struct CommunicateCall {
  const void *Buffer;
  UINTN Size;
};
std::vector<CommunicateCall> *gCommunicateCalls = nullptr;

EFI_STATUS EFIAPI Communicate(CONST EFI_SMM_COMMUNICATION_PROTOCOL *, VOID *Buffer, UINTN *Size) {
  gCommunicateCalls->push_back({Buffer, Size != nullptr ? *Size : 0});
  return EFI_SUCCESS;
}

uint64_t Read64(const uint8_t *P) {
  uint64_t V;
  std::memcpy(&V, P, sizeof V);
  return V;
}

}  // namespace

// What the module linking the library provides: its print entry (messages are taken here) and
// its PCD access.
VOID EFIAPI PlatformDebugPrint(UINT64 Level, CONST CHAR8 *Format, ...) {
  if (gMessages != nullptr && Level == QOR_S3_DEBUG_LEVEL) gMessages->push_back(Format);
}
PCD_PROTOCOL *GetPcdProtocol(VOID) { return gPcd; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < kHeaderBytes) return 0;
  const uint8_t Environment = Data[0];
  const uint8_t *Bytes = Data + kHeaderBytes;
  const size_t Given = Size - kHeaderBytes;

  // The table as the platform code laid it out.
  std::vector<uint8_t> Image(std::max<size_t>(Data[1] | Data[2] << 8, sizeof(QOR_S3_TABLE_HEADER)), 0);
  std::memcpy(Image.data(), Bytes, std::min(Given, Image.size()));
  const uint64_t Boundary = Read64(Image.data() + OFFSET_OF(QOR_S3_TABLE_HEADER, BoundaryOffset));
  const uint64_t Terminator = Read64(Image.data() + OFFSET_OF(QOR_S3_TABLE_HEADER, TerminatorOffset));
  if (Boundary > kModelledTableSize - 4) return 0;
  if (Image.size() < Boundary + 4) Image.resize(Boundary + 4, 0);

  std::vector<std::string> Messages;
  std::vector<CommunicateCall> Calls;
  gMessages = &Messages;
  gCommunicateCalls = &Calls;
  {
    emu::FuzzFirmware F;
    F.Msrs[0xC0010058] = 0xE0000021;
    gPcd = (Environment & kNoPcdProtocol) != 0 ? nullptr : &F.Pcd();
    auto *Table = static_cast<uint8_t *>(F.Allocate(Image.size()));
    std::memcpy(Table, Image.data(), Image.size());
    auto *CommBuffer = static_cast<uint8_t *>(F.Allocate(QOR_S3_COMM_MESSAGE_SIZE));
    std::memset(CommBuffer, 0x5A, QOR_S3_COMM_MESSAGE_SIZE);
    F.Pcds[PCD_QOR_S3_COMM_BUFFER] = (Environment & kNoCommBuffer) != 0 ? 0 : uint64_t(uintptr_t(CommBuffer));
    EFI_SMM_COMMUNICATION_PROTOCOL Communication = {Communicate};
    if ((Environment & kNoCommunication) == 0) {
      F.Answer(gEfiSmmCommunicationProtocolGuid, EFI_SUCCESS,
               (Environment & kNullInterface) != 0 ? nullptr : &Communication);
    }

    QOR_S3_LIB_PRIVATE_DATA Block = {0, 0, {}, (Environment & kNoTable) != 0 ? 0 : uint64_t(uintptr_t(Table))};
    mQorS3LibPrivateData = &Block;
    const EFI_EVENT Event = (Environment & kWithEvent) != 0 ? F.NewEvent() : nullptr;
    mQorS3CloseTableEvent = Event;
    QorS3SaveCloseTableCallBack(Event, nullptr);

    // What the failure rules say must have happened.
    std::vector<uint32_t> Codes;
    std::vector<std::string> Said = {"QorS3SaveCloseTableCallBack\n"};
    bool Terminated = false, Sent = false, Written = false;
    uint32_t Signature, Marker;
    std::memcpy(&Signature, Image.data(), sizeof Signature);
    std::memcpy(&Marker, Image.data() + Boundary, sizeof Marker);
    if ((Environment & kNoTable) != 0) {
      Said.push_back("mQorS3LibPrivateData is NULL\n");
    } else if (Signature != QOR_S3_TABLE_SIGNATURE) {
      Codes.push_back(POST_CODE_S3_TABLE_SIGNATURE);
      Said.push_back("QorS3Lib table Signature check fail\n");
    } else if (Marker != QOR_S3_TABLE_END_MARKER || Terminator > Boundary || Boundary - Terminator < 2) {
      // The terminator belongs inside the table, before its end marker; a table whose offsets say
      // otherwise fails the boundary check.
      Codes.push_back(POST_CODE_S3_TABLE_BOUNDARY);
      Said.push_back("QorS3Lib table boundary check fail\n");
    } else {
      Terminated = true;
      const bool HasBuffer = gPcd != nullptr && (Environment & kNoCommBuffer) == 0;
      if (!HasBuffer) {
        Codes.push_back(POST_CODE_S3_NO_COMM_BUFFER);
      } else {
        Written = true;
        if ((Environment & kNoCommunication) != 0) Codes.push_back(POST_CODE_S3_COMM_PROTOCOL);
        if ((Environment & (kNoCommunication | kNullInterface)) != 0) {
          Said.push_back("QorS3SaveLib locate SmmCommunicationProtocol fail \n");
        } else {
          Sent = true;
        }
      }
    }

    Expect(F.PostCodes() == Codes, "post codes");
    Expect(Messages == Said, "messages");
    if (Event != nullptr) {
      Expect(F.ClosedEvents() == std::vector<EFI_EVENT>{Event}, "the callback closes its own event once");
    }
    Expect(Block.Table == ((Environment & kNoTable) != 0 ? 0 : uint64_t(uintptr_t(Table))), "the block keeps its table");
    Expect(Block.TableClosed == (Sent ? 1 : 0) && Block.BootScriptLocked == 0, "the block is marked closed when sent");
    Expect(Calls.size() == (Sent ? 1u : 0u), "Communicate once, when sent");
    if (Sent) {
      Expect(Calls[0].Buffer == CommBuffer && Calls[0].Size == QOR_S3_COMM_MESSAGE_SIZE, "Communicate's arguments");
    }
    if (Written) {
      QOR_S3_COMM_MESSAGE Message;
      std::memcpy(&Message, CommBuffer, sizeof Message);
      Expect(std::memcmp(&Message.HeaderGuid, &gQorS3SaveCommGuid, sizeof(EFI_GUID)) == 0 &&
                 Message.MessageLength == QOR_S3_COMM_PAYLOAD_SIZE && Message.Command == QOR_S3_COMM_COMMAND_CLOSE_TABLE &&
                 Message.Reserved == 0 && Message.PrivateData == uint64_t(uintptr_t(&Block)),
             "the message in the communication buffer");
    } else {
      for (size_t I = 0; I < QOR_S3_COMM_MESSAGE_SIZE; I++) Expect(CommBuffer[I] == 0x5A, "no message written");
    }
    Expect(F.Live(Table) == !Sent, "the table is freed exactly when sent");
    if (!Sent) {
      std::vector<uint8_t> Now(Table, Table + Image.size());
      if (Terminated) Now[Terminator] = Image[Terminator], Now[Terminator + 1] = Image[Terminator + 1];
      Expect(Now == Image, "the table changes only in its terminator");
      if (Terminated) Expect(Table[Terminator] == 0xFF && Table[Terminator + 1] == 0xFF, "the terminator is written");
    }
  }
  mQorS3LibPrivateData = nullptr;
  mQorS3CloseTableEvent = nullptr;
  gMessages = nullptr;
  gCommunicateCalls = nullptr;
  gPcd = nullptr;
  return 0;
}
