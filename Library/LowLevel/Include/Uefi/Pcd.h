//
// The platform configuration database interfaces: PCD_PROTOCOL (DXE and SMM) and PCD_PPI (PEI).
// Both publish the same table of services, in the same order; entries are addressed by token
// number (the plain services) or by token space GUID and token number (the Ex services).
//
#pragma once
#include "Base.h"

// Signature of a function registered with CallbackOnSet and removed with CancelCallback. It
// receives a token space GUID, a token number, the token's data and the size of that data in
// bytes.
typedef VOID(EFIAPI *PCD_CALLBACK)(CONST EFI_GUID *CallBackGuid, UINTN CallBackToken, VOID *TokenData,
                                   UINTN TokenDataSize);

typedef VOID(EFIAPI *PCD_SET_SKU)(UINTN SkuId);

// The plain getters find an entry by token number alone. The Ex getters below take the token space
// GUID first and otherwise match these one for one.
typedef UINT8(EFIAPI *PCD_GET8)(UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_GET16)(UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_GET32)(UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_GET64)(UINTN TokenNumber);
typedef VOID *(EFIAPI *PCD_GET_POINTER)(UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_GET_BOOLEAN)(UINTN TokenNumber);
// Reports an entry's size in bytes, which the caller needs for pointer entries because their
// getter's type does not fix a length.
typedef UINTN(EFIAPI *PCD_GET_SIZE)(UINTN TokenNumber);

typedef UINT8(EFIAPI *PCD_GET_EX_8)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_GET_EX_16)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_GET_EX_32)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_GET_EX_64)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef VOID *(EFIAPI *PCD_GET_EX_POINTER)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_GET_EX_BOOLEAN)(CONST EFI_GUID *Guid, UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_GET_EX_SIZE)(CONST EFI_GUID *Guid, UINTN TokenNumber);

// The setters return a status rather than the value, so the caller can see when a write is
// refused.
typedef EFI_STATUS(EFIAPI *PCD_SET8)(UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET16)(UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET32)(UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET64)(UINTN TokenNumber, UINT64 Value);
// The size of Buffer is passed by address, so the service can both read it and write a size back.
typedef EFI_STATUS(EFIAPI *PCD_SET_POINTER)(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_SET_BOOLEAN)(UINTN TokenNumber, BOOLEAN Value);

typedef EFI_STATUS(EFIAPI *PCD_SET_EX_8)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET_EX_16)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET_EX_32)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET_EX_64)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
typedef EFI_STATUS(EFIAPI *PCD_SET_EX_POINTER)(CONST EFI_GUID *Guid, UINTN TokenNumber, UINTN *SizeOfBuffer,
                                               VOID *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_SET_EX_BOOLEAN)(CONST EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value);

typedef EFI_STATUS(EFIAPI *PCD_CALLBACK_ONSET)(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                               PCD_CALLBACK CallBackFunction);
typedef EFI_STATUS(EFIAPI *PCD_CANCEL_CALLBACK)(CONST EFI_GUID *Guid, UINTN TokenNumber,
                                                PCD_CALLBACK CallBackFunction);
// TokenNumber is read and then replaced, so repeated calls step through the tokens of one token
// space. GetNextTokenSpace steps through the token spaces in the same way, through a GUID pointer.
typedef EFI_STATUS(EFIAPI *PCD_GET_NEXT_TOKEN)(CONST EFI_GUID *Guid, UINTN *TokenNumber);
typedef EFI_STATUS(EFIAPI *PCD_GET_NEXT_TOKENSPACE)(CONST EFI_GUID **Guid);

