// Reading a flash image into volumes, files and sections. Every size and offset is checked against
// the bytes that hold it before use; the first fault is returned with the place that holds it
// ("volume 0.1 file [3] 1B45CC0A-...: header checksum").
#include <algorithm>
#include <string>

#include "ByteView.h"
#include "FvCommon.h"
#include "ImageTools/FirmwareVolume.h"
#include "ImageTools/FvFormat.h"
#include "ImageTools/Lzma.h"

namespace imagetools::fv {

namespace ff = fvformat;

// The alignment comes from the attribute byte alone, through FileDataAlignment, which the writer
// and the report use too.
uint32_t File::DataAlignment() const { return FileDataAlignment(Attributes); }

// With this bit set, erased flash reads 0xFF and file state bits are inverted before they are
// tested (see ReadFileAt and StateText).
bool Volume::ErasePolarity() const { return (Attributes & ff::FvbErasePolarity) != 0; }

// The attribute field is an exponent: a field value of 4 gives 1 << 4 = 16 bytes.
uint64_t Volume::Alignment() const { return uint64_t{1} << ((Attributes & ff::FvbAlignmentMask) >> ff::FvbAlignmentShift); }

namespace {

// Nesting deeper than this is refused: a hostile image could otherwise recurse without end.
constexpr int MaxDepth = 16;

// Decodes a UI section's little-endian UTF-16 text, stopping at the first zero unit or before a
// trailing odd byte; any unit outside printable ASCII becomes '?', so bytes 41 00 E9 00 00 00 give
// "A?".
std::string Ui(std::span<const uint8_t> Content) {
  std::string Name;
  for (size_t At = 0; At + 1 < Content.size(); At += 2) {
    uint16_t Char = static_cast<uint16_t>(Content[At] | Content[At + 1] << 8);
    if (Char == 0) {
      break;
    }
    Name += Char >= 0x20 && Char < 0x7F ? static_cast<char>(Char) : '?';
  }
  return Name;
}

class Reader {
 public:
  // The reader holds only a reference: every volume and decoded buffer it finds is appended to
  // Tree, which must outlive it.
  explicit Reader(FlashTree &Tree) : mTree(Tree) {}

  // Scans the image in 8-byte steps for the volume signature. Each volume found is read with
  // everything nested in it and then skipped whole, so signatures inside it are never taken for
  // outer volumes. Outer paths are "0", "1", ... in the order found.
  std::optional<ImageError> ReadOuter() {
    ByteView View(mTree.Image);
    size_t Count = 0;
    // The bound leaves room for the header up to the block map, so the signature read stays inside
    // the image.
    for (uint64_t At = 0; At + ff::volume::BlockMap <= View.Size();) {
      if (View.U32(At + ff::volume::Signature) != ff::volume::SignatureValue) {
        At += 8;
        continue;
      }
      Place Where{std::to_string(Count), std::nullopt, 0, {}, 0};
      auto Result = ReadVolume(std::span<const uint8_t>(mTree.Image).subspan(At), Where, true, 0);
      if (!Result) {
        return Result.Error();
      }
      Count++;
      // ReadVolume has checked that the length is at least the fixed header, so the scan always
      // moves forward; a length of 0x1003 advances by 0x1008 and keeps At on the 8-byte grid.
      At += AlignUp(mTree.Volumes[*Result].Length(), 8);
    }
    if (Count == 0) {
      return ImageError{"flash image", "holds no firmware volume (no \"_FVH\" signature at any 8-byte step): not a flash image"};
    }
    return std::nullopt;
  }

  // Reads one file on its own (a .ffs). Its state byte says which erase polarity it was written
  // for: with polarity 1 the bits no state uses (7:6) stay set.
  Expected<File> ReadLoneFile(std::span<const uint8_t> Bytes) {
    if (Bytes.size() < ff::file::HeaderSize) {
      return ImageError{"firmware file", "is " + std::to_string(Bytes.size()) + " bytes, shorter than a file header (24)"};
    }
    File Value;
    bool Polarity = (Bytes[ff::file::State] & 0x80) != 0;
    // Depth starts at 0. Any LZMA buffers decoded on the way land in the caller's tree, which
    // ReadFirmwareFile then inspects.
    if (auto Fault = ReadFileAt(Bytes, 0, Polarity, "firmware file", Value, 0)) {
      return *Fault;
    }
    // A lone file must fill its bytes exactly: trailing padding or a second file is refused.
    if (Value.Size != Bytes.size()) {
      return ImageError{"firmware file: Size", Hex(Value.Size) + " differs from the file's length " + Hex(Bytes.size())};
    }
    return Value;
  }

