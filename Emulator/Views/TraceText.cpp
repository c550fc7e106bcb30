/*
 * Writes the readable text trace: a line naming the scenario, then one line per event that the
 * KindFilter shows. The board's phase and step markers become headings whatever the filter says.
 * Each line is the time, a padded kind label, a padded producer name and the detail from
 * EventDetail.
 */
#include "Views/TraceText.h"

#include <cstdio>

#include "HostSeamTable.h"

namespace emu {

namespace {

// Two digits per byte, zero-padded: HexWidth(0x90869, 4) gives "0x00090869".
std::string HexWidth(uint64_t Value, unsigned Bytes) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%0*llX", int(Bytes * 2), static_cast<unsigned long long>(Value));
  return Text;
}

std::string HexPlain(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

const char *RegisterName(uint64_t Register) {
  switch (Register) {
    case HostRegisterDr2: return "DR2";
    case HostRegisterDr3: return "DR3";
    case HostRegisterDr7: return "DR7";
    case HostRegisterCr4: return "CR4";
    // Only the four host registers listed here have names; any other number prints as "register
    // ?".
    default: return "register ?";
  }
}

// Width is in bytes: 4 gives " (32-bit)".
std::string Bits(unsigned Width) { return " (" + std::to_string(Width * 8) + "-bit)"; }

std::string Pad(std::string Text, size_t Width) {
  // Pads but never cuts, so a longer label pushes the rest of the line to the right.
  if (Text.size() < Width) Text.resize(Width, ' ');
  return Text;
}

// One line per event: control characters and bytes outside ASCII in a text (debug text ends in
// CR LF) are shown escaped.
std::string OneLine(const std::string &Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (unsigned char C : Text) {
    if (C == '\r') {
      Out += "\\r";
    } else if (C == '\n') {
      Out += "\\n";
    } else if (C == '\t') {
      Out += "\\t";
    } else if (C < 0x20 || C >= 0x7F) {
      char Escape[8];
      std::snprintf(Escape, sizeof Escape, "\\x%02X", C);
      Out += Escape;
    } else {
      Out.push_back(char(C));
    }
  }
  return Out;
}

std::string Time(uint64_t Ns) {
  char Text[32];
  // Microseconds with one decimal, right-aligned in 11 columns: 1500 ns gives "        1.5 us".
  std::snprintf(Text, sizeof Text, "%11.1f us", double(Ns) / 1000.0);
  return Text;
}

}  // namespace

std::string EventDetail(const TraceEvent &E) {
  switch (E.Kind) {
    // Port addresses use four hex digits; the value uses two digits per byte of the access width.
    case EventKind::PortRead: return "in  " + HexWidth(E.Address, 2) + " -> " + HexWidth(E.Value, E.Width) + Bits(E.Width);
    case EventKind::PortWrite: return "out " + HexWidth(E.Address, 2) + " <- " + HexWidth(E.Value, E.Width) + Bits(E.Width);
    case EventKind::MemRead: return "read  " + HexPlain(E.Address) + " -> " + HexWidth(E.Value, E.Width) + Bits(E.Width);
    case EventKind::MemWrite: return "write " + HexPlain(E.Address) + " <- " + HexWidth(E.Value, E.Width) + Bits(E.Width);
    // MSR numbers use eight hex digits; MSR values are unpadded.
    case EventKind::MsrRead: return "rdmsr " + HexWidth(E.Address, 4) + " -> " + HexPlain(E.Value);
    case EventKind::MsrWrite: return "wrmsr " + HexWidth(E.Address, 4) + " <- " + HexPlain(E.Value);
    case EventKind::RegisterRead: return std::string("read ") + RegisterName(E.Address) + " -> " + HexPlain(E.Value);
    case EventKind::RegisterWrite: return std::string("write ") + RegisterName(E.Address) + " <- " + HexPlain(E.Value);
    default: break;
  }
  // Other kinds show their text, or What when the text is empty.
  return OneLine(E.Text.empty() ? E.What : E.Text);
}

void WriteTraceText(std::ostream &Out, const BootResult &Result, const KindFilter &Filter) {
  Out << "boot " << Result.Scenario;
  if (!Result.Description.empty()) Out << ": " << Result.Description;
  Out << "\n";
  for (const TraceEvent &E : Result.Events) {
    // The boot's own phase and step markers become headings.
    if (E.Kind == EventKind::Phase && E.Who == "board" && (E.What == "phase" || E.What == "step")) {
      Out << (E.What == "phase" ? "\n== " + E.Text + " ==\n" : "-- " + E.Text + "\n");
      continue;
    }
    if (!Filter.Shows(E.Kind)) continue;
    const KindGroup Group = GroupOf(E.Kind);
    // Access events are labelled by their own kind and the rest by group, except that a fact with
    // a What uses it ("post-code", for instance); kind pads to 11 columns, and who to 13 with "-"
    // when empty.
    std::string Kind = Group == KindGroup::Access ? EventKindName(E.Kind) : KindGroupName(Group);
    if (E.Kind == EventKind::Fact && !E.What.empty()) Kind = E.What;
    Out << Time(E.TimeNs) << "  " << Pad(Kind, 11) << " " << Pad(E.Who.empty() ? "-" : E.Who, 13) << " " << EventDetail(E)
        << "\n";
  }
}

}  // namespace emu
