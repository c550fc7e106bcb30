//
// The debug format engine: renders a printf-like format and its arguments into a caller's
// buffer, cutting the output short rather than writing past the buffer's end.
//
// Conversions: %a (CHAR8 string), %s and %S (CHAR16 string), %c (16-bit character), %d, %u,
// %x, %X (uppercase hexadecimal), %p, %g (EFI_GUID *), %t (EFI_TIME *), %r (EFI_STATUS as
// text), %% and any other character as itself. Flags: '-', '+', ' ', ',', '0', width and
// precision digits or '*', 'l'/'L' for 64-bit integers. Every line feed of the format becomes
// CR LF. Arguments are read in 8-byte slots.
//
#pragma once
#include "LowLevel.h"

//
// Flags word. The caller sets only the three mode bits (FMT_WIDE_OUTPUT, FMT_WIDE_FORMAT,
// FMT_COUNT_ONLY); the engine uses the others for the conversion it is working on.
//
#define FMT_LEFT_ALIGN 0x0001U
#define FMT_SIGN 0x0002U
#define FMT_BLANK 0x0004U
#define FMT_COMMA 0x0008U
#define FMT_LONG 0x0010U
#define FMT_ZERO_PAD 0x0020U
#define FMT_WIDE_OUTPUT 0x0040U
#define FMT_HEX 0x0080U
#define FMT_WIDE_FORMAT 0x0100U
#define FMT_WIDTH 0x0200U
#define FMT_WIDE_ARGUMENT 0x0400U
#define FMT_PRECISION 0x0800U
#define FMT_REVERSED 0x1000U
#define FMT_COUNT_ONLY 0x2000U
#define FMT_UNSIGNED 0x4000U

// The bits that survive from one format character to the next.
#define FMT_MODE_BITS (FMT_WIDE_OUTPUT | FMT_WIDE_FORMAT | FMT_COUNT_ONLY)

// Characters of the scratch buffer that holds a number's digits or a rendered GUID, time or
// unnamed status.
#define VALUE_BUFFER_CHARS 38

//
// Renders Format with Args into Buffer.
//   BufferSize  output characters available, including the terminating NUL (bytes, or 16-bit
//               units with FMT_WIDE_OUTPUT); at most FORMAT_LENGTH_LIMIT.
//   Flags       any of FMT_WIDE_OUTPUT, FMT_WIDE_FORMAT (Format holds CHAR16 characters) and
//               FMT_COUNT_ONLY (nothing is written; Buffer may be NULL).
// Returns the characters stored before the NUL, or with FMT_COUNT_ONLY the characters the whole
// output takes. Returns 0 and stores nothing on a NULL buffer or format, a BufferSize of 0 (unless
// counting) or above FORMAT_LENGTH_LIMIT, or a format longer than FORMAT_LENGTH_LIMIT.
//
UINTN EFIAPI DebugFormatMarker(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, CONST CHAR8 *Format, VA_LIST Args);

// DebugFormatMarker with ASCII format, ASCII output.
UINTN EFIAPI DebugFormatVa(CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, VA_LIST Args);

// DebugFormatMarker with its arguments given in place.
UINTN EFIAPI DebugFormat(CHAR8 *Buffer, UINTN BufferSize, UINTN Flags, CONST CHAR8 *Format, ...);

//
// Stores up to Count copies of Character from Position on, stopping before End: with Increment 1
// the low byte of each, with Increment 2 the low then the high byte. Returns the position after
// the last character stored. A Count of zero or less stores nothing.
//
CHAR8 *FillCharacters(CHAR8 *Position, CHAR8 *End, INTN Count, UINTN Character, UINTN Increment);
