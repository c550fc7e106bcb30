// Dependency expressions: readable text to the dispatcher's opcodes and back. The opcodes are a
// postfix program over a stack of booleans: PUSH <GUID> pushes whether that protocol or PPI is
// installed, AND/OR/NOT combine, TRUE/FALSE push constants, END closes it; BEFORE/AFTER <GUID>
// stand alone, and SOR may only open an expression.
#include <cctype>
#include <string>
#include <vector>

#include "ByteView.h"
#include "ImageTools/FirmwareVolume.h"
#include "ImageTools/FvFormat.h"

namespace imagetools::fv {

namespace ff = fvformat;

namespace {

// Compiles dependency text into opcodes and decodes opcodes back into text, and both directions
// report faults through this helper under one field name. The compiler splits the text into words
// and parses them by recursive descent, where OR binds looser than AND and NOT. It emits each
// operator after its operands, so the bytes come out in postfix order. The decoder runs that
// postfix program over a stack of text pieces, wraps OR pieces in parentheses where an AND takes
// them, and checks that END is last and leaves one value.
ImageError Fail(const std::string &Problem) { return ImageError{"dependency expression", Problem}; }

// Run appends to mOut and advances mAt, so each instance serves a single Run.
class Compiler {
 public:
  // Splits on whitespace and keeps each parenthesis as a word of its own, so "NOT(A)" becomes the
  // words NOT, (, A, ).
  Compiler(std::string_view Text, uint8_t SectionType) : mSectionType(SectionType) {
    std::string Word;
    for (char Char : Text) {
      if (std::isspace(static_cast<unsigned char>(Char)) || Char == '(' || Char == ')') {
        if (!Word.empty()) {
          mTokens.push_back(Word);
          Word.clear();
        }
        if (Char == '(' || Char == ')') {
          mTokens.emplace_back(1, Char);
        }
      } else {
        Word += Char;
      }
    }
    if (!Word.empty()) {
      mTokens.push_back(Word);
    }
  }

  Expected<std::vector<uint8_t>> Run() {
    if (mTokens.empty()) {
      return Fail("is empty (write TRUE for a module that can always run)");
    }
    // Only the section type decides which dispatcher's rules apply: the PEI type rejects BEFORE
    // and AFTER, and only the DXE type admits SOR.
    bool Pei = mSectionType == ff::SectionPeiDepex;
    if (Upper(Peek()) == "BEFORE" || Upper(Peek()) == "AFTER") {
      if (Pei) {
        return Fail(Upper(Peek()) + " has no meaning to the PEI dispatcher");
      }
      // The output is just the opcode, the GUID's 16 bytes and END, with no stack program.
      uint8_t Opcode = Upper(Next()) == "BEFORE" ? ff::DepexBefore : ff::DepexAfter;
      auto Value = ReadGuid();
      if (!Value) {
        return Value.Error();
      }
      // Any word after the GUID is rejected, so "BEFORE X AND Y" fails.
      if (mAt != mTokens.size()) {
        return Fail("BEFORE and AFTER stand alone; \"" + mTokens[mAt] + "\" follows");
      }
      mOut.push_back(Opcode);
      mOut.insert(mOut.end(), Value->Bytes.begin(), Value->Bytes.end());
      mOut.push_back(ff::DepexEnd);
      return mOut;
    }
    if (Upper(Peek()) == "SOR") {
      if (mSectionType != ff::SectionDxeDepex) {
        return Fail("SOR is known only to the DXE dispatcher");
      }
      Next();
      mOut.push_back(ff::DepexSor);
    }
    // Or() consumes the words of one expression; leftover words, such as an extra ")", mean the
    // text went on past it.
    if (auto Fault = Or()) {
      return *Fault;
    }
    if (mAt != mTokens.size()) {
      // mAt + 1 gives a 1-based word number: in "A B" the leftover B is word 2.
      return Fail("\"" + mTokens[mAt] + "\" (word " + std::to_string(mAt + 1) + ") is not expected there");
    }
    mOut.push_back(ff::DepexEnd);
    return mOut;
  }

