// Small synthetic PE32 / PE32+ images for the image tool tests. Sections and file offsets are
// both aligned to 0x20 and laid out back to back, so every section lies in the file exactly as in
// memory (as the board's linker lays out the firmware images).
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ImageTools/ImageFormat.h"

namespace imagetools::test {

namespace f = format;

// Section and file alignment both use this value, so AddressOf gives a section's RVA and its file
// offset at once, and every section starts on a 0x20 boundary in both.
inline constexpr uint32_t Alignment = 0x20;
inline constexpr uint32_t PeOffset = 0x40;  // e_lfanew
inline constexpr uint32_t CoffOffset = PeOffset + f::PeSignatureSize;
inline constexpr uint32_t OptionalOffset = CoffOffset + f::coff::Size;

// Rounds up to the next multiple of 0x20 by adding 0x1F and clearing the low five bits, which
// works only because the alignment is a power of two: 0 stays 0, 12 becomes 0x20, 0x20 stays 0x20,
// 0x21 becomes 0x40. The result is cut to 32 bits.
inline uint32_t AlignUp(uint64_t Value) { return static_cast<uint32_t>((Value + Alignment - 1) & ~uint64_t{Alignment - 1}); }

// Writes the low Width bytes of Value little-endian, lowest byte first, so Poke(B, 0, 0x1234, 2)
// stores 0x34 then 0x12. vector::at throws std::out_of_range for any byte past the end, so a write
// outside the image ends the test instead of corrupting memory.
inline void Poke(std::vector<uint8_t> &Bytes, uint64_t Offset, uint64_t Value, unsigned Width) {
  for (unsigned Index = 0; Index < Width; Index++) {
    Bytes.at(Offset + Index) = static_cast<uint8_t>(Value >> (8 * Index));
  }
}

// Inverse of Poke: assembles Width little-endian bytes into one value, with Width up to 8. It
// throws like Poke when the range runs past the end.
inline uint64_t Peek(const std::vector<uint8_t> &Bytes, uint64_t Offset, unsigned Width) {
  uint64_t Value = 0;
  for (unsigned Index = 0; Index < Width; Index++) {
    Value |= static_cast<uint64_t>(Bytes.at(Offset + Index)) << (8 * Index);
  }
  return Value;
}

// One base relocation block: page address, then the 16-bit entries (type << 12 | offset).
inline std::vector<uint8_t> RelocationBlock(uint32_t PageRva, const std::vector<uint16_t> &Entries) {
  // The block is the header plus two bytes per entry, and the size written at offset 4 counts the
  // header too. No padding is added, so a caller wanting an even entry count passes a zero entry
  // itself, as PeimImage does.
  std::vector<uint8_t> Block(f::RelocBlockHeaderSize + 2 * Entries.size());
  Poke(Block, 0, PageRva, 4);
  Poke(Block, 4, Block.size(), 4);
  for (size_t Index = 0; Index < Entries.size(); Index++) {
    Poke(Block, f::RelocBlockHeaderSize + 2 * Index, Entries[Index], 2);
  }
  return Block;
}

// Every header value and address is derived on demand from the section list and each section's
// data size. Nothing is cached, so changing a section's size moves every later section.
class PeBuilder {
 public:
  struct Section {
    std::string Name;
    uint32_t Characteristics;
    std::vector<uint8_t> Data;
    // A directory index fills that data directory entry with the section's RVA and exact data
    // size, so the directory covers the whole section.
    int Directory;  // data directory this section's data fills, or -1
  };

  // Plus selects the PE32+ layout: the optional header magic, the offset of the data directories
  // and an 8-byte ImageBase.
  PeBuilder(bool Plus, uint16_t Machine) : mPlus(Plus), mMachine(Machine) {}

  // Sections are laid out in the order added; add them all before asking for addresses.
  size_t Add(std::string Name, uint32_t Characteristics, std::vector<uint8_t> Data, int Directory = -1) {
    // The returned index is the handle used later with AddressOf, SetData and SectionHeaderOffset.
    mSections.push_back({std::move(Name), Characteristics, std::move(Data), Directory});
    return mSections.size() - 1;
  }
  // Replacing data with a different size shifts all later sections, so addresses taken earlier
  // stay valid only for this section and those before it.
  void SetData(size_t Index, std::vector<uint8_t> Data) { mSections.at(Index).Data = std::move(Data); }
  void SetEntry(uint32_t Rva) { mEntry = Rva; }
  void SetImageBase(uint64_t Base) { mImageBase = Base; }

