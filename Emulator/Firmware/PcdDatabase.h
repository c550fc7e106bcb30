// The dynamic PCD store of one boot, addressed by token number: one store shared by the PEI face
// (PCD_PPI) and the DXE face (PCD_PROTOCOL), so what PEI code sets DXE code reads. Each token is
// declared with a type; reading or writing an undeclared token, or using a token at the wrong
// width, is traced as an error and never crashes. Every successful set is traced as a fact.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Base.h"
#include "Firmware/PcdType.h"
#include "Machine/Trace.h"

namespace emu {


class PcdDatabase {
 public:
  // Where pointer tokens keep their bytes: memory module code can read (the low arena). The store
  // asks for MaxSize bytes once per pointer token.
  using Allocator = std::function<void *(uint64_t Size)>;

  explicit PcdDatabase(Trace &T) : mTrace(T) {}
  void SetAllocator(Allocator A) { mAllocator = std::move(A); }

  // Declares (or redeclares) a token with its type and initial value. A pointer token gets
  // MaxSize bytes of storage holding Initial (truncated to MaxSize).
  void Declare(uint64_t Token, PcdType Type, uint64_t Value = 0);
  void DeclarePtr(uint64_t Token, uint64_t MaxSize, const std::vector<uint8_t> &Initial = {});
  bool Declared(uint64_t Token) const { return mTokens.count(Token) != 0; }

  // Reads at a width. Undeclared: 0 with the error "undeclared PCD token 999". A width other
  // than the declared one: an error, and the value cut to the asked width.
  uint64_t Get(uint64_t Token, PcdType AsType, const std::string &Who);
  // The storage of a pointer token, or nullptr (traced) for an undeclared or non-pointer token.
  void *GetPtr(uint64_t Token, const std::string &Who);
  // The size of the token's value: its width, or a pointer token's current size; 0 if undeclared.
  uint64_t GetSize(uint64_t Token, const std::string &Who);

  // Sets at a width: EFI_SUCCESS; EFI_NOT_FOUND for an undeclared token; EFI_INVALID_PARAMETER
  // for a width other than the declared one (nothing stored). Traced as a fact on success.
  EFI_STATUS Set(uint64_t Token, PcdType AsType, uint64_t Value, const std::string &Who);
  // Sets a pointer token. *Size larger than its storage: EFI_INVALID_PARAMETER and *Size set to
  // the largest size allowed.
  EFI_STATUS SetPtr(uint64_t Token, UINTN *Size, const void *Buffer, const std::string &Who);

  // Value without tracing, for reports and checks (0 if undeclared).
  uint64_t Peek(uint64_t Token) const;

 private:
  struct Entry {
    PcdType Type = PcdType::U32;
    uint64_t Value = 0;
    uint8_t *Storage = nullptr;  // pointer tokens
    uint64_t MaxSize = 0;
    uint64_t Size = 0;
  };
  Entry *Lookup(uint64_t Token, const std::string &Who, const char *Action);
  void Error(const std::string &Who, uint64_t Token, const std::string &Text);

  Trace &mTrace;
  Allocator mAllocator;
  std::map<uint64_t, Entry> mTokens;
};

}  // namespace emu
