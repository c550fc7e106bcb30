// Whole-file reading and writing for the image programs.
#include <fstream>
#include <iterator>

#include "ByteView.h"
#include "ImageTools/ImageInfo.h"

namespace imagetools {

namespace {
// Far above any firmware image; keeps a wrong path (a disk image, a device) from being read whole.
constexpr uint64_t MaxImageFileSize = 64ull << 20;
}  // namespace

Expected<std::vector<uint8_t>> ReadImageFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary | std::ios::ate);
  if (!In) {
    return ImageError{Path, "cannot be opened for reading"};
  }
  std::streamoff Size = In.tellg();
  if (Size < 0 || static_cast<uint64_t>(Size) > MaxImageFileSize) {
    return ImageError{Path, "is not a regular file of at most " + Hex(MaxImageFileSize) + " bytes"};
  }
  std::vector<uint8_t> Bytes(static_cast<size_t>(Size));
  In.seekg(0);
  if (!In.read(reinterpret_cast<char *>(Bytes.data()), Size)) {
    return ImageError{Path, "could not be read"};
  }
  return Bytes;
}

std::optional<ImageError> WriteImageFile(const std::string &Path, std::span<const uint8_t> Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  if (!Out || !Out.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size())) || !Out.flush()) {
    return ImageError{Path, "could not be written"};
  }
  return std::nullopt;
}

}  // namespace imagetools
