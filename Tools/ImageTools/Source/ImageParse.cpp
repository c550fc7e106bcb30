// Parsing of PE32, PE32+ and TE images. Every offset and size read from the image is checked
// against the file (or the image) before it is used; the first fault found is returned with the
// name of the field that holds it.
#include <algorithm>
#include <optional>
#include <string>

#include "ByteView.h"
#include "ImageTools/ImageFormat.h"
#include "ImageTools/ImageInfo.h"

namespace imagetools {

namespace f = format;

namespace {

using Check = std::optional<ImageError>;

// The first member of the ImageError names the header field at fault, or the file path when a file
// cannot be read.
ImageError Fail(std::string Field, std::string Problem) { return ImageError{std::move(Field), std::move(Problem)}; }

// Zero is rejected explicitly. For example, 0x200 passes, while 0x300 fails because 0x300 & 0x2FF
// is 0x200.
bool PowerOfTwo(uint32_t Value) { return Value != 0 && (Value & (Value - 1)) == 0; }

// Half-open range [Start, Start + Length). The sum is done in 64 bits, so 32-bit inputs cannot
// wrap.
std::string Range(uint64_t Start, uint64_t Length) { return "[" + Hex(Start) + ", " + Hex(Start + Length) + ")"; }

// Section names are at most eight bytes, NUL padded; anything unprintable is shown as '?'.
std::string SectionName(std::span<const uint8_t> Raw) {
  // Stops at the first NUL. A name that fills all eight bytes has no NUL and uses all eight.
  std::string Name;
  for (uint8_t Byte : Raw) {
    if (Byte == 0) {
      break;
    }
    Name += (Byte >= 0x20 && Byte < 0x7F) ? static_cast<char>(Byte) : '?';
  }
  return Name;
}

// Bytes of the loaded image a section occupies: VirtualSize, or the raw size when VirtualSize is 0.
uint64_t Extent(const SectionInfo &Section) {
  return Section.VirtualSize != 0 ? Section.VirtualSize : Section.SizeOfRawData;
}

// Builds labels such as "section[2] .text: VirtualSize". A name that is empty, or starts with NUL,
// is shown as "(unnamed)".
std::string SectionField(size_t Index, const SectionInfo &Section, const char *Field) {
  return "section[" + std::to_string(Index) + "] " + (Section.Name.empty() ? "(unnamed)" : Section.Name) + ": " + Field;
}

// Caps that keep a hostile image from making the walk over its lists take unbounded time.
constexpr uint32_t MaxImportedFunctions = 1u << 20;
// ReadName reads at most 257 bytes (indexes 0 to 256), so the longest name it accepts has 256
// characters before the NUL.
constexpr uint32_t MaxImportNameLength = 256;

// A parser for one use. Run moves mInfo out when it finishes, so a Parser is built afresh for each
// image.
class Parser {
 public:
  explicit Parser(std::span<const uint8_t> Bytes) : mView(Bytes) {}

  // Each step relies on what the earlier ones filled in. Later steps use Sections, Directories and
  // SizeOfImage, and RvaToFile needs the sorted section list, so the order cannot change. The
  // first fault stops the run.
  Expected<ImageInfo> Run() {
    mInfo.FileSize = mView.Size();
    // The size check comes before U16(0), so a file of 0 or 1 bytes takes the PE path and fails
    // there on the DOS header length.
    Check Fault = mView.Size() >= 2 && mView.U16(0) == f::te::Signature ? ParseTeHeader() : ParsePeHeaders();
    if (!Fault) {
      Fault = CheckEntryPoint();
    }
    if (!Fault) {
      Fault = CheckDirectories();
    }
    if (!Fault) {
      Fault = ParseRelocations();
    }
    if (!Fault) {
      Fault = ParseImports();
    }
    if (Fault) {
      return *Fault;
    }
    return std::move(mInfo);
  }

 private:
  bool IsTe() const { return mInfo.Format == ImageFormat::Te; }
  const char *HeaderName() const { return IsTe() ? "TE header" : "PE optional header"; }