 private:
  // Where a volume sits: its dotted path, the index of the volume and the file that hold it (no
  // Parent for outer volumes), and Route, the section indices from that file down to the
  // volume-image section.
  struct Place {
    std::string Path;
    std::optional<size_t> Parent;
    size_t ParentFile;
    std::vector<size_t> Route;
    int Nested;  // volumes found so far inside the parent (for the next path)
  };

  // Finds which buffer Bytes points into and returns the offset within it: the flash image
  // (InFlash true) or one of the decoded buffers. The <= end test lets an empty span at a buffer's
  // end match. If neither holds it, the result is 0 with InFlash false.
  uint64_t OffsetOf(std::span<const uint8_t> Bytes, bool &InFlash) const {
    const uint8_t *Start = Bytes.data();
    if (Start >= mTree.Image.data() && Start <= mTree.Image.data() + mTree.Image.size()) {
      InFlash = true;
      return static_cast<uint64_t>(Start - mTree.Image.data());
    }
    InFlash = false;
    for (const std::vector<uint8_t> &Buffer : mTree.Decoded) {
      if (Start >= Buffer.data() && Start <= Buffer.data() + Buffer.size()) {
        return static_cast<uint64_t>(Start - Buffer.data());
      }
    }
    return 0;
  }

  // Bytes starts at the volume header and runs to the end of what holds it.
  Expected<size_t> ReadVolume(std::span<const uint8_t> Bytes, const Place &Where, bool Outer, int Depth) {
    std::string Name = "volume " + Where.Path;
    ByteView View(Bytes);
    // Depth counts volume and section nesting together and is checked before any byte is read.
    if (Depth > MaxDepth) {
      return ImageError{Name, "is nested more than " + std::to_string(MaxDepth) + " levels deep"};
    }
    // Covers the header through the first block-map entry (0x40 bytes, as the message says) before
    // any field is read.
    if (!View.Contains(0, ff::volume::BlockMap + ff::volume::BlockMapEntrySize)) {
      return ImageError{Name, "header is cut off: " + Hex(Bytes.size()) + " bytes where at least 0x40 are needed"};
    }
    if (View.U32(ff::volume::Signature) != ff::volume::SignatureValue) {
      return ImageError{Name + ": Signature", Hex(View.U32(ff::volume::Signature)) + " is not \"_FVH\""};
    }
    Volume V;
    V.Path = Where.Path;
    V.Parent = Where.Parent;
    V.ParentFile = Where.ParentFile;
    V.Route = Where.Route;
    // The offset counts from the flash image or from the decoded buffer holding the volume, as
    // InFlash tells.
    V.Offset = OffsetOf(Bytes, V.InFlash);
    uint64_t Length = View.U64(ff::volume::FvLength);
    V.FileSystem = Guid::At(Bytes, ff::volume::FileSystemGuid);
    V.Attributes = View.U32(ff::volume::Attributes);
    V.HeaderLength = View.U16(ff::volume::HeaderLength);
    V.ExtHeaderOffset = View.U16(ff::volume::ExtHeaderOffset);
    V.Revision = View.U8(ff::volume::Revision);
    // FvLength must fit what holds the volume and cover the fixed header. V.Bytes is cut to it, so
    // bytes past FvLength are never read as files.
    if (Length > Bytes.size() || Length < ff::volume::BlockMap + ff::volume::BlockMapEntrySize) {
      return ImageError{Name + ": FvLength", Hex(Length) + " does not fit the " + Hex(Bytes.size()) + " bytes from the header to the end of " +
                                                 (Outer ? "the flash image" : "its section")};
    }
    V.Bytes = Bytes.first(Length);
    // The checksum below sums 16-bit words, so an odd length could not be summed.
    if (V.HeaderLength % 2 != 0 || V.HeaderLength > Length || V.HeaderLength < ff::volume::BlockMap + ff::volume::BlockMapEntrySize) {
      return ImageError{Name + ": HeaderLength", Hex(V.HeaderLength) + " is odd, too short for a block map or beyond FvLength"};
    }
    // All little-endian 16-bit words of the header, checksum field included, must wrap to 0.
    // MakeVolume writes its checksum so that they do.
    uint16_t Sum = 0;
    for (uint32_t At = 0; At < V.HeaderLength; At += 2) {
      Sum = static_cast<uint16_t>(Sum + View.U16(At));
    }
    if (Sum != 0) {
      return ImageError{Name + ": Checksum", "does not hold: the header's 16-bit words sum to " + Hex(Sum) + ", not 0"};
    }
    // The block map is a list of (count, length) pairs that ends with a pair of zeros. Each pair
    // before that becomes one entry, so (0x10, 0x1000), (0, 0) gives a single entry.
    uint64_t MapEnd = ff::volume::BlockMap;
    for (;; MapEnd += ff::volume::BlockMapEntrySize) {
      if (MapEnd + ff::volume::BlockMapEntrySize > V.HeaderLength) {
        return ImageError{Name + ": block map", "has no closing zero entry within HeaderLength " + Hex(V.HeaderLength)};
      }
      uint32_t Blocks = View.U32(MapEnd);
      uint32_t BlockLength = View.U32(MapEnd + 4);
      if (Blocks == 0 && BlockLength == 0) {
        break;
      }
      V.Blocks.emplace_back(Blocks, BlockLength);
    }
    // An offset of 0 means there is no extended header and V.Name stays empty. Otherwise the
    // offset counts from the volume start, and the header must lie within FvLength.
    if (V.ExtHeaderOffset != 0) {
      if (!ByteView(V.Bytes).Contains(V.ExtHeaderOffset, ff::extheader::Size)) {
        return ImageError{Name + ": ExtHeaderOffset", Hex(V.ExtHeaderOffset) + " puts the extended header beyond the volume"};
      }
      V.Name = Guid::At(V.Bytes, V.ExtHeaderOffset + ff::extheader::FvName);
    }
    // The index is taken before the files are read, so inner volumes can name it as their Parent.
    // V is moved into the slot only after ReadFiles has appended them.
    size_t Index = mTree.Volumes.size();
    mTree.Volumes.emplace_back();  // the slot keeps outer volumes before the inner ones they hold
    // Only file system 2 and 3 volumes are walked for files; a volume with any other GUID is kept
    // as bytes with no files.
    bool FileSystem = V.FileSystem == gFileSystem2Guid || V.FileSystem == gFileSystem3Guid;
    V.FilesStart = AlignUp(V.HeaderLength, ff::file::Alignment);
    V.FreeOffset = FileSystem ? V.FilesStart : Length;
    if (FileSystem) {
      if (auto Fault = ReadFiles(V, Index, Depth)) {
        return *Fault;
      }
    }
    mTree.Volumes[Index] = std::move(V);
    return Index;
  }

