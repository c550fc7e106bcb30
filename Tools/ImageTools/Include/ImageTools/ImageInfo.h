// Reading PE32, PE32+ and TE images from bytes, and the report the inspectors print.
// Parsing never throws and never reads outside the bytes it is given: a bad image comes back as an
// ImageError naming the header field at fault.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace imagetools {

struct ImageError {
  std::string Field;    // where: "PE optional header: SizeOfHeaders", "section[1] .data: SizeOfRawData"
  std::string Problem;  // what is wrong with it
  std::string Text() const { return Field + " " + Problem; }
};

// A value or the error that prevented it.
template <typename T>
class Expected {
 public:
  Expected(T Value) : mState(std::move(Value)) {}
  Expected(ImageError Error) : mState(std::move(Error)) {}
  explicit operator bool() const { return std::holds_alternative<T>(mState); }
  T &operator*() { return std::get<T>(mState); }
  const T &operator*() const { return std::get<T>(mState); }
  T *operator->() { return &std::get<T>(mState); }
  const T *operator->() const { return &std::get<T>(mState); }
  const ImageError &Error() const { return std::get<ImageError>(mState); }

 private:
  std::variant<T, ImageError> mState;
};

enum class ImageFormat { Pe32, Pe32Plus, Te };

struct DataDirectory {
  uint32_t VirtualAddress = 0;
  uint32_t Size = 0;
  bool Empty() const { return VirtualAddress == 0 && Size == 0; }
};

struct SectionInfo {
  std::string Name;
  uint32_t VirtualAddress = 0;
  uint32_t VirtualSize = 0;
  uint32_t SizeOfRawData = 0;
  uint32_t PointerToRawData = 0;  // as stored in the section header
  uint64_t FileOffset = 0;        // where the raw data starts in this file (differs from the above in TE)
  uint32_t Characteristics = 0;
  bool Writable() const;
  bool Executable() const;
};

struct RelocationBlock {
  uint32_t PageRva = 0;
  uint32_t SizeOfBlock = 0;
  uint32_t Fixups = 0;  // entries that change the image (padding entries not counted)
};

struct ImportedDll {
  std::string Name;
  uint32_t Functions = 0;
};

struct ImageInfo {
  ImageFormat Format = ImageFormat::Pe32;
  uint16_t Machine = 0;
  uint16_t Subsystem = 0;
  uint16_t FileCharacteristics = 0;  // PE only
  uint16_t DllCharacteristics = 0;   // PE only
  uint32_t AddressOfEntryPoint = 0;
  uint32_t BaseOfCode = 0;
  uint64_t ImageBase = 0;
  uint32_t SizeOfImage = 0;       // TE: end of the highest section
  uint32_t SizeOfHeaders = 0;     // PE only
  uint32_t SectionAlignment = 0;  // PE only
  uint32_t FileAlignment = 0;     // PE only
  uint16_t StrippedSize = 0;      // TE only
  uint32_t SectionTableOffset = 0;  // file offset of the section table (TE: right after its header)
  uint64_t FileSize = 0;
  // Indexed as in a PE image (5 base relocation, 6 debug); a TE image fills only those two.
  std::vector<DataDirectory> Directories;
  std::vector<SectionInfo> Sections;
  std::vector<RelocationBlock> Relocations;
  std::vector<ImportedDll> Imports;

  uint32_t FixupCount() const;
  bool HasWritableSection() const;
  DataDirectory Directory(uint32_t Index) const;  // empty when the image has no such entry
};

// Recognises the format by its signature ("MZ" or "VZ") and checks every header, offset and size.
Expected<ImageInfo> ParseImage(std::span<const uint8_t> Bytes);

// An image that executes in place from flash has nothing to write and must lie in the file exactly
// as in memory: no writable section, and every section's file offset equal to its address. The
// first violation, or nothing.
std::optional<ImageError> CheckExecuteInPlace(const ImageInfo &Info);

// Human-readable report: format, machine, subsystem, entry point, sections, directories,
// relocations and imports, one fact per line.
std::string RenderImageReport(const ImageInfo &Info);

std::string MachineName(uint16_t Machine);
std::string SubsystemName(uint16_t Subsystem);
std::string DirectoryName(uint32_t Index);

// Whole-file helpers for the command-line programs; errors name the path.
Expected<std::vector<uint8_t>> ReadImageFile(const std::string &Path);
std::optional<ImageError> WriteImageFile(const std::string &Path, std::span<const uint8_t> Bytes);

}  // namespace imagetools