  // Index is always the PE directory index. In a TE image only the base relocation and debug
  // entries are filled, so subtracting DirectoryBaseRelocation gives the position in the TE
  // header's own two-entry array.
  std::string DirectoryField(uint32_t Index) const {
    // A TE header holds only two entries: [0] base relocation and [1] debug.
    uint32_t Stored = IsTe() ? Index - f::DirectoryBaseRelocation : Index;
    return std::string(HeaderName()) + ": DataDirectory[" + std::to_string(Stored) + "] (" + DirectoryName(Index) + ")";
  }

  // Each read from the file is guarded by a size or Contains check made before it. The checks run
  // in header order, so a message always names the outermost field at fault.
  Check ParsePeHeaders() {
    if (mView.Size() < f::DosHeaderSize) {
      return Fail("DOS header", "missing: the file has " + std::to_string(mView.Size()) + " bytes, the header needs 64");
    }
    if (mView.U16(0) != f::DosMagic) {
      return Fail("DOS header: e_magic", Hex(mView.U16(0)) + " is neither 'MZ' (PE image) nor 'VZ' (TE image)");
    }
    uint64_t PeOffset = mView.U32(f::DosNewHeaderOffset);
    // The signature and the whole COFF header must lie in the file, because the COFF fields below
    // are read without further checks.
    if (!mView.Contains(PeOffset, f::PeSignatureSize + f::coff::Size)) {
      return Fail("DOS header: e_lfanew", Hex(PeOffset) + " puts the PE headers beyond the file (" + Hex(mView.Size()) + " bytes)");
    }
    if (mView.U32(PeOffset) != f::PeSignature) {
      return Fail("PE header: Signature", Hex(mView.U32(PeOffset)) + " at " + Hex(PeOffset) + " is not 'PE\\0\\0'");
    }
    uint64_t Coff = PeOffset + f::PeSignatureSize;
    mInfo.Machine = mView.U16(Coff + f::coff::Machine);
    uint32_t SectionCount = mView.U16(Coff + f::coff::NumberOfSections);
    uint32_t OptionalSize = mView.U16(Coff + f::coff::SizeOfOptionalHeader);
    mInfo.FileCharacteristics = mView.U16(Coff + f::coff::Characteristics);

    uint64_t Opt = Coff + f::coff::Size;
    if (!mView.Contains(Opt, OptionalSize)) {
      return Fail("COFF header: SizeOfOptionalHeader", Hex(OptionalSize) + " runs beyond the file (" + Hex(mView.Size()) + " bytes)");
    }
    // SizeOfOptionalHeader may be smaller than the fixed part of any format. Two bytes are enough
    // to read Magic and decide which fixed size applies.
    if (OptionalSize < 2) {
      return Fail("COFF header: SizeOfOptionalHeader", Hex(OptionalSize) + " leaves no room for the optional header's Magic");
    }
    uint16_t Magic = mView.U16(Opt + f::opt::Magic);
    uint32_t FixedSize = 0;
    uint32_t CountOffset = 0;
    if (Magic == f::opt::MagicPe32) {
      mInfo.Format = ImageFormat::Pe32;
      FixedSize = f::opt::DataDirectoryPe32;
      CountOffset = f::opt::NumberOfRvaAndSizesPe32;
    } else if (Magic == f::opt::MagicPe32Plus) {
      mInfo.Format = ImageFormat::Pe32Plus;
      FixedSize = f::opt::DataDirectoryPe32Plus;
      CountOffset = f::opt::NumberOfRvaAndSizesPe32Plus;
    } else {
      return Fail("PE optional header: Magic", Hex(Magic) + " is neither PE32 (0x10B) nor PE32+ (0x20B)");
    }
    // FixedSize is the offset of the DataDirectory array, so passing this check makes every fixed
    // field read below lie inside the optional header.
    if (OptionalSize < FixedSize) {
      return Fail("COFF header: SizeOfOptionalHeader",
                  Hex(OptionalSize) + " is smaller than the fixed part of the optional header (" + Hex(FixedSize) + ")");
    }
    // With FixedSize 0x60 and SizeOfOptionalHeader 0xE0, 16 entries of 8 bytes end exactly at
    // 0xE0, while a 17th entry is refused. The product is computed in 64 bits, so a huge count
    // cannot wrap past the check.
    uint32_t DirectoryCount = mView.U32(Opt + CountOffset);
    if (DirectoryCount > f::MaxDataDirectories ||
        FixedSize + uint64_t{DirectoryCount} * f::DataDirectoryEntrySize > OptionalSize) {
      return Fail("PE optional header: NumberOfRvaAndSizes",
                  std::to_string(DirectoryCount) + " entries do not fit SizeOfOptionalHeader " + Hex(OptionalSize) + " (at most 16)");
    }

    mInfo.AddressOfEntryPoint = mView.U32(Opt + f::opt::AddressOfEntryPoint);
    mInfo.BaseOfCode = mView.U32(Opt + f::opt::BaseOfCode);
    mInfo.ImageBase = mInfo.Format == ImageFormat::Pe32 ? mView.U32(Opt + f::opt::ImageBasePe32)
                                                        : mView.U64(Opt + f::opt::ImageBasePe32Plus);
    mInfo.SectionAlignment = mView.U32(Opt + f::opt::SectionAlignment);
    mInfo.FileAlignment = mView.U32(Opt + f::opt::FileAlignment);
    mInfo.SizeOfImage = mView.U32(Opt + f::opt::SizeOfImage);
    mInfo.SizeOfHeaders = mView.U32(Opt + f::opt::SizeOfHeaders);
    mInfo.Subsystem = mView.U16(Opt + f::opt::Subsystem);
    mInfo.DllCharacteristics = mView.U16(Opt + f::opt::DllCharacteristics);
    // Each entry is a 32-bit RVA followed by a 32-bit size.
    for (uint32_t Index = 0; Index < DirectoryCount; Index++) {
      uint64_t Entry = Opt + FixedSize + uint64_t{Index} * f::DataDirectoryEntrySize;
      mInfo.Directories.push_back({mView.U32(Entry), mView.U32(Entry + 4)});
    }

    // FileAlignment is checked first, so the SectionAlignment message can quote a valid value.
    if (!PowerOfTwo(mInfo.FileAlignment)) {
      return Fail("PE optional header: FileAlignment", Hex(mInfo.FileAlignment) + " is not a power of two");
    }
    if (!PowerOfTwo(mInfo.SectionAlignment) || mInfo.SectionAlignment < mInfo.FileAlignment) {
      return Fail("PE optional header: SectionAlignment",
                  Hex(mInfo.SectionAlignment) + " is not a power of two at least FileAlignment " + Hex(mInfo.FileAlignment));
    }
    // The section table starts where SizeOfOptionalHeader says the optional header ends, not at
    // the end of the fixed part and directories.
    uint64_t Table = Opt + OptionalSize;
    uint64_t TableEnd = Table + uint64_t{SectionCount} * f::section::Size;
    if (TableEnd > mView.Size()) {
      return Fail("COFF header: NumberOfSections", std::to_string(SectionCount) + " sections: the section table ends at " +
                                                       Hex(TableEnd) + ", beyond the file (" + Hex(mView.Size()) + " bytes)");
    }
    // The checks below give SizeOfHeaders a place: no larger than the file, at least the end of
    // the section table, and no larger than SizeOfImage.
    if (mInfo.SizeOfHeaders > mView.Size()) {
      return Fail("PE optional header: SizeOfHeaders", Hex(mInfo.SizeOfHeaders) + " beyond file (" + Hex(mView.Size()) + " bytes)");
    }
    if (mInfo.SizeOfHeaders < TableEnd) {
      return Fail("PE optional header: SizeOfHeaders",
                  Hex(mInfo.SizeOfHeaders) + " is smaller than the headers and section table (" + Hex(TableEnd) + ")");
    }
    if (mInfo.SizeOfHeaders > mInfo.SizeOfImage) {
      return Fail("PE optional header: SizeOfImage", Hex(mInfo.SizeOfImage) + " is smaller than SizeOfHeaders " + Hex(mInfo.SizeOfHeaders));
    }
    mInfo.SectionTableOffset = static_cast<uint32_t>(Table);
    // In a PE image, file offsets equal PointerToRawData (adjust 0). Headers take the file and
    // memory up to SizeOfHeaders.
    return ParseSections(Table, SectionCount, mInfo.SizeOfHeaders, 0, mInfo.SizeOfHeaders);
  }

