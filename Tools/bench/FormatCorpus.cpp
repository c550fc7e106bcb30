/*
 * Holds the corpus of debug lines with their arguments, and checks that the three engines agree on
 * it. Each FormatLine is built from captureless lambdas, one per engine, that render a fixed
 * format over the gArgs fields into the caller's buffer and return that engine's length.
 * FormatCorpus hands out the list, RenderOnce calls one lambda, Render turns the result into text,
 * and CheckCorpus compares each peer's text with ours.
 */
#include "FormatCorpus.h"

#include <stb_sprintf.h>

#include <cstdio>

#include "DebugFormat.h"
#include "DebugPrint.h"
#include "Uefi/UefiTables.h"

namespace bench {

// The arguments live in a writable global, so the compiler cannot fold any rendering away.
struct CorpusArguments {
  int Buffers = 3;
  unsigned Bytes = 4096;
  int Handle = -1;
  long long Total = 123456789012LL;
  int Width = 42;
  int Negative = -7;
  int Count = 1351;
  const char *Setup = "Setup";
  const char *Pcd = "PCD";
  const char *Module = "PlatformDxe";
  const char *Service = "board services protocol";
  // Our %s reads this UTF-16 text while the peers' %s reads NarrowNic, so both sides print the
  // same characters.
  const char16_t *WideNic = u"NIC 1";
  const char *NarrowNic = "NIC 1";
  const char *Volume = "FvMain";
  unsigned Msr = 0xC0010058;
  unsigned long long MsrValue = 0xE0000021ULL;
  unsigned Port = 0x80;
  unsigned long long Filter = 0x100401008A300408ULL;
  unsigned long long Address = 0x7FF3A000ULL;
  int Nic = 2;
  unsigned Mac[6] = {0x02, 0x00, 0x00, 0x00, 0x02, 0x01};
  EFI_GUID Guid = {0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}};
  EFI_TIME Time = {2020, 1, 2, 13, 5, 59, 0, 0, 0, 0, 0};
  UINT64 NotFound = EFI_NOT_FOUND;
  UINT64 Success = EFI_SUCCESS;
  const char *NotFoundText = "Not Found";
  const char *SuccessText = "Success";
  // The peers print UnnamedLow with %08X, so the status-hex line matches only when our %r shows
  // this encoded status as those eight hex digits.
  UINT64 Unnamed = ENCODE_ERROR(0x63);
  unsigned UnnamedLow = 0x63;
};
CorpusArguments gArgs;

