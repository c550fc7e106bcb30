// A DXE boot of a scenario for the 64-bit image start-up and the S3 hand-off: the board's DXE
// boot (devices, stores, PCD protocol, the DXE phase's stand-ins), with the scenario's processor,
// the post-code ports, the HOB list, and the S3 hand-off's outside world; one or more instances
// of PlatformDxe are started in turn, as the DXE dispatcher starts drivers (a driver whose entry
// fails is unloaded).
//
// A post-code halt ends the boot: the halt is recorded and later steps do nothing. With the
// scenario's halt-bypass answer set, halts return and the boot goes on.
//
// The header stays clear of the firmware's own headers, so that a test can include it beside the
// scenario's.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Devices/PostCodeHaltWatch.h"
#include "Firmware/Images.h"
#include "Firmware/Pool.h"
#include "Machine/Trace.h"
#include "S3/S3Outside.h"

namespace emu {

class DxeBoot;
class Firmware;
class Machine;
struct Scenario;

class S3DxeBoot {
 public:
  // Prepares the boot; nothing of the image runs yet.
  S3DxeBoot(const Scenario &S, std::string ImagePath);
  ~S3DxeBoot();
  S3DxeBoot(const S3DxeBoot &) = delete;
  S3DxeBoot &operator=(const S3DxeBoot &) = delete;

  // BeforeModules, Instances loads of the image each started in turn, then AfterModules.
  void Start(unsigned Instances = 1);
  // The scenario's ReadyToBoot signals.
  void ReadyToBoot();
  void Run(unsigned Instances = 1) {
    Start(Instances);
    ReadyToBoot();
  }

  Machine &GetMachine();
  Firmware &GetFirmware();
  const Trace &GetTrace();
  S3Outside &Outside() { return *mOutside; }

  // Entry statuses of the instances started, in order.
  const std::vector<EFI_STATUS> &Statuses() const { return mStatuses; }
  // The post code of the halt that ended the boot.
  const std::optional<uint32_t> &Halt() const { return mHalt; }
  // Codes announced by HaltWithPostCode, halted on or bypassed, in order.
  std::vector<uint32_t> PostCodes();
  // A global of an instance (0 = first); nullptr when it was unloaded or has no such symbol.
  template <typename T>
  T *Global(unsigned Instance, const std::string &Name) const {
    return Instance < mImages.size() ? static_cast<T *>(mImages[Instance]->Symbol(Name)) : nullptr;
  }
  const HostImage *Image(unsigned Instance) const { return Instance < mImages.size() ? mImages[Instance] : nullptr; }
  uint64_t Pcd(uint64_t Token);
  // The boot-services pool block holding Address (live or freed), or nullptr.
  const Pool::Block *BootPoolBlock(uint64_t Address);
  // Whether Event is an event of this boot that is still open.
  bool EventOpen(const void *Event);

 private:
  // Runs one step unless the boot already halted; records a halt.
  template <typename Step>
  void Guarded(Step &&S);

  std::unique_ptr<DxeBoot> mBoot;
  std::unique_ptr<PostCodePorts> mPostCodes;
  std::unique_ptr<S3Outside> mOutside;
  std::string mImagePath;
  uint32_t mReadyToBootSignals = 1;
  std::vector<HostImage *> mImages;
  std::vector<EFI_STATUS> mStatuses;
  std::optional<uint32_t> mHalt;
};

}  // namespace emu
