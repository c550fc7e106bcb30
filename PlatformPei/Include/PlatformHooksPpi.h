//
// PlatformHooksPpi: ten entry points this board answers for other PEI modules, published by
// PlatformPei under gPlatformHooksPpiGuid. Five slots are empty; the other five give fixed answers
// and keep no state, so one constant table serves every caller.
//
// The callers define the first two arguments of FillFourBytes and FillFiveOnes; this board never
// reads them.
//
#pragma once
#include "Uefi.h"

typedef BOOLEAN(EFIAPI *PLATFORM_HOOK_ANSWER)(VOID);
typedef EFI_STATUS(EFIAPI *PLATFORM_HOOK_STATUS)(VOID);
// Writes 0x03, 0x1A, 0x01, 0x01 to FourBytes and 0x01 to OneByte.
typedef EFI_STATUS(EFIAPI *PLATFORM_HOOK_FILL_FOUR_BYTES)(VOID *Context1, VOID *Context2, UINT8 *FourBytes,
                                                          UINT8 *OneByte);
// Writes 0x01 to each of the five bytes at FiveBytes.
typedef EFI_STATUS(EFIAPI *PLATFORM_HOOK_FILL_FIVE_BYTES)(VOID *Context1, VOID *Context2, UINT8 *FiveBytes);

typedef struct {
  PLATFORM_HOOK_ANSWER AnswerFalse;              // 0: FALSE
  VOID *Reserved1;                               // 1: empty
  VOID *Reserved2;                               // 2: empty
  PLATFORM_HOOK_FILL_FOUR_BYTES FillFourBytes;   // 3
  PLATFORM_HOOK_ANSWER AnswerTrue;               // 4: TRUE
  VOID *Reserved5;                               // 5: empty
  PLATFORM_HOOK_FILL_FIVE_BYTES FillFiveOnes;    // 6
  PLATFORM_HOOK_STATUS AnswerSuccess;            // 7: EFI_SUCCESS
  VOID *Reserved8;                               // 8: empty
  VOID *Reserved9;                               // 9: empty
} PLATFORM_HOOKS_PPI;

#define PLATFORM_HOOKS_PPI_SLOT(N) ((N) * sizeof(VOID *))
static_assert(OFFSET_OF(PLATFORM_HOOKS_PPI, FillFourBytes) == PLATFORM_HOOKS_PPI_SLOT(3) &&
              OFFSET_OF(PLATFORM_HOOKS_PPI, AnswerTrue) == PLATFORM_HOOKS_PPI_SLOT(4) &&
              OFFSET_OF(PLATFORM_HOOKS_PPI, FillFiveOnes) == PLATFORM_HOOKS_PPI_SLOT(6) &&
              OFFSET_OF(PLATFORM_HOOKS_PPI, AnswerSuccess) == PLATFORM_HOOKS_PPI_SLOT(7), "PLATFORM_HOOKS_PPI slots");
#if defined(PLATFORM_X64)
static_assert(sizeof(PLATFORM_HOOKS_PPI) == 80, "PLATFORM_HOOKS_PPI size");
#else
static_assert(sizeof(PLATFORM_HOOKS_PPI) == 40 && OFFSET_OF(PLATFORM_HOOKS_PPI, FillFourBytes) == 12 &&
              OFFSET_OF(PLATFORM_HOOKS_PPI, FillFiveOnes) == 24 && OFFSET_OF(PLATFORM_HOOKS_PPI, AnswerSuccess) == 28,
              "PLATFORM_HOOKS_PPI layout");
#endif
