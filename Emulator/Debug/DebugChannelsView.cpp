/*
 * Turns the decoded state of a DebugChannels into text, always in the same order: redirect-io
 * messages, then each UART's transmitted bytes split into lines, then the debugger's hand-overs
 * and control buffer, or a line saying the board has none. Every piece of captured text goes
 * through QuoteDebugText, so control bytes appear as escapes. Hex and Count keep numbers and
 * plurals consistent across sections.
 */
#include "Debug/DebugChannelsView.h"

#include <cstdio>
#include <sstream>

#include "Debug/DebugChannels.h"

namespace emu {

namespace {

// Digits is a minimum width padded with zeros, so Hex(5, 2) gives "0x05", Hex(0x3F8, 3) gives
// "0x3F8", and the default 0 adds no padding. The 32 bytes hold the 18 characters of the widest
// 64-bit value.
std::string Hex(uint64_t Value, int Digits = 0) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

// Count(1, "byte", "bytes") gives "1 byte", and both 0 and 2 take the plural form.
std::string Count(size_t N, const char *One, const char *Many) {
  return std::to_string(N) + " " + (N == 1 ? One : Many);
}

// The bytes cut after every line feed; a last piece without one stays a piece of its own.
std::vector<std::string> Lines(const std::vector<uint8_t> &Bytes) {
  // Each line feed stays in its piece so that the quoted line ends in a visible \n. For example,
  // "ab\nc" gives "ab\n" and then "c".
  std::vector<std::string> Out;
  std::string Line;
  for (uint8_t Byte : Bytes) {
    Line.push_back(char(Byte));
    if (Byte == '\n') {
      Out.push_back(std::move(Line));
      Line.clear();
    }
  }
  if (!Line.empty()) Out.push_back(std::move(Line));
  return Out;
}

void RenderRedirect(std::ostream &Out, const DebugChannels &C) {
  const RedirectIoDecoder &R = C.Redirect();
  Out << "redirect-io, port " << Hex(C.RedirectPort(), 2) << ": " << Count(R.Messages().size(), "message", "messages")
      << "\n";
  for (const auto &M : R.Messages()) {
    // A message cut short by a new start marker is listed along with the complete ones, but
    // marked.
    Out << "  " << QuoteDebugText(M.Text) << (M.Complete ? "" : "  (cut: a new start marker came first)") << "\n";
  }
  // A frame that is still open comes last, after all the finished messages.
  if (R.InFrame()) Out << "  " << QuoteDebugText(R.OpenText()) << "  (open: no end marker yet)\n";
}

void RenderUarts(std::ostream &Out, const DebugChannels &C) {
  for (const auto &U : C.Uarts()) {
    const auto &Bytes = U.Device->Transmitted();
    Out << "uart " << U.Device->Name() << ", " << (U.MemoryMapped ? "memory " : "port ") << Hex(U.Base, 3) << ": "
        << Count(Bytes.size(), "byte", "bytes") << ", " << Count(U.Device->LineStatusReads(), "status read", "status reads")
        << "\n";
    for (const std::string &Line : Lines(Bytes)) Out << "  " << QuoteDebugText(Line) << "\n";
  }
}

void RenderDebugger(std::ostream &Out, const Debugger &D, std::optional<Debugger::ControlBufferPlace> ControlBuffer) {
  size_t Caught = 0;
  // A missed-count is shown only when some hand-overs were not caught. For example, 3 hand-overs
  // with 2 caught print "2 hand-overs, 1 missed".
  for (const auto &H : D.HandOvers()) Caught += H.Caught ? 1 : 0;
  Out << "debugger (" << (D.Attached() ? "attached" : "detached") << ", " << (D.Armed() ? "armed" : "not armed")
      << "): " << Count(Caught, "hand-over", "hand-overs");
  if (Caught != D.HandOvers().size()) Out << ", " << (D.HandOvers().size() - Caught) << " missed";
  Out << "\n";
  for (const auto &H : D.HandOvers()) {
    Out << "  " << (H.Caught ? "" : "missed ") << Hex(H.Address, 8) << ", " << Count(H.Count, "byte", "bytes");
    // Only non-print commands show their command value, and only caught print hand-overs show
    // text.
    if (H.Command != Debugger::kPrintCommand) Out << ", command " << Hex(H.Command, 8);
    if (H.Caught && H.Command == Debugger::kPrintCommand) Out << ": " << QuoteDebugText(H.Text);
    Out << "\n";
  }
  if (!D.Announcements().empty()) {
    Out << "  announced on port 0xFFED:";
    for (uint16_t A : D.Announcements()) Out << " " << Hex(A, 4);
    Out << "\n";
  }
  // Without a known place for the control buffer, the debugger section ends here.
  if (!ControlBuffer) return;
  auto B = D.ReadControlBuffer(*ControlBuffer);
  // A failed read is explained as too short when the size cannot reach the control text offset,
  // and as unreadable otherwise.
  if (!B) {
    Out << "control buffer at " << Hex(ControlBuffer->Address, 8) << ": "
        << (ControlBuffer->Size < Debugger::kControlTextOffset
                ? Count(ControlBuffer->Size, "byte", "bytes") + ", too short for its control fields"
                : std::string("unreadable"))
        << "\n";
    return;
  }
  // The flag fields are cast to unsigned so that they print as numbers whatever integer type they
  // have.
  Out << "control buffer at " << Hex(B->Address, 8) << ": " << B->FillCount << " of " << B->Capacity
      << " bytes held, print " << unsigned(B->PrintEnabled) << ", buffered " << unsigned(B->BufferedMode)
      << ", filter " << Hex(B->LevelFilter, 16) << ", signature " << Hex(B->Signature, 8) << "\n";
  if (!B->Held.empty()) Out << "  held: " << QuoteDebugText(B->Held) << "\n";
}

}  // namespace

// The cast to unsigned char makes bytes of 0x80 and above compare as large values rather than
// negative ones, so they are escaped too. For example, the bytes A, CR, LF, 0x01 become
// "A\r\n\x01" wrapped in quotes.
std::string QuoteDebugText(std::string_view Text) {
  std::string Out = "\"";
  for (char Character : Text) {
    const auto Byte = static_cast<unsigned char>(Character);
    switch (Character) {
      case '\r': Out += "\\r"; break;
      case '\n': Out += "\\n"; break;
      case '\t': Out += "\\t"; break;
      case '\\': Out += "\\\\"; break;
      case '"': Out += "\\\""; break;
      default:
        if (Byte < 0x20 || Byte >= 0x7F) {
          char Escape[8];
          std::snprintf(Escape, sizeof Escape, "\\x%02X", Byte);
          Out += Escape;
        } else {
          Out.push_back(Character);
        }
    }
  }
  return Out + "\"";
}

// Each section writes into one stream in a fixed order, so sections never interleave.
std::string RenderDebugChannels(const DebugChannels &Channels, std::optional<Debugger::ControlBufferPlace> ControlBuffer) {
  std::ostringstream Out;
  RenderRedirect(Out, Channels);
  RenderUarts(Out, Channels);
  if (const Debugger *D = Channels.GetDebugger()) {
    RenderDebugger(Out, *D, ControlBuffer);
  } else {
    Out << "debugger: none on this board\n";
  }
  return Out.str();
}

}  // namespace emu
