// The S3 hand-off library linked into the test, against the emulated firmware: every failure of
// the constructor, the close and the destructor, with its post code, its message and what it
// leaves behind. Halts are bypassed (the simulation answers the halt query), so each code is
// announced and the library's own failure path runs. Messages are taken at the print entry.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "DebugPrint.h"
#include "Devices/PostCodeHaltWatch.h"
#include "Firmware/Firmware.h"
#include "HostSeamTable.h"
#include "Machine/CpuConfig.h"
#include "ModuleGlobals.h"
#include "Pei/PcdPpi.h"
#include "Firmware/Text.h"
#include "S3/S3Outside.h"
#include "S3SaveInternal.h"

// The fixture points this at its machine's host seam, so the library's host calls reach M.
extern "C" HOST_SEAM *mHostSeam;

namespace {

// Set to the current test's Messages only while the fixture lives; while it is null, print calls
// are dropped.
std::vector<std::string> *gMessages = nullptr;
PCD_PROTOCOL *gPcd = nullptr;

}  // namespace

// The library's print entry and the module's PCD access, as the module linking it provides them.
VOID EFIAPI PlatformDebugPrint(UINT64 Level, CONST CHAR8 *Format, ...) {
  // Records the format string itself, not expanded text, and only at QOR_S3_DEBUG_LEVEL. So
  // expected messages are compared as format strings, trailing newline included.
  if (gMessages != nullptr && Level == QOR_S3_DEBUG_LEVEL) gMessages->push_back(Format);
}
PCD_PROTOCOL *GetPcdProtocol(VOID) { return gPcd; }

namespace {

constexpr uint64_t kCommBufferToken = PCD_QOR_S3_COMM_BUFFER;

class S3SaveLibrary : public ::testing::Test {
 public:
  // Members are built in declaration order (M, then F and Ports on M), so the machine exists
  // before anything here uses it. HaltBypassAnswer = 1 makes the halt query answer bypass, so a
  // failing step announces its code and goes on.
  S3SaveLibrary() {
    emu::CpuConfig Cpu;
    Cpu.HaltBypassAnswer = 1;
    emu::ApplyCpuConfig(M, Cpu);
    mHostSeam = M.HostSeam();
    mBootServices = F.BootServices();
    mSystemTable = F.SystemTable();
    gPcd = reinterpret_cast<PCD_PROTOCOL *>(emu::BuildPcdPpi(F));
    // PCD 515 starts at 0, so Construct takes the create path unless a test redeclares it.
    F.Pcds().Declare(PCD_QOR_S3_PRIVATE_DATA, emu::PcdType::U64, 0);
    // A 64-byte buffer, 16-byte aligned, filled with 0x5A so a test can see exactly which bytes
    // the message overwrote. PCD 516 publishes its address.
    CommBuffer = static_cast<uint8_t *>(F.Arena().Carve(64, 16, "communication buffer"));
    std::memset(CommBuffer, 0x5A, 64);
    F.Pcds().Declare(kCommBufferToken, emu::PcdType::U64, reinterpret_cast<uint64_t>(CommBuffer));
    gMessages = &Messages;
    // The library's module state starts as in a freshly loaded image.
    mQorS3LibPrivateData = nullptr;
    mQorS3CreatedBlock = nullptr;
    mQorS3BootScriptLockEvent = nullptr;
    mQorS3CloseTableEvent = nullptr;
    MmioCfgBase = 0;
    MmioCfgSize = 0;
  }
  ~S3SaveLibrary() override {
    // Clears every global pointer into M and F before those members are destroyed, so no global is
    // left pointing at freed objects.
    gMessages = nullptr;
    gPcd = nullptr;
    mBootServices = nullptr;
    mSystemTable = nullptr;
    mHostSeam = nullptr;
  }

  void Run(const std::function<void()> &Body) { F.Run(Body); }
  EFI_STATUS Construct() {
    // Stays EFI_NOT_STARTED if the body never runs inside F.Run.
    EFI_STATUS Status = EFI_NOT_STARTED;
    Run([&] { Status = QorS3SaveLibConstructor(nullptr, F.SystemTable()); });
    return Status;
  }
  void ReadyToBoot() {
    // Signalling the ready-to-boot group runs every notification registered in it, including the
    // library's close.
    Run([&] { F.Events().SignalGroup(gEfiEventReadyToBootGuid); });
  }
  std::vector<uint32_t> PostCodes() const {
    std::vector<uint32_t> Codes;
    // Port 80 writes in the order they happened; a case compares the whole sequence.
    for (const auto &W : Ports.Port80.Writes()) Codes.push_back(W.Value);
    return Codes;
  }
  uint64_t PublishedBlock() { return F.Pcds().Peek(PCD_QOR_S3_PRIVATE_DATA); }
  // True only when the handle is non-null, the firmware knows it and it is not closed. A closed
  // handle left in a global therefore reads as not open.
  bool EventOpen(EFI_EVENT Event) { return Event != nullptr && F.Events().Find(Event) != nullptr && !F.Events().Find(Event)->Closed; }