 private:
  // Keywords match case-insensitively; GUID words go to GuidFromText as written.
  static std::string Upper(std::string Word) {
    for (char &Char : Word) {
      Char = static_cast<char>(std::toupper(static_cast<unsigned char>(Char)));
    }
    return Word;
  }
  // At the end both return an empty string, which matches no keyword, so an expression cut short
  // such as "A AND" reaches ReadGuid and its "ends where" message.
  std::string Peek() const { return mAt < mTokens.size() ? mTokens[mAt] : std::string(); }
  std::string Next() { return mAt < mTokens.size() ? mTokens[mAt++] : std::string(); }

  Expected<Guid> ReadGuid() {
    std::string Word = Next();
    if (Word.empty()) {
      return Fail("ends where a GUID or a GUID name is expected");
    }
    auto Value = GuidFromText(Word);
    if (!Value) {
      // mAt already points past this word, so here it is the word's 1-based number.
      return Fail("\"" + Word + "\" (word " + std::to_string(mAt) + ") is neither a GUID nor a name this tool knows");
    }
    return *Value;
  }

  // OR of ANDs: Or() reads operands of And(), And() operands of Unary().
  std::optional<ImageError> Or() { return Chain("OR", ff::DepexOr, &Compiler::And); }
  std::optional<ImageError> And() { return Chain("AND", ff::DepexAnd, &Compiler::Unary); }

  // Parses one operand, then for each joining keyword another operand followed by the opcode,
  // which makes chains left-associative: A AND B AND C gives PUSH A, PUSH B, AND, PUSH C, AND.
  std::optional<ImageError> Chain(const char *Word, uint8_t Opcode, std::optional<ImageError> (Compiler::*Operand)()) {
    if (auto Fault = (this->*Operand)()) {
      return Fault;
    }
    while (Upper(Peek()) == Word) {
      Next();
      if (auto Fault = (this->*Operand)()) {
        return Fault;
      }
      mOut.push_back(Opcode);
    }
    return std::nullopt;
  }

  std::optional<ImageError> Unary() {
    std::string Word = Upper(Peek());
    // NOT takes one unary operand, so NOT A AND B negates only A, and NOT NOT A gives PUSH A, NOT,
    // NOT.
    if (Word == "NOT") {
      Next();
      if (auto Fault = Unary()) {
        return Fault;
      }
      mOut.push_back(ff::DepexNot);
      return std::nullopt;
    }
    // A parenthesis restarts at Or(), so an OR can stand inside an AND operand.
    if (Word == "(") {
      Next();
      if (auto Fault = Or()) {
        return Fault;
      }
      // Next() also returns empty at the end, so a missing ")" fails here too.
      if (Next() != ")") {
        return Fail("a \"(\" is not closed");
      }
      return std::nullopt;
    }
    if (Word == "TRUE" || Word == "FALSE") {
      Next();
      mOut.push_back(Word == "TRUE" ? ff::DepexTrue : ff::DepexFalse);
      return std::nullopt;
    }
    // Keywords in operand position are caught before ReadGuid, so the message names what was
    // expected rather than calling the keyword an unknown GUID.
    if (Word == "AND" || Word == "OR" || Word == ")" || Word == "BEFORE" || Word == "AFTER" || Word == "SOR") {
      return Fail("\"" + Peek() + "\" (word " + std::to_string(mAt + 1) + ") stands where a GUID, TRUE, FALSE, NOT or \"(\" is expected");
    }
    auto Value = ReadGuid();
    if (!Value) {
      return Value.Error();
    }
    mOut.push_back(ff::DepexPush);
    mOut.insert(mOut.end(), Value->Bytes.begin(), Value->Bytes.end());
    return std::nullopt;
  }

