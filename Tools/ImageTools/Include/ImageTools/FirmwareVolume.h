// Firmware volumes, firmware files and their sections: reading a flash image into a tree (through
// LZMA-compressed and volume-image sections), building files and volumes, and inserting a file
// into a volume of a flash image. Reading never throws and never reads outside the bytes it is
// given: a bad image comes back as an ImageError naming the place at fault.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ImageTools/ImageInfo.h"

namespace imagetools::fv {

struct Guid {
  std::array<uint8_t, 16> Bytes{};

  // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (any case), or nothing.
  static std::optional<Guid> Parse(std::string_view Text);
  static Guid At(std::span<const uint8_t> Bytes, uint64_t Offset);
  std::string Text() const;  // upper case, registry order
  bool operator==(const Guid &) const = default;
};

// The name the project knows for a GUID (standard protocols and PPIs, file-system and section
// GUIDs, the board's own), or "".
std::string GuidName(const Guid &Value);
// A GUID from its text or from a name GuidName knows.
std::optional<Guid> GuidFromText(std::string_view Text);
// "NAME (GUID)" or the GUID alone.
std::string GuidLabel(const Guid &Value);

// Well-known GUIDs of the containers themselves.
extern const Guid gFileSystem2Guid;    // 8C8CE578-8A3D-4F1C-9935-896185C32DD3
extern const Guid gFileSystem3Guid;    // 5473C07A-3DCB-4DCA-BD6F-1E9689E7349A
extern const Guid gLzmaSectionGuid;    // EE4E5898-3914-4259-9D6E-DC7BD79403CF
extern const Guid gPeiAprioriGuid;     // 1B45CC0A-156A-428A-AF62-49864DA0E6E6
extern const Guid gDxeAprioriGuid;     // FC510EE7-FFDC-11D4-BD41-0080C73C8881

struct Volume;

struct Section {
  uint64_t Offset = 0;  // from the start of the section stream that holds it
  uint64_t Size = 0;    // header included
  uint32_t HeaderSize = 0;
  uint8_t Type = 0;
  std::span<const uint8_t> Bytes;  // the whole section
  std::span<const uint8_t> Data() const { return Bytes.subspan(DataOffset); }
  uint32_t DataOffset = 0;  // where the section's content starts (after any GUID-defined header)
  // GUID-defined sections.
  Guid Definition;
  uint16_t GuidedAttributes = 0;
  bool Decoded = false;  // Children were read from the decoded (decompressed) data
  // Encapsulation sections (GUID-defined that could be read, compression without coding): the
  // sections inside. A firmware-volume-image section: the index of its volume in the tree.
  std::vector<Section> Children;
  std::span<const uint8_t> ChildStream;  // the bytes Children were read from
  std::optional<size_t> VolumeIndex;
};

struct File {
  uint64_t Offset = 0;  // from the start of the volume
  uint64_t Size = 0;    // header included
  uint32_t HeaderSize = 0;
  Guid Name;
  uint8_t Type = 0;
  uint8_t Attributes = 0;
  uint8_t State = 0;
  uint8_t HeaderChecksum = 0;
  uint8_t FileChecksum = 0;
  std::span<const uint8_t> Bytes;  // the whole file
  std::vector<Section> Sections;   // none for raw files and pad files
  uint32_t DataAlignment() const;  // from the attributes, in bytes
  std::string UiName;              // from the first user-interface section, or ""
};

struct Volume {
  std::string Path;      // "0", "0.1", "0.1.0": index among the flash's volumes, then among each volume's inner ones
  uint64_t Offset = 0;   // in the flash image, or in the decoded data holding it
  bool InFlash = true;   // false: inside decoded (decompressed) data
  std::optional<size_t> Parent;  // index in the tree of the volume holding it
  size_t ParentFile = 0;         // index of the file (in the parent) holding it
  std::vector<size_t> Route;     // section indices, outermost first, from that file to this volume's section
  std::span<const uint8_t> Bytes;  // the whole volume
  Guid FileSystem;
  uint32_t Attributes = 0;
  uint16_t HeaderLength = 0;
  uint16_t ExtHeaderOffset = 0;
  uint8_t Revision = 0;
  std::optional<Guid> Name;  // from the extended header
  std::vector<std::pair<uint32_t, uint32_t>> Blocks;  // NumBlocks, Length
  std::vector<File> Files;
  uint64_t FilesStart = 0;  // first file header
  uint64_t FreeOffset = 0;  // first byte after the last file, 8-aligned
  uint64_t Length() const { return Bytes.size(); }
  bool ErasePolarity() const;
  uint8_t Erased() const { return ErasePolarity() ? 0xFF : 0x00; }
  uint64_t FreeSize() const { return Length() > FreeOffset ? Length() - FreeOffset : 0; }
  uint64_t Alignment() const;  // from the attributes
};

// A flash image read into volumes: Volumes[i].Path names each; the outer ones first in flash
// order, each volume's inner ones after it (depth first). The tree keeps the bytes it points into.
class FlashTree {
 public:
  FlashTree() = default;
  FlashTree(const FlashTree &) = delete;
  FlashTree &operator=(const FlashTree &) = delete;
  FlashTree(FlashTree &&) = default;
  FlashTree &operator=(FlashTree &&) = default;