  Check ParseTeHeader() {
    // Format is set before anything can fail, so IsTe() and HeaderName() already name the TE
    // header in any fault message.
    mInfo.Format = ImageFormat::Te;
    if (mView.Size() < f::te::Size) {
      return Fail("TE header", "missing: the file has " + std::to_string(mView.Size()) + " bytes, the header needs 40");
    }
    mInfo.Machine = mView.U16(f::te::Machine);
    // NumberOfSections is a single byte here, so a TE image holds at most 255 sections.
    uint32_t SectionCount = mView.U8(f::te::NumberOfSections);
    mInfo.Subsystem = mView.U8(f::te::Subsystem);
    mInfo.StrippedSize = mView.U16(f::te::StrippedSize);
    mInfo.AddressOfEntryPoint = mView.U32(f::te::AddressOfEntryPoint);
    mInfo.BaseOfCode = mView.U32(f::te::BaseOfCode);
    mInfo.ImageBase = mView.U64(f::te::ImageBase);
    // Only base relocation and debug exist in TE. The lower entries stay default, and Directory()
    // returns a default entry for any index beyond debug.
    mInfo.Directories.resize(f::DirectoryDebug + 1);
    mInfo.Directories[f::DirectoryBaseRelocation] = {mView.U32(f::te::BaseRelocationDirectory),
                                                     mView.U32(f::te::BaseRelocationDirectory + 4)};
    mInfo.Directories[f::DirectoryDebug] = {mView.U32(f::te::DebugDirectory), mView.U32(f::te::DebugDirectory + 4)};

    // Adjust is 0x28 - StrippedSize and must not be positive. With StrippedSize 0x1E0, Adjust is
    // -0x1B8, so PointerToRawData 0x400 maps to file offset 0x248. With two sections, memory
    // starts at 0x1E0 + 0x50 = 0x230.
    if (mInfo.StrippedSize < f::te::Size) {
      return Fail("TE header: StrippedSize", Hex(mInfo.StrippedSize) + " is smaller than the TE header itself (0x28)");
    }
    if (SectionCount == 0) {
      return Fail("TE header: NumberOfSections", "is 0");
    }
    uint64_t TableEnd = f::te::Size + uint64_t{SectionCount} * f::section::Size;
    if (TableEnd > mView.Size()) {
      return Fail("TE header: NumberOfSections", std::to_string(SectionCount) + " sections: the section table ends at " +
                                                     Hex(TableEnd) + ", beyond the file (" + Hex(mView.Size()) + " bytes)");
    }
    mInfo.SectionTableOffset = f::te::Size;
    // Offsets and addresses in the section table still count from the start of the original PE
    // file; loaded, the TE header and section table end StrippedSize + table size into the image.
    Check Fault = ParseSections(f::te::Size, SectionCount, TableEnd, int64_t{f::te::Size} - mInfo.StrippedSize,
                                mInfo.StrippedSize + uint64_t{SectionCount} * f::section::Size);
    // A TE header has no SizeOfImage, so it is taken as the highest section end. For example,
    // sections ending at 0x1200 and 0x3000 give 0x3000.
    if (!Fault) {
      for (const SectionInfo &Section : mInfo.Sections) {
        mInfo.SizeOfImage = static_cast<uint32_t>(std::max<uint64_t>(mInfo.SizeOfImage, Section.VirtualAddress + Extent(Section)));
      }
    }
    return Fault;
  }

