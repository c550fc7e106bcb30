//
// GUID comparison.
//
#pragma once
#include "Base.h"

// TRUE when the two GUIDs agree in all 16 bytes. A NULL pointer equals only another NULL pointer.
BOOLEAN GuidEquals(CONST EFI_GUID *A, CONST EFI_GUID *B);
