// One PEI phase of a scenario with the real PlatformPei image, and what it left behind: PCD
// values and writes, SMBus transfers, ConfigureChannel calls and the service calls made.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Devices/Smbus/SmbusBus.h"
#include "Fixtures/ChannelSetupFixture.h"
#include "Machine/Trace.h"

namespace emu {
struct Scenario;
}

struct PcdWrite {
  uint64_t Token;
  uint64_t Value;
  bool operator==(const PcdWrite &) const = default;
};

struct PeiRunOptions {
  // Fills the firmware stack with a non-zero pattern before the run, so that a stack buffer the
  // module forgets to initialise shows it.
  bool DirtyStack = false;
};

class PeiRun {
 public:
  explicit PeiRun(const emu::Scenario &S, PeiRunOptions O = {});
  ~PeiRun();

  EFI_STATUS Status = EFI_NOT_STARTED;  // PlatformPei's entry

  uint64_t Pcd(uint64_t Token) const;
  // Successful PCD sets by PlatformPei, in order.
  std::vector<PcdWrite> PcdWrites() const;
  const std::vector<emu::SmbusTransaction> &Smbus() const;
  const std::vector<emu::ConfigureChannelCall> &ConfigureCalls() const;
  // Service calls PlatformPei made (What of each Service event), in order; with Text containing
  // Detail only, when given.
  std::vector<std::string> ServiceCalls(const std::string &Detail = {}) const;
  const emu::Trace &GetTrace() const;

  // The installed PPI with Guid, its installer and its descriptor's flags; Interface is nullptr when
  // none is installed.
  struct Ppi {
    void *Interface = nullptr;
    std::string Owner;
    UINTN Flags = 0;
    bool DescriptorInPoolOfOwner = false;
  };
  Ppi Installed(const EFI_GUID &Guid) const;
  // The PEI services pointer PlatformPei received.
  uint64_t PeiServicesPointer() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};