  // The fixed part of the optional header (the offset of its first data directory) plus room for
  // all MaxDataDirectories entries.
  uint32_t OptionalSize() const {
    return (mPlus ? f::opt::DataDirectoryPe32Plus : f::opt::DataDirectoryPe32) + f::MaxDataDirectories * f::DataDirectoryEntrySize;
  }
  uint32_t SectionTableOffset() const { return OptionalOffset + OptionalSize(); }
  uint32_t SectionHeaderOffset(size_t Index) const { return SectionTableOffset() + static_cast<uint32_t>(Index) * f::section::Size; }
  // The end of the last section header, rounded up to 0x20, which is where the first section
  // begins.
  uint32_t HeadersSize() const { return AlignUp(SectionHeaderOffset(mSections.size())); }
  // Sums the aligned sizes of the sections before Index, so passing the section count gives the
  // image end. For example, with headers ending at H, a 16-byte .text and a 12-byte .rdata, .rdata
  // is at H + 0x20 and the next section at H + 0x40.
  uint32_t AddressOf(size_t Index) const {
    uint32_t Address = HeadersSize();
    for (size_t Before = 0; Before < Index; Before++) {
      Address += AlignUp(mSections[Before].Data.size());
    }
    return Address;
  }

  std::vector<uint8_t> Build() const {
    // The image is exactly as long as its memory image and starts zero-filled. Unset header
    // fields, name padding and the gaps after each section's data therefore read as zero.
    uint32_t ImageSize = AddressOf(mSections.size());
    std::vector<uint8_t> Image(ImageSize, 0);
    Poke(Image, 0, f::DosMagic, 2);
    Poke(Image, f::DosNewHeaderOffset, PeOffset, 4);
    Poke(Image, PeOffset, f::PeSignature, 4);
    Poke(Image, CoffOffset + f::coff::Machine, mMachine, 2);
    Poke(Image, CoffOffset + f::coff::NumberOfSections, mSections.size(), 2);
    Poke(Image, CoffOffset + f::coff::SizeOfOptionalHeader, OptionalSize(), 2);
    Poke(Image, CoffOffset + f::coff::Characteristics, f::FileExecutableImage, 2);

    uint32_t Opt = OptionalOffset;
    Poke(Image, Opt + f::opt::Magic, mPlus ? f::opt::MagicPe32Plus : f::opt::MagicPe32, 2);
    Poke(Image, Opt + f::opt::AddressOfEntryPoint, mEntry, 4);
    // BaseOfCode is the first section's address whatever that section holds, or 0 when there are
    // no sections.
    Poke(Image, Opt + f::opt::BaseOfCode, mSections.empty() ? 0 : AddressOf(0), 4);
    if (mPlus) {
      Poke(Image, Opt + f::opt::ImageBasePe32Plus, mImageBase, 8);
    } else {
      Poke(Image, Opt + f::opt::ImageBasePe32, mImageBase, 4);
    }
    Poke(Image, Opt + f::opt::SectionAlignment, Alignment, 4);
    Poke(Image, Opt + f::opt::FileAlignment, Alignment, 4);
    Poke(Image, Opt + f::opt::SizeOfImage, ImageSize, 4);
    Poke(Image, Opt + f::opt::SizeOfHeaders, HeadersSize(), 4);
    Poke(Image, Opt + f::opt::Subsystem, f::SubsystemEfiBootServiceDriver, 2);
    // Directories is the offset of the data directory array inside the optional header, used below
    // to place each section's directory entry.
    uint32_t Directories = mPlus ? f::opt::DataDirectoryPe32Plus : f::opt::DataDirectoryPe32;
    Poke(Image, Opt + (mPlus ? f::opt::NumberOfRvaAndSizesPe32Plus : f::opt::NumberOfRvaAndSizesPe32), f::MaxDataDirectories, 4);

    for (size_t Index = 0; Index < mSections.size(); Index++) {
      const Section &S = mSections[Index];
      uint32_t Header = SectionHeaderOffset(Index);
      uint32_t Address = AddressOf(Index);
      // Names longer than NameSize are cut, and shorter ones keep the zero bytes of the fresh
      // image as padding.
      for (size_t Char = 0; Char < S.Name.size() && Char < f::section::NameSize; Char++) {
        Image[Header + f::section::Name + Char] = static_cast<uint8_t>(S.Name[Char]);
      }
      // VirtualSize is the exact data size while SizeOfRawData is rounded up to 0x20.
      // PointerToRawData equals VirtualAddress because file and memory layouts coincide.
      Poke(Image, Header + f::section::VirtualSize, S.Data.size(), 4);
      Poke(Image, Header + f::section::VirtualAddress, Address, 4);
      Poke(Image, Header + f::section::SizeOfRawData, AlignUp(S.Data.size()), 4);
      Poke(Image, Header + f::section::PointerToRawData, Address, 4);
      Poke(Image, Header + f::section::Characteristics, S.Characteristics, 4);
      std::copy(S.Data.begin(), S.Data.end(), Image.begin() + Address);
      if (S.Directory >= 0) {
        uint32_t Entry = Opt + Directories + static_cast<uint32_t>(S.Directory) * f::DataDirectoryEntrySize;
        Poke(Image, Entry, Address, 4);
        Poke(Image, Entry + 4, S.Data.size(), 4);
      }
    }
    return Image;
  }