  // HeadersEnd: first file offset section data may use. Adjust: file offset minus PointerToRawData.
  // MemoryStart: first image address a section may occupy.
  Check ParseSections(uint64_t Table, uint32_t Count, uint64_t HeadersEnd, int64_t Adjust, uint64_t MemoryStart) {
    // Every header read lies in the table whose end the caller has already checked against the
    // file.
    for (uint32_t Index = 0; Index < Count; Index++) {
      uint64_t Header = Table + uint64_t{Index} * f::section::Size;
      SectionInfo Section;
      Section.Name = SectionName(mView.Slice(Header + f::section::Name, f::section::NameSize));
      Section.VirtualSize = mView.U32(Header + f::section::VirtualSize);
      Section.VirtualAddress = mView.U32(Header + f::section::VirtualAddress);
      Section.SizeOfRawData = mView.U32(Header + f::section::SizeOfRawData);
      Section.PointerToRawData = mView.U32(Header + f::section::PointerToRawData);
      Section.Characteristics = mView.U32(Header + f::section::Characteristics);

      // The sum is signed, so a TE adjust that points before the start of the file shows up as a
      // negative offset.
      int64_t FileOffset = int64_t{Section.PointerToRawData} + Adjust;
      // A section without raw data skips the file checks and keeps its default FileOffset.
      // RvaToFile gives it zero backed bytes.
      if (Section.SizeOfRawData != 0) {
        if (FileOffset < 0 || static_cast<uint64_t>(FileOffset) < HeadersEnd) {
          return Fail(SectionField(Index, Section, "PointerToRawData"),
                      Hex(Section.PointerToRawData) + " puts the section data inside the headers" +
                          (IsTe() ? " (StrippedSize " + Hex(mInfo.StrippedSize) + ")" : std::string()));
        }
        // This check is separate from the Contains check below so that an offset past the end
        // blames PointerToRawData rather than SizeOfRawData.
        if (static_cast<uint64_t>(FileOffset) > mView.Size()) {
          return Fail(SectionField(Index, Section, "PointerToRawData"), Hex(Section.PointerToRawData) + " lies beyond the file (" +
                                                                            Hex(mView.Size()) + " bytes)");
        }
        if (!mView.Contains(static_cast<uint64_t>(FileOffset), Section.SizeOfRawData)) {
          return Fail(SectionField(Index, Section, "SizeOfRawData"),
                      Hex(Section.SizeOfRawData) + ": the data at file offset " + Hex(static_cast<uint64_t>(FileOffset)) +
                          " runs beyond the file (" + Hex(mView.Size()) + " bytes)");
        }
        Section.FileOffset = static_cast<uint64_t>(FileOffset);
      }
      if (Section.VirtualAddress < MemoryStart) {
        return Fail(SectionField(Index, Section, "VirtualAddress"),
                    Hex(Section.VirtualAddress) + " lies inside the headers (which end at " + Hex(MemoryStart) + ")");
      }
      // Sections must rise in address without overlapping. RvaToFile's binary search depends on
      // this order.
      if (!mInfo.Sections.empty()) {
        const SectionInfo &Previous = mInfo.Sections.back();
        if (Section.VirtualAddress < uint64_t{Previous.VirtualAddress} + Extent(Previous)) {
          return Fail(SectionField(Index, Section, "VirtualAddress"),
                      Hex(Section.VirtualAddress) + " overlaps or precedes section[" + std::to_string(Index - 1) + "]");
        }
      }
      // Skipped for TE, because SizeOfImage is only derived after all sections are parsed.
      if (!IsTe() && Section.VirtualAddress + Extent(Section) > mInfo.SizeOfImage) {
        return Fail(SectionField(Index, Section, "VirtualSize"), Hex(Section.VirtualSize) + " at " + Hex(Section.VirtualAddress) +
                                                                     " runs beyond SizeOfImage " + Hex(mInfo.SizeOfImage));
      }
      mInfo.Sections.push_back(Section);
    }
    return std::nullopt;
  }

