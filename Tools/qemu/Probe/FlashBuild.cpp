/*
 * Builds a run's flash image from a base image and a list of requested firmware files. Each file
 * is taken from the first folder that holds it and is optionally rebuilt by AlterFile with another
 * dependency expression or without relocations. Files are then inserted into their volumes, with
 * the files of one volume going in as a single batch. Finally the finished image is read back to
 * record each file's offset, bytes and image section. Every image-library failure passes through
 * Take as a ProbeError that names the file. Volume memory addresses come only from kVolumePlaces.
 */
#include "FlashBuild.h"

#include <filesystem>

#include "GdbStub.h"
#include "ImageTools/FirmwareVolume.h"
#include "ImageTools/FvFormat.h"
#include "ImageTools/ImageInfo.h"

namespace probe {

namespace {

namespace fv = imagetools::fv;
namespace ff = imagetools::fvformat;

// Unwraps an Expected, or throws a ProbeError whose message starts with What so that the failing
// file is named.
template <typename T>
T Take(imagetools::Expected<T> Value, const std::string &What) {
  if (!Value) throw ProbeError(What + ": " + Value.Error().Text());
  return std::move(*Value);
}

// Returns the first PE32 or TE section, or nullptr when the file has neither.
const fv::Section *ImageSection(const fv::File &File) {
  for (const fv::Section &S : File.Sections) {
    if (S.Type == ff::SectionPe32 || S.Type == ff::SectionTe) return &S;
  }
  return nullptr;
}

// Returns the first dependency-expression section of any phase (PEI, DXE or SMM), or nullptr.
const fv::Section *DepexSection(const fv::File &File) {
  for (const fv::Section &S : File.Sections) {
    if (S.Type == ff::SectionPeiDepex || S.Type == ff::SectionDxeDepex || S.Type == ff::SectionSmmDepex) return &S;
  }
  return nullptr;
}

// Writes Value little-endian into four bytes starting at At. The caller must ensure that At + 4
// does not exceed the size of Bytes.
void Put32(std::vector<uint8_t> &Bytes, size_t At, uint32_t Value) {
  for (int I = 0; I < 4; I++) Bytes[At + static_cast<size_t>(I)] = static_cast<uint8_t>(Value >> (8 * I));
}

// Empties the base-relocation directory entry: the loader then finds nothing to apply.
std::vector<uint8_t> WithoutRelocations(std::vector<uint8_t> Image, const std::string &What) {
  auto Info = Take(imagetools::ParseImage(Image), What);
  size_t Entry = 0;
  if (Info.Format == imagetools::ImageFormat::Te) {
    Entry = 24;  // TE header: DataDirectory[0], the base relocations
  } else {
    // e_lfanew at 0x3C gives the PE signature. The optional header follows the 4-byte signature
    // and the 20-byte file header, hence +24. Its data directories start at 96 (PE32) or 112
    // (PE32+), and the base relocations are entry 5 of 8 bytes each. Example: e_lfanew 0x80 in
    // PE32+ gives 0x80 + 24 + 112 + 40 = 0x130.
    size_t Pe = Image[0x3C] | Image[0x3D] << 8 | Image[0x3E] << 16 | static_cast<size_t>(Image[0x3F]) << 24;
    size_t Optional = Pe + 24;
    bool Plus = Info.Format == imagetools::ImageFormat::Pe32Plus;
    Entry = Optional + (Plus ? 112 : 96) + 5 * 8;
  }
  Put32(Image, Entry, 0);
  Put32(Image, Entry + 4, 0);
  return Image;
}

// With no folders at all, Where stays empty and the message lists nothing.
std::string FindFile(const std::string &Name, const std::vector<std::string> &Folders) {
  for (const std::string &Folder : Folders) {
    std::filesystem::path Path = std::filesystem::path(Folder) / Name;
    if (std::filesystem::exists(Path)) return Path.string();
  }
  std::string Where;
  for (const std::string &Folder : Folders) Where += (Where.empty() ? "" : ", ") + Folder;
  throw ProbeError("firmware file " + Name + " is in none of " + Where + " (cmake --build --preset board builds them)");
}

// 0 stands for an unknown volume; BuildFlash refuses such a volume before inserting anything into
// it.
uint64_t VolumeAddress(const std::string &Path) {
  for (const VolumePlace &P : kVolumePlaces) {
    if (Path == P.Path) return P.Address;
  }
  return 0;
}

}  // namespace

// The file is made again from its parts. Name, type, UI name, alignment and image section are
// kept, and the dependency expression is decoded from the existing section, so only those parts
// reach the new file.
std::vector<uint8_t> AlterFile(const std::vector<uint8_t> &Bytes, const FileRequest &Request) {
  const std::string What = Request.File;
  fv::File File = Take(fv::ReadFirmwareFile(Bytes), What);
  const fv::Section *Image = ImageSection(File);
  if (Image == nullptr) throw ProbeError(What + ": no TE or PE32 section to alter");
  fv::FileSpec Spec;
  Spec.Name = File.Name;
  Spec.Type = File.Type;
  Spec.UiName = File.UiName;
  Spec.Alignment = File.DataAlignment();
  Spec.Image.assign(Image->Data().begin(), Image->Data().end());
  if (const fv::Section *Depex = DepexSection(File)) {
    Spec.DepexText = Take(fv::DecodeDepex(Depex->Data()), What + ": dependency expression");
  }
  // A requested expression replaces the decoded one. With neither, DepexText keeps FileSpec's
  // default.
  if (Request.Depex) Spec.DepexText = *Request.Depex;
  if (Request.RemoveRelocations) Spec.Image = WithoutRelocations(std::move(Spec.Image), What);
  return Take(fv::MakeModuleFile(Spec), What);
}

FlashBuild BuildFlash(const std::string &BaseImage, const std::vector<FileRequest> &Files,
                      const std::vector<std::string> &Folders) {
  FlashBuild Build;
  Build.Image = Take(imagetools::ReadImageFile(BaseImage), BaseImage);
  std::vector<fv::Guid> Names;
  std::vector<std::vector<uint8_t>> Contents;
  for (const FileRequest &Request : Files) {
    std::string Path = FindFile(Request.File, Folders);
    std::vector<uint8_t> Bytes = Take(imagetools::ReadImageFile(Path), Path);
    PlacedFile Placed;
    Placed.Request = Request;
    Placed.Label = Request.File;
    // When both alterations are asked for, both are applied, but the label mentions only the
    // dependency expression.
    if (Request.Depex || Request.RemoveRelocations) {
      Bytes = AlterFile(Bytes, Request);
      Placed.Label += Request.Depex ? " with the dependency expression " + *Request.Depex
                                    : " with its relocations removed";
    }
    // The GUID is read from the bytes as they will be inserted, after any alteration. It is used
    // to find the file again in the finished image.
    Names.push_back(Take(fv::ReadFirmwareFile(Bytes), Request.File).Name);
    Contents.push_back(std::move(Bytes));
    Build.Files.push_back(std::move(Placed));
  }
  // The files of one volume go in together, in their order: each volume holding them is coded
  // again once.
  std::vector<bool> Done(Files.size(), false);
  // Each pass takes the first file not yet placed and reads the current image afresh, since the
  // previous insertion replaced it. The pass then batches every later unplaced file of the same
  // volume. Example: volumes 0.0, 0.1, 0.0 give a first pass with files 0 and 2 in 0.0, then a
  // pass with file 1 in 0.1.
  for (size_t First = 0; First < Files.size(); First++) {
    if (Done[First]) continue;
    fv::FlashTree Tree = Take(fv::ReadFlash(Build.Image), BaseImage);
    size_t Volume = Take(fv::FindVolume(Tree, Files[First].Volume), Files[First].File);
    std::string Path = Tree.Volumes[Volume].Path;
    uint64_t Address = VolumeAddress(Path);
    if (Address == 0) {
      throw ProbeError(Files[First].File + ": volume " + Path +
                       " has no known place in memory (only the PEI volume 0.0 and the DXE volume 0.1 do)");
    }
    std::vector<fv::InsertRequest> Batch;
    std::vector<size_t> Members;
    for (size_t I = First; I < Files.size(); I++) {
      if (Done[I] || Take(fv::FindVolume(Tree, Files[I].Volume), Files[I].File) != Volume) continue;
      fv::InsertOptions Options;
      Options.Apriori = Files[I].Apriori;
      // With Rebase, the volume's memory address is passed to the insertion as RebaseAddress;
      // without it, no rebase address is given.
      if (Files[I].Rebase) Options.RebaseAddress = Address;
      Batch.push_back({Contents[I], Options});
      Members.push_back(I);
      Done[I] = true;
      Build.Files[I].VolumePath = Path;
      Build.Files[I].VolumeAddress = Address;
    }
    std::string What;
    for (size_t I : Members) What += (What.empty() ? "" : ", ") + Files[I].File;
    // The batch's file names, comma-separated, label any insertion error.
    Build.Image = Take(fv::InsertFiles(Tree, Volume, Batch), What).Image;
  }
  // Where each file ended up, read back from the finished image.
  fv::FlashTree Tree = Take(fv::ReadFlash(Build.Image), "the new flash image");
  for (size_t I = 0; I < Build.Files.size(); I++) {
    PlacedFile &P = Build.Files[I];
    size_t Volume = Take(fv::FindVolume(Tree, P.VolumePath), P.Request.File);
    const fv::File *Found = nullptr;
    // If the volume holds several files with this GUID, the last one found is taken.
    for (const fv::File &F : Tree.Volumes[Volume].Files) {
      if (F.Name == Names[I]) Found = &F;
    }
    if (Found == nullptr) throw ProbeError(P.Request.File + ": not found in the new flash image");
    P.Offset = Found->Offset;
    P.Bytes.assign(Found->Bytes.begin(), Found->Bytes.end());
    if (const fv::Section *Image = ImageSection(*Found)) {
      // ImageOffset counts from the file's start through its header and the section header, so
      // ImageAddress lands on the image's first byte in memory.
      P.ImageOffset = Found->HeaderSize + Image->Offset + Image->DataOffset;
      P.Image.assign(Image->Data().begin(), Image->Data().end());
    }
  }
  return Build;
}

}  // namespace probe