  // Walks the files head to tail. Each file starts at the previous file's end rounded up to file
  // alignment. The walk stops at a header-sized run of erased bytes or where too little room for a
  // header is left, and the first bad file ends it with its fault.
  std::optional<ImageError> ReadFiles(Volume &V, size_t Index, int Depth) {
    ByteView View(V.Bytes);
    bool Large = V.FileSystem == gFileSystem3Guid;
    uint64_t At = V.FilesStart;
    int Nested = 0;
    while (View.Contains(At, ff::file::HeaderSize)) {
      std::span<const uint8_t> Header = V.Bytes.subspan(At, ff::file::HeaderSize);
      // A full header of erased bytes marks where free space begins; nothing after it is examined.
      if (std::all_of(Header.begin(), Header.end(), [&](uint8_t Byte) { return Byte == V.Erased(); })) {
        break;
      }
      std::string Name = "volume " + V.Path + " file [" + std::to_string(V.Files.size()) + "] at " + Hex(At);
      File F;
      if (!Large && (View.U8(At + ff::file::Attributes) & ff::FfsAttribLargeFile) != 0) {
        return ImageError{Name + ": Attributes", "mark a large file, which only a file system 3 volume holds"};
      }
      if (auto Fault = ReadFileAt(V.Bytes, At, V.ErasePolarity(), Name, F, Depth)) {
        return Fault;
      }
      // The check counts from the volume start. A file at 0x48 with a 24-byte header has its data
      // at 0x60, which passes for 0x20 alignment but not for 0x40.
      if (((At + F.HeaderSize) % F.DataAlignment()) != 0) {
        return ImageError{Name + ": Attributes", "ask for data aligned to " + Hex(F.DataAlignment()) + ", but the data starts at " +
                                                     Hex(At + F.HeaderSize)};
      }
      // Inner volumes in the file's sections.
      size_t FileIndex = V.Files.size();
      // FileIndex is the index F gets at push_back below. Nested runs across all files of this
      // volume, so inner volumes are numbered Path.0, Path.1, ... in the order found.
      if (auto Fault = ReadInnerVolumes(F.Sections, V, Index, FileIndex, {}, Nested, Depth)) {
        return Fault;
      }
      V.Files.push_back(std::move(F));
      // Size is at least the header size, so the walk always advances.
      At = AlignUp(At + V.Files.back().Size, ff::file::Alignment);
    }
    // If the walk stopped at an erased header, free space starts there; the min caps it when the
    // last file's aligned end passes the volume end.
    V.FreeOffset = std::min<uint64_t>(At, V.Length());
    return std::nullopt;
  }

