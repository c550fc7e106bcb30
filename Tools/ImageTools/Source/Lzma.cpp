// LZMA through liblzma. The encoder is the raw LZMA1 coder without an end marker, behind a header
// written here; the decoder reads the same layout back and insists on the size in the header.
#include "ImageTools/Lzma.h"

#include <lzma.h>

#include <algorithm>
#include <string>

#include "ByteView.h"
#include "ImageTools/FvFormat.h"

namespace imagetools::fv {

namespace lz = fvformat::lzma;

namespace {

// Far above any firmware volume; keeps a corrupt size field from asking for gigabytes.
constexpr uint64_t MaxDecodedSize = 256ull << 20;

ImageError Fail(const std::string &Problem) { return ImageError{"LZMA stream", Problem}; }

// Runs a coder over Input until it ends; Output must already have the expected size (decoder) or
// grows as needed (encoder).
lzma_ret Run(lzma_stream &Stream, std::span<const uint8_t> Input, std::vector<uint8_t> &Output, size_t OutputStart, bool Grow) {
  Stream.next_in = Input.data();
  Stream.avail_in = Input.size();
  Stream.next_out = Output.data() + OutputStart;
  Stream.avail_out = Output.size() - OutputStart;
  for (;;) {
    lzma_ret Result = lzma_code(&Stream, LZMA_FINISH);
    if (Result != LZMA_OK || Stream.avail_out != 0 || !Grow) {
      return Result;
    }
    size_t Used = Output.size();
    Output.resize(Used * 2);
    Stream.next_out = Output.data() + Used;
    Stream.avail_out = Output.size() - Used;
  }
}

}  // namespace

Expected<std::vector<uint8_t>> LzmaDecode(std::span<const uint8_t> Stream) {
  ByteView View(Stream);
  if (!View.Contains(0, lz::HeaderSize)) {
    return Fail("is " + std::to_string(Stream.size()) + " bytes, shorter than its 13-byte header");
  }
  uint64_t Size = View.U64(lz::UncompressedSize);
  if (Size == UINT64_MAX) {
    return Fail("header gives no uncompressed size");
  }
  if (Size > MaxDecodedSize) {
    return Fail("header's uncompressed size " + Hex(Size) + " is beyond " + Hex(MaxDecodedSize));
  }
  uint8_t Properties = View.U8(lz::Properties);
  if (Properties >= 9 * 5 * 5) {
    return Fail("properties byte " + Hex(Properties) + " is not a valid LZMA setting");
  }
  lzma_options_lzma Options{};
  if (lzma_lzma_preset(&Options, 6)) {
    return Fail("cannot set up the decoder");
  }
  Options.lc = Properties % 9;
  Options.lp = (Properties / 9) % 5;
  Options.pb = Properties / 45;
  Options.dict_size = std::max<uint32_t>(View.U32(lz::DictionarySize), LZMA_DICT_SIZE_MIN);
  Options.ext_size_low = static_cast<uint32_t>(Size);
  Options.ext_size_high = static_cast<uint32_t>(Size >> 32);
  Options.ext_flags = 0;  // an end marker is refused: the size in the header ends the data
  lzma_filter Filters[2] = {{LZMA_FILTER_LZMA1EXT, &Options}, {LZMA_VLI_UNKNOWN, nullptr}};

  lzma_stream Coder = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&Coder, Filters) != LZMA_OK) {
    return Fail("the decoder refused its settings");
  }
  std::vector<uint8_t> Output(Size);
  lzma_ret Result = Run(Coder, Stream.subspan(lz::HeaderSize), Output, 0, false);
  uint64_t Produced = Coder.total_out;
  lzma_end(&Coder);
  if (Result != LZMA_STREAM_END) {
    if (Result == LZMA_OK || Result == LZMA_BUF_ERROR) {
      return Fail("ends after " + Hex(Produced) + " of its " + Hex(Size) + " bytes");
    }
    return Fail("is corrupt after " + Hex(Produced) + " of its " + Hex(Size) + " bytes (liblzma error " + std::to_string(Result) + ")");
  }
  return Output;
}

Expected<std::vector<uint8_t>> LzmaEncode(std::span<const uint8_t> Data) {
  // The fast preset: the firmware's decoder reads any stream with these properties, and the
  // firmware for QEMU's volumes code to about half their room even so (1.7 MiB of 3.3 MiB), at a
  // quarter of the time the strongest preset takes (every insertion codes the section again).
  lzma_options_lzma Options{};
  if (lzma_lzma_preset(&Options, 1)) {
    return Fail("cannot set up the encoder");
  }
  Options.dict_size = lz::DictionarySizeValue;
  Options.lc = 3;
  Options.lp = 0;
  Options.pb = 2;
  Options.ext_flags = 0;  // no end marker: the header carries the size
  lzma_filter Filters[2] = {{LZMA_FILTER_LZMA1EXT, &Options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream Coder = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&Coder, Filters) != LZMA_OK) {
    return Fail("the encoder refused its settings");
  }
  std::vector<uint8_t> Output(lz::HeaderSize + Data.size() / 2 + 4096);
  lzma_ret Result = Run(Coder, Data, Output, lz::HeaderSize, true);
  uint64_t Produced = Coder.total_out;
  lzma_end(&Coder);
  if (Result != LZMA_STREAM_END) {
    return Fail("encoding failed (liblzma error " + std::to_string(Result) + ")");
  }
  Output.resize(lz::HeaderSize + Produced);
  Output[lz::Properties] = lz::PropertiesValue;
  for (unsigned Index = 0; Index < 4; Index++) {
    Output[lz::DictionarySize + Index] = static_cast<uint8_t>(lz::DictionarySizeValue >> (8 * Index));
  }
  for (unsigned Index = 0; Index < 8; Index++) {
    Output[lz::UncompressedSize + Index] = static_cast<uint8_t>(static_cast<uint64_t>(Data.size()) >> (8 * Index));
  }
  return Output;
}

}  // namespace imagetools::fv