// Thirty-one service pointers, with SetSku first. Callers reach each service by its position, so
// moving, adding or removing an entry breaks the slot checks below.
typedef struct {
  PCD_SET_SKU SetSku;

  PCD_GET8 Get8;
  PCD_GET16 Get16;
  PCD_GET32 Get32;
  PCD_GET64 Get64;
  PCD_GET_POINTER GetPtr;
  PCD_GET_BOOLEAN GetBool;
  PCD_GET_SIZE GetSize;

  PCD_GET_EX_8 Get8Ex;
  PCD_GET_EX_16 Get16Ex;
  PCD_GET_EX_32 Get32Ex;
  PCD_GET_EX_64 Get64Ex;
  PCD_GET_EX_POINTER GetPtrEx;
  PCD_GET_EX_BOOLEAN GetBoolEx;
  PCD_GET_EX_SIZE GetSizeEx;

  PCD_SET8 Set8;
  PCD_SET16 Set16;
  PCD_SET32 Set32;
  PCD_SET64 Set64;
  PCD_SET_POINTER SetPtr;
  PCD_SET_BOOLEAN SetBool;

  PCD_SET_EX_8 Set8Ex;
  PCD_SET_EX_16 Set16Ex;
  PCD_SET_EX_32 Set32Ex;
  PCD_SET_EX_64 Set64Ex;
  PCD_SET_EX_POINTER SetPtrEx;
  PCD_SET_EX_BOOLEAN SetBoolEx;

  PCD_CALLBACK_ONSET CallbackOnSet;
  PCD_CANCEL_CALLBACK CancelCallback;
  PCD_GET_NEXT_TOKEN GetNextToken;
  PCD_GET_NEXT_TOKENSPACE GetNextTokenSpace;
} PCD_PROTOCOL;

// The PEI phase publishes the very same table as a PPI.
typedef PCD_PROTOCOL PCD_PPI;

// Byte offset of the Nth pointer, counting from 1. Get8 is slot 2, at 1 × 8 = 8 bytes on X64 or 1
// × 4 = 4 bytes on a 32-bit build. Set8 is slot 16, at 120 or 60 bytes.
#define PCD_SLOT(N) (((N) - 1) * sizeof(VOID *))
// Checks each position in slot terms, so the check holds for either pointer width.
static_assert(OFFSET_OF(PCD_PROTOCOL, Get8) == PCD_SLOT(2) && OFFSET_OF(PCD_PROTOCOL, Get32) == PCD_SLOT(4) &&
              OFFSET_OF(PCD_PROTOCOL, Get64) == PCD_SLOT(5) && OFFSET_OF(PCD_PROTOCOL, Set8) == PCD_SLOT(16) &&
              OFFSET_OF(PCD_PROTOCOL, Set32) == PCD_SLOT(18) && OFFSET_OF(PCD_PROTOCOL, Set64) == PCD_SLOT(19) &&
              OFFSET_OF(PCD_PROTOCOL, GetNextTokenSpace) == PCD_SLOT(31), "PCD service slots");
#if defined(PLATFORM_X64)
// Thirty-one pointers of 8 bytes each give 248 bytes. The listed offsets are the slot checks above
// worked out in bytes.
static_assert(sizeof(PCD_PROTOCOL) == 248 && OFFSET_OF(PCD_PROTOCOL, Get8) == 8 && OFFSET_OF(PCD_PROTOCOL, Get32) == 24 &&
              OFFSET_OF(PCD_PROTOCOL, Get64) == 32 && OFFSET_OF(PCD_PROTOCOL, Set8) == 120 &&
              OFFSET_OF(PCD_PROTOCOL, Set32) == 136 && OFFSET_OF(PCD_PROTOCOL, Set64) == 144, "PCD_PROTOCOL layout");
#else
// On a 32-bit build the same 31 slots at 4 bytes each give 124 bytes, checked under the PCD_PPI
// name that the PEI phase uses.
static_assert(sizeof(PCD_PPI) == 124 && OFFSET_OF(PCD_PPI, Get8) == 4 && OFFSET_OF(PCD_PPI, Get32) == 12 &&
              OFFSET_OF(PCD_PPI, Get64) == 16 && OFFSET_OF(PCD_PPI, Set8) == 60 && OFFSET_OF(PCD_PPI, Set32) == 68 &&
              OFFSET_OF(PCD_PPI, Set64) == 72, "PCD_PPI layout");
#endif
