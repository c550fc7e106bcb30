/*
 * Runs the PlatformPei image once on an emulated machine during construction, then answers queries
 * about that run. The constructor builds firmware on the machine, loads the scenario's board
 * stores, creates the PEI phase and attaches the scenario's SMBus devices, and only then runs the
 * image and keeps its status. Each accessor reads what the run left behind: the trace, the PCD
 * store, the SMBus log, the ChannelSetup calls or the installed PPIs. The destructor releases the
 * phase before the firmware it was built on.
 */
#include "PeiRun.h"

#include <cstring>

#include "Devices/Smbus/SmbusScenario.h"
#include "Firmware/Firmware.h"
#include "Firmware/Text.h"
#include "Pei/BoardStores.h"
#include "Pei/PeiPhase.h"

struct PeiRun::Impl {
  emu::Machine Machine;
  std::unique_ptr<emu::Firmware> Firmware;
  std::unique_ptr<emu::PeiPhase> Phase;
};

PeiRun::PeiRun(const emu::Scenario &S, PeiRunOptions O) : mImpl(std::make_unique<Impl>()) {
  mImpl->Firmware = std::make_unique<emu::Firmware>(mImpl->Machine);
  emu::Firmware &F = *mImpl->Firmware;
  emu::ApplyBoardStores(F, S);
  mImpl->Phase = std::make_unique<emu::PeiPhase>(F, S);
  emu::AttachScenarioSmbus(mImpl->Phase->Smbus(), S);
  if (O.DirtyStack) {
    // No firmware thread runs between runs, so the whole stack is free.
    std::memset(reinterpret_cast<void *>(F.GetRunner().StackBottom()), 0xA5, F.GetRunner().StackSize());
  }
  Status = mImpl->Phase->Run(PLATFORM_PEI_IMAGE);
}

PeiRun::~PeiRun() {
  mImpl->Phase.reset();
  mImpl->Firmware.reset();
}

uint64_t PeiRun::Pcd(uint64_t Token) const { return mImpl->Firmware->Pcds().Peek(Token); }

const emu::Trace &PeiRun::GetTrace() const { return mImpl->Machine.GetTrace(); }

// Only Fact events named pcd-set from PlatformPei count, so writes by other modules are excluded.
// The order follows the trace.
std::vector<PcdWrite> PeiRun::PcdWrites() const {
  std::vector<PcdWrite> Out;
  for (const emu::TraceEvent &E : GetTrace().Events()) {
    if (E.Kind == emu::EventKind::Fact && E.What == "pcd-set" && E.Who == "PlatformPei") {
      Out.push_back({E.Address, E.Value});
    }
  }
  return Out;
}

const std::vector<emu::SmbusTransaction> &PeiRun::Smbus() const { return mImpl->Phase->Smbus().Transactions(); }

const std::vector<emu::ConfigureChannelCall> &PeiRun::ConfigureCalls() const {
  return mImpl->Phase->ChannelSetup().Calls();
}

// An empty Detail matches every PlatformPei service call. Otherwise Detail is searched for in the
// event's full text, and the event name is what gets returned.
std::vector<std::string> PeiRun::ServiceCalls(const std::string &Detail) const {
  std::vector<std::string> Out;
  for (const emu::TraceEvent &E : GetTrace().Events()) {
    if (E.Kind == emu::EventKind::Service && E.Who == "PlatformPei" &&
        (Detail.empty() || E.Text.find(Detail) != std::string::npos)) {
      Out.push_back(E.What);
    }
  }
  return Out;
}

// Returns the first installed PPI with this GUID. Its descriptor counts as pool-held only if a
// boot pool block starts exactly at it, has the same owner and is exactly one descriptor in size.
// With no match, a default Ppi is returned, whose Interface compares equal to nullptr.
PeiRun::Ppi PeiRun::Installed(const EFI_GUID &Guid) const {
  for (const auto &P : mImpl->Phase->Services().Ppis()) {
    if (emu::SameGuid(P.Guid, Guid)) {
      const emu::Pool::Block *Block = mImpl->Firmware->BootPool().Find(P.Descriptor);
      return {P.Interface, P.Owner, P.Descriptor->Flags,
              Block != nullptr && Block->Owner == P.Owner && Block->Address == reinterpret_cast<uint64_t>(P.Descriptor) &&
                  Block->Size == sizeof(EFI_PEI_PPI_DESCRIPTOR)};
    }
  }
  return {};
}

uint64_t PeiRun::PeiServicesPointer() const {
  return reinterpret_cast<uint64_t>(mImpl->Phase->Services().Pointer());
}