 private:
  bool mPlus;
  uint16_t mMachine;
  uint32_t mEntry = 0;
  uint64_t mImageBase = 0;
  std::vector<Section> mSections;
};

inline constexpr uint32_t Code = f::ScnCntCode | f::ScnMemExecute | f::ScnMemRead;
inline constexpr uint32_t ReadOnlyData = f::ScnCntInitializedData | f::ScnMemRead;
inline constexpr uint32_t WritableData = f::ScnCntInitializedData | f::ScnMemRead | f::ScnMemWrite;
inline constexpr uint32_t RelocationData = f::ScnCntInitializedData | f::ScnMemRead | f::ScnMemDiscardable;

// The type goes in the top four bits and the page offset in the low twelve. Offset must stay below
// 0x1000, or it spills into the type bits.
inline constexpr uint16_t HighLow(uint32_t Offset) { return static_cast<uint16_t>(f::RelocHighLow << 12 | Offset); }
inline constexpr uint16_t Dir64(uint32_t Offset) { return static_cast<uint16_t>(f::RelocDir64 << 12 | Offset); }

// An IA-32 PEI module as the board links it: code, constant data holding three addresses, and the
// relocations for them (three fixups and one padding entry). Nothing writable.
struct PeimImage {
  PeBuilder Builder;
  // Members are initialized in declaration order, so Builder (constructed from the
  // mem-initializer) exists before these Add calls run. The sections get indices 0, 1 and 2 in
  // this order, and reordering the members would call Add on an unconstructed builder.
  size_t Text = Builder.Add(".text", Code, std::vector<uint8_t>(16, 0x90));
  size_t Rdata = Builder.Add(".rdata", ReadOnlyData, std::vector<uint8_t>(12, 0));
  size_t Reloc = Builder.Add(".reloc", RelocationData, std::vector<uint8_t>(16, 0), f::DirectoryBaseRelocation);
  std::vector<uint8_t> Bytes;

  explicit PeimImage(uint16_t Machine = f::MachineI386) : Builder(false, Machine) {
    // Fixup offsets are relative to .text's page. Data is .rdata's distance from it: 0x20, since
    // .text's 16 bytes round up to one slot. The fixups land at .text+1 and at .rdata+0 and +4,
    // and the trailing 0 is a type-0 padding entry.
    uint32_t Page = Builder.AddressOf(Text);
    uint32_t Data = Builder.AddressOf(Rdata) - Page;
    Builder.SetData(Reloc, RelocationBlock(Page, {HighLow(1), HighLow(Data), HighLow(Data + 4), 0}));
    Builder.SetEntry(Builder.AddressOf(Text) + 4);
    Builder.SetImageBase(0xFFFC0000);
    Bytes = Builder.Build();
  }
};

// An x64 driver with writable data, one imported DLL of two functions and two DIR64 fixups.
struct DriverImage {
  PeBuilder Builder{true, f::MachineX64};
  size_t Text = Builder.Add(".text", Code, std::vector<uint8_t>(32, 0xC3));
  size_t Data = Builder.Add(".data", WritableData, std::vector<uint8_t>(16, 0));
  // The 96 bytes are laid out in the constructor: the import descriptor at 0, the lookup table at
  // 40, the empty hint/name area at 64 and the DLL name at 80.
  size_t Idata = Builder.Add(".idata", ReadOnlyData, std::vector<uint8_t>(96, 0), f::DirectoryImport);
  size_t Reloc = Builder.Add(".reloc", RelocationData, std::vector<uint8_t>(12, 0), f::DirectoryBaseRelocation);
  std::vector<uint8_t> Bytes;

  DriverImage() {
    uint32_t Imports = Builder.AddressOf(Idata);
    std::vector<uint8_t> Table(96, 0);
    // Both thunk fields point at the same table at +40. Bytes 20 to 39 stay zero, forming the null
    // descriptor that ends the descriptor array.
    Poke(Table, f::import::OriginalFirstThunk, Imports + 40, 4);
    Poke(Table, f::import::Name, Imports + 80, 4);
    Poke(Table, f::import::FirstThunk, Imports + 40, 4);
    Poke(Table, 40, Imports + 64, 8);  // two lookup entries, then the terminating zero at 56
    // Each 8-byte PE32+ entry holds an RVA with the top bit clear, so both functions import by
    // name, and the name entries at +64 and +66 are all zero bytes.
    Poke(Table, 48, Imports + 66, 8);
    std::string Dll = "BOARD.DLL";
    // The nine characters fit before the end of the buffer, and the zero bytes after them
    // terminate the name.
    std::copy(Dll.begin(), Dll.end(), Table.begin() + 80);
    Builder.SetData(Idata, Table);
    // Two DIR64 fixups at .data+0 and .data+8, on the page starting at .data's address.
    Builder.SetData(Reloc, RelocationBlock(Builder.AddressOf(Data), {Dir64(0), Dir64(8)}));
    Builder.SetEntry(Builder.AddressOf(Text));
    Builder.SetImageBase(0x140000000);
    Bytes = Builder.Build();
  }
};

}  // namespace imagetools::test