  // Entry point 0 is accepted as "none". Because the test uses Extent, the entry may also lie in a
  // section's zero-filled tail.
  Check CheckEntryPoint() {
    uint32_t Entry = mInfo.AddressOfEntryPoint;
    if (Entry == 0) {
      return std::nullopt;
    }
    for (const SectionInfo &Section : mInfo.Sections) {
      if (Entry >= Section.VirtualAddress && Entry < Section.VirtualAddress + Extent(Section)) {
        return std::nullopt;
      }
    }
    return Fail(std::string(HeaderName()) + ": AddressOfEntryPoint", Hex(Entry) + " lies in no section");
  }

  // An empty entry is skipped. The sum is taken in 64 bits, so 0xFFFFF000 + 0x2000 counts as past
  // the image instead of wrapping.
  Check CheckDirectories() {
    for (uint32_t Index = 0; Index < mInfo.Directories.size(); Index++) {
      const DataDirectory &Directory = mInfo.Directories[Index];
      if (Directory.Empty()) {
        continue;
      }
      if (Index == f::DirectoryCertificate) {
        // The certificate table is addressed by file offset and never loaded.
        if (!mView.Contains(Directory.VirtualAddress, Directory.Size)) {
          return Fail(DirectoryField(Index), "file range " + Range(Directory.VirtualAddress, Directory.Size) + " runs beyond the file");
        }
        continue;
      }
      if (uint64_t{Directory.VirtualAddress} + Directory.Size > mInfo.SizeOfImage) {
        return Fail(DirectoryField(Index), Range(Directory.VirtualAddress, Directory.Size) +
                                               " lies outside the image (size " + Hex(mInfo.SizeOfImage) + ")");
      }
    }
    return std::nullopt;
  }

