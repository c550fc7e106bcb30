// A fresh boot for each test, reached the way module code reaches it: through the tables.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Firmware/Firmware.h"
#include "Firmware/Text.h"
#include "Guids.h"

namespace emu::test {

class FirmwareTest : public ::testing::Test {
 protected:
  Machine M;
  Firmware F{M};
  EFI_SYSTEM_TABLE *St = F.SystemTable();
  EFI_BOOT_SERVICES *Bs = F.BootServices();
  EFI_RUNTIME_SERVICES *Rt = F.RuntimeServices();

  // Texts of the trace events of one kind, in order.
  std::vector<std::string> Texts(EventKind Kind) {
    std::vector<std::string> Out;
    for (const TraceEvent &E : M.GetTrace().Events()) {
      if (E.Kind == Kind) {
        Out.push_back(E.Text);
      }
    }
    return Out;
  }
  // Whether some error event's text contains Fragment.
  bool HasError(const std::string &Fragment) {
    for (const std::string &Text : Texts(EventKind::Error)) {
      if (Text.find(Fragment) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
};

// Notify functions of the tests record their probe's name into the probe's log.
struct Probe {
  std::string Name;
  std::vector<std::string> *Log;
};

inline VOID EFIAPI RecordNotify(EFI_EVENT, VOID *Context) {
  auto *P = static_cast<Probe *>(Context);
  P->Log->push_back(P->Name);
}

inline constexpr EFI_GUID TestGuidA = {0x0F1C5B3A, 0x1111, 0x4A4A, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
inline constexpr EFI_GUID TestGuidB = {0x0F1C5B3A, 0x2222, 0x4B4B, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08}};

}  // namespace emu::test
