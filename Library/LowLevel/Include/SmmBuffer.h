//
// SMM pool for the libraries linked into the SMM driver. The SMM driver image defines these
// routines over its SMM System Table; libraries call them for every allocation they make there.
//
#pragma once
#include "Base.h"

// Size bytes of SMM pool (runtime-services data), or NULL when the pool refuses.
VOID *SmmAllocateBuffer(UINTN Size);
// Frees Buffer into SMM pool when it lies in SMRAM, otherwise into boot-services pool.
VOID SmmFreeBuffer(VOID *Buffer);
