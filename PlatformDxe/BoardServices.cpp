//
// BOARD_SERVICES_PROTOCOL: the constant instance PlatformDxe installs, and its fixed answers.
//
#include "PlatformDxe.h"

namespace {

BOOLEAN EFIAPI BoardServiceReturnFalse(VOID) { return FALSE; }
BOOLEAN EFIAPI BoardServiceReturnTrue(VOID) { return TRUE; }
// 0 as a 64-bit value: EFI_SUCCESS to a caller that reads it as a status.
UINT64 EFIAPI BoardServiceReturnZero(VOID) { return 0; }

}  // namespace

constinit const BOARD_SERVICES_PROTOCOL mBoardServices = {
    BoardServiceReturnFalse,    // 0
    BoardServiceReturnZero,     // 1
    BoardServiceReturnFalse,    // 2
    NULL,                       // 3
    GetOnboardNicMacAddresses,  // 4
    BoardServiceReturnTrue,     // 5
    BoardServiceReturnZero,     // 6
    BoardServiceReturnZero,     // 7
};
