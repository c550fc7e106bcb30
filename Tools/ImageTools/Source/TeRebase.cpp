// Moving a TE image to the address it executes at: the image base becomes the address of the TE
// header plus the header's size minus StrippedSize (the headers the conversion removed), and each
// fixup of the base relocations moves by the difference.
#include <string>

#include "ByteView.h"
#include "ImageTools/FirmwareVolume.h"
#include "ImageTools/ImageFormat.h"

namespace imagetools::fv {

namespace f = format;

Expected<std::vector<uint8_t>> RebaseTe(std::span<const uint8_t> Te, uint64_t HeaderAddress) {
  auto Info = ParseImage(Te);
  if (!Info) {
    return Info.Error();
  }
  if (Info->Format != ImageFormat::Te) {
    return ImageError{"image", "is not a TE image: only a TE image executes in place and is rebased here"};
  }
  uint64_t NewBase = HeaderAddress + f::te::Size - Info->StrippedSize;
  if (Info->Machine == f::MachineI386 && NewBase + Info->SizeOfImage > 0x100000000ull) {
    return ImageError{"TE header: ImageBase", "would be " + Hex(NewBase) + ", beyond the 32-bit address space of an IA-32 image"};
  }
  uint64_t Delta = NewBase - Info->ImageBase;
  std::vector<uint8_t> Out(Te.begin(), Te.end());
  ByteView View(Te);
  auto Put = [&Out](uint64_t Offset, uint64_t Value, unsigned Width) {
    for (unsigned Index = 0; Index < Width; Index++) {
      Out[Offset + Index] = static_cast<uint8_t>(Value >> (8 * Index));
    }
  };
  // An address of the image to its offset in the TE file.
  auto FileOffset = [&Info](uint64_t Rva) { return Rva + f::te::Size - Info->StrippedSize; };
  DataDirectory Relocations = Info->Directory(f::DirectoryBaseRelocation);
  if (Delta != 0 && Info->FixupCount() == 0) {
    return ImageError{"TE header: DataDirectory[0] (base relocation)",
                      "is empty: the image, linked at " + Hex(Info->ImageBase) + ", cannot move to " + Hex(NewBase)};
  }
  // The parser has checked every block and entry against the image; the walk only applies them.
  uint64_t At = FileOffset(Relocations.VirtualAddress);
  uint64_t End = At + Relocations.Size;
  for (size_t Block = 0; At + f::RelocBlockHeaderSize <= End && Block < Info->Relocations.size(); Block++) {
    uint32_t Page = View.U32(At);
    uint32_t Size = View.U32(At + 4);
    for (uint64_t Entry = At + f::RelocBlockHeaderSize; Entry + 2 <= At + Size; Entry += 2) {
      uint16_t Value = View.U16(Entry);
      uint16_t Type = Value >> 12;
      uint64_t Target = FileOffset(uint64_t{Page} + (Value & 0xFFF));
      unsigned Width = Type == f::RelocDir64 ? 8 : 4;
      if (Type != f::RelocAbsolute && (Target < f::te::Size || Target + Width > Out.size())) {
        return ImageError{"base relocation block[" + std::to_string(Block) + "]", "fixes " + Hex(Page + (Value & 0xFFF)) + ", outside the TE file's sections"};
      }
      if (Type == f::RelocHighLow) {
        Put(Target, View.U32(Target) + Delta, 4);
      } else if (Type == f::RelocDir64) {
        Put(Target, View.U64(Target) + Delta, 8);
      } else if (Type != f::RelocAbsolute) {
        return ImageError{"base relocation block[" + std::to_string(Block) + "]", "holds fixup type " + std::to_string(Type) + ", which is not applied here"};
      }
    }
    At += Size;
  }
  Put(f::te::ImageBase, NewBase, 8);
  return Out;
}

}  // namespace imagetools::fv
