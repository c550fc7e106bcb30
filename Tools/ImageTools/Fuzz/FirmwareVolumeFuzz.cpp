//
// Fuzzing the firmware-volume reader and inserter with whole flash images.
//
// Input: a flash image (volumes, files, sections, LZMA streams, dependency expressions).
//
// Checks: reading never goes outside the bytes (AddressSanitizer) and either fails with a named
// place or yields volumes that lie inside their buffers; the report renders; every file that
// reads as a module file has a dependency expression that decodes or a named fault. Then a small
// freeform file is inserted into each volume, with and without the a-priori list: an insertion
// either fails with a named problem or gives an image of the same length that reads back with the
// file in that volume and every volume at its old length.
//
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ImageTools/FirmwareVolume.h"
#include "ImageTools/FvFormat.h"

namespace {

namespace fv = imagetools::fv;
namespace ff = imagetools::fvformat;

void Require(bool Condition, const char *What) {
  if (!Condition) {
    std::fprintf(stderr, "FirmwareVolumeFuzz: %s\n", What);
    std::abort();
  }
}

const std::vector<uint8_t> &InsertedFile() {
  static const std::vector<uint8_t> File = [] {
    fv::Guid Name = *fv::Guid::Parse("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    std::vector<uint8_t> Payload(20, 0x5A);
    return fv::MakeFile(Name, ff::FileTypeFreeform, 0, fv::MakeSection(ff::SectionRaw, Payload));
  }();
  return File;
}

bool Holds(const fv::Volume &V, const fv::Guid &Name) {
  for (const fv::File &F : V.Files) {
    if (F.Name == Name) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> Image(Data, Data + Size);
  auto Tree = fv::ReadFlash(Image);
  if (!Tree) {
    Require(!Tree.Error().Field.empty() && !Tree.Error().Problem.empty(), "a refusal names no place or problem");
    return 0;
  }
  fv::RenderFlashReport(*Tree);
  for (const fv::Volume &V : Tree->Volumes) {
    Require(!V.Bytes.empty() && V.FreeOffset <= V.Length(), "a volume lies outside its bytes");
    for (const fv::File &F : V.Files) {
      Require(F.Offset + F.Size <= V.Length(), "a file lies outside its volume");
      if (auto Fault = fv::CheckModuleFile(F)) {
        Require(!Fault->Problem.empty(), "a module fault without a problem");
      }
    }
  }
  fv::Guid Name = fv::Guid::At(InsertedFile(), ff::file::Name);
  for (size_t Index = 0; Index < Tree->Volumes.size() && Index < 4; Index++) {
    for (bool Apriori : {false, true}) {
      auto Result = fv::InsertFile(*Tree, Index, InsertedFile(), {Apriori, std::nullopt});
      if (!Result) {
        Require(!Result.Error().Problem.empty(), "an insertion refused without a problem");
        continue;
      }
      Require(Result->Image.size() == Image.size(), "the flash image changed its length");
      auto After = fv::ReadFlash(Result->Image);
      Require(bool(After), "the new image does not read back");
      Require(After->Volumes.size() == Tree->Volumes.size(), "the new image has other volumes");
      for (size_t Other = 0; Other < After->Volumes.size(); Other++) {
        Require(After->Volumes[Other].Length() == Tree->Volumes[Other].Length(), "a volume changed its length");
      }
      Require(Holds(After->Volumes[Index], Name), "the inserted file is not in its volume");
    }
  }
  return 0;
}