  emu::Machine M;
  emu::Firmware F{M};
  emu::PostCodePorts Ports{M};
  uint8_t *CommBuffer = nullptr;
  std::vector<std::string> Messages;
};

const std::string kAllocation = "QorS3LibPrivateData allocation\n";
const std::string kCloseTable = "QorS3SaveCloseTableCallBack\n";

// ---------------------------------------------------------------------------------------------
// The constructor's failures.

struct ConstructorCase {
  const char *Name;
  std::function<void(S3SaveLibrary &)> Arrange;
  std::vector<uint32_t> Codes;
  std::vector<std::string> Messages;
  EFI_STATUS Status;
  // Published: PCD 515 is nonzero after construction; Recorded: mQorS3LibPrivateData is set.
  bool Published;     // PCD 515 holds the block
  bool Recorded;      // mQorS3LibPrivateData holds it
  bool LockEventOpen;
  bool CloseEventOpen;
};

// Lets gtest name a failing case by its Name instead of dumping the struct bytes.
void PrintTo(const ConstructorCase &C, std::ostream *Out) { *Out << C.Name; }

class S3SaveConstructor : public S3SaveLibrary, public ::testing::WithParamInterface<ConstructorCase> {};

TEST_P(S3SaveConstructor, AnnouncesItsCodeAndMessageAndLeavesTheStatedState) {
  const ConstructorCase &C = GetParam();
  // Arrange runs before Construct, so faults and register values are in place for the
  // constructor's first call.
  C.Arrange(*this);

  EXPECT_EQ(Construct(), C.Status);
  EXPECT_EQ(PostCodes(), C.Codes);
  EXPECT_EQ(Messages, C.Messages);
  EXPECT_EQ(PublishedBlock() != 0, C.Published);
  EXPECT_EQ(mQorS3LibPrivateData != nullptr, C.Recorded);
  if (C.Recorded) {
    // When recorded, the module's pointer and the published PCD value must be the same block.
    EXPECT_EQ(reinterpret_cast<uint64_t>(mQorS3LibPrivateData), PublishedBlock());
  }
  EXPECT_EQ(EventOpen(mQorS3BootScriptLockEvent), C.LockEventOpen);
  EXPECT_EQ(EventOpen(mQorS3CloseTableEvent), C.CloseEventOpen);
  if (C.Published) {
    const uint8_t Zero[16] = {};
    // Only the first 16 bytes are compared, which matches the block size checked just below.
    EXPECT_EQ(std::memcmp(reinterpret_cast<void *>(PublishedBlock()), Zero, sizeof Zero), 0) << "a fresh block is all zero";
    const emu::Pool::Block *B = F.BootPool().Find(reinterpret_cast<void *>(PublishedBlock()));
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(B->Type, uint32_t(EfiRuntimeServicesData));
    EXPECT_EQ(B->Size, 16u);
  }
}

// Traced: an allocation fault returns EFI_OUT_OF_RESOURCES with nothing published. A CreateEvent
// fault returns EFI_UNSUPPORTED after publishing but before recording. A CreateEventEx error
// leaves the lock event open and the block unrecorded. With EFI_WARN_STALE_DATA, the code is
// announced and success is still returned. The disabled register announces its code, yet
// construction succeeds under bypass.
INSTANTIATE_TEST_SUITE_P(
    Failures, S3SaveConstructor,
    ::testing::Values(
        ConstructorCase{"AllWell", [](S3SaveLibrary &) {}, {}, {kAllocation}, EFI_SUCCESS, true, true, true, true},
        ConstructorCase{"MmioConfigurationSpaceDisabled",
                        [](S3SaveLibrary &T) { T.M.Cpu().Msrs[MSR_MMIO_CFG_BASE] = 0xE0000020; },
                        {POST_CODE_S3_MMIO_CFG_DISABLED}, {kAllocation}, EFI_SUCCESS, true, true, true, true},
        ConstructorCase{"BlockAllocationFails",
                        [](S3SaveLibrary &T) { T.F.Services().AddFault({"AllocatePool", 1, EFI_OUT_OF_RESOURCES}); },
                        {POST_CODE_S3_BLOCK_ALLOCATION}, {kAllocation, "QorS3LibPrivateData allocate fail\n"},
                        EFI_OUT_OF_RESOURCES, false, false, false, false},
        ConstructorCase{"NoBootScriptLockEvent",
                        [](S3SaveLibrary &T) { T.F.Services().AddFault({"CreateEvent", 1, EFI_OUT_OF_RESOURCES}); },
                        {POST_CODE_S3_LOCK_EVENT}, {kAllocation, "QorS3SaveLib create BootScriptLock Event fail\n"},
                        EFI_UNSUPPORTED, true, false, false, false},
        ConstructorCase{"CloseTableEventError",
                        [](S3SaveLibrary &T) { T.F.Services().AddFault({"CreateEventEx", 1, EFI_OUT_OF_RESOURCES}); },
                        {POST_CODE_S3_CLOSE_EVENT}, {kAllocation, "QorS3SaveLib create CloseTable Event fail\n"},
                        EFI_UNSUPPORTED, true, false, true, false},
        ConstructorCase{"CloseTableEventWarning",
                        [](S3SaveLibrary &T) { T.F.Services().AddFault({"CreateEventEx", 1, EFI_WARN_STALE_DATA}); },
                        // The warning runs the service: the event exists and the constructor keeps it.
                        {POST_CODE_S3_CLOSE_EVENT}, {kAllocation}, EFI_SUCCESS, true, true, true, true}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// In these rows, bit 0 set enables the window; then the size is 1 MiB << bits 5:2 and the base is
// the register with its low 20 bits cleared. For example, 0xE0000021 gives field 8, so 1 << 28 =
// 0x10000000 at 0xE0000000.
TEST_F(S3SaveLibrary, MmioConfigurationSpaceComesFromTheEnabledRegister) {
  struct Row {
    uint64_t Msr;
    uint64_t Base;
    uint32_t Size;
  };
  const Row Rows[] = {
      {0xE0000021, 0xE0000000, 0x10000000},             // 256 MiB (bits 5:2 = 8)
      {0x00000ABCDEF00001, 0x00000ABCDEF00000, 1u << 20},  // 1 MiB; the base keeps bits 63:20
      {0xF00FFFFF, 0xF0000000, 0},                       // bits 5:2 = 15: 32 GiB does not fit 32 bits
      {0xE0000020, 0, 0},                                // disabled: both stay 0
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(testing::Message() << std::hex << R.Msr);
    // Each row constructs again, so the outputs are reset to show that this row wrote them.
    MmioCfgBase = 0;
    MmioCfgSize = 0;
    F.Pcds().Declare(PCD_QOR_S3_PRIVATE_DATA, emu::PcdType::U64, 0x1000);  // attaching: only the register matters
    M.Cpu().Msrs[MSR_MMIO_CFG_BASE] = R.Msr;
    EXPECT_EQ(Construct(), EFI_SUCCESS);
    EXPECT_EQ(MmioCfgBase, R.Base);
    EXPECT_EQ(MmioCfgSize, R.Size);
  }
}

// The fault this board's hand-off mends: the lock notification runs inside the constructor when
// ready-to-lock is already installed, before the constructor's last step.
TEST_F(S3SaveLibrary, ReadyToLockAlreadyInstalledMarksTheNewBlockEvenWhenTheConstructorFailsLater) {
  // Ready-to-lock is installed before construction, and close-event creation is then made to fail.
  // The lock flag must already be set when the constructor gives up.
  emu::S3Outside Outside(F, emu::TypicalBoard());
  Outside.InstallReadyToLock();
  F.Services().AddFault({"CreateEventEx", 1, EFI_OUT_OF_RESOURCES});
  EXPECT_EQ(Construct(), EFI_UNSUPPORTED);
  ASSERT_NE(PublishedBlock(), 0u);
  EXPECT_EQ(reinterpret_cast<QOR_S3_LIB_PRIVATE_DATA *>(PublishedBlock())->BootScriptLocked, 1);
  // The notification nulled the global, so the fixture sees no lock handle even though creation
  // succeeded.
  EXPECT_EQ(mQorS3BootScriptLockEvent, nullptr) << "the notification closed its event and forgot it";
}

// ---------------------------------------------------------------------------------------------
// The close at ready-to-boot.

struct CloseCase {
  const char *Name;
  std::function<void(emu::Scenario &)> Board;
  std::function<void(S3SaveLibrary &)> Arrange;
  std::vector<uint32_t> Codes;
  std::vector<std::string> Messages;
  // Terminated: the two terminator bytes are 0xFF; Sent: one communicate call was made and
  // TableClosed is 1.
  bool Terminated;  // 0xFFFF at the terminator offset
  bool Sent;
};

void PrintTo(const CloseCase &C, std::ostream *Out) { *Out << C.Name; }

class S3SaveClose : public S3SaveLibrary, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(S3SaveClose, ChecksTerminatesSendsAndFreesOrStopsWhereItFails) {
  const CloseCase &C = GetParam();
  emu::Scenario S = emu::TypicalBoard();
  C.Board(S);
  emu::S3Outside Outside(F, S);
  // Construct runs between BeforeModules and AfterModules, the point at which the library's module
  // loads on the board.
  Outside.BeforeModules();
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  Outside.AfterModules();
  // Arrange runs after construction, so a case can change PCD 516 only for the close.
  C.Arrange(*this);
  // Drops the constructor's allocation message, so only close-time messages are compared.
  Messages.clear();
  ReadyToBoot();

  EXPECT_EQ(PostCodes(), C.Codes);
  EXPECT_EQ(Messages, C.Messages);
  auto *Block = reinterpret_cast<QOR_S3_LIB_PRIVATE_DATA *>(PublishedBlock());
  EXPECT_EQ(Block->TableClosed, C.Sent ? 1 : 0);
  EXPECT_EQ(Outside.Communication().Calls().size(), C.Sent ? 1u : 0u);
  EXPECT_EQ(Outside.TableFreed(), C.Sent) << "the table is freed only after it was sent";
  // Without a linked table there are no bytes to check.
  if (!S.S3Table.Present) return;
  EXPECT_EQ(Block->Table, Outside.TableAddress()) << "Table keeps its value";
  // The table as it is now, or as the SMM handler saw it before the free.
  std::vector<uint8_t> Bytes = C.Sent ? Outside.Communication().Calls()[0].Table : Outside.TableBytes();
  ASSERT_GE(Bytes.size(), S.S3Table.TerminatorOffset + 2);
  const bool Terminated = Bytes[S.S3Table.TerminatorOffset] == 0xFF && Bytes[S.S3Table.TerminatorOffset + 1] == 0xFF;
  EXPECT_EQ(Terminated, C.Terminated);
  // Bytes 4 to 31 must still hold the filler pattern: the close writes nothing there.
  for (size_t Offset = 4; Offset < 32; Offset++) EXPECT_EQ(Bytes[Offset], emu::S3Outside::FillerByte(Offset)) << Offset;
}

// At TerminatorOffset 0xFA the terminator occupies 0xFA and 0xFB and passes. At 0xFB its second
// byte would fall on 0xFC, the end marker, so the boundary check fails before writing. The
// no-buffer and no-protocol cases are terminated but not sent, because both checks come after the
// terminator is written.
INSTANTIATE_TEST_SUITE_P(
    Tables, S3SaveClose,
    ::testing::Values(
        CloseCase{"GoodTable", [](emu::Scenario &) {}, [](S3SaveLibrary &) {}, {}, {kCloseTable}, true, true},
        CloseCase{"SignatureMismatch", [](emu::Scenario &S) { S.S3Table.Signature = {'Q', 'S', '3', 'X'}; },
                  [](S3SaveLibrary &) {}, {POST_CODE_S3_TABLE_SIGNATURE},
                  {kCloseTable, "QorS3Lib table Signature check fail\n"}, false, false},
        CloseCase{"EndMarkerMismatch", [](emu::Scenario &S) { S.S3Table.BoundaryMarker = 0x01558845; },
                  [](S3SaveLibrary &) {}, {POST_CODE_S3_TABLE_BOUNDARY},
                  {kCloseTable, "QorS3Lib table boundary check fail\n"}, false, false},
        // The tightest valid table: the terminator's two bytes right before the end marker.
        CloseCase{"TerminatorRightBeforeTheEndMarker", [](emu::Scenario &S) { S.S3Table.TerminatorOffset = 0xFA; },
                  [](S3SaveLibrary &) {}, {}, {kCloseTable}, true, true},
        // A terminator that would land on the end marker (or past it) fails the boundary check.
        CloseCase{"TerminatorOverTheEndMarker", [](emu::Scenario &S) { S.S3Table.TerminatorOffset = 0xFB; },
                  [](S3SaveLibrary &) {}, {POST_CODE_S3_TABLE_BOUNDARY},
                  {kCloseTable, "QorS3Lib table boundary check fail\n"}, false, false},
        CloseCase{"NoTableLinked", [](emu::Scenario &S) { S.S3Table.Present = false; }, [](S3SaveLibrary &) {}, {},
                  {kCloseTable, "mQorS3LibPrivateData is NULL\n"}, false, false},
        CloseCase{"NoCommunicationBuffer", [](emu::Scenario &) {},
                  [](S3SaveLibrary &T) { T.F.Pcds().Declare(kCommBufferToken, emu::PcdType::U64, 0); },
                  {POST_CODE_S3_NO_COMM_BUFFER}, {kCloseTable}, true, false},
        CloseCase{"NoSmmCommunicationProtocol", [](emu::Scenario &S) { S.Services.SmmCommunication = false; },
                  [](S3SaveLibrary &) {}, {POST_CODE_S3_COMM_PROTOCOL},
                  {kCloseTable, "QorS3SaveLib locate SmmCommunicationProtocol fail \n"}, true, false}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(S3SaveLibrary, ATableIsSentAndFreedOnceEvenWhenItsEventCannotBeClosed) {
  emu::S3Outside Outside(F, emu::TypicalBoard());
  Outside.BeforeModules();
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  Outside.AfterModules();
  // Every CloseEvent fails, so the notification stays registered and runs on both signals.
  F.Services().AddFault({"CloseEvent", 0, EFI_INVALID_PARAMETER});
  Messages.clear();
  ReadyToBoot();
  ReadyToBoot();

  EXPECT_EQ(Outside.Communication().Calls().size(), 1u);
  EXPECT_TRUE(Outside.TableFreed());
  // The second run finds the table already sent and freed: it announces nothing and sends nothing
  // again.
  EXPECT_EQ(PostCodes(), std::vector<uint32_t>{}) << "the second run leaves the freed table alone";
  EXPECT_EQ(Messages, (std::vector<std::string>{kCloseTable, kCloseTable}));
}

TEST_F(S3SaveLibrary, TheMessageFillsTheFirst40BytesOfTheBufferAndNothingElse) {
  emu::S3Outside Outside(F, emu::TypicalBoard());
  Outside.BeforeModules();
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  Outside.AfterModules();
  ReadyToBoot();
  ASSERT_EQ(Outside.Communication().Calls().size(), 1u);
  const emu::SmmCommunicateCall &Call = Outside.Communication().Calls()[0];
  // The message goes to the buffer named by PCD 516, with an explicit size of 40.
  EXPECT_EQ(Call.Buffer, reinterpret_cast<uint64_t>(CommBuffer));
  EXPECT_TRUE(Call.SizeGiven);
  EXPECT_EQ(Call.Size, 40u);
  EXPECT_EQ(Call.Decode(), "S3 close table: block " + emu::Hex(PublishedBlock()));
  EXPECT_EQ(Call.MessageLength(), 16u);
  EXPECT_EQ(Call.Command(), 1u);
  EXPECT_EQ(Call.PrivateData(), PublishedBlock());
  // Bytes 40 to 63 keep 0x5A, so the message writes nothing past its 40 bytes.
  for (size_t Offset = 40; Offset < 64; Offset++) EXPECT_EQ(CommBuffer[Offset], 0x5A) << Offset;
}

// ---------------------------------------------------------------------------------------------
// The destructor.

TEST_F(S3SaveLibrary, DestructorClosesBothEventsAndGoesOnPastFailedCloses) {
  ASSERT_EQ(Construct(), EFI_SUCCESS);
  EFI_EVENT Lock = mQorS3BootScriptLockEvent;
  EFI_EVENT Close = mQorS3CloseTableEvent;
  // A successful destructor closes both events and announces no code.
  Run([&] { EXPECT_EQ(QorS3SaveLibDestructor(nullptr, F.SystemTable()), EFI_SUCCESS); });
  EXPECT_FALSE(EventOpen(Lock));
  EXPECT_FALSE(EventOpen(Close));
  EXPECT_TRUE(PostCodes().empty());

  // Both handles are already closed, so the firmware refuses both closes. The destructor announces
  // the lock event's code, then still tries the close-table event and announces its code.
  mQorS3BootScriptLockEvent = Lock;  // as if still open: both closes now fail
  mQorS3CloseTableEvent = Close;
  Run([&] { QorS3SaveLibDestructor(nullptr, F.SystemTable()); });
  EXPECT_EQ(PostCodes(), (std::vector<uint32_t>{POST_CODE_S3_CLOSE_LOCK_EVENT, POST_CODE_S3_CLOSE_TABLE_EVENT}));
}

}  // namespace
