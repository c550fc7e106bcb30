// The debug lines the format engine is measured on, each rendered three ways: by our engine, by
// the C library's snprintf and by stb_sprintf. Each peer gets the format that gives the very same
// text: C's %s for our %a, %llX for our %p, "\r\n" where our line feed becomes CR LF, and for
// %g, %t and %r the fields or the text that our engine renders itself.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "Base.h"

namespace bench {

struct FormatLine {
  const char *Name;
  UINTN (*Ours)(CHAR8 *Buffer, UINTN Size);
  int (*Glibc)(char *Buffer, size_t Size);
  int (*Stb)(char *Buffer, int Size);
};

enum class Engine { Ours, Glibc, Stb };
const char *EngineName(Engine E);

const std::vector<FormatLine> &FormatCorpus();

// Renders one line with one engine into Buffer (at least Size bytes); returns the text.
std::string Render(const FormatLine &Line, Engine E, char *Buffer, size_t Size);

// Renders one line once, the way the benchmarks call it; returns the engine's result.
inline long RenderOnce(const FormatLine &Line, Engine E, char *Buffer, size_t Size) {
  switch (E) {
    case Engine::Ours: return (long)Line.Ours(Buffer, Size);
    case Engine::Glibc: return Line.Glibc(Buffer, Size);
    case Engine::Stb: return Line.Stb(Buffer, (int)Size);
  }
  return 0;
}

// An empty string when all three engines render every line alike; otherwise what differs.
std::string CheckCorpus();

}  // namespace bench