  // Goes depth first through the section tree. Route is taken by value, so each call pushes and
  // pops only on its own copy; at a volume-image section it holds the index path, e.g. {1, 0} for
  // the first child of section 1. Volume-image sections are not descended into here, because
  // ReadVolume reads their insides.
  std::optional<ImageError> ReadInnerVolumes(std::vector<Section> &Sections, const Volume &V, size_t Index, size_t FileIndex,
                                             std::vector<size_t> Route, int &Nested, int Depth) {
    for (size_t S = 0; S < Sections.size(); S++) {
      Route.push_back(S);
      Section &Sec = Sections[S];
      if (Sec.Type == ff::SectionFirmwareVolumeImage) {
        Place Where{V.Path + "." + std::to_string(Nested), Index, FileIndex, Route, 0};
        auto Inner = ReadVolume(Sec.Data(), Where, false, Depth + 1);
        if (!Inner) {
          return Inner.Error();
        }
        Nested++;
        // Links the section to its volume entry, so the report can print the volume's path.
        Sec.VolumeIndex = *Inner;
      } else if (auto Fault = ReadInnerVolumes(Sec.Children, V, Index, FileIndex, Route, Nested, Depth)) {
        return Fault;
      }
      Route.pop_back();
    }
    return std::nullopt;
  }

