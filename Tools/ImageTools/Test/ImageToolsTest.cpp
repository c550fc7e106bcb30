/*
 * Builds the sample images from ImageBuilder.h and checks ParseImage, RenderImageReport,
 * ConvertPeToTe and CheckExecuteInPlace against them. A valid x64 driver is read field by field,
 * and a PEIM is converted to TE and compared section by section with its source. Table-driven
 * tests then corrupt one field at a time and expect a refusal whose Field string matches exactly.
 * A final sweep feeds every truncation and many single-byte corruptions through parsing, reporting
 * and conversion. Each case edits its own copy of the bytes, so cases never see one another's
 * changes.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ImageBuilder.h"
#include "ImageTools/ImageInfo.h"
#include "ImageTools/TeConvert.h"

namespace imagetools::test {
namespace {

// EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning void. On
// failure an empty vector comes back, which the caller's own parse then refuses.
std::vector<uint8_t> ToTe(const std::vector<uint8_t> &Pe) {
  auto Te = ConvertPeToTe(Pe);
  EXPECT_TRUE(Te) << Te.Error().Text();
  return Te ? *Te : std::vector<uint8_t>();
}

TEST(ImageParse, ReadsEveryFieldOfAnX64Driver) {
  DriverImage Driver;
  auto Info = ParseImage(Driver.Bytes);
  ASSERT_TRUE(Info) << Info.Error().Text();
  EXPECT_EQ(Info->Format, ImageFormat::Pe32Plus);
  EXPECT_EQ(Info->Machine, f::MachineX64);
  EXPECT_EQ(Info->Subsystem, f::SubsystemEfiBootServiceDriver);
  // With the entry point set to .text's address, this also confirms that RVAs come back unchanged.
  EXPECT_EQ(Info->AddressOfEntryPoint, Driver.Builder.AddressOf(Driver.Text));
  EXPECT_EQ(Info->ImageBase, 0x140000000u);
  ASSERT_EQ(Info->Sections.size(), 4u);
  EXPECT_EQ(Info->Sections[1].Name, ".data");
  EXPECT_EQ(Info->Sections[1].VirtualAddress, Driver.Builder.AddressOf(Driver.Data));
  EXPECT_EQ(Info->Sections[1].VirtualSize, 16u);
  EXPECT_TRUE(Info->Sections[1].Writable());
  EXPECT_TRUE(Info->Sections[0].Executable());
  EXPECT_FALSE(Info->Sections[0].Writable());
  // One block on .data's page holding the two DIR64 entries.
  ASSERT_EQ(Info->Relocations.size(), 1u);
  EXPECT_EQ(Info->Relocations[0].PageRva, Driver.Builder.AddressOf(Driver.Data));
  EXPECT_EQ(Info->FixupCount(), 2u);
  ASSERT_EQ(Info->Imports.size(), 1u);
  EXPECT_EQ(Info->Imports[0].Name, "BOARD.DLL");
  EXPECT_EQ(Info->Imports[0].Functions, 2u);

  // Each expected line is searched for as a substring, so the order of lines in the report is not
  // checked.
  std::string Report = RenderImageReport(*Info);
  for (const char *Line : {"format: PE32+\n", "machine: 0x8664 (x64)\n", "subsystem: 11 (EFI boot service driver)\n",
                           "image base: 0x140000000\n", "relocations: 2 fixups in 1 block\n", "  BOARD.DLL: 2 functions\n",
                           "writable sections: .data\n"}) {
    EXPECT_NE(Report.find(Line), std::string::npos) << "missing \"" << Line << "\" in\n" << Report;
  }
}

TEST(TeConvert, KeepsEntryBaseSectionsAndEveryFixupOfAPeim) {
  PeimImage Peim;
  auto Pe = ParseImage(Peim.Bytes);
  ASSERT_TRUE(Pe) << Pe.Error().Text();
  // The block has four entries but only three count: the type-0 padding entry is not a fixup.
  ASSERT_EQ(Pe->FixupCount(), 3u);
  std::vector<uint8_t> Bytes = ToTe(Peim.Bytes);
  auto Te = ParseImage(Bytes);
  ASSERT_TRUE(Te) << Te.Error().Text();

  EXPECT_EQ(Peek(Bytes, 0, 2), 0x5A56u);  // "VZ"
  EXPECT_EQ(Te->Format, ImageFormat::Te);
  EXPECT_EQ(Te->Machine, f::MachineI386);
  EXPECT_EQ(Te->Subsystem, Pe->Subsystem);
  EXPECT_EQ(Te->AddressOfEntryPoint, Pe->AddressOfEntryPoint);
  EXPECT_EQ(Te->BaseOfCode, Pe->BaseOfCode);
  EXPECT_EQ(Te->ImageBase, 0xFFFC0000u);
  // Everything before the section table is dropped, so StrippedSize equals the section table
  // offset.
  EXPECT_EQ(Te->StrippedSize, Peim.Builder.SectionTableOffset());
  // The file shrinks by StrippedSize and gains one TE header, while RVAs stay as they were.
  EXPECT_EQ(Bytes.size(), Peim.Bytes.size() - Te->StrippedSize + f::te::Size);
  EXPECT_EQ(Te->Directory(f::DirectoryBaseRelocation).VirtualAddress, Pe->Directory(f::DirectoryBaseRelocation).VirtualAddress);
  EXPECT_EQ(Te->Directory(f::DirectoryBaseRelocation).Size, Pe->Directory(f::DirectoryBaseRelocation).Size);
  EXPECT_EQ(Te->FixupCount(), Pe->FixupCount());
  ASSERT_EQ(Te->Sections.size(), Pe->Sections.size());
  for (size_t Index = 0; Index < Pe->Sections.size(); Index++) {
    const SectionInfo &Before = Pe->Sections[Index];
    const SectionInfo &After = Te->Sections[Index];
    EXPECT_EQ(After.Name, Before.Name);
    EXPECT_EQ(After.VirtualAddress, Before.VirtualAddress);
    EXPECT_EQ(After.Characteristics, Before.Characteristics);
    // ASSERT so that std::equal below never reads past a section whose raw size differs.
    ASSERT_EQ(After.SizeOfRawData, Before.SizeOfRawData);
    // Each section's bytes must reappear unchanged at its new file offset. Conversion shifts the
    // data by a fixed amount and rewrites nothing inside it.
    EXPECT_TRUE(std::equal(Bytes.begin() + After.FileOffset, Bytes.begin() + After.FileOffset + After.SizeOfRawData,
                           Peim.Bytes.begin() + Before.FileOffset))
        << Before.Name << " data moved or changed";
  }
  // The converted PEIM has no writable section, so no execute-in-place fault is expected.
  EXPECT_FALSE(CheckExecuteInPlace(*Te).has_value());

  std::string Report = RenderImageReport(*Te);
  for (const char *Line : {"format: TE (signature 'VZ')\n", "machine: 0x14C (IA-32)\n", "relocations: 3 fixups in 1 block\n",
                           "writable sections: none\n"}) {
    EXPECT_NE(Report.find(Line), std::string::npos) << "missing \"" << Line << "\" in\n" << Report;
  }
}

// Picks the sample a malformed row starts from. PeimTe is the PEIM after ToTe.
enum class Base { Peim, Driver, PeimTe };

struct Malformed {
  const char *Field;  // the field the error must name
  Base From;
  // Break corrupts the copied bytes in place. The builder lets it compute header and section
  // offsets from the layout the image was built with.
  std::function<void(std::vector<uint8_t> &, const PeBuilder &)> Break;
};

void Put32(std::vector<uint8_t> &Bytes, uint64_t Offset, uint32_t Value) { Poke(Bytes, Offset, Value, 4); }
void Put16(std::vector<uint8_t> &Bytes, uint64_t Offset, uint16_t Value) { Poke(Bytes, Offset, Value, 2); }

// Offset of a field in section header Index of the image the builder made.
uint32_t SectionAt(const PeBuilder &B, size_t Index, uint32_t Field) { return B.SectionHeaderOffset(Index) + Field; }

// Offset of a field in section header Index of the TE image converted from the builder's image.
uint32_t TeSectionAt(size_t Index, uint32_t Field) { return f::te::Size + static_cast<uint32_t>(Index) * f::section::Size + Field; }

// The relocation block of the PEIM image, in its PE file (the section lies in the file as in memory).
uint32_t RelocAt(const PeBuilder &B) { return B.AddressOf(2); }

// Rows sharing a Field probe different failures, such as a value pointing past the file versus one
// that is too small. Offsets taken from AddressOf are also file offsets, because sections lie in
// the file as in memory. In the entry[1] row, the page moves to 0x20 before the image end and the
// entry offset to 0x1E, so the 4-byte HIGHLOW target ends 2 bytes past the image. PeimTe rows
// ignore the builder and use TE header offsets.
const Malformed MalformedImages[] = {
    {"DOS header", Base::Peim, [](auto &I, auto &) { I.resize(32); }},
    {"DOS header: e_magic", Base::Peim, [](auto &I, auto &) { Put16(I, 0, 0x4D5A); }},
    {"DOS header: e_lfanew", Base::Peim, [](auto &I, auto &) { Put32(I, f::DosNewHeaderOffset, 0xFFFFFFF0); }},
    {"PE header: Signature", Base::Peim, [](auto &I, auto &) { Put32(I, PeOffset, 0x00004551); }},
    {"COFF header: SizeOfOptionalHeader", Base::Peim, [](auto &I, auto &) { Put16(I, CoffOffset + f::coff::SizeOfOptionalHeader, 0xFFFF); }},
    {"COFF header: SizeOfOptionalHeader", Base::Driver, [](auto &I, auto &) { Put16(I, CoffOffset + f::coff::SizeOfOptionalHeader, 0x60); }},
    {"PE optional header: Magic", Base::Peim, [](auto &I, auto &) { Put16(I, OptionalOffset, 0x107); }},
    {"PE optional header: NumberOfRvaAndSizes", Base::Peim, [](auto &I, auto &) { Put32(I, OptionalOffset + f::opt::NumberOfRvaAndSizesPe32, 17); }},
    {"COFF header: NumberOfSections", Base::Peim, [](auto &I, auto &) { Put16(I, CoffOffset + f::coff::NumberOfSections, 0x400); }},
    {"PE optional header: SizeOfHeaders", Base::Peim, [](auto &I, auto &) { Put32(I, OptionalOffset + f::opt::SizeOfHeaders, 0x100000); }},
    {"PE optional header: SizeOfHeaders", Base::Peim, [](auto &I, auto &) { Put32(I, OptionalOffset + f::opt::SizeOfHeaders, 0x80); }},
    {"PE optional header: FileAlignment", Base::Peim, [](auto &I, auto &) { Put32(I, OptionalOffset + f::opt::FileAlignment, 0x30); }},
    {"PE optional header: SectionAlignment", Base::Driver, [](auto &I, auto &) { Put32(I, OptionalOffset + f::opt::SectionAlignment, 0x10); }},
    {"section[0] .text: PointerToRawData", Base::Peim,
     [](auto &I, auto &B) { Put32(I, SectionAt(B, 0, f::section::PointerToRawData), 0xFFFFFF00); }},
    {"section[0] .text: PointerToRawData", Base::Peim, [](auto &I, auto &B) { Put32(I, SectionAt(B, 0, f::section::PointerToRawData), 0x40); }},
    {"section[1] .rdata: SizeOfRawData", Base::Peim, [](auto &I, auto &B) { Put32(I, SectionAt(B, 1, f::section::SizeOfRawData), 0x7FFFFFFF); }},
    {"section[1] .rdata: VirtualAddress", Base::Peim, [](auto &I, auto &B) { Put32(I, SectionAt(B, 1, f::section::VirtualAddress), B.AddressOf(0)); }},
    {"section[0] .text: VirtualAddress", Base::Peim, [](auto &I, auto &B) { Put32(I, SectionAt(B, 0, f::section::VirtualAddress), 0x20); }},
    {"section[2] .reloc: VirtualSize", Base::Peim, [](auto &I, auto &B) { Put32(I, SectionAt(B, 2, f::section::VirtualSize), 0x10000); }},
    {"PE optional header: AddressOfEntryPoint", Base::Peim, [](auto &I, auto &) { Put32(I, OptionalOffset + f::opt::AddressOfEntryPoint, 0x7FFFFFF0); }},
    {"PE optional header: DataDirectory[5] (base relocation)", Base::Peim,
     [](auto &I, auto &) { Put32(I, OptionalOffset + f::opt::DataDirectoryPe32 + 5 * 8 + 4, 0x10000); }},
    {"PE optional header: DataDirectory[5] (base relocation)", Base::Peim,  // past VirtualSize, inside the image
     [](auto &I, auto &) { Put32(I, OptionalOffset + f::opt::DataDirectoryPe32 + 5 * 8 + 4, 0x18); }},
    {"base relocation block[0]: SizeOfBlock", Base::Peim, [](auto &I, auto &B) { Put32(I, RelocAt(B) + 4, 6); }},
    {"base relocation block[0]: SizeOfBlock", Base::Peim, [](auto &I, auto &B) { Put32(I, RelocAt(B) + 4, 0x100); }},
    {"base relocation block[0]: entry[0]", Base::Peim, [](auto &I, auto &B) { Put16(I, RelocAt(B) + 8, 0x7001); }},
    {"base relocation block[0]: entry[1]", Base::Peim, [](auto &I, auto &B) { Put32(I, RelocAt(B), B.AddressOf(3) - 0x20); Put16(I, RelocAt(B) + 10, HighLow(0x1E)); }},
    {"import descriptor[0]: Name", Base::Driver, [](auto &I, auto &B) { Put32(I, B.AddressOf(2) + f::import::Name, 0x00FFFFFF); }},
    {"import descriptor[0]: OriginalFirstThunk", Base::Driver, [](auto &I, auto &B) { Put32(I, B.AddressOf(2) + f::import::OriginalFirstThunk, B.AddressOf(4) - 8); }},
    {"import descriptor[1]", Base::Driver, [](auto &I, auto &) { Put32(I, OptionalOffset + f::opt::DataDirectoryPe32Plus + 1 * 8 + 4, 20); }},
    {"TE header", Base::PeimTe, [](auto &I, auto &) { I.resize(20); }},
    {"TE header: StrippedSize", Base::PeimTe, [](auto &I, auto &) { Put16(I, f::te::StrippedSize, 8); }},
    {"TE header: NumberOfSections", Base::PeimTe, [](auto &I, auto &) { I[f::te::NumberOfSections] = 0; }},
    {"TE header: NumberOfSections", Base::PeimTe, [](auto &I, auto &) { I[f::te::NumberOfSections] = 200; }},
    {"section[0] .text: PointerToRawData", Base::PeimTe, [](auto &I, auto &) { Put16(I, f::te::StrippedSize, 0x2000); }},
    {"section[0] .text: VirtualAddress", Base::PeimTe, [](auto &I, auto &) { Put32(I, TeSectionAt(0, f::section::VirtualAddress), 0x100); }},
    {"TE header: AddressOfEntryPoint", Base::PeimTe, [](auto &I, auto &) { Put32(I, f::te::AddressOfEntryPoint, 0x10000); }},
    {"TE header: DataDirectory[0] (base relocation)", Base::PeimTe, [](auto &I, auto &) { Put32(I, f::te::BaseRelocationDirectory + 4, 0x10000); }},
    {"section[2] .reloc: SizeOfRawData", Base::PeimTe, [](auto &I, auto &) { I.resize(I.size() - 1); }},
};

TEST(ImageParse, MalformedHeadersAreRefusedNamingTheirField) {
  PeimImage Peim;
  DriverImage Driver;
  for (size_t Row = 0; Row < std::size(MalformedImages); Row++) {
    const Malformed &Case = MalformedImages[Row];
    // PeimTe rows also get the PEIM builder, though their Break functions never use it.
    const PeBuilder &Builder = Case.From == Base::Driver ? Driver.Builder : Peim.Builder;
    // A copy is made for each row, so every row corrupts a pristine image.
    std::vector<uint8_t> Bytes = Case.From == Base::Driver ? Driver.Bytes : Case.From == Base::Peim ? Peim.Bytes : ToTe(Peim.Bytes);
    Case.Break(Bytes, Builder);
    auto Info = ParseImage(Bytes);
    // ASSERT stops at the first row that wrongly parses, and the row number and field in the
    // message identify it.
    ASSERT_FALSE(Info) << "row " << Row << " (" << Case.Field << ") parsed";
    // The field is compared as an exact string, so rewording an error message in the parser breaks
    // these rows.
    EXPECT_EQ(Info.Error().Field, Case.Field) << "row " << Row << ": " << Info.Error().Text();
  }
}

TEST(TeConvert, RefusesWhatATeImageCannotHold) {
  DriverImage Driver;
  PeimImage Peim;
  // The driver has an import directory, which the conversion refuses by naming that directory.
  auto Imports = ConvertPeToTe(Driver.Bytes);
  ASSERT_FALSE(Imports);
  EXPECT_EQ(Imports.Error().Field, "PE optional header: DataDirectory[1] (import)");
  // Converting an image that is already TE fails as well, with the error pinned to the TE
  // signature.
  auto Twice = ConvertPeToTe(ToTe(Peim.Bytes));
  ASSERT_FALSE(Twice);
  EXPECT_EQ(Twice.Error().Field, "TE header: Signature");
}

// Each case still parses, so the fault must come from CheckExecuteInPlace: .rdata made writable,
// .rdata's file offset moved away from its RVA, and .reloc's memory size grown beyond its file
// bytes.
TEST(ImageParse, ExecuteInPlaceRefusesWritableOrShiftedSections) {
  struct {
    const char *Field;
    std::function<void(std::vector<uint8_t> &, const PeBuilder &)> Break;
  } const Cases[] = {
      {"section[1] .rdata: Characteristics",
       [](auto &I, auto &B) { Put32(I, SectionAt(B, 1, f::section::Characteristics), WritableData); }},
      {"section[1] .rdata: PointerToRawData",
       [](auto &I, auto &B) { Put32(I, SectionAt(B, 1, f::section::PointerToRawData), B.AddressOf(0)); }},
      {"section[2] .reloc: VirtualSize",
       [](auto &I, auto &B) {
         // 0x21 rounds up to two 0x20 slots while .reloc holds one in the file. SizeOfImage is
         // raised by 0x20 past the last section so the parser still accepts the larger extent.
         Put32(I, SectionAt(B, 2, f::section::VirtualSize), 0x21);
         Put32(I, OptionalOffset + f::opt::SizeOfImage, B.AddressOf(3) + 0x20);
       }},
  };
  for (const auto &Case : Cases) {
    // A fresh image for each case, since Break edits Peim.Bytes in place.
    PeimImage Peim;
    Case.Break(Peim.Bytes, Peim.Builder);
    auto Info = ParseImage(Peim.Bytes);
    ASSERT_TRUE(Info) << Info.Error().Text();
    auto Fault = CheckExecuteInPlace(*Info);
    ASSERT_TRUE(Fault.has_value()) << Case.Field;
    EXPECT_EQ(Fault->Field, Case.Field) << Fault->Text();
  }
}

// Every truncation and every single corrupted byte of the three sample images either parses into
// an image whose sections lie inside the file, or is refused; converting never misbehaves either.
TEST(ImageParse, TruncatedOrCorruptedImagesNeverReadOutsideTheFile) {
  PeimImage Peim;
  DriverImage Driver;
  // The three samples are the PEIM, the driver and the PEIM converted to TE.
  for (const std::vector<uint8_t> &Good : {Peim.Bytes, Driver.Bytes, ToTe(Peim.Bytes)}) {
    std::vector<std::vector<uint8_t>> Variants;
    // Every prefix from empty up to one byte short of the whole file. Each N-byte image yields N
    // truncations plus 3N corruptions, 4N variants in all.
    for (size_t Length = 0; Length < Good.size(); Length++) {
      Variants.emplace_back(Good.begin(), Good.begin() + Length);
    }
    for (size_t At = 0; At < Good.size(); At++) {
      for (uint8_t Value : {uint8_t{0x00}, uint8_t{0x80}, uint8_t{0xFF}}) {
        Variants.push_back(Good);
        Variants.back()[At] = Value;
      }
    }
    for (const std::vector<uint8_t> &Bytes : Variants) {
      auto Info = ParseImage(Bytes);
      // An accepted image must keep every section's raw range inside the file. Rendering the
      // report also runs the report code over unusual values.
      if (Info) {
        for (const SectionInfo &Section : Info->Sections) {
          ASSERT_LE(Section.FileOffset + Section.SizeOfRawData, Bytes.size());
        }
        RenderImageReport(*Info);
      } else {
        // A refusal must always name the field it blames.
        ASSERT_FALSE(Info.Error().Field.empty());
      }
      (void)ConvertPeToTe(Bytes);
    }
  }
}

}  // namespace
}  // namespace imagetools::test
