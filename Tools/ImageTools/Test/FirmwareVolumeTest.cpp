/*
 * Tests the firmware volume reader, file insertion with TE rebasing and LZMA recoding, the
 * dependency expression compiler and decoder, and module file checks. Flash builds a small
 * synthetic flash image, and Read parses it through ReadFlash. Tests then change the image or
 * insert files and parse the result again to compare volumes, offsets and bytes. Most checks are
 * tables of cases, each expecting a part of an error message. Must unwraps results so a failed
 * step is reported but the test continues.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "ImageBuilder.h"
#include "ImageTools/FirmwareVolume.h"
#include "ImageTools/FvFormat.h"
#include "ImageTools/Lzma.h"
#include "ImageTools/TeConvert.h"

namespace imagetools::test {
namespace {

namespace ff = fvformat;
using namespace imagetools::fv;

// Dereferences the parse result unchecked; it is given only the well-formed GUID literals below.
Guid G(const char *Text) { return *Guid::Parse(Text); }

// Test names differ only in their last group, so each one's text can be recognized in error
// messages and reports.
const Guid PeiCoreName = G("11111111-2222-3333-4444-000000000001");
const Guid DxeCoreName = G("11111111-2222-3333-4444-000000000002");
const Guid OuterFileName = G("11111111-2222-3333-4444-000000000003");
const Guid PeiVolumeName = G("11111111-2222-3333-4444-000000000004");
const Guid NewName = G("11111111-2222-3333-4444-000000000010");
// The alignment field holds 7, so 1 << 7 gives 128-byte alignment, and the inner volumes refuse
// data alignment above 0x80 (see the 0x1000 case below).
constexpr uint32_t ErasePolarity1 = ff::FvbErasePolarity | (7u << ff::FvbAlignmentShift);  // 128-byte aligned
// Each inner volume is 0x2000 bytes. Insertion tests check that every volume keeps its length, so
// new files must fit in existing free space.
constexpr uint64_t InnerLength = 0x2000;

// On failure, EXPECT_TRUE records the error text and a default T comes back, so the test goes on
// and a later ASSERT on sizes stops it.
template <typename T>
T Must(Expected<T> Value) {
  EXPECT_TRUE(Value) << Value.Error().Text();
  return Value ? std::move(*Value) : T();
}

// Builds the test PEIM's PE image for Machine and converts it to TE, so PEI files carry an
// execute-in-place image.
std::vector<uint8_t> Te(uint16_t Machine = f::MachineI386) { return Must(ConvertPeToTe(PeimImage(Machine).Bytes)); }

// The file has a gPcdPpiGuid dependency, the given UI name and its data aligned to 128, the
// alignment checked on the PEI core below.
std::vector<uint8_t> Peim(const Guid &Name, std::vector<uint8_t> Image, const std::string &Ui = "Peim") {
  return Must(MakeModuleFile({Name, ff::FileTypePeim, "gPcdPpiGuid", Ui, std::move(Image), 128}));
}

std::vector<uint8_t> Driver(const Guid &Name, uint8_t Type = ff::FileTypeDriver) {
  // An SMM driver's dependency names the SMM base protocol and any other driver's is TRUE; the
  // data alignment is 1.
  return Must(MakeModuleFile({Name, Type, Type == ff::FileTypeSmm ? "gEfiSmmBase2ProtocolGuid" : "TRUE", "Driver", DriverImage().Bytes, 1}));
}

// The a-priori list is the GUIDs laid end to end in a raw section, so n entries take 16·n bytes
// (32 once a second name is added below).
std::vector<uint8_t> Apriori(const Guid &Name, const std::vector<Guid> &List) {
  std::vector<uint8_t> Bytes;
  for (const Guid &Entry : List) {
    Bytes.insert(Bytes.end(), Entry.Bytes.begin(), Entry.Bytes.end());
  }
  return MakeFile(Name, ff::FileTypeFreeform, 0, MakeSection(ff::SectionRaw, Bytes));
}

// A flash image shaped like the firmware for QEMU's: an outer volume holding one volume-image file
// whose LZMA section holds a PEI volume (a-priori file with one entry, a pad file after it, an IA-32
// PEI core) and a DXE volume (an x64 DXE core), then a second outer volume.
struct Flash {
  // The order matters to the tests: the a-priori file, then a 40-byte pad file it can grow into,
  // then the PEI core at index 3 once the extended header's pad file is counted.
  std::vector<std::vector<uint8_t>> PeiFiles = {Apriori(gPeiAprioriGuid, {PeiCoreName}),
                                                MakeFile(G("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"), ff::FileTypePad, 0, std::vector<uint8_t>(40, 0xFF)),
                                                Must(MakeModuleFile({PeiCoreName, ff::FileTypePeim, "TRUE", "PeiCore", Te(), 128}))};
  std::function<void(std::vector<uint8_t> &)> EditPei;  // a change to the PEI volume's bytes
  // The outer volume is 0x4000 bytes and holds one volume-image file. That file's LZMA section
  // codes both inner volumes, so the second, empty 0x1000-byte outer volume starts at 0x4000 in
  // the 0x5000-byte image.
  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> Pei = Must(MakeVolume({gFileSystem2Guid, InnerLength, ErasePolarity1, 0x1000, PeiVolumeName, PeiFiles}));
    if (EditPei) {
      // Runs after the PEI volume is built but before it is compressed, so a test can break bytes
      // the builder would otherwise keep consistent.
      EditPei(Pei);
    }
    std::vector<uint8_t> Dxe = Must(MakeVolume({gFileSystem2Guid, InnerLength, ErasePolarity1, 0x1000, std::nullopt,
                                                {Driver(DxeCoreName)}}));
    std::vector<uint8_t> Stream = JoinSections({MakeSection(ff::SectionFirmwareVolumeImage, Pei), MakeSection(ff::SectionFirmwareVolumeImage, Dxe)});
    std::vector<uint8_t> Outer = Must(MakeVolume(
        {gFileSystem2Guid, 0x4000, ErasePolarity1, 0x1000, std::nullopt,
         {MakeFile(OuterFileName, ff::FileTypeFirmwareVolumeImage, AlignmentAttributes(16), Must(MakeLzmaSection(Stream)))}}));
    std::vector<uint8_t> Second = Must(MakeVolume({gFileSystem2Guid, 0x1000, ErasePolarity1, 0x1000, std::nullopt, {}}));
    Outer.insert(Outer.end(), Second.begin(), Second.end());
    return Outer;
  }
};

// Takes the image by value because the parsed tree refers to its bytes.
FlashTree Read(std::vector<uint8_t> Image) { return Must(ReadFlash(std::move(Image))); }

TEST(FirmwareVolume, ReadsNestedVolumesThroughLzmaAndNamesThemByPathGuidOrFile) {
  FlashTree Tree = Read(Flash().Build());
  ASSERT_EQ(Tree.Volumes.size(), 4u);
  std::vector<std::string> Paths;
  for (const Volume &V : Tree.Volumes) {
    Paths.push_back(V.Path);
  }
  // A path gives the outer volume's place in the flash, then the place of each inner volume within
  // its parent, so both inner volumes sit under 0 and the second outer volume is 1.
  EXPECT_EQ(Paths, (std::vector<std::string>{"0", "0.0", "0.1", "1"}));
  const Volume &Pei = Tree.Volumes[1];
  EXPECT_FALSE(Pei.InFlash);
  EXPECT_EQ(Pei.Length(), InnerLength);
  EXPECT_EQ(Pei.Name, PeiVolumeName);
  ASSERT_EQ(Pei.Files.size(), 4u);  // the extended header's pad file, the a-priori file, a pad file, the PEI core
  EXPECT_EQ(Pei.Files[3].UiName, "PeiCore");
  EXPECT_EQ(Pei.Files[3].DataAlignment(), 128u);
  EXPECT_EQ((Pei.Files[3].Offset + Pei.Files[3].HeaderSize) % 128, 0u);

  struct {
    std::string Name;
    size_t Volume;
  } const Names[] = {{"0.1", 2}, {PeiVolumeName.Text(), 1}, {"PeiCore", 1}, {DxeCoreName.Text(), 2}, {"0", 0}};
  for (const auto &Case : Names) {
    auto Found = FindVolume(Tree, Case.Name);
    ASSERT_TRUE(Found) << Case.Name << ": " << Found.Error().Text();
    EXPECT_EQ(*Found, Case.Volume) << Case.Name;
  }
  // A file GUID that leads to more than one volume is refused instead of picking the first.
  auto Ambiguous = FindVolume(Tree, OuterFileName.Text());  // the file holds both inner volumes
  ASSERT_FALSE(Ambiguous);
  EXPECT_NE(Ambiguous.Error().Problem.find("ambiguous: it names volumes 0.0, 0.1"), std::string::npos) << Ambiguous.Error().Text();

  std::string Report = RenderFlashReport(Tree);
  for (const char *Line : {"volume 0.0: decoded data offset ", "  name 11111111-2222-3333-4444-000000000004\n",
                           ", gLzmaSectionGuid (EE4E5898-3914-4259-9D6E-DC7BD79403CF), attributes 0x1, LZMA ",
                           "PEI dependency (0x1B), offset 0x0, size 0x6: TRUE\n", "UI name (0x15), offset "}) {
    EXPECT_NE(Report.find(Line), std::string::npos) << "missing \"" << Line << "\" in\n" << Report;
  }
}

// The PEIM goes into the PEI volume's free space with its data 128-byte aligned, into the a-priori
// list, rebased to where it will run; the LZMA section is coded again the way the firmware reads it
// and every volume keeps its length.
TEST(FirmwareVolume, InsertsARebasedAprioriPeimThroughTheCompressedVolume) {
  Flash Input;
  std::vector<uint8_t> Image = Input.Build();
  FlashTree Tree = Read(Image);
  std::vector<uint8_t> File = Peim(NewName, Te());
  // The address the PEI volume's first byte will have at run time; every address below is traced
  // from it.
  constexpr uint64_t PeiAddress = 0x820000;
  auto Result = InsertFile(Tree, Must(FindVolume(Tree, "PeiCore")), File, {true, PeiAddress});
  ASSERT_TRUE(Result) << Result.Error().Text();
  // The image keeps its size because each volume keeps its length and the recoded LZMA section
  // fits the outer file's room.
  ASSERT_EQ(Result->Image.size(), Image.size());

  FlashTree After = Read(Result->Image);
  ASSERT_EQ(After.Volumes.size(), 4u);
  for (size_t Index = 0; Index < 4; Index++) {
    EXPECT_EQ(After.Volumes[Index].Length(), Tree.Volumes[Index].Length()) << After.Volumes[Index].Path;
  }
  // The second outer volume begins at 0x4000, the outer volume's length, and must come out byte
  // for byte the same.
  EXPECT_TRUE(std::equal(Image.begin() + 0x4000, Image.end(), Result->Image.begin() + 0x4000)) << "the second outer volume changed";
  const Volume &Pei = After.Volumes[1];
  ASSERT_EQ(Pei.Files.size(), 6u);  // a pad file keeps the new file's data 128-byte aligned
  EXPECT_EQ(Pei.Files[4].Type, ff::FileTypePad);
  const fv::File &Added = Pei.Files[5];
  EXPECT_EQ(Added.Name, NewName);
  EXPECT_EQ(Added.Offset, Result->FileOffset);
  EXPECT_EQ((Added.Offset + Added.HeaderSize) % 128, 0u);
  EXPECT_EQ(Added.State, 0xF8);
  EXPECT_EQ(Added.FileChecksum, 0xAA);

  // The a-priori list grew by the new name in place; the PEI core did not move.
  const fv::File &List = Pei.Files[1];
  ASSERT_EQ(List.Sections[0].Data().size(), 32u);
  EXPECT_EQ(Guid::At(List.Sections[0].Data(), 16), NewName);
  // The PEI core's offset is unchanged because the a-priori file grew into the pad file that
  // followed it.
  EXPECT_EQ(Pei.Files[3].Offset, Tree.Volumes[1].Files[3].Offset);

  // The TE image's base is its place at run time: header address + 40 - StrippedSize; each fixup moved with it.
  const Section &TeSection = Added.Sections[2];
  ASSERT_EQ(TeSection.Type, ff::SectionTe);
  // Traced as volume address + file offset + file header + section offset within the file + the
  // section's data offset, which is where the TE header lands.
  uint64_t HeaderAddress = PeiAddress + Added.Offset + Added.HeaderSize + TeSection.Offset + TeSection.DataOffset;
  EXPECT_EQ(Result->TeAddress, HeaderAddress);
  auto Info = Must(ParseImage(TeSection.Data()));
  EXPECT_EQ(Info.ImageBase, HeaderAddress + f::te::Size - Info.StrippedSize);
  // A base on a 32-byte boundary keeps the TE image's sections at the alignment they were linked
  // for.
  EXPECT_EQ(Info.ImageBase % 32, 0u) << "the image's sections lie aligned";
  EXPECT_EQ(Result->EntryAddress, Info.ImageBase + Info.AddressOfEntryPoint);
  std::vector<uint8_t> Bytes(TeSection.Data().begin(), TeSection.Data().end());
  const SectionInfo &Rdata = Info.Sections[1];
  // The expected value is the new ImageBase minus 0xFFFC0000, cut to 32 bits, which holds only if
  // the HighLow fixup at .rdata + 4 added the delta.
  EXPECT_EQ(Peek(Bytes, Rdata.FileOffset + 4, 4), static_cast<uint32_t>(Info.ImageBase - 0xFFFC0000u)) << "a fixup did not move";

  // The LZMA stream: properties 0x5D, 16 MiB dictionary, the size filled in, no end marker (the
  // decoder used here refuses one).
  const Section &Lzma = After.Volumes[0].Files[0].Sections[0];
  std::span<const uint8_t> Stream = Lzma.Data();
  EXPECT_EQ(Stream[0], 0x5D);
  // The header is 13 bytes: byte 0 holds the properties, bytes 1 to 4 the dictionary size (1 << 24
  // is 16 MiB) and bytes 5 to 12 the uncompressed size.
  EXPECT_EQ(Peek(std::vector<uint8_t>(Stream.begin(), Stream.begin() + 13), 1, 4), 1u << 24);
  // The header's size must equal the decoded length, which LzmaDecode insists on anyway.
  EXPECT_EQ(Peek(std::vector<uint8_t>(Stream.begin(), Stream.begin() + 13), 5, 8), Must(LzmaDecode(Stream)).size());
}

// Several files go into one volume in one pass (one new coding of the LZMA section), in order;
// a batch that names a file twice or asks for two a-priori entries is refused whole.
TEST(FirmwareVolume, InsertsSeveralFilesIntoOneVolumeAtOnce) {
  FlashTree Tree = Read(Flash().Build());
  size_t Pei = Must(FindVolume(Tree, "PeiCore"));
  const Guid Second = G("11111111-2222-3333-4444-000000000011");
  std::vector<uint8_t> First = Peim(NewName, Te(), "First"), Other = Peim(Second, Te(), "Second");
  // The first request asks for an a-priori entry without a rebase address; the second uses the
  // default options.
  auto Batch = InsertFiles(Tree, Pei, {{First, {true, std::nullopt}}, {Other, {}}});
  ASSERT_TRUE(Batch) << Batch.Error().Text();
  ASSERT_EQ(Batch->Files.size(), 2u);
  EXPECT_LT(Batch->Files[0].FileOffset, Batch->Files[1].FileOffset);
  FlashTree After = Read(Batch->Image);
  const Volume &V = After.Volumes[1];
  std::vector<std::pair<std::string, uint64_t>> Modules;
  for (const fv::File &F : V.Files) {
    if (F.Type == ff::FileTypePeim) {
      Modules.emplace_back(F.UiName, F.Offset);
    }
  }
  // The PEI core's offset is taken from the result itself because only the order and the new
  // files' offsets are under test.
  EXPECT_EQ(Modules, (std::vector<std::pair<std::string, uint64_t>>{
                         {"PeiCore", Modules[0].second}, {"First", Batch->Files[0].FileOffset}, {"Second", Batch->Files[1].FileOffset}}));

  struct {
    std::vector<InsertRequest> Requests;
    const char *Expected;
  } const Refused[] = {
      {{{First, {}}, {First, {}}}, "name 11111111-2222-3333-4444-000000000010 twice"},
      {{{First, {true, std::nullopt}}, {Other, {true, std::nullopt}}}, "more than one a-priori entry"},
  };
  for (const auto &C : Refused) {
    auto Result = InsertFiles(Tree, Pei, C.Requests);
    ASSERT_FALSE(Result) << C.Expected;
    EXPECT_NE(Result.Error().Text().find(C.Expected), std::string::npos) << Result.Error().Text();
  }
}

// Each error names its problem, and nothing comes back but the error.
TEST(FirmwareVolume, RefusedInsertionsNameTheProblem) {
  struct Case {
    const char *Expected;  // part of the message
    std::string Volume;
    // Built lazily for each case, so a file is made only when that case runs.
    std::function<std::vector<uint8_t>()> File;
    InsertOptions Options;
    // Alters the Flash before Build, letting a case shape the PEI volume.
    std::function<void(Flash &)> Change;
  };
  const Case Cases[] = {
      {"is not in the image: no volume has that path (0, 0.0, 0.1, 1)", "0.7", [] { return Peim(NewName, Te()); }, {}, {}},
      {"has not enough free space", "0.0", [] { return Peim(NewName, Te()); },
       {}, [](Flash &F) { F.PeiFiles.push_back(MakeFile(G("11111111-2222-3333-4444-0000000000FF"), ff::FileTypeRaw, 0, std::vector<uint8_t>(0x1D00, 1))); }},
      {"already holds a file 11111111-2222-3333-4444-000000000001", "0.0", [] { return Peim(PeiCoreName, Te()); }, {}, {}},
      {"runs PEI modules on IA-32 (0x14C) (as 11111111-2222-3333-4444-000000000001 \"PeiCore\"), but the file's image is x64 (0x8664)", "0.0",
       [] { return Peim(NewName, Te(f::MachineX64)); }, {}, {}},
      {"holds no DXE module to take the processor from", "0.0", [] { return Driver(NewName); }, {}, {}},
      {"grows to 0x3C bytes, but only 0x30 are free up to the next file at 0xA8", "0.0", [] { return Peim(NewName, Te()); }, {true, std::nullopt},
       [](Flash &F) { F.PeiFiles[1] = MakeFile(G("11111111-2222-3333-4444-0000000000FE"), ff::FileTypeRaw, 0, std::vector<uint8_t>(8, 1)); }},
      {"has no a-priori file", "0.1", [] { return Driver(NewName); }, {true, std::nullopt}, {}},
      {"has no TE section to rebase", "0.1", [] { return Driver(NewName); }, {false, 0x900000}, {}},
      {"file to insert: firmware file", "0.0", [] { return std::vector<uint8_t>(8, 0); }, {}, {}},
      {"volume 0.1 is aligned to 0x80 only (its attributes), but the file asks for its data aligned to 0x1000", "0.1",
       [] { return Must(MakeModuleFile({NewName, ff::FileTypeDriver, "TRUE", "Driver", DriverImage().Bytes, 0x1000})); }, {}, {}},
      {"volume 0.0 free space from 0x238 is not erased: byte 0x1FFF is 0x0", "0.0", [] { return Peim(NewName, Te()); }, {},
       [](Flash &F) { F.EditPei = [](std::vector<uint8_t> &Pei) { Pei.back() = 0; }; }},
  };
  for (const Case &C : Cases) {
    // A fresh Flash for each case keeps one case's Change out of the next.
    Flash Input;
    if (C.Change) {
      C.Change(Input);
    }
    FlashTree Tree = Read(Input.Build());
    auto Volume = FindVolume(Tree, C.Volume);
    std::string Message;
    if (!Volume) {
      Message = Volume.Error().Text();
    } else {
      auto Result = InsertFile(Tree, *Volume, C.File(), C.Options);
      Message = Result ? "inserted" : Result.Error().Text();
    }
    EXPECT_NE(Message.find(C.Expected), std::string::npos) << "expected \"" << C.Expected << "\", got: " << Message;
  }
}

// A volume of erase polarity 0, not compressed: the file's state byte and the pad file's fill
// follow the polarity, and nothing outside the free space changes.
TEST(FirmwareVolume, InsertsIntoAPlainVolumeOfErasePolarity0) {
  // The attributes carry alignment 12 (4 KiB) and no erase-polarity bit, so erased bytes read 0x00
  // and the volume is stored without compression.
  std::vector<uint8_t> Image = Must(MakeVolume({gFileSystem2Guid, InnerLength, 12u << ff::FvbAlignmentShift, 0x1000, std::nullopt, {Driver(DxeCoreName)}}));
  FlashTree Tree = Read(Image);
  // Taken before insertion; the pad file that aligns the new file must start exactly here.
  uint64_t Free = Tree.Volumes[0].FreeOffset;
  std::vector<uint8_t> File = Must(MakeModuleFile({NewName, ff::FileTypeDriver, "TRUE", "Aligned", DriverImage().Bytes, 0x1000}));
  auto Result = InsertFile(Tree, 0, File, {});
  ASSERT_TRUE(Result) << Result.Error().Text();
  FlashTree After = Read(Result->Image);
  const Volume &V = After.Volumes[0];
  ASSERT_EQ(V.Files.size(), 3u);
  EXPECT_EQ(V.Files[1].Type, ff::FileTypePad);
  EXPECT_EQ(V.Files[1].Offset, Free);
  EXPECT_EQ(V.Files[1].State, ff::FileStateComplete);
  EXPECT_EQ(V.Files[1].Bytes[ff::file::HeaderSize], 0x00) << "a pad file is filled with the erased value";
  EXPECT_EQ(V.Files[2].Name, NewName);
  EXPECT_EQ(V.Files[2].State, ff::FileStateComplete);
  EXPECT_EQ((V.Files[2].Offset + V.Files[2].HeaderSize) % 0x1000, 0u);
  // Bytes before the old free offset stay as they were, and everything after the new free offset
  // stays erased at 0x00.
  EXPECT_TRUE(std::equal(Image.begin(), Image.begin() + Free, Result->Image.begin()));
  EXPECT_TRUE(std::all_of(Result->Image.begin() + V.FreeOffset, Result->Image.end(), [](uint8_t Byte) { return Byte == 0; }));
}

TEST(FirmwareVolume, BrokenImagesAreRefusedNamingThePlace) {
  std::vector<uint8_t> Good = Flash().Build();
  FlashTree Tree = Read(Good);
  const fv::File &Outer = Tree.Volumes[0].Files[0];
  struct {
    const char *Expected;
    std::function<void(std::vector<uint8_t> &)> Break;
  } const Cases[] = {
      {"flash image holds no firmware volume (no \"_FVH\" signature at any 8-byte step): not a flash image",
       [](auto &I) { I.assign(0x1000, 0xFF); }},
      {"volume 0: Checksum does not hold", [](auto &I) { I[ff::volume::Attributes] ^= 1; }},
      {"volume 0: FvLength 0x6000 does not fit", [](auto &I) { I[ff::volume::FvLength + 1] = 0x60; }},
      {"header checksum does not hold", [&](auto &I) { I[Outer.Offset + ff::file::Type] ^= 1; }},
      {"file checksum 0xAB should be 0xAA", [&](auto &I) { I[Outer.Offset + ff::file::FileChecksum] = 0xAB; }},
      {"LZMA stream is corrupt", [&](auto &I) { I[Outer.Offset + Outer.HeaderSize + 0x40] ^= 0x55; }},
  };
  for (const auto &Case : Cases) {
    std::vector<uint8_t> Image = Good;
    Case.Break(Image);
    auto Result = ReadFlash(Image);
    ASSERT_FALSE(Result) << Case.Expected;
    EXPECT_NE(Result.Error().Text().find(Case.Expected), std::string::npos) << "expected \"" << Case.Expected << "\", got: " << Result.Error().Text();
  }
}

// Truncated or corrupted volumes are read or refused, never read past their bytes (the sanitizer
// builds run this too).
TEST(FirmwareVolume, CorruptedVolumesNeverReadOutsideTheirBytes) {
  Flash Input;
  std::vector<uint8_t> Pei = Must(MakeVolume({gFileSystem2Guid, InnerLength, ErasePolarity1, 0x1000, PeiVolumeName, Input.PeiFiles}));
  // The cut volume keeps its files and a little free space, then has its length and header
  // checksum redone so it still reads.
  Pei.resize(0x900);  // the files and a little free space
  // Byte 1 set to 0x09 and byte 0 to 0 give FvLength 0x900, matching the resize.
  Pei[ff::volume::FvLength + 1] = 0x09;
  Pei[ff::volume::FvLength] = 0;
  Pei[ff::volume::Checksum] = 0;
  Pei[ff::volume::Checksum + 1] = 0;
  uint16_t Sum = 0;
  // Sums the first 0x48 bytes as little-endian 16-bit words with the checksum field zeroed.
  for (size_t At = 0; At < 0x48; At += 2) {
    Sum = static_cast<uint16_t>(Sum + (Pei[At] | Pei[At + 1] << 8));
  }
  // Storing the two's complement of the sum makes the words add to zero modulo 0x10000.
  Pei[ff::volume::Checksum] = static_cast<uint8_t>(-Sum);
  Pei[ff::volume::Checksum + 1] = static_cast<uint8_t>((0x10000 - Sum) >> 8);
  ASSERT_TRUE(ReadFlash(Pei)) << ReadFlash(Pei).Error().Text();
  // Each byte is set to 0x00, 0xFF and its value with the top bit flipped. Any tree that parses is
  // rendered too, so the report's reads are covered as well.
  for (size_t At = 0; At < Pei.size(); At++) {
    for (uint8_t Value : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(Pei[At] ^ 0x80)}) {
      std::vector<uint8_t> Bytes = Pei;
      Bytes[At] = Value;
      auto Tree = ReadFlash(Bytes);
      if (Tree) {
        RenderFlashReport(*Tree);
      }
    }
    auto Cut = ReadFlash(std::vector<uint8_t>(Pei.begin(), Pei.begin() + At));
    // Every prefix of the volume is either refused or found to hold a volume; the sanitizer
    // reports any read outside the bytes.
    ASSERT_TRUE(!Cut || !Cut->Volumes.empty());
  }
}

TEST(Depex, TextBecomesOpcodesAndReadsBack) {
  struct {
    const char *Text;
    uint8_t Section;
    // Set where decoding gives a different text: a known GUID comes back as its name, and
    // lower-case operators come back upper-case.
    const char *ReadBack;  // nullptr: the text itself
  } const Cases[] = {
      {"gPcdPpiGuid", ff::SectionPeiDepex, nullptr},
      {"TRUE", ff::SectionPeiDepex, nullptr},
      {"gPcdProtocolGuid AND gEfiVariableArchProtocolGuid", ff::SectionDxeDepex, nullptr},
      {"A0E5A45F-5374-46B3-B51E-D310B2C48AAE or not (gPcdPpiGuid and FALSE)", ff::SectionPeiDepex,
       "gPlatformHooksPpiGuid OR NOT (gPcdPpiGuid AND FALSE)"},
      {"(gPcdProtocolGuid OR TRUE) AND NOT gHeapListProtocolGuid", ff::SectionSmmDepex, nullptr},
      {"SOR gPcdProtocolGuid", ff::SectionDxeDepex, nullptr},
      {"BEFORE gPlatformDxeFileGuid", ff::SectionSmmDepex, nullptr},
  };
  for (const auto &Case : Cases) {
    auto Opcodes = CompileDepex(Case.Text, Case.Section);
    ASSERT_TRUE(Opcodes) << Case.Text << ": " << Opcodes.Error().Text();
    EXPECT_EQ(Opcodes->back(), ff::DepexEnd);
    auto Text = DecodeDepex(*Opcodes);
    ASSERT_TRUE(Text) << Text.Error().Text();
    EXPECT_EQ(*Text, Case.ReadBack != nullptr ? Case.ReadBack : Case.Text);
  }
  std::vector<uint8_t> Pcd = *CompileDepex("gPcdPpiGuid", ff::SectionPeiDepex);
  // 18 bytes = 1 PUSH opcode + a 16-byte GUID + 1 END.
  ASSERT_EQ(Pcd.size(), 18u);
  EXPECT_EQ(Pcd[0], ff::DepexPush);
  EXPECT_EQ(Guid::At(Pcd, 1).Text(), "06E81C58-4AD7-44BC-8390-F10265F72480");
}

TEST(Depex, BadTextOrOpcodesNameTheProblem) {
  struct {
    const char *Text;
    uint8_t Section;
    const char *Expected;
  } const Cases[] = {
      {"", ff::SectionPeiDepex, "is empty"},
      {"SOR gPcdPpiGuid", ff::SectionPeiDepex, "SOR is known only to the DXE dispatcher"},
      {"BEFORE gPcdPpiGuid", ff::SectionPeiDepex, "BEFORE has no meaning to the PEI dispatcher"},
      {"gNoSuchGuid", ff::SectionDxeDepex, "\"gNoSuchGuid\" (word 1) is neither a GUID nor a name this tool knows"},
      {"(TRUE AND FALSE", ff::SectionDxeDepex, "a \"(\" is not closed"},
      {"TRUE FALSE", ff::SectionDxeDepex, "\"FALSE\" (word 2) is not expected there"},
      {"TRUE AND OR FALSE", ff::SectionDxeDepex, "\"OR\" (word 3) stands where"},
  };
  for (const auto &Case : Cases) {
    auto Opcodes = CompileDepex(Case.Text, Case.Section);
    ASSERT_FALSE(Opcodes) << Case.Text;
    EXPECT_NE(Opcodes.Error().Text().find(Case.Expected), std::string::npos) << Opcodes.Error().Text();
  }
  struct {
    std::vector<uint8_t> Opcodes;
    const char *Expected;
  } const Programs[] = {
      {{ff::DepexAnd, ff::DepexEnd}, "needs two operands"},
      {{ff::DepexTrue, ff::DepexTrue, ff::DepexEnd}, "END leaves 2 values, not 1"},
      {{ff::DepexPush, 1, 2}, "is cut off before its GUID ends"},
      {{ff::DepexTrue}, "has no END"},
      {{ff::DepexTrue, ff::DepexEnd, ff::DepexEnd}, "END comes before the last byte"},
      {{0x42, ff::DepexEnd}, "opcode 0x42 at 0x0 is not a dependency opcode"},
  };
  for (const auto &Case : Programs) {
    auto Text = DecodeDepex(Case.Opcodes);
    ASSERT_FALSE(Text) << Case.Expected;
    EXPECT_NE(Text.Error().Text().find(Case.Expected), std::string::npos) << Text.Error().Text();
  }
}

TEST(ModuleFile, HoldsDependencyImageAndNameAndRefusesWhatNoDispatcherReads) {
  // A file read refers to its bytes: they stay alive beside it.
  std::vector<uint8_t> PeiBytes = Peim(NewName, Te(), "PlatformPei");
  // ReadFirmwareFile refers to PeiBytes, which must therefore outlive Pei.
  auto Pei = Must(ReadFirmwareFile(PeiBytes));
  EXPECT_FALSE(CheckModuleFile(Pei).has_value());
  ASSERT_EQ(Pei.Sections.size(), 4u);  // dependency, raw fill to align the image, TE, UI name
  EXPECT_EQ(Pei.Sections[0].Type, ff::SectionPeiDepex);
  EXPECT_EQ(Pei.Sections[2].Type, ff::SectionTe);
  EXPECT_EQ(Pei.UiName, "PlatformPei");
  std::vector<uint8_t> SmmBytes = Driver(NewName, ff::FileTypeSmm);
  auto Smm = Must(ReadFirmwareFile(SmmBytes));
  EXPECT_EQ(Smm.Sections[0].Type, ff::SectionSmmDepex);
  EXPECT_EQ(Smm.Sections[1].Type, ff::SectionPe32);
  std::string Report = RenderFileReport(Smm);
  EXPECT_NE(Report.find("SMM dependency (0x1C), offset 0x0, size 0x16: gEfiSmmBase2ProtocolGuid\n"), std::string::npos) << Report;
  EXPECT_NE(Report.find("header checksum "), std::string::npos) << Report;

  struct {
    const char *Expected;
    std::vector<std::vector<uint8_t>> Sections;
  } const Cases[] = {
      {"is not read by the dispatcher of a DXE driver", {MakeSection(ff::SectionPeiDepex, *CompileDepex("TRUE", ff::SectionPeiDepex)),
                                                          MakeSection(ff::SectionPe32, DriverImage().Bytes)}},
      {"holds 2 image sections, not one", {MakeSection(ff::SectionPe32, DriverImage().Bytes), MakeSection(ff::SectionPe32, DriverImage().Bytes)}},
      {"a DXE driver is loaded, not executed in place", {MakeSection(ff::SectionTe, Te(f::MachineX64))}},
      {"holds a PE image, not a TE image", {MakeSection(ff::SectionTe, DriverImage().Bytes)}},
  };
  // MakeModuleFile already refuses a TE image in a DXE driver; the cases below reach
  // CheckModuleFile through MakeFile, which does no such check.
  auto TeDriver = MakeModuleFile({NewName, ff::FileTypeDriver, "TRUE", "Driver", Te(f::MachineX64), 1});
  ASSERT_FALSE(TeDriver);
  EXPECT_NE(TeDriver.Error().Text().find("a DXE driver is loaded, not executed in place"), std::string::npos) << TeDriver.Error().Text();
  for (const auto &Case : Cases) {
    // The sections are joined into a plain driver file, so only CheckModuleFile judges them.
    std::vector<uint8_t> Bytes = MakeFile(NewName, ff::FileTypeDriver, 0, JoinSections(Case.Sections));
    auto File = Must(ReadFirmwareFile(Bytes));
    auto Fault = CheckModuleFile(File);
    ASSERT_TRUE(Fault.has_value()) << Case.Expected;
    EXPECT_NE(Fault->Text().find(Case.Expected), std::string::npos) << Fault->Text();
  }
}

}  // namespace
}  // namespace imagetools::test