  // Checks in order: size, state, header checksum and file checksum, then parses sections. F's
  // fields are filled before the checks, so on a fault F is left partly set.
  std::optional<ImageError> ReadFileAt(std::span<const uint8_t> Bytes, uint64_t At, bool Polarity, const std::string &Name, File &F, int Depth) {
    ByteView View(Bytes);
    F.Offset = At;
    F.Name = Guid::At(Bytes, At + ff::file::Name);
    F.Type = View.U8(At + ff::file::Type);
    F.Attributes = View.U8(At + ff::file::Attributes);
    F.State = View.U8(At + ff::file::State);
    F.HeaderChecksum = View.U8(At + ff::file::HeaderChecksum);
    F.FileChecksum = View.U8(At + ff::file::FileChecksum);
    std::string Label = Name + " " + F.Name.Text();
    // This is the 24-bit size field. A large file keeps its size instead in a 64-bit field past
    // the normal header.
    uint64_t Size = View.U32(At + ff::file::Size) & 0xFFFFFF;
    F.HeaderSize = ff::file::HeaderSize;
    if ((F.Attributes & ff::FfsAttribLargeFile) != 0) {
      F.HeaderSize = ff::file::LargeHeaderSize;
      if (!View.Contains(At, F.HeaderSize)) {
        return ImageError{Label, "large-file header is cut off"};
      }
      Size = View.U64(At + ff::file::ExtendedSize);
    }
    // The size must cover the header and fit in Bytes from At; checking it before taking subspan
    // keeps the span in bounds.
    if (Size < F.HeaderSize || !View.Contains(At, Size)) {
      return ImageError{Label + ": Size", Hex(Size) + " is shorter than the header or runs past the end of the volume (" + Hex(Bytes.size()) + ")"};
    }
    F.Size = Size;
    F.Bytes = Bytes.subspan(At, Size);
    // Inverting for polarity 1 lets the same bit tests serve both polarities.
    uint8_t State = Polarity ? static_cast<uint8_t>(~F.State) : F.State;
    if ((State & ff::FileHeaderValid) == 0 || (State & ff::FileHeaderInvalid) != 0) {
      return ImageError{Label + ": State", Hex(F.State) + " does not mark a valid header (erase polarity " + (Polarity ? "1" : "0") + ")"};
    }
    // State and the file checksum count as 0 in this sum, so both may be written after the header
    // checksum. MakeFile and PlaceFile rely on this when they set State last.
    if (HeaderSum(F.Bytes.first(F.HeaderSize)) != 0) {
      return ImageError{Label + ": header checksum", "does not hold: the header (State and file checksum counted as 0) sums to " +
                                                          Hex(HeaderSum(F.Bytes.first(F.HeaderSize))) + ", not 0"};
    }
    if ((F.Attributes & ff::FfsAttribChecksum) != 0) {
      // The data bytes plus the stored checksum must wrap to 0 mod 256: data summing to 0x37 needs
      // a checksum of 0xC9.
      uint8_t Sum = static_cast<uint8_t>(ByteSum(F.Bytes.subspan(F.HeaderSize)) + F.FileChecksum);
      if (Sum != 0) {
        return ImageError{Label + ": file checksum", "does not hold: the data and the checksum sum to " + Hex(Sum) + ", not 0"};
      }
    } else if (F.FileChecksum != ff::FileChecksumNotComputed) {
      return ImageError{Label + ": file checksum", Hex(F.FileChecksum) + " should be 0xAA: the attributes say it is not computed"};
    }
    // Header checks still apply to deleted or unfinished files, but their sections are not parsed.
    if ((State & ff::FileDeleted) != 0 || (State & ff::FileDataValid) == 0) {
      return std::nullopt;  // deleted or unfinished: its data means nothing
    }
    // HasSections decides by file type; files of other types keep Sections and UiName empty.
    if (HasSections(F.Type)) {
      auto Sections = ReadSections(F.Bytes.subspan(F.HeaderSize), Label, Depth);
      if (!Sections) {
        return Sections.Error();
      }
      F.Sections = std::move(*Sections);
      F.UiName = FindUi(F.Sections);
    }
    return std::nullopt;
  }

  // The first UI section in depth-first order wins, nested ones included. A UI section ends the
  // search even when its text is empty.
  static std::string FindUi(const std::vector<Section> &Sections) {
    for (const Section &S : Sections) {
      if (S.Type == ff::SectionUserInterface) {
        return Ui(S.Data());
      }
      std::string Inner = FindUi(S.Children);
      if (!Inner.empty()) {
        return Inner;
      }
    }
    return "";
  }

