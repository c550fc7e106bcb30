/*
 * Keeps typed PCD values keyed by token. Declare and DeclarePtr create or replace entries. The Get
 * and Set calls check the declared type, mask each value to its width, and report misuse as error
 * events in the trace. Successful writes are traced as facts. Reads of an undeclared or mismatched
 * token return 0 or nullptr rather than throwing, so callers carry on with a neutral value.
 */
#include "Firmware/PcdDatabase.h"

#include <algorithm>
#include <cstring>

#include "Firmware/Text.h"

namespace emu {

namespace {

// Gives the bit mask used to truncate values: U8 keeps the low byte and Bool keeps one bit. U64
// falls through to all ones; Ptr reaches the same value but never uses it.
uint64_t WidthMask(PcdType Type) {
  switch (Type) {
    case PcdType::U8: return 0xFF;
    case PcdType::U16: return 0xFFFF;
    case PcdType::U32: return 0xFFFFFFFF;
    case PcdType::Bool: return 1;
    case PcdType::U64:
    case PcdType::Ptr: break;
  }
  return ~0ull;
}

// The byte width recorded as an entry's Size, which is what GetSize reports for scalar entries.
uint64_t WidthBytes(PcdType Type) {
  switch (Type) {
    case PcdType::U8:
    case PcdType::Bool: return 1;
    case PcdType::U16: return 2;
    case PcdType::U32: return 4;
    case PcdType::U64:
    case PcdType::Ptr: break;
  }
  return 8;
}

}  // namespace

const char *PcdTypeName(PcdType Type) {
  switch (Type) {
    case PcdType::U8: return "UINT8";
    case PcdType::U16: return "UINT16";
    case PcdType::U32: return "UINT32";
    case PcdType::U64: return "UINT64";
    case PcdType::Bool: return "BOOLEAN";
    case PcdType::Ptr: return "VOID*";
  }
  return "?";
}

// A Ptr declaration ignores Value and gets no storage, because DeclarePtr is called with MaxSize
// 0.
void PcdDatabase::Declare(uint64_t Token, PcdType Type, uint64_t Value) {
  if (Type == PcdType::Ptr) {
    DeclarePtr(Token, 0);
    return;
  }
  // Example: a U8 declared as 0x1234 stores 0x34, and a Bool declared as 2 stores 1.
  const uint64_t Stored = Type == PcdType::Bool ? (Value != 0) : (Value & WidthMask(Type));
  mTokens[Token] = Entry{Type, Stored, nullptr, 0, WidthBytes(Type)};
}

void PcdDatabase::DeclarePtr(uint64_t Token, uint64_t MaxSize, const std::vector<uint8_t> &Initial) {
  // The initial bytes are truncated to MaxSize, so at most MaxSize bytes are ever copied.
  Entry E{PcdType::Ptr, 0, nullptr, MaxSize, std::min<uint64_t>(Initial.size(), MaxSize)};
  if (MaxSize != 0) {
    // Storage comes from mAllocator. With no allocator, or a null result, the entry is kept with
    // zero capacity and an error is traced.
    E.Storage = static_cast<uint8_t *>(mAllocator ? mAllocator(MaxSize) : nullptr);
    if (E.Storage == nullptr) {
      Error("pcd", Token, "no storage for pointer PCD token " + std::to_string(Token));
      E.MaxSize = E.Size = 0;
    } else {
      std::memset(E.Storage, 0, MaxSize);
      std::memcpy(E.Storage, Initial.data(), E.Size);
    }
  }
  mTokens[Token] = E;
}

void PcdDatabase::Error(const std::string &Who, uint64_t Token, const std::string &Text) {
  mTrace.Add({.Kind = EventKind::Error, .Address = Token, .Who = Who, .What = "pcd", .Text = Text});
}

// Every failed lookup is traced with the caller's name and the action, so each accessor only has
// to check for null.
PcdDatabase::Entry *PcdDatabase::Lookup(uint64_t Token, const std::string &Who, const char *Action) {
  auto It = mTokens.find(Token);
  if (It == mTokens.end()) {
    Error(Who, Token, std::string(Action) + " of undeclared PCD token " + std::to_string(Token));
    return nullptr;
  }
  return &It->second;
}

uint64_t PcdDatabase::Get(uint64_t Token, PcdType AsType, const std::string &Who) {
  Entry *E = Lookup(Token, Who, "read");
  if (E == nullptr) {
    return 0;
  }
  if (E->Type == PcdType::Ptr) {
    Error(Who, Token, "PCD token " + std::to_string(Token) + " is VOID*, read as " + PcdTypeName(AsType));
    return 0;
  }
  // A scalar type mismatch on read is traced but not refused. Example: a U32 holding 0x12345678
  // read as U8 returns 0x78.
  if (E->Type != AsType) {
    Error(Who, Token, "PCD token " + std::to_string(Token) + " is " + PcdTypeName(E->Type) + ", read as " +
                          PcdTypeName(AsType));
  }
  return AsType == PcdType::Bool ? (E->Value != 0) : (E->Value & WidthMask(AsType));
}

void *PcdDatabase::GetPtr(uint64_t Token, const std::string &Who) {
  Entry *E = Lookup(Token, Who, "read");
  if (E == nullptr) {
    return nullptr;
  }
  if (E->Type != PcdType::Ptr) {
    Error(Who, Token, "PCD token " + std::to_string(Token) + " is " + PcdTypeName(E->Type) + ", read as VOID*");
    return nullptr;
  }
  return E->Storage;
}

// A missing token gives 0 and is traced as a "size query".
uint64_t PcdDatabase::GetSize(uint64_t Token, const std::string &Who) {
  Entry *E = Lookup(Token, Who, "size query");
  return E != nullptr ? E->Size : 0;
}

EFI_STATUS PcdDatabase::Set(uint64_t Token, PcdType AsType, uint64_t Value, const std::string &Who) {
  Entry *E = Lookup(Token, Who, "write");
  if (E == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Unlike a read, a write with the wrong type is refused and the stored value is left unchanged.
  if (E->Type != AsType) {
    Error(Who, Token, "PCD token " + std::to_string(Token) + " is " + PcdTypeName(E->Type) + ", written as " +
                          PcdTypeName(AsType));
    return EFI_INVALID_PARAMETER;
  }
  E->Value = AsType == PcdType::Bool ? (Value != 0) : (Value & WidthMask(AsType));
  mTrace.Add({.Kind = EventKind::Fact, .Address = Token, .Value = E->Value, .Who = Who, .What = "pcd-set",
              .Text = "PCD " + std::to_string(Token) + " = " + Hex(E->Value) + " (" + PcdTypeName(AsType) + ")"});
  return EFI_SUCCESS;
}

EFI_STATUS PcdDatabase::SetPtr(uint64_t Token, UINTN *Size, const void *Buffer, const std::string &Who) {
  Entry *E = Lookup(Token, Who, "write");
  if (E == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (E->Type != PcdType::Ptr) {
    Error(Who, Token, "PCD token " + std::to_string(Token) + " is " + PcdTypeName(E->Type) + ", written as VOID*");
    return EFI_INVALID_PARAMETER;
  }
  if (Size == nullptr || (Buffer == nullptr && *Size != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  // If the data is too large, the capacity is written back through Size. Example: MaxSize 8 with a
  // request of 12 sets *Size to 8 and stores nothing.
  if (*Size > E->MaxSize) {
    *Size = E->MaxSize;
    return EFI_INVALID_PARAMETER;
  }
  if (*Size != 0) {
    std::memcpy(E->Storage, Buffer, *Size);
  }
  E->Size = *Size;
  mTrace.Add({.Kind = EventKind::Fact, .Address = Token, .Value = E->Size, .Who = Who, .What = "pcd-set",
              .Text = "PCD " + std::to_string(Token) + " = " + std::to_string(E->Size) + " bytes (VOID*)"});
  return EFI_SUCCESS;
}

// Reads without type checks or tracing, and a missing token gives 0. A Ptr entry yields its Value,
// which is always 0.
uint64_t PcdDatabase::Peek(uint64_t Token) const {
  auto It = mTokens.find(Token);
  return It != mTokens.end() ? It->second.Value : 0;
}

}  // namespace emu
