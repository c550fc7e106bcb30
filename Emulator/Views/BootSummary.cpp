/*
 * Writes a readable closing summary of one BootResult to a stream: a header with the outcome and
 * its exit code, the halt if there was one, then one section per part of the result in a fixed
 * order. Each Write helper reads only its own part of the result, writes one labelled section, and
 * keeps no state, so sections can be reordered freely. Sections with nothing to show still print a
 * line ("none", "not asked", "silent") so the layout does not change from one boot to the next.
 */
#include "Views/BootSummary.h"

#include <sstream>

#include "Firmware/Text.h"

namespace emu {

namespace {

// The board's PCDs by role, in the order the boot uses them.
struct PcdRole {
  uint32_t Token;
  const char *Name;
};
// Only these tokens are printed, and in this order, whatever other PCDs the boot set.
constexpr PcdRole kBoardPcds[] = {
    {413, "board ID A"},      {414, "board ID B"},       {494, "PEI constant"}, {495, "Setup byte 1339 set"},
    {1, "NIC 1 bridge"},      {423, "NIC 2 bridge"},      {453, "NIC 2 function"}, {515, "S3 block"},
    {516, "SMM comm buffer"},
};

// Entries(1) gives "1 entry" and Entries(0) gives "0 entries".
std::string Entries(size_t N) { return std::to_string(N) + (N == 1 ? " entry" : " entries"); }

void WriteModules(std::ostream &Out, const BootResult &R) {
  Out << "modules:\n";
  if (R.Modules.empty()) Out << "  none dispatched\n";
  for (const ModuleRun &M : R.Modules) {
    Out << "  " << M.Name << " (" << M.Phase << "): ";
    // A module that never started has no status worth showing, so its line ends here.
    if (!M.Started) {
      Out << "not started\n";
      continue;
    }
    // A halt inside the entry is shown instead of the status, which is then not meaningful.
    Out << (M.Halted ? "halted in its entry" : StatusName(M.Status));
    if (M.Unloaded) Out << ", unloaded";
    Out << "\n";
  }
}

void WritePcds(std::ostream &Out, const BootResult &R) {
  Out << "PCDs:\n";
  for (const PcdRole &P : kBoardPcds) {
    // A token the boot never set gives no value, and its line is left out rather than printed as
    // zero.
    if (auto V = R.Pcd(P.Token)) Out << "  " << P.Token << " " << P.Name << " = " << Hex(*V) << "\n";
  }
}

void WriteMacs(std::ostream &Out, const BootResult &R) {
  Out << "NIC MACs: ";
  // Three cases: the consumer never made the call, the call failed (only its status is shown), or
  // the two lists came back with their counts.
  if (!R.NicMacs) {
    Out << "not asked\n";
    return;
  }
  const NicMacLists &L = *R.NicMacs;
  if (L.Status != EFI_SUCCESS) {
    Out << "GetOnboardNicMacAddresses -> " << StatusName(L.Status) << "\n";
    return;
  }
  Out << "NIC 1 " << Entries(L.Count1());
  // Only one address per list is printed, the one Mac1 or Mac2 returns, whatever the count.
  if (L.Count1() >= 1) Out << " " << MacText(L.Mac1());
  Out << "; NIC 2 " << Entries(L.Count2());
  if (L.Count2() >= 1) Out << " " << MacText(L.Mac2());
  Out << "\n";
}

void WriteTriggers(std::ostream &Out, const BootResult &R) {
  // One line holds all three callback kinds: ItemControl items, the number of GetRecord calls, and
  // RecordControl handles in hex.
  Out << "trigger callbacks: ItemControl";
  if (R.ItemControls.empty()) Out << " none";
  for (const ItemControlCall &C : R.ItemControls) Out << " " << C.Item;
  Out << "; GetRecord " << R.GetRecords.size() << "x, RecordControl";
  if (R.RecordControls.empty()) Out << " none";
  for (const RecordControlCall &C : R.RecordControls) Out << " " << Hex(C.Handle);
  Out << "\n";
}

void WriteHeapLists(std::ostream &Out, const BootResult &R) {
  for (const HeapListState &L : R.HeapLists) {
    Out << "heap list of " << L.Module << ": " << L.Role;
    if (!L.Buffers.empty()) {
      Out << ", buffers";
      for (const HeapListState::Buffer &B : L.Buffers) Out << " " << Hex(B.Handle) << " (" << B.Size << " bytes)";
    }
    // Damage is free text already worded by whoever filled the heap-list state.
    if (!L.Damage.empty()) Out << "; " << L.Damage;
    Out << "\n";
  }
}

void WriteS3(std::ostream &Out, const BootResult &R) {
  const S3State &S = R.S3;
  Out << "S3: ";
  // A block of 0 means no block was published; an unreadable block prints only its address,
  // because its state cannot be read.
  if (S.Block == 0) {
    Out << "no block published\n";
  } else if (!S.BlockReadable) {
    Out << "block " << Hex(S.Block) << " outside the boot's memory\n";
  } else {
    Out << "block " << Hex(S.Block) << ", boot script locked " << int(S.BootScriptLocked) << ", table closed "
        << int(S.TableClosed) << ", table " << Hex(S.Table);
    // The freed or still-allocated remark only means something once a table was placed, so a zero
    // PlacedTable leaves it out.
    if (S.PlacedTable != 0) {
      Out << (S.TableFreed ? " (freed)" : " (still allocated)");
      if (S.Terminator) Out << ", terminator " << Hex(*S.Terminator);
    }
    Out << "\n";
  }
  // SMM messages are printed under every branch above, even when no block was published.
  for (const std::string &M : S.Messages) Out << "  SMM message: " << M << "\n";
}

void WriteSmm(std::ostream &Out, const BootResult &R) {
  Out << "SMI handlers:";
  if (R.SmiHandlers.empty()) Out << " none";
  Out << "\n";
  for (const SmiHandlerRecord &H : R.SmiHandlers) {
    Out << "  " << H.Event << " (" << H.Dispatcher << " dispatcher): " << H.Handler << " -> " << StatusName(H.Status) << "\n";
  }
  for (const SmiRecord &S : R.Smis) {
    Out << "  SMI " << S.Smi << ": ";
    // An SMI that was not handled is told apart by whether a handler was found: an empty name
    // means none was registered, otherwise that handler refused it.
    if (!S.Called) {
      Out << (S.Handler.empty() ? "no handler\n" : S.Handler + " refused\n");
    } else {
      Out << S.Handler << " -> " << StatusName(S.Status) << "\n";
    }
  }
}

void WriteDebug(std::ostream &Out, const BootResult &R) {
  const DebugOutput &D = R.Debug;
  // Silence is decided from the separate channels (redirect messages, hand-overs, announcements,
  // the control buffer fill, each UART's text), but what is printed is the already rendered text,
  // one indented line at a time.
  bool Any = !D.RedirectMessages.empty() || !D.HandOvers.empty() || !D.Announcements.empty() || D.ControlBufferFill;
  for (const DebugOutput::Uart &U : D.Uarts) Any = Any || !U.Text.empty();
  if (!Any) {
    Out << "debug channels: silent\n";
    return;
  }
  Out << "debug channels:\n";
  std::istringstream Lines(D.Rendered);
  for (std::string Line; std::getline(Lines, Line);) Out << "  " << Line << "\n";
}

}  // namespace

void WriteBootSummary(std::ostream &Out, const BootResult &R) {
  Out << "\n== Summary ==\n";
  Out << "outcome: " << BootOutcomeName(R.Outcome) << " (exit status " << BootExitCode(R.Outcome) << ")\n";
  // The halt line names the step it stopped in, so the reader knows the sections below cover only
  // the steps before it.
  if (R.Halt) {
    Out << "halt: post code " << R.Halt->Description;
    if (!R.Halt->Module.empty()) Out << " from " << R.Halt->Module;
    Out << ", in step \"" << R.Halt->Step << "\"; the later steps did not run\n";
  }
  WriteModules(Out, R);
  WritePcds(Out, R);
  WriteMacs(Out, R);
  WriteTriggers(Out, R);
  WriteHeapLists(Out, R);
  WriteS3(Out, R);
  WriteSmm(Out, R);
  Out << "post codes:";
  if (R.PostCodes.empty()) Out << " none";
  Out << "\n";
  for (const PostCodeRecord &P : R.PostCodes) {
    Out << "  " << P.Description;
    if (!P.Module.empty()) Out << " from " << P.Module;
    Out << " in \"" << P.Step << "\"\n";
  }
  WriteDebug(Out, R);
}

}  // namespace emu
