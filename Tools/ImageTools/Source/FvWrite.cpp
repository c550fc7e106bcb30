// Writing sections, firmware files and volumes.
#include <algorithm>
#include <string>

#include "ByteView.h"
#include "FvCommon.h"
#include "ImageTools/FirmwareVolume.h"
#include "ImageTools/FvFormat.h"
#include "ImageTools/ImageFormat.h"
#include "ImageTools/Lzma.h"

namespace imagetools::fv {

namespace ff = fvformat;

namespace {

// Writes the low Width bytes of Value little-endian; Out must already be long enough.
void Put(std::vector<uint8_t> &Out, uint64_t Offset, uint64_t Value, unsigned Width) {
  for (unsigned Index = 0; Index < Width; Index++) {
    Out[Offset + Index] = static_cast<uint8_t>(Value >> (8 * Index));
  }
}

// Sizes count the header. The 3-byte size is used while the total stays below the marker;
// otherwise the marker goes into the 3-byte field and the total goes into the 4-byte extended
// field of the larger header.
std::vector<uint8_t> SectionHeader(uint8_t Type, uint64_t ContentSize) {
  std::vector<uint8_t> Header;
  if (ContentSize + ff::section::HeaderSize < ff::section::LargeSizeMarker) {
    Header.resize(ff::section::HeaderSize);
    Put(Header, ff::section::Size, ContentSize + ff::section::HeaderSize, 3);
  } else {
    Header.resize(ff::section::LargeHeaderSize);
    Put(Header, ff::section::Size, ff::section::LargeSizeMarker, 3);
    Put(Header, ff::section::ExtendedSize, ContentSize + ff::section::LargeHeaderSize, 4);
  }
  Header[ff::section::Type] = Type;
  return Header;
}

}  // namespace

std::vector<uint8_t> MakeSection(uint8_t Type, std::span<const uint8_t> Content) {
  std::vector<uint8_t> Out = SectionHeader(Type, Content.size());
  Out.insert(Out.end(), Content.begin(), Content.end());
  return Out;
}

// DataOffset is written as the offset just past the GUID-defined header, counted from the section
// start, so it follows whichever section header size was chosen and passes the reader's DataOffset
// check.
std::vector<uint8_t> MakeGuidedSection(const Guid &Definition, uint16_t Attributes, std::span<const uint8_t> Content) {
  std::vector<uint8_t> Out = SectionHeader(ff::SectionGuidDefined, ff::guided::Size + Content.size());
  size_t At = Out.size();
  Out.resize(At + ff::guided::Size);
  std::copy(Definition.Bytes.begin(), Definition.Bytes.end(), Out.begin() + At + ff::guided::DefinitionGuid);
  Put(Out, At + ff::guided::DataOffset, At + ff::guided::Size, 2);
  Put(Out, At + ff::guided::Attributes, Attributes, 2);
  Out.insert(Out.end(), Content.begin(), Content.end());
  return Out;
}

// The content is the whole section stream, already joined. The processing-required bit makes the
// reader decode it rather than parse it as sections.
Expected<std::vector<uint8_t>> MakeLzmaSection(std::span<const uint8_t> SectionStream) {
  auto Coded = LzmaEncode(SectionStream);
  if (!Coded) {
    return Coded.Error();
  }
  return MakeGuidedSection(gLzmaSectionGuid, ff::GuidedProcessingRequired, *Coded);
}

// Each char becomes one UTF-16 unit with a zero high byte, so only ASCII round-trips. Two zero
// bytes end the text.
std::vector<uint8_t> MakeUiSection(std::string_view Name) {
  std::vector<uint8_t> Text;
  for (char Char : Name) {
    Text.push_back(static_cast<uint8_t>(Char));
    Text.push_back(0);
  }
  Text.push_back(0);
  Text.push_back(0);
  return MakeSection(ff::SectionUserInterface, Text);
}

// Zero padding before each section aligns it. Nothing follows the last section, and the reader
// accepts trailing zeros only.
std::vector<uint8_t> JoinSections(const std::vector<std::vector<uint8_t>> &Sections) {
  std::vector<uint8_t> Out;
  for (const std::vector<uint8_t> &Section : Sections) {
    Out.resize(AlignUp(Out.size(), ff::section::Alignment), 0);
    Out.insert(Out.end(), Section.begin(), Section.end());
  }
  return Out;
}

// Picks the smallest code covering the request, first from the base table and then from the second
// table together with its flag. A request beyond both tables gets the second table's largest code.
uint8_t AlignmentAttributes(uint32_t Alignment) {
  for (uint8_t Code = 0; Code < 8; Code++) {
    if (ff::DataAlignments[Code] >= Alignment) {
      return static_cast<uint8_t>(Code << ff::FfsAttribDataAlignmentShift);
    }
  }
  for (uint8_t Code = 0; Code < 8; Code++) {
    if (ff::DataAlignments2[Code] >= Alignment) {
      return static_cast<uint8_t>(Code << ff::FfsAttribDataAlignmentShift | ff::FfsAttribDataAlignment2);
    }
  }
  return static_cast<uint8_t>(7 << ff::FfsAttribDataAlignmentShift | ff::FfsAttribDataAlignment2);
}

// A file is large when its data plus the normal header exceed 24 bits.
std::vector<uint8_t> MakeFile(const Guid &Name, uint8_t Type, uint8_t Attributes, std::span<const uint8_t> Data, bool ErasePolarity) {
  bool Large = Data.size() + ff::file::HeaderSize > 0xFFFFFF;
  uint32_t HeaderSize = Large ? ff::file::LargeHeaderSize : ff::file::HeaderSize;
  std::vector<uint8_t> Out(HeaderSize, 0);
  std::copy(Name.Bytes.begin(), Name.Bytes.end(), Out.begin() + ff::file::Name);
  Out[ff::file::Type] = Type;
  Out[ff::file::Attributes] = static_cast<uint8_t>(Large ? Attributes | ff::FfsAttribLargeFile : Attributes & ~ff::FfsAttribLargeFile);
  if (Large) {
    Put(Out, ff::file::ExtendedSize, HeaderSize + Data.size(), 8);
  } else {
    Put(Out, ff::file::Size, HeaderSize + Data.size(), 3);
  }
  // The header checksum is set while State and FileChecksum are still 0, and both are filled in
  // after it. This makes HeaderSum over the header wrap to 0.
  Out[ff::file::HeaderChecksum] = static_cast<uint8_t>(0x100 - HeaderSum(Out));
  Out[ff::file::FileChecksum] =
      (Attributes & ff::FfsAttribChecksum) != 0 ? static_cast<uint8_t>(0x100 - ByteSum(Data)) : ff::FileChecksumNotComputed;
  Out[ff::file::State] = ErasePolarity ? static_cast<uint8_t>(~ff::FileStateComplete) : ff::FileStateComplete;
  Out.insert(Out.end(), Data.begin(), Data.end());
  return Out;
}

std::optional<ImageError> PlaceFile(std::vector<uint8_t> &VolumeBytes, uint64_t &Free, std::span<const uint8_t> FileBytes, bool Polarity,
                                    uint64_t &PlacedAt, const std::string &VolumeName) {
  ByteView View(FileBytes);
  uint8_t Attributes = View.U8(ff::file::Attributes);
  uint64_t HeaderSize = (Attributes & ff::FfsAttribLargeFile) != 0 ? ff::file::LargeHeaderSize : ff::file::HeaderSize;
  // At least file alignment, so a smaller data alignment still starts on the file grid.
  uint64_t Alignment = std::max<uint64_t>(FileDataAlignment(Attributes), ff::file::Alignment);
  uint64_t Start = AlignUp(Free, ff::file::Alignment);
  // Aligns the data rather than the header: with Start 0x48, a 0x18 header and alignment 0x40, At
  // is AlignUp(0x60, 0x40) - 0x18 = 0x68, leaving a 0x20 gap.
  uint64_t At = AlignUp(Start + HeaderSize, Alignment) - HeaderSize;
  // A gap of 0x8 with alignment 0x10 grows once to 0x18, which holds a pad header.
  while (At != Start && At - Start < ff::file::HeaderSize) {
    At += Alignment;  // the gap must hold at least a pad file's header
  }
  if (At + FileBytes.size() > VolumeBytes.size()) {
    return ImageError{VolumeName, "has not enough free space: the file needs " + Hex(FileBytes.size()) + " bytes at " + Hex(At) +
                                      " (data aligned to " + Hex(Alignment) + "), the volume ends at " + Hex(VolumeBytes.size()) +
                                      " (free space " + Hex(VolumeBytes.size() > Start ? VolumeBytes.size() - Start : 0) + " at " + Hex(Start) + ")"};
  }
  uint8_t Erased = Polarity ? 0xFF : 0x00;
  // The gap becomes a pad file whose data is erased bytes, so ReadFiles steps over it as an
  // ordinary file.
  if (At != Start) {
    std::vector<uint8_t> Fill(At - Start - ff::file::HeaderSize, Erased);
    std::vector<uint8_t> Pad = MakeFile(PadFileName(),
                                        ff::FileTypePad, 0, Fill, Polarity);
    std::copy(Pad.begin(), Pad.end(), VolumeBytes.begin() + Start);
  }
  std::copy(FileBytes.begin(), FileBytes.end(), VolumeBytes.begin() + At);
  // State is rewritten as complete for this volume's polarity, so a file built for the other
  // polarity still reads as valid.
  VolumeBytes[At + ff::file::State] = Polarity ? static_cast<uint8_t>(~ff::FileStateComplete) : ff::FileStateComplete;
  PlacedAt = At;
  // Free is left at the file's unaligned end; the next call aligns it.
  Free = At + FileBytes.size();
  return std::nullopt;
}

// The header is the fixed part plus one block-map entry and the closing zero entry. The map
// describes Length / BlockSize equal blocks, and the rest of the volume is erased bytes for its
// polarity.
Expected<std::vector<uint8_t>> MakeVolume(const VolumeSpec &Spec) {
  bool Polarity = (Spec.Attributes & ff::FvbErasePolarity) != 0;
  uint32_t HeaderLength = ff::volume::BlockMap + 2 * ff::volume::BlockMapEntrySize;
  if (Spec.Length < HeaderLength || Spec.BlockSize == 0 || Spec.Length % Spec.BlockSize != 0) {
    return ImageError{"volume", "length " + Hex(Spec.Length) + " must be a multiple of the block size " + Hex(Spec.BlockSize) + " and hold the header"};
  }
  std::vector<uint8_t> Out(Spec.Length, Polarity ? 0xFF : 0x00);
  // The header is zeroed so that the closing map entry and unused fields read 0 even with polarity
  // 1.
  std::fill(Out.begin(), Out.begin() + HeaderLength, 0);
  std::copy(Spec.FileSystem.Bytes.begin(), Spec.FileSystem.Bytes.end(), Out.begin() + ff::volume::FileSystemGuid);
  Put(Out, ff::volume::FvLength, Spec.Length, 8);
  Put(Out, ff::volume::Signature, ff::volume::SignatureValue, 4);
  Put(Out, ff::volume::Attributes, Spec.Attributes, 4);
  Put(Out, ff::volume::HeaderLength, HeaderLength, 2);
  Out[ff::volume::Revision] = ff::volume::RevisionValue;
  Put(Out, ff::volume::BlockMap, Spec.Length / Spec.BlockSize, 4);
  Put(Out, ff::volume::BlockMap + 4, Spec.BlockSize, 4);
  uint64_t Free = HeaderLength;
  uint64_t PlacedAt = 0;
  if (Spec.Name) {
    // The extended header lives in the data of a pad file right after the volume header.
    std::vector<uint8_t> Ext(ff::extheader::Size, 0);
    std::copy(Spec.Name->Bytes.begin(), Spec.Name->Bytes.end(), Ext.begin() + ff::extheader::FvName);
    Put(Ext, ff::extheader::ExtHeaderSize, ff::extheader::Size, 4);
    std::vector<uint8_t> Pad = MakeFile(PadFileName(), ff::FileTypePad, 0, Ext, Polarity);
    // Points past the pad file's header, at the pad's data, where the extended header is copied;
    // this assumes the pad lands at Free rounded up to file alignment.
    Put(Out, ff::volume::ExtHeaderOffset, AlignUp(Free, ff::file::Alignment) + ff::file::HeaderSize, 2);
    if (auto Fault = PlaceFile(Out, Free, Pad, Polarity, PlacedAt, "volume")) {
      return *Fault;
    }
  }
  // Summed after ExtHeaderOffset is written, since that field lies inside the header. The stored
  // value makes all the header words wrap to 0.
  uint16_t Sum = 0;
  for (uint32_t At = 0; At < HeaderLength; At += 2) {
    Sum = static_cast<uint16_t>(Sum + (Out[At] | Out[At + 1] << 8));
  }
  Put(Out, ff::volume::Checksum, static_cast<uint16_t>(0x10000 - Sum), 2);
  // A file's data alignment counts from the volume start, so it can hold in flash only up to the
  // volume's own alignment.
  uint64_t VolumeAlignment = uint64_t{1} << ((Spec.Attributes & ff::FvbAlignmentMask) >> ff::FvbAlignmentShift);
  for (size_t Index = 0; Index < Spec.Files.size(); Index++) {
    if (Spec.Files[Index].size() > ff::file::Attributes && FileDataAlignment(Spec.Files[Index][ff::file::Attributes]) > VolumeAlignment) {
      return ImageError{"volume (file " + std::to_string(Index) + ")", "asks for its data aligned to " +
                                                                         Hex(FileDataAlignment(Spec.Files[Index][ff::file::Attributes])) +
                                                                         ", beyond the volume's alignment " + Hex(VolumeAlignment)};
    }
    // Files are placed in the order given, each after the previous one, with pad files filling the
    // alignment gaps.
    if (auto Fault = PlaceFile(Out, Free, Spec.Files[Index], Polarity, PlacedAt, "volume (file " + std::to_string(Index) + ")")) {
      return *Fault;
    }
  }
  return Out;
}

}  // namespace imagetools::fv