  // File offset of the loaded image's bytes [Rva, Rva + Length), if the file carries all of them.
  std::optional<uint64_t> RvaToFile(uint64_t Rva, uint64_t Length) const {
    if (!IsTe() && Rva + Length <= mInfo.SizeOfHeaders) {
      return Rva;
    }
    auto After = std::upper_bound(mInfo.Sections.begin(), mInfo.Sections.end(), Rva,
                                  [](uint64_t Value, const SectionInfo &Section) { return Value < Section.VirtualAddress; });
    if (After == mInfo.Sections.begin()) {
      return std::nullopt;
    }
    const SectionInfo &Section = *(After - 1);
    uint64_t Backed = std::min<uint64_t>(Section.SizeOfRawData, Extent(Section));
    if (Rva + Length > Section.VirtualAddress + Backed) {
      return std::nullopt;
    }
    return Section.FileOffset + (Rva - Section.VirtualAddress);
  }

  // The whole directory is mapped once. Every block read below falls between Base and Base + Size,
  // all of it file-backed.
  Check ParseRelocations() {
    DataDirectory Directory = mInfo.Directory(f::DirectoryBaseRelocation);
    if (Directory.Size == 0) {
      return std::nullopt;
    }
    std::optional<uint64_t> Base = RvaToFile(Directory.VirtualAddress, Directory.Size);
    if (!Base) {
      return Fail(DirectoryField(f::DirectoryBaseRelocation),
                  Range(Directory.VirtualAddress, Directory.Size) + " is not backed by section data in the file");
    }
    uint64_t Offset = 0;
    while (Offset < Directory.Size) {
      std::string Field = "base relocation block[" + std::to_string(mInfo.Relocations.size()) + "]";
      if (Directory.Size - Offset < f::RelocBlockHeaderSize) {
        return Fail(Field, "header at RVA " + Hex(Directory.VirtualAddress + Offset) + " is cut off by the end of the directory");
      }
      RelocationBlock Block;
      Block.PageRva = mView.U32(*Base + Offset);
      Block.SizeOfBlock = mView.U32(*Base + Offset + 4);
      // A minimum of 8 makes Offset always advance. The upper bound keeps the block inside the
      // directory, and the even size fits whole 2-byte entries. A SizeOfBlock of 0x10 holds 4
      // entries.
      if (Block.SizeOfBlock < f::RelocBlockHeaderSize || Block.SizeOfBlock > Directory.Size - Offset || Block.SizeOfBlock % 2 != 0) {
        return Fail(Field + ": SizeOfBlock", Hex(Block.SizeOfBlock) + " is not an even size between 8 and the " +
                                                 Hex(Directory.Size - Offset) + " bytes left in the directory");
      }
      uint32_t EntryCount = (Block.SizeOfBlock - f::RelocBlockHeaderSize) / 2;
      for (uint32_t Entry = 0; Entry < EntryCount; Entry++) {
        uint16_t Value = mView.U16(*Base + Offset + f::RelocBlockHeaderSize + 2 * uint64_t{Entry});
        // The top 4 bits hold the type and the low 12 bits the offset within the page. For
        // example, 0x3124 is type 3 at PageRva + 0x124.
        uint16_t Type = Value >> 12;
        uint64_t Target = uint64_t{Block.PageRva} + (Value & 0xFFF);
        uint32_t Width = 0;
        switch (Type) {
          case f::RelocAbsolute:
            // Absolute entries are padding. continue leaves them out of Fixups.
            continue;
          case f::RelocHighLow:
            Width = 4;
            break;
          case f::RelocDir64:
            Width = 8;
            break;
          default:
            return Fail(Field + ": entry[" + std::to_string(Entry) + "]",
                        "type " + std::to_string(Type) + " is not a fixup of an IA-32 or x64 image (3 or 10)");
        }
        // A fixup must fit whole inside the image: 4 bytes at 0xFFE in a 0x1000-byte image is
        // refused.
        if (Target + Width > mInfo.SizeOfImage) {
          return Fail(Field + ": entry[" + std::to_string(Entry) + "]",
                      "fixes RVA " + Hex(Target) + ", outside the image (size " + Hex(mInfo.SizeOfImage) + ")");
        }
        Block.Fixups++;
      }
      mInfo.Relocations.push_back(Block);
      Offset += Block.SizeOfBlock;
    }
    return std::nullopt;
  }