  std::vector<uint8_t> Image;
  std::deque<std::vector<uint8_t>> Decoded;  // decompressed data, referenced by the inner volumes
  std::vector<Volume> Volumes;
};

// Reads a flash image: outer volumes where their headers are found (8-byte steps), then every
// file and section, through GUID-defined LZMA sections and volume-image sections. Every header
// checksum, file checksum, size and alignment is checked; the first fault is the error.
Expected<FlashTree> ReadFlash(std::vector<uint8_t> Image);

// Reads a single firmware file (a .ffs): header, checksums, sections.
Expected<File> ReadFirmwareFile(std::span<const uint8_t> Bytes);

// The volume a user names: its path ("0.1"), its name GUID, the GUID or UI name of a file in it
// (the innermost volume holding such a file), or the GUID of the volume-image file holding it.
Expected<size_t> FindVolume(const FlashTree &Tree, std::string_view Name);

// Readable forms.
std::string RenderFlashReport(const FlashTree &Tree);
std::string RenderFileReport(const File &Value);
std::string FileTypeName(uint8_t Type);
std::string SectionTypeName(uint8_t Type);

// Dependency expressions: text such as "gPcdPpiGuid AND (A OR NOT B)", "TRUE", "BEFORE <guid>",
// "AFTER <guid>", "SOR <expr>" (names or GUID texts; NOT binds tightest, then AND, then OR) to
// the opcodes with the closing END; and back. SectionType says which dispatcher reads it: the
// PEI one knows no BEFORE, AFTER or SOR, the SMM one no SOR.
Expected<std::vector<uint8_t>> CompileDepex(std::string_view Text, uint8_t SectionType);
Expected<std::string> DecodeDepex(std::span<const uint8_t> Opcodes);

// Building blocks, for the board build's files and for tests.
std::vector<uint8_t> MakeSection(uint8_t Type, std::span<const uint8_t> Content);
std::vector<uint8_t> MakeGuidedSection(const Guid &Definition, uint16_t Attributes, std::span<const uint8_t> Content);
Expected<std::vector<uint8_t>> MakeLzmaSection(std::span<const uint8_t> SectionStream);
std::vector<uint8_t> MakeUiSection(std::string_view Name);
// Sections joined into one stream, each started 4-byte aligned.
std::vector<uint8_t> JoinSections(const std::vector<std::vector<uint8_t>> &Sections);
// A whole file; the state byte is written for the given erase polarity, the file checksum is
// computed when the attributes ask for it (0xAA otherwise).
std::vector<uint8_t> MakeFile(const Guid &Name, uint8_t Type, uint8_t Attributes, std::span<const uint8_t> Data, bool ErasePolarity = true);
// The attribute bits for a data alignment (a power of two up to 16 MiB); 1 for none.
uint8_t AlignmentAttributes(uint32_t Alignment);

struct VolumeSpec {
  Guid FileSystem = gFileSystem2Guid;
  uint64_t Length = 0;
  uint32_t Attributes = 0;  // erase polarity, alignment...
  uint32_t BlockSize = 0x1000;
  std::optional<Guid> Name;  // written as an extended header in a pad file
  std::vector<std::vector<uint8_t>> Files;
};
// Lays the files out in order (8-byte and data alignment, pad files where needed) and fills the
// rest with the erased value.
Expected<std::vector<uint8_t>> MakeVolume(const VolumeSpec &Spec);

// Firmware files of the board's modules: the image's section (TE or PE32, by the image), the
// dependency expression section when DepexText is not empty, and a UI name.
struct FileSpec {
  Guid Name;
  uint8_t Type = 0;
  std::string DepexText;
  std::string UiName;
  std::vector<uint8_t> Image;  // PE32/PE32+ or TE
  uint32_t Alignment = 1;      // file data alignment
};
Expected<std::vector<uint8_t>> MakeModuleFile(const FileSpec &Spec);

// Checks that a firmware file's image fits its type: the right section kinds and a machine of
// the phase (IA-32 or x64 PEIM, x64 driver), and a dependency expression that decodes.
std::optional<ImageError> CheckModuleFile(const File &Value);

struct InsertOptions {
  bool Apriori = false;                   // also list the file in the volume's a-priori file
  std::optional<uint64_t> RebaseAddress;  // the volume's address when executed: rebase the TE image to its place there
};
struct InsertResult {
  std::vector<uint8_t> Image;
  uint64_t FileOffset = 0;          // in the volume
  std::optional<uint64_t> TeAddress;     // where the TE image lies when executed, after a rebase
  std::optional<uint64_t> EntryAddress;  // and its entry point there
};
// Inserts a firmware file into a volume of the tree, returns the new flash image. Inner volumes
// keep their length, outer volumes too; compressed sections on the way are coded again.
Expected<InsertResult> InsertFile(const FlashTree &Tree, size_t VolumeIndex, std::span<const uint8_t> FileBytes, const InsertOptions &Options);
// Several files into one volume in order, each checked as InsertFile checks it (and no name twice),
// the volumes holding it coded again once. At most one a-priori entry per call.
struct InsertRequest {
  std::span<const uint8_t> File;
  InsertOptions Options;
};
struct InsertBatchResult {
  std::vector<uint8_t> Image;
  std::vector<InsertResult> Files;  // each file's place; their Image fields stay empty
};
Expected<InsertBatchResult> InsertFiles(const FlashTree &Tree, size_t VolumeIndex, const std::vector<InsertRequest> &Requests);

// Rebases a TE image to the address its TE header will have: the image base becomes that address
// plus the header size minus StrippedSize, every fixup moves by the difference.
Expected<std::vector<uint8_t>> RebaseTe(std::span<const uint8_t> Te, uint64_t HeaderAddress);

}  // namespace imagetools::fv
