// Running the early-heap hand-off for `boardsim heaps`.
#include "HeapHandOff.h"

#include <cstdio>
#include <sstream>

#include "Devices/PostCodeHaltWatch.h"
#include "Firmware/Firmware.h"
#include "Firmware/Text.h"
#include "HeapList.h"
#include "Hob/HeapListView.h"
#include "Hob/HobList.h"
#include "Pei/BoardStores.h"

namespace boardsim {

namespace {

using LocateFn = UINT32(EFIAPI *)(HEAP_BUFFER_QUERY *Query);

// Handles print as 0x and eight upper-case hex digits; the 16-byte buffer holds those 10
// characters and the NUL.
std::string Handle(uint32_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), "0x%08X", Value);
  return Text;
}

void ShowModule(emu::Firmware &F, const emu::HostImage &Image, std::ostream &Out) {
  uint64_t Allocations = 0;
  // Counts the AllocatePool calls from this image that did not fault; each match adds the bool as
  // 0 or 1.
  for (const emu::CallSite &Site : F.Services().Sites()) {
    Allocations += Site.Service == "AllocatePool" && Site.Image == Image.Name && !Site.Faulted;
  }
  const emu::HeapListRecord List = emu::ReadHeapList(F, Image);
  Out << Image.Name << ": " << emu::HeapListRoleName(List.Role);
  // An attached module names the module whose list it joined, and the buffer table below is
  // skipped for it.
  if (List.Role == emu::HeapListRole::Attached) {
    Out << " to the list of " << List.HeadOwner;
  }
  Out << ", " << List.Buffers.size() << " buffer" << (List.Buffers.size() == 1 ? "" : "s") << ", " << Allocations
      << " allocation" << (Allocations == 1 ? "" : "s") << "\n";
  if (!List.Buffers.empty() && List.Role != emu::HeapListRole::Attached) {
    char Line[128];
    std::snprintf(Line, sizeof(Line), "  %-10s  %6s  %5s  %-10s  %s\n", "handle", "size", "class", "data", "pool");
    Out << Line;
    for (const emu::HeapBufferRecord &B : List.Buffers) {
      // Rows follow the order ReadHeapList returned; data is padded to at least 8 hex digits.
      std::snprintf(Line, sizeof(Line), "  %-10s  %6u  %5u  0x%08llx  %s\n", Handle(B.Handle).c_str(), B.Size,
                    unsigned(B.MemoryClass), static_cast<unsigned long long>(B.Data), B.Pool.c_str());
      Out << Line;
    }
  }
  // Damage is reported for every role, after any table.
  if (!List.Damage.empty()) {
    Out << "  list damaged: " << List.Damage << "\n";
  }
}

}  // namespace

std::string RunHeapHandOff(const emu::Scenario &S, const HeapHandOffSetup &Setup) {
  emu::Machine M;
  emu::PostCodePorts PostCodes{M};
  M.Cpu().HaltBypassAnswer = S.Cpu.HaltBypassAnswer;
  emu::Firmware F{M};
  emu::AddFaults(F, S.Faults);

  std::ostringstream Out;
  if (void *List = emu::PublishHobList(F, S)) {
    Out << "HOB list at " << emu::Hex(reinterpret_cast<uint64_t>(List)) << "\n";
  } else {
    Out << "no HOB list in the configuration table\n";
  }

  std::vector<emu::HostImage *> Started;
  std::string Halt;
  // Each pass loads the image again as a new module. The loop stops after the first module that
  // halts the machine, and that module is still listed below.
  for (unsigned Index = 0; Index < Setup.Modules && Halt.empty(); Index++) {
    emu::HostImage &Image = F.Images().Load(Setup.ImagePath);
    Started.push_back(&Image);
    try {
      F.CallEntry(Image, "HeapListImageEntry");
    } catch (const emu::MachineStopped &Stop) {
      Halt = Image.Name + " halted with post code " + emu::DescribePostCode(Stop.Code);
    }
  }
  for (emu::HostImage *Image : Started) ShowModule(F, *Image, Out);

  // Lookups run only when no module halted, through the last module's HeapListImageLocate export,
  // one query per handle in the order given.
  if (Halt.empty() && !Started.empty()) {
    const emu::HostImage &Last = *Started.back();
    auto Locate = reinterpret_cast<LocateFn>(Last.Symbol("HeapListImageLocate"));
    for (uint32_t Wanted : Setup.Lookups) {
      HEAP_BUFFER_QUERY Query{Wanted, 0, nullptr};
      const UINT32 Status = Locate(&Query);
      Out << "lookup " << Handle(Wanted) << " through " << Last.Name << ": ";
      // Any status other than HEAP_LIST_FOUND is printed as its number.
      if (Status == HEAP_LIST_FOUND) {
        Out << "found, " << Query.Size << " bytes at " << emu::Hex(reinterpret_cast<uint64_t>(Query.Data)) << "\n";
      } else {
        Out << "not found (" << Status << ")\n";
      }
    }
  }
  for (const emu::PostCodeWrite &W : PostCodes.Port80.Writes()) {
    // Only 4-byte port writes count as post codes, and after a halt they are all left out, so the
    // halt line alone reports the code.
    if (W.Width == 4 && Halt.empty()) Out << "post code " << emu::DescribePostCode(W.Value) << "\n";
  }
  if (!Halt.empty()) Out << Halt << "\n";
  return Out.str();
}

}  // namespace boardsim