  // Each section starts at the previous section's end rounded up to section alignment, until less
  // than a header remains. Anything after the last section must be zero bytes, which is how
  // JoinSections pads.
  Expected<std::vector<Section>> ReadSections(std::span<const uint8_t> Stream, const std::string &Owner, int Depth) {
    std::vector<Section> Sections;
    ByteView View(Stream);
    if (Depth > MaxDepth) {
      return ImageError{Owner, "sections are nested more than " + std::to_string(MaxDepth) + " levels deep"};
    }
    uint64_t At = 0;
    while (At + ff::section::HeaderSize <= Stream.size()) {
      Section S;
      std::string Name = Owner + " section [" + std::to_string(Sections.size()) + "] at " + Hex(At);
      S.Offset = At;
      S.Type = View.U8(At + ff::section::Type);
      // A 24-bit size. The marker value means the real size sits in the 32-bit extended field of
      // the larger header.
      uint64_t Size = View.U32(At) & 0xFFFFFF;
      S.HeaderSize = ff::section::HeaderSize;
      if (Size == ff::section::LargeSizeMarker) {
        S.HeaderSize = ff::section::LargeHeaderSize;
        // If even the larger header is cut off, a Size of 0 sends the section to the error below.
        Size = View.Contains(At, S.HeaderSize) ? View.U32(At + ff::section::ExtendedSize) : 0;
      }
      if (Size < S.HeaderSize || !View.Contains(At, Size)) {
        return ImageError{Name + ": Size", Hex(Size) + " is shorter than its header or runs past the end of what holds it (" +
                                               Hex(Stream.size() - At) + " bytes left)"};
      }
      S.Size = Size;
      S.Bytes = Stream.subspan(At, Size);
      S.DataOffset = S.HeaderSize;
      if (auto Fault = ReadEncapsulation(S, Name, Depth)) {
        return *Fault;
      }
      Sections.push_back(std::move(S));
      // Size is at least the header size, so At always advances.
      At = AlignUp(At + Size, ff::section::Alignment);
    }
    if (At < Stream.size() && !std::all_of(Stream.begin() + At, Stream.end(), [](uint8_t Byte) { return Byte == 0; })) {
      return ImageError{Owner + " sections", "end with " + std::to_string(Stream.size() - At) + " stray bytes at " + Hex(At)};
    }
    return Sections;
  }

  // Reads the insides of container sections. A GUID-defined section holds sections directly, or
  // after decoding for LZMA. A compression section is read only when stored uncoded. Other types
  // and other GUIDs keep their data raw, with no children.
  std::optional<ImageError> ReadEncapsulation(Section &S, const std::string &Name, int Depth) {
    ByteView View(S.Bytes);
    if (S.Type == ff::SectionGuidDefined) {
      if (!View.Contains(S.HeaderSize, ff::guided::Size)) {
        return ImageError{Name, "GUID-defined header is cut off"};
      }
      S.Definition = Guid::At(S.Bytes, S.HeaderSize + ff::guided::DefinitionGuid);
      S.GuidedAttributes = View.U16(S.HeaderSize + ff::guided::Attributes);
      uint16_t DataOffset = View.U16(S.HeaderSize + ff::guided::DataOffset);
      // DataOffset counts from the section start. It must lie past the GUID-defined header and
      // within the section.
      if (DataOffset < S.HeaderSize + ff::guided::Size || DataOffset > S.Size) {
        return ImageError{Name + ": DataOffset", Hex(DataOffset) + " lies inside the header or beyond the section"};
      }
      S.DataOffset = DataOffset;
      // Without the processing-required bit, the data is plain sections.
      if ((S.GuidedAttributes & ff::GuidedProcessingRequired) == 0) {
        auto Children = ReadSections(S.Data(), Name, Depth + 1);
        if (!Children) {
          return Children.Error();
        }
        S.Children = std::move(*Children);
        S.ChildStream = S.Data();
      } else if (S.Definition == gLzmaSectionGuid) {
        auto Decoded = LzmaDecode(S.Data());
        if (!Decoded) {
          // A decoder fault is reported under this section's name, followed by the decoder's own
          // field name.
          return ImageError{Name + ": " + Decoded.Error().Field, Decoded.Error().Problem};
        }
        // Kept in the tree so that spans into the decoded bytes outlive this call; OffsetOf also
        // finds volumes inside it by searching these buffers.
        mTree.Decoded.push_back(std::move(*Decoded));
        std::span<const uint8_t> Stream = mTree.Decoded.back();  // inner sections may add more decoded data
        auto Children = ReadSections(Stream, Name + " (decoded)", Depth + 1);
        if (!Children) {
          return Children.Error();
        }
        S.Children = std::move(*Children);
        S.ChildStream = Stream;
        S.Decoded = true;
      }
    } else if (S.Type == ff::SectionCompression) {
      // Only compression type 0 is parsed further; any other type leaves Children empty.
      if (!View.Contains(S.HeaderSize, ff::CompressionHeaderSize)) {
        return ImageError{Name, "compression header is cut off"};
      }
      S.DataOffset = S.HeaderSize + ff::CompressionHeaderSize;
      if (View.U8(S.HeaderSize + 4) == 0) {  // stored without coding
        auto Children = ReadSections(S.Data(), Name, Depth + 1);
        if (!Children) {
          return Children.Error();
        }
        S.Children = std::move(*Children);
        S.ChildStream = S.Data();
      }
    }
    return std::nullopt;
  }