  // Each byte is mapped on its own, so a name may run across section boundaries, as long as every
  // byte is backed by the file. nullopt means an unbacked byte or no NUL within the limit.
  std::optional<std::string> ReadName(uint64_t Rva) const {
    std::string Name;
    for (uint32_t Index = 0; Index <= MaxImportNameLength; Index++) {
      std::optional<uint64_t> At = RvaToFile(Rva + Index, 1);
      if (!At) {
        return std::nullopt;
      }
      uint8_t Byte = mView.U8(*At);
      if (Byte == 0) {
        return Name;
      }
      Name += (Byte >= 0x20 && Byte < 0x7F) ? static_cast<char>(Byte) : '?';
    }
    return std::nullopt;
  }

  // The descriptor loop ends only at an all-zero descriptor or at a fault. Every descriptor must
  // lie inside the directory, which bounds the loop. Functions counts across all DLLs, so the
  // total work is capped.
  Check ParseImports() {
    DataDirectory Directory = mInfo.Directory(f::DirectoryImport);
    if (Directory.Empty()) {
      return std::nullopt;
    }
    // Only PE32+ has 8-byte thunks; PE32 and TE both use 4.
    uint32_t ThunkSize = mInfo.Format == ImageFormat::Pe32Plus ? 8 : 4;
    uint32_t Functions = 0;
    for (uint32_t Index = 0;; Index++) {
      std::string Field = "import descriptor[" + std::to_string(Index) + "]";
      uint64_t Rva = Directory.VirtualAddress + uint64_t{Index} * f::import::Size;
      std::optional<uint64_t> At = RvaToFile(Rva, f::import::Size);
      if (Rva + f::import::Size > uint64_t{Directory.VirtualAddress} + Directory.Size || !At) {
        return Fail(Field, "at RVA " + Hex(Rva) + " runs past the import directory before the empty descriptor that ends it");
      }
      uint32_t Lookup = mView.U32(*At + f::import::OriginalFirstThunk);
      uint32_t NameRva = mView.U32(*At + f::import::Name);
      uint32_t FirstThunk = mView.U32(*At + f::import::FirstThunk);
      // Only these three fields decide whether a descriptor is the terminator. The descriptor's
      // other fields are not read.
      if (Lookup == 0 && NameRva == 0 && FirstThunk == 0) {
        return std::nullopt;
      }
      ImportedDll Dll;
      std::optional<std::string> Name = ReadName(NameRva);
      if (!Name) {
        return Fail(Field + ": Name", Hex(NameRva) + " is not a NUL-terminated name inside the image");
      }
      Dll.Name = *Name;
      // The lookup list is preferred. FirstThunk is walked only when OriginalFirstThunk is 0.
      uint32_t List = Lookup != 0 ? Lookup : FirstThunk;
      const char *ListField = Lookup != 0 ? ": OriginalFirstThunk" : ": FirstThunk";
      // The walk ends at a zero thunk. It stops with a fault when a slot is not backed by the file
      // or the function cap is passed.
      for (uint64_t Slot = List;; Slot += ThunkSize) {
        std::optional<uint64_t> Thunk = RvaToFile(Slot, ThunkSize);
        if (!Thunk) {
          return Fail(Field + ListField, "list at " + Hex(List) + " runs past the section data before its terminating zero");
        }
        if ((ThunkSize == 8 ? mView.U64(*Thunk) : mView.U32(*Thunk)) == 0) {
          break;
        }
        if (++Functions > MaxImportedFunctions) {
          return Fail(Field + ListField, "the image imports more than " + std::to_string(MaxImportedFunctions) + " functions");
        }
        Dll.Functions++;
      }
      mInfo.Imports.push_back(Dll);
    }
  }