namespace {

// A short name for gArgs. The lambdas below can use it without a capture, and they must stay
// capture-free to convert to FormatLine's plain function pointers.
CorpusArguments &A = gArgs;

// Calls DebugFormat into the given buffer and size. __VA_OPT__ drops the comma when a format takes
// no arguments, as in the text line.
#define OURS(Format, ...) [](CHAR8 *B, UINTN N) { return DebugFormat(B, N, 0, Format __VA_OPT__(, ) __VA_ARGS__); }
// Expands to two lambdas, snprintf and then stbsp_snprintf, which fill FormatLine's Glibc and Stb
// fields in that order. stb takes its size as int.
#define PEERS(Format, ...)                                                                          \
  [](char *B, size_t N) { return std::snprintf(B, N, Format __VA_OPT__(, ) __VA_ARGS__); },        \
      [](char *B, int N) { return stbsp_snprintf(B, N, Format __VA_OPT__(, ) __VA_ARGS__); }

// The GUID's fields from Data1 to Data4[7] in order, for the peers' %08X-%04X-... format, which
// spells out what our %g prints.
#define GUID_FIELDS                                                                                      \
  A.Guid.Data1, A.Guid.Data2, A.Guid.Data3, A.Guid.Data4[0], A.Guid.Data4[1], A.Guid.Data4[2], A.Guid.Data4[3], \
      A.Guid.Data4[4], A.Guid.Data4[5], A.Guid.Data4[6], A.Guid.Data4[7]

const std::vector<FormatLine> kCorpus = {
    {"text", OURS("QorS3SaveCloseTableCallBack\n"), PEERS("QorS3SaveCloseTableCallBack\r\n")},
    {"numbers", OURS("HeapList: %d buffers, %u bytes, handle %d, total %ld\n", A.Buffers, A.Bytes, A.Handle, A.Total),
     PEERS("HeapList: %d buffers, %u bytes, handle %d, total %lld\r\n", A.Buffers, A.Bytes, A.Handle, A.Total)},
    {"padding", OURS("[%5d] [%-6d] [%08d] [%-10a] [%10a]\n", A.Width, A.Negative, A.Count, A.Setup, A.Pcd),
     PEERS("[%5d] [%-6d] [%08d] [%-10s] [%10s]\r\n", A.Width, A.Negative, A.Count, A.Setup, A.Pcd)},
    {"strings", OURS("%a: %a for %s, from %a\n", A.Module, A.Service, A.WideNic, A.Volume),
     PEERS("%s: %s for %s, from %s\r\n", A.Module, A.Service, A.NarrowNic, A.Volume)},
    {"hex", OURS("MSR %08X = %lX, port %x, filter %016lX at %p\n", A.Msr, A.MsrValue, A.Port, A.Filter, A.Address),
     PEERS("MSR %08X = %llX, port %X, filter %016llX at %llX\r\n", A.Msr, A.MsrValue, A.Port, A.Filter, A.Address)},
    {"mac",
     OURS("NIC %d MAC %02X:%02X:%02X:%02X:%02X:%02X\n", A.Nic, A.Mac[0], A.Mac[1], A.Mac[2], A.Mac[3], A.Mac[4],
          A.Mac[5]),
     PEERS("NIC %d MAC %02X:%02X:%02X:%02X:%02X:%02X\r\n", A.Nic, A.Mac[0], A.Mac[1], A.Mac[2], A.Mac[3], A.Mac[4],
           A.Mac[5])},
    {"guid", OURS("Installed %g on %p\n", &A.Guid, A.Address),
     PEERS("Installed %08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X on %llX\r\n", GUID_FIELDS, A.Address)},
    {"time", OURS("Build time %t\n", &A.Time),
     PEERS("Build time %02d/%02d/%04d  %02d:%02d\r\n", A.Time.Month, A.Time.Day, A.Time.Year, A.Time.Hour,
           A.Time.Minute)},
    {"status", OURS("SMM communication: %r, close table: %r\n", A.NotFound, A.Success),
     PEERS("SMM communication: %s, close table: %s\r\n", A.NotFoundText, A.SuccessText)},
    {"status-hex", OURS("Setup read %r\n", A.Unnamed), PEERS("Setup read %08X\r\n", A.UnnamedLow)},
};

#undef OURS
#undef PEERS
#undef GUID_FIELDS

}  // namespace

const char *EngineName(Engine E) {
  switch (E) {
    case Engine::Ours: return "ours";
    case Engine::Glibc: return "glibc";
    case Engine::Stb: return "stb";
  }
  return "?";
}

const std::vector<FormatLine> &FormatCorpus() { return kCorpus; }

// A negative result, which is how snprintf reports an error, becomes "<error>" so that it shows in
// the check. Otherwise the text is the first Length bytes.
std::string Render(const FormatLine &Line, Engine E, char *Buffer, size_t Size) {
  const long Length = RenderOnce(Line, E, Buffer, Size);
  return Length < 0 ? std::string("<error>") : std::string(Buffer, (size_t)Length);
}

// One buffer serves every engine, so our text is copied into a string before the peers overwrite
// the buffer. A line on which both peers differ adds two lines, one per peer.
std::string CheckCorpus() {
  char Buffer[DEBUG_MESSAGE_BUFFER_SIZE];
  std::string Differences;
  for (const FormatLine &Line : kCorpus) {
    const std::string Ours = Render(Line, Engine::Ours, Buffer, sizeof(Buffer));
    for (Engine Peer : {Engine::Glibc, Engine::Stb}) {
      const std::string Text = Render(Line, Peer, Buffer, sizeof(Buffer));
      if (Text != Ours) {
        Differences += std::string(Line.Name) + ": ours \"" + Ours + "\", " + EngineName(Peer) + " \"" + Text + "\"\n";
      }
    }
  }
  return Differences;
}

}  // namespace bench