  FlashTree &mTree;
};

}  // namespace

// The reader writes straight into Tree, so the result lists outer volumes before the volumes
// nested in them.
Expected<FlashTree> ReadFlash(std::vector<uint8_t> Image) {
  FlashTree Tree;
  Tree.Image = std::move(Image);
  Reader R(Tree);
  if (auto Fault = R.ReadOuter()) {
    return *Fault;
  }
  return Tree;
}

// A lone file is read against a scratch tree; any decoded buffer left in it means the file held an
// LZMA section, and such a file is refused.
Expected<File> ReadFirmwareFile(std::span<const uint8_t> Bytes) {
  FlashTree Scratch;
  Reader R(Scratch);
  auto Value = R.ReadLoneFile(Bytes);
  if (Value && !Scratch.Decoded.empty()) {
    return ImageError{"firmware file", "holds compressed sections; a module file is expected to be stored plainly"};
  }
  return Value;
}

// An exact path match wins at once. Otherwise Name is tried as a volume name GUID, as the GUID of
// the file holding a volume, or as the GUID or UI name of a file directly inside a volume.
Expected<size_t> FindVolume(const FlashTree &Tree, std::string_view Name) {
  for (size_t Index = 0; Index < Tree.Volumes.size(); Index++) {
    if (Tree.Volumes[Index].Path == Name) {
      return Index;
    }
  }
  std::optional<Guid> Wanted = GuidFromText(Name);
  std::vector<size_t> Matches;
  for (size_t Index = 0; Index < Tree.Volumes.size(); Index++) {
    const Volume &V = Tree.Volumes[Index];
    bool Match = Wanted && V.Name == Wanted;
    if (!Match && Wanted && V.Parent) {
      Match = Tree.Volumes[*V.Parent].Files[V.ParentFile].Name == *Wanted;
    }
    for (const File &F : V.Files) {
      // Only files directly in V count here; files of inner volumes match those volumes instead.
      Match = Match || (Wanted && F.Name == *Wanted) || (!F.UiName.empty() && F.UiName == Name);
    }
    if (Match) {
      Matches.push_back(Index);
    }
  }
  // A volume that holds another match is only on the way to it: the innermost one is meant.
  auto Holds = [&Tree](size_t Outer, size_t Inner) {
    // Follows Parent links from Inner outward. An outer volume has no Parent, and reaching it ends
    // the loop.
    for (std::optional<size_t> At = Tree.Volumes[Inner].Parent; At; At = Tree.Volumes[*At].Parent) {
      if (*At == Outer) {
        return true;
      }
    }
    return false;
  };
  // If Name is the GUID of the file holding volume 0.0 inside volume 0, both 0 and 0.0 match, and
  // only 0.0 is kept.
  std::vector<size_t> Innermost;
  for (size_t Candidate : Matches) {
    if (std::none_of(Matches.begin(), Matches.end(), [&](size_t Other) { return Holds(Candidate, Other); })) {
      Innermost.push_back(Candidate);
    }
  }
  std::string Quoted = "volume \"" + std::string(Name) + "\"";
  if (Innermost.empty()) {
    std::string Paths;
    for (const Volume &V : Tree.Volumes) {
      Paths += (Paths.empty() ? "" : ", ") + V.Path;
    }
    return ImageError{Quoted, "is not in the image: no volume has that path (" + Paths + "), name GUID, or a file of that GUID or UI name"};
  }
  // Two matches that do not nest, such as a UI name used in two volumes, cannot be told apart.
  if (Innermost.size() > 1) {
    std::string Paths;
    for (size_t Index : Innermost) {
      Paths += (Paths.empty() ? "" : ", ") + Tree.Volumes[Index].Path;
    }
    return ImageError{Quoted, "is ambiguous: it names volumes " + Paths + "; give the path instead"};
  }
  return Innermost.front();
}

}  // namespace imagetools::fv