  ByteView mView;
  ImageInfo mInfo;
};

}  // namespace

bool SectionInfo::Writable() const { return (Characteristics & f::ScnMemWrite) != 0; }
bool SectionInfo::Executable() const { return (Characteristics & f::ScnMemExecute) != 0; }

// Counts only typed fixups, since absolute padding entries never reach Fixups.
uint32_t ImageInfo::FixupCount() const {
  uint32_t Count = 0;
  for (const RelocationBlock &Block : Relocations) {
    Count += Block.Fixups;
  }
  return Count;
}

bool ImageInfo::HasWritableSection() const {
  return std::any_of(Sections.begin(), Sections.end(), [](const SectionInfo &Section) { return Section.Writable(); });
}

// Any index may be asked for. One beyond NumberOfRvaAndSizes, or beyond TE's two entries, gives a
// default entry.
DataDirectory ImageInfo::Directory(uint32_t Index) const {
  return Index < Directories.size() ? Directories[Index] : DataDirectory{};
}

// Builds a new Parser for each call, as Run can only be used once.
Expected<ImageInfo> ParseImage(std::span<const uint8_t> Bytes) { return Parser(Bytes).Run(); }

// Works on an ImageInfo that ParseImage has already accepted. It compares the raw
// PointerToRawData, not the adjusted FileOffset, and reports the first section that breaks a rule.
std::optional<ImageError> CheckExecuteInPlace(const ImageInfo &Info) {
  for (size_t Index = 0; Index < Info.Sections.size(); Index++) {
    const SectionInfo &Section = Info.Sections[Index];
    if (Section.Writable()) {
      return Fail(SectionField(Index, Section, "Characteristics"),
                  Hex(Section.Characteristics) + " is writable, but the image executes in place from flash");
    }
    if (Section.PointerToRawData != Section.VirtualAddress) {
      return Fail(SectionField(Index, Section, "PointerToRawData"),
                  Hex(Section.PointerToRawData) + " differs from VirtualAddress " + Hex(Section.VirtualAddress) +
                      ": executed in place, the section would be seen at the wrong address");
    }
    if (Section.VirtualSize > Section.SizeOfRawData) {
      return Fail(SectionField(Index, Section, "VirtualSize"),
                  Hex(Section.VirtualSize) + " exceeds SizeOfRawData " + Hex(Section.SizeOfRawData) +
                      ": a zero-filled tail cannot exist in flash");
    }
  }
  return std::nullopt;
}

}  // namespace imagetools
