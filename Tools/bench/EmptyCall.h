/*
 * Declares the do-nothing call that matches PlatformDebugPrint's signature.
 */
#pragma once
#include "Base.h"

VOID EFIAPI EmptyDebugPrint(UINT64 Level, CONST CHAR8 *Format, ...);
