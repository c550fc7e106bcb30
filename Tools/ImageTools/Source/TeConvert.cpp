// PE to TE conversion: the headers before the section table give way to the 40-byte TE header,
// everything from the section table on is kept byte for byte.
#include <algorithm>
#include <string>

#include "ByteView.h"
#include "ImageTools/ImageFormat.h"
#include "ImageTools/TeConvert.h"

namespace imagetools {

namespace f = format;

namespace {

// Writes Value little-endian into Width bytes at Offset without a bounds check; every caller
// writes inside the te::Size header at the front of Out.
void Put(std::vector<uint8_t> &Out, uint32_t Offset, uint64_t Value, unsigned Width) {
  for (unsigned Index = 0; Index < Width; Index++) {
    Out[Offset + Index] = static_cast<uint8_t>(Value >> (8 * Index));
  }
}

}  // namespace

// The PE is parsed first, and anything the smaller TE header cannot hold is refused. The header is
// then filled in, and the tail is copied from the section table on. The result is parsed again
// before it is returned, so a caller gets either a TE image that reads back or an error, never
// both.
Expected<std::vector<uint8_t>> ConvertPeToTe(std::span<const uint8_t> Pe) {
  Expected<ImageInfo> Parsed = ParseImage(Pe);
  if (!Parsed) {
    return Parsed.Error();
  }
  const ImageInfo &Info = *Parsed;
  if (Info.Format == ImageFormat::Te) {
    return ImageError{"TE header: Signature", "is already there: the input is a TE image"};
  }
  for (uint32_t Index = 0; Index < Info.Directories.size(); Index++) {
    // The TE header has room for just these two directories; any other directory in use would be
    // dropped, so the image is refused instead.
    if (Index != f::DirectoryBaseRelocation && Index != f::DirectoryDebug && !Info.Directories[Index].Empty()) {
      return ImageError{"PE optional header: DataDirectory[" + std::to_string(Index) + "] (" + DirectoryName(Index) + ")",
                        "is in use, but a TE image keeps only the base relocation and debug directories"};
    }
  }
  // NumberOfSections and Subsystem shrink to one byte each in the TE header, so a value above 0xFF
  // would not survive the conversion.
  if (Info.Sections.size() > 0xFF) {
    return ImageError{"COFF header: NumberOfSections", std::to_string(Info.Sections.size()) + " sections exceed the TE header's 8-bit count"};
  }
  if (Info.Subsystem > 0xFF) {
    return ImageError{"PE optional header: Subsystem", std::to_string(Info.Subsystem) + " exceeds the TE header's 8-bit field"};
  }
  // Everything before the section table is dropped. StrippedSize records how much, so a file
  // offset is RVA + te::Size - StrippedSize. For example, with a table at 0x188, an RVA of 0x1000
  // lands at 0x1000 + 40 - 0x188.
  uint32_t Stripped = Info.SectionTableOffset;
  if (Stripped > 0xFFFF) {
    return ImageError{"TE header: StrippedSize", "would be " + Hex(Stripped) + " (the headers before the section table), beyond 16 bits"};
  }

  // The output is te::Size bytes of header followed by the kept tail, for example 40 + (0x1000 -
  // 0x188) for a 0x1000-byte PE with its table at 0x188.
  std::vector<uint8_t> Te(f::te::Size + (Pe.size() - Stripped));
  Put(Te, f::te::SignatureOffset, f::te::Signature, 2);
  Put(Te, f::te::Machine, Info.Machine, 2);
  Put(Te, f::te::NumberOfSections, Info.Sections.size(), 1);
  Put(Te, f::te::Subsystem, Info.Subsystem, 1);
  Put(Te, f::te::StrippedSize, Stripped, 2);
  Put(Te, f::te::AddressOfEntryPoint, Info.AddressOfEntryPoint, 4);
  Put(Te, f::te::BaseOfCode, Info.BaseOfCode, 4);
  Put(Te, f::te::ImageBase, Info.ImageBase, 8);
  // When the PE has no relocation or debug directory, Directory() is expected to give an empty
  // entry, which writes zeros into the TE slots.
  DataDirectory Relocations = Info.Directory(f::DirectoryBaseRelocation);
  DataDirectory Debug = Info.Directory(f::DirectoryDebug);
  Put(Te, f::te::BaseRelocationDirectory, Relocations.VirtualAddress, 4);
  Put(Te, f::te::BaseRelocationDirectory + 4, Relocations.Size, 4);
  Put(Te, f::te::DebugDirectory, Debug.VirtualAddress, 4);
  Put(Te, f::te::DebugDirectory + 4, Debug.Size, 4);
  std::copy(Pe.begin() + Stripped, Pe.end(), Te.begin() + f::te::Size);

  // The result must read back as the same image: same entry point and the same fixups.
  Expected<ImageInfo> Check = ParseImage(Te);
  if (!Check) {
    return ImageError{"TE image", "does not read back: " + Check.Error().Text()};
  }
  // The comparison covers entry point, fixup count and section count, which catch a wrong
  // StrippedSize or a dropped directory.
  if (Check->AddressOfEntryPoint != Info.AddressOfEntryPoint || Check->FixupCount() != Info.FixupCount() ||
      Check->Sections.size() != Info.Sections.size()) {
    return ImageError{"TE image", "reads back with a different entry point, section count or relocations"};
  }
  return Te;
}

}  // namespace imagetools