  uint8_t mSectionType;
  std::vector<std::string> mTokens;
  size_t mAt = 0;
  std::vector<uint8_t> mOut;
};

}  // namespace

Expected<std::vector<uint8_t>> CompileDepex(std::string_view Text, uint8_t SectionType) {
  return Compiler(Text, SectionType).Run();
}

Expected<std::string> DecodeDepex(std::span<const uint8_t> Opcodes) {
  // Rebuilds the infix text from the postfix program; each stack entry keeps its text and whether
  // it needs parentheses inside an AND.
  struct Entry {
    std::string Text;
    bool IsOr;
  };
  std::vector<Entry> Stack;
  std::string Prefix;
  for (size_t At = 0; At < Opcodes.size();) {
    uint8_t Opcode = Opcodes[At];
    std::string Where = "opcode " + Hex(Opcode) + " at " + Hex(At);
    auto Operand = [&]() -> std::optional<Guid> {
      // A GUID operand is the opcode plus 16 bytes, 17 in all; with only 10 bytes left from At,
      // the operand is cut off.
      if (At + 17 > Opcodes.size()) {
        return std::nullopt;
      }
      return Guid::At(Opcodes, At + 1);
    };
    switch (Opcode) {
      case ff::DepexBefore:
      case ff::DepexAfter:
      case ff::DepexPush: {
        auto Value = Operand();
        if (!Value) {
          return Fail(Where + " is cut off before its GUID ends");
        }
        std::string Name = GuidName(*Value);
        std::string Text = Name.empty() ? Value->Text() : Name;
        if (Opcode == ff::DepexPush) {
          Stack.push_back({Text, false});
        } else {
          // BEFORE and AFTER are accepted only as the first opcode; END later checks that nothing
          // was pushed.
          if (At != 0) {
            return Fail(Where + ": BEFORE and AFTER must stand alone");
          }
          Prefix = Opcode == ff::DepexBefore ? "BEFORE " + Text : "AFTER " + Text;
        }
        // Skips the opcode and its GUID, then continues so that the single-byte step at the loop's
        // end is bypassed.
        At += 17;
        continue;
      }
      case ff::DepexAnd:
      case ff::DepexOr: {
        if (Stack.size() < 2) {
          return Fail(Where + " needs two operands");
        }
        Entry Right = Stack.back();
        Stack.pop_back();
        Entry Left = Stack.back();
        Stack.pop_back();
        if (Opcode == ff::DepexAnd) {
          // AND binds tighter than OR in the compiler, so only an OR operand needs parentheses:
          // PUSH A, PUSH B, OR, PUSH C, AND decodes to "(A OR B) AND C".
          auto Wrap = [](const Entry &E) { return E.IsOr ? "(" + E.Text + ")" : E.Text; };
          Stack.push_back({Wrap(Left) + " AND " + Wrap(Right), false});
        } else {
          Stack.push_back({Left.Text + " OR " + Right.Text, true});
        }
        break;
      }
      case ff::DepexNot: {
        if (Stack.empty()) {
          return Fail(Where + " needs an operand");
        }
        Entry &Top = Stack.back();
        // Any text with a space is wrapped, so "A AND B" becomes "NOT (A AND B)" while "TRUE"
        // becomes "NOT TRUE".
        bool Simple = Top.Text.find(' ') == std::string::npos;
        Top = {"NOT " + (Simple ? Top.Text : "(" + Top.Text + ")"), false};
        break;
      }
      case ff::DepexTrue:
      case ff::DepexFalse:
        Stack.push_back({Opcode == ff::DepexTrue ? "TRUE" : "FALSE", false});
        break;
      case ff::DepexSor:
        if (At != 0) {
          return Fail(Where + ": SOR may only open the expression");
        }
        Prefix = "SOR";
        break;
      case ff::DepexEnd: {
        // END must be the final byte: with 20 bytes and END at 0x12, one byte follows and decoding
        // fails.
        if (At + 1 != Opcodes.size()) {
          return Fail(Where + ": END comes before the last byte (" + Hex(Opcodes.size() - At - 1) + " bytes follow)");
        }
        if (Prefix.starts_with("BEFORE") || Prefix.starts_with("AFTER")) {
          if (!Stack.empty()) {
            return Fail(Where + ": BEFORE and AFTER must stand alone");
          }
          return Prefix;
        }
        // A well-formed program leaves exactly one value; PUSH A, PUSH B, END leaves two and
        // fails.
        if (Stack.size() != 1) {
          return Fail(Where + ": END leaves " + std::to_string(Stack.size()) + " values, not 1");
        }
        return Prefix.empty() ? Stack.back().Text : Prefix + " " + Stack.back().Text;
      }
      default:
        return Fail(Where + " is not a dependency opcode");
    }
    At++;
  }
  // Reached when the bytes run out without an END opcode, which includes empty input.
  return Fail("has no END");
}

}  // namespace imagetools::fv
