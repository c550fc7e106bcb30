// Inserting a firmware file into a volume of a flash image. The volume gets the file in its free
// space; then each volume on the way out is rewritten around its changed file: compressed sections
// are coded again, section and file sizes and checksums follow, and every volume keeps its length.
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

// Checks new firmware files and writes them into a copy of one volume's bytes, then carries the
// changed volume outward to the flash image. InsertFiles validates each request, may extend an
// a-priori list and rebase a TE image, and places files through PlaceFile from the volume's free
// offset. Propagate then walks the parent chain: RebuildStream rewrites the nested sections along
// the volume's Route, and ReplaceInPlace writes the regrown file over its old place in the parent.
// The input tree is only read; every change goes into copies.
std::string VolumeName(const Volume &V) { return "volume " + V.Path; }

enum class Phase { None, Pei, Dxe };

// Groups file types by the dispatcher that runs them; all other types get None and are skipped by
// the machine check.
Phase PhaseOf(uint8_t Type) {
  switch (Type) {
    case ff::FileTypePeiCore:
    case ff::FileTypePeim:
    case ff::FileTypeCombinedPeimDriver:
      return Phase::Pei;
    case ff::FileTypeDxeCore:
    case ff::FileTypeDriver:
    case ff::FileTypeApplication:
    case ff::FileTypeSmm:
    case ff::FileTypeCombinedSmmDxe:
    case ff::FileTypeSmmCore:
      return Phase::Dxe;
    default:
      return Phase::None;
  }
}

// The first executable image section of a file (TE or PE32), nested ones included.
const Section *ImageSection(const std::vector<Section> &Sections) {
  // Searches depth-first in stream order, so an image nested in section 0 wins over a top-level
  // image in section 1.
  for (const Section &S : Sections) {
    if (S.Type == ff::SectionTe || S.Type == ff::SectionPe32) {
      return &S;
    }
    if (const Section *Inner = ImageSection(S.Children)) {
      return Inner;
    }
  }
  return nullptr;
}

std::optional<uint16_t> MachineOf(const File &F) {
  const Section *S = ImageSection(F.Sections);
  if (S == nullptr) {
    return std::nullopt;
  }
  // A section whose image does not parse yields no machine, as if the file had no image.
  auto Info = ParseImage(S->Data());
  return Info ? std::optional<uint16_t>(Info->Machine) : std::nullopt;
}

std::string MachineText(uint16_t Machine) { return MachineName(Machine) + " (" + Hex(Machine) + ")"; }

// A module must match the processor the volume's modules of its phase run on.
std::optional<ImageError> CheckMachine(const Volume &V, const File &New) {
  Phase Wanted = PhaseOf(New.Type);
  auto Machine = MachineOf(New);
  // New files with no dispatcher phase or no parsable image pass unchecked.
  if (Wanted == Phase::None || !Machine) {
    return std::nullopt;
  }
  const char *PhaseText = Wanted == Phase::Pei ? "PEI" : "DXE";
  // The first file of the same phase with a readable image decides: a match returns at once, and
  // later files are not looked at.
  for (const File &F : V.Files) {
    if (PhaseOf(F.Type) != Wanted) {
      continue;
    }
    if (auto Theirs = MachineOf(F)) {
      if (*Theirs != *Machine) {
        return ImageError{VolumeName(V), std::string("runs ") + PhaseText + " modules on " + MachineText(*Theirs) + " (as " + GuidLabel(F.Name) +
                                             (F.UiName.empty() ? "" : " \"" + F.UiName + "\"") + "), but the file's image is " +
                                             MachineText(*Machine)};
      }
      return std::nullopt;
    }
  }
  // Reached when no file of that phase has a readable image, so a PEIM cannot go into a volume
  // whose only modules are DXE modules.
  return ImageError{VolumeName(V), std::string("holds no ") + PhaseText + " module to take the processor from: a " + FileTypeName(New.Type) +
                                       " belongs in the volume with the " + PhaseText + " core and its modules"};
}

void PutSize(std::vector<uint8_t> &Section, uint64_t Size) {
  // A 3-byte size equal to the large marker means the real size lives in the 4-byte extended
  // field; otherwise the size is written over those 3 bytes, low byte first.
  if ((Section[0] | Section[1] << 8 | Section[2] << 16) == ff::section::LargeSizeMarker) {
    for (unsigned Index = 0; Index < 4; Index++) {
      Section[ff::section::ExtendedSize + Index] = static_cast<uint8_t>(Size >> (8 * Index));
    }
  } else {
    for (unsigned Index = 0; Index < 3; Index++) {
      Section[Index] = static_cast<uint8_t>(Size >> (8 * Index));
    }
  }
}

// A section stream with the section at Route[Depth] rewritten around the new bytes of the volume
// that Route leads to.
Expected<std::vector<uint8_t>> RebuildStream(const std::vector<Section> &Sections, std::span<const uint8_t> Stream, const std::vector<size_t> &Route,
                                             size_t Depth, std::span<const uint8_t> VolumeBytes, const std::string &Where) {
  // Route lists section indexes from the file's top-level stream down to the volume-image section,
  // and Depth is the current level in it.
  const Section &S = Sections[Route[Depth]];
  std::vector<uint8_t> Rebuilt;
  // At the last level the section's data is the volume itself, overwritten in place; this relies
  // on the new volume bytes having the old volume's length.
  if (Depth + 1 == Route.size()) {
    Rebuilt.assign(S.Bytes.begin(), S.Bytes.end());
    std::copy(VolumeBytes.begin(), VolumeBytes.end(), Rebuilt.begin() + S.DataOffset);
  } else {
    // Inner levels rebuild the child stream first, re-code it with LZMA when the section was read
    // decoded, and then put the old header before the new content.
    auto Inner = RebuildStream(S.Children, S.ChildStream, Route, Depth + 1, VolumeBytes, Where);
    if (!Inner) {
      return Inner.Error();
    }
    std::vector<uint8_t> Content = std::move(*Inner);
    if (S.Decoded) {
      auto Coded = LzmaEncode(Content);
      if (!Coded) {
        return Coded.Error();
      }
      Content = std::move(*Coded);
    }
    Rebuilt.assign(S.Bytes.begin(), S.Bytes.begin() + S.DataOffset);
    Rebuilt.insert(Rebuilt.end(), Content.begin(), Content.end());
    // A section with the plain header cannot record a size at or above the marker, so the rebuild
    // stops instead of switching header form.
    if (S.HeaderSize == ff::section::HeaderSize && Rebuilt.size() >= ff::section::LargeSizeMarker) {
      return ImageError{Where, "section grows to " + Hex(Rebuilt.size()) + " bytes, beyond what its header can hold"};
    }
    PutSize(Rebuilt, Rebuilt.size());
    // A compression section also holds a 4-byte length right after the common header, which takes
    // Content's length here.
    if (S.Type == ff::SectionCompression) {
      uint64_t Length = Content.size();
      for (unsigned Index = 0; Index < 4; Index++) {
        Rebuilt[S.HeaderSize + Index] = static_cast<uint8_t>(Length >> (8 * Index));
      }
    }
  }
  // The stream keeps every byte before the section, then the rebuilt section, then each later
  // section re-aligned to the section alignment, since its start may have shifted.
  std::vector<uint8_t> Out(Stream.begin(), Stream.begin() + S.Offset);
  Out.insert(Out.end(), Rebuilt.begin(), Rebuilt.end());
  size_t Index = Route[Depth];
  // Later sections move only when the size changes; at the same size they stay where they were.
  if (Index + 1 < Sections.size() && Rebuilt.size() != S.Size) {
    // The sections after it move; a volume among them would lose its alignment.
    for (size_t After = Index + 1; After < Sections.size(); After++) {
      if (Sections[After].Type == ff::SectionFirmwareVolumeImage) {
        return ImageError{Where, "section changes size and a volume-image section after it would move"};
      }
    }
  }
  for (size_t After = Index + 1; After < Sections.size(); After++) {
    Out.resize(AlignUp(Out.size(), ff::section::Alignment), 0);
    Out.insert(Out.end(), Sections[After].Bytes.begin(), Sections[After].Bytes.end());
  }
  return Out;
}

bool IsPad(const File &F) { return F.Type == ff::FileTypePad; }

// Writes a new version of file Index at its place. It may grow into pad files that follow it and,
// when no other file follows, into the free space; files after it never move.
std::optional<ImageError> ReplaceInPlace(std::vector<uint8_t> &Bytes, const Volume &V, size_t Index, std::span<const uint8_t> New, uint64_t &FreeOffset) {
  const File &Old = V.Files[Index];
  size_t Next = Index + 1;
  // Pad files after the old file count as room, so the region ends at the next file that is not a
  // pad or, if there is none, at the volume's end.
  while (Next < V.Files.size() && IsPad(V.Files[Next])) {
    Next++;
  }
  bool Last = Next == V.Files.size();
  uint64_t RegionEnd = Last ? V.Length() : V.Files[Next].Offset;
  // The end is rounded up to the file alignment, because whatever follows must start there.
  uint64_t End = AlignUp(Old.Offset + New.size(), ff::file::Alignment);
  std::string Name = VolumeName(V) + " file [" + std::to_string(Index) + "] " + GuidLabel(Old.Name);
  if (End > RegionEnd) {
    return ImageError{Name, "grows to " + Hex(New.size()) + " bytes, but only " + Hex(RegionEnd - Old.Offset) + " are free up to " +
                                (Last ? std::string("the end of the volume") : "the next file at " + Hex(RegionEnd))};
  }
  uint64_t Gap = RegionEnd - End;
  // What is left before the next file must be empty or hold a whole pad file. With RegionEnd
  // 0x1000, Old.Offset 0x800 and a new file of 0x7F0 bytes, End is 0xFF0 and the 16-byte gap is
  // too small.
  if (!Last && Gap != 0 && Gap < ff::file::HeaderSize) {
    return ImageError{Name, "would leave " + std::to_string(Gap) + " bytes before the next file at " + Hex(RegionEnd) +
                                ", too few for a pad file (24): it has no room for this change"};
  }
  // The whole region, including old pad files and any tail of a longer old file, is erased before
  // the new bytes go in.
  std::fill(Bytes.begin() + Old.Offset, Bytes.begin() + RegionEnd, V.Erased());
  std::copy(New.begin(), New.end(), Bytes.begin() + Old.Offset);
  if (Last) {
    // As the last file, its end becomes the new free offset, which moves back when the file
    // shrank.
    FreeOffset = End;
    return std::nullopt;
  }
  if (Gap != 0) {
    uint64_t Free = End;
    uint64_t PlacedAt = 0;
    // The pad's data is Gap minus the header, so the pad file spans the gap.
    std::vector<uint8_t> Pad = MakeFile(PadFileName(),
                                        ff::FileTypePad, 0, std::vector<uint8_t>(Gap - ff::file::HeaderSize, V.Erased()), V.ErasePolarity());
    return PlaceFile(Bytes, Free, Pad, V.ErasePolarity(), PlacedAt, VolumeName(V));
  }
  return std::nullopt;
}

std::optional<size_t> FindFile(const Volume &V, const Guid &Name) {
  for (size_t Index = 0; Index < V.Files.size(); Index++) {
    if (V.Files[Index].Name == Name) {
      return Index;
    }
  }
  return std::nullopt;
}

// Adds a GUID to the end of the volume's a-priori list (the raw section of its a-priori file).
std::optional<ImageError> AddApriori(std::vector<uint8_t> &Bytes, const Volume &V, const File &New, uint64_t &FreeOffset) {
  // A PEI module goes into the PEI list first, and either phase falls back to the other list when
  // its own is missing.
  const Guid &Preferred = PhaseOf(New.Type) == Phase::Pei ? gPeiAprioriGuid : gDxeAprioriGuid;
  std::optional<size_t> Index = FindFile(V, Preferred);
  if (!Index) {
    Index = FindFile(V, Preferred == gPeiAprioriGuid ? gDxeAprioriGuid : gPeiAprioriGuid);
  }
  if (!Index) {
    return ImageError{VolumeName(V), "has no a-priori file (" + gPeiAprioriGuid.Text() + " or " + gDxeAprioriGuid.Text() + ")"};
  }
  const File &Apriori = V.Files[*Index];
  // The list must be one raw section of whole 16-byte GUIDs; a file that also has a UI section, or
  // a 20-byte list, is refused.
  if (Apriori.Sections.size() != 1 || Apriori.Sections[0].Type != ff::SectionRaw || Apriori.Sections[0].Data().size() % 16 != 0) {
    return ImageError{VolumeName(V) + " a-priori file " + Apriori.Name.Text(), "is not one raw section holding a list of GUIDs"};
  }
  std::vector<uint8_t> List(Apriori.Sections[0].Data().begin(), Apriori.Sections[0].Data().end());
  List.insert(List.end(), New.Name.Bytes.begin(), New.Name.Bytes.end());
  std::vector<uint8_t> Stream = MakeSection(ff::SectionRaw, List);
  std::vector<uint8_t> File = MakeFile(Apriori.Name, Apriori.Type, Apriori.Attributes, Stream, V.ErasePolarity());
  // The file grows by 16 bytes at its place, so ReplaceInPlace needs that room in pads after it or
  // in free space.
  return ReplaceInPlace(Bytes, V, *Index, File, FreeOffset);
}

// The flash image with volume Index replaced by Bytes (of the same length), through every
// volume that holds it.
Expected<std::vector<uint8_t>> Propagate(const FlashTree &Tree, size_t Index, std::vector<uint8_t> Bytes) {
  // Each pass rebuilds the parent file that holds the current volume and moves up one level, until
  // a volume without a parent is copied into the image at its offset.
  for (;;) {
    const Volume &V = Tree.Volumes[Index];
    if (!V.Parent) {
      std::vector<uint8_t> Image = Tree.Image;
      std::copy(Bytes.begin(), Bytes.end(), Image.begin() + V.Offset);
      return Image;
    }
    const Volume &P = Tree.Volumes[*V.Parent];
    const File &F = P.Files[V.ParentFile];
    std::string Where = VolumeName(P) + " file [" + std::to_string(V.ParentFile) + "] " + GuidLabel(F.Name);
    // The file's section stream starts after its header, and Route leads down that stream to the
    // nested volume.
    auto Stream = RebuildStream(F.Sections, F.Bytes.subspan(F.HeaderSize), V.Route, 0, Bytes, Where);
    if (!Stream) {
      return Stream.Error();
    }
    std::vector<uint8_t> NewFile = MakeFile(F.Name, F.Type, F.Attributes, *Stream, P.ErasePolarity());
    // The parent is edited in a copy of its bytes, which becomes the volume carried up on the next
    // pass.
    std::vector<uint8_t> Parent(P.Bytes.begin(), P.Bytes.end());
    uint64_t Free = P.FreeOffset;
    if (auto Fault = ReplaceInPlace(Parent, P, V.ParentFile, NewFile, Free)) {
      return *Fault;
    }
    Bytes = std::move(Parent);
    Index = *V.Parent;
  }
}

}  // namespace

Expected<InsertBatchResult> InsertFiles(const FlashTree &Tree, size_t VolumeIndex, const std::vector<InsertRequest> &Requests) {
  const Volume &V = Tree.Volumes[VolumeIndex];
  // Only volumes carrying one of these two file-system GUIDs are accepted for placing files.
  if (V.FileSystem != gFileSystem2Guid && V.FileSystem != gFileSystem3Guid) {
    return ImageError{VolumeName(V), "has no firmware file system (" + V.FileSystem.Text() + ")"};
  }
  // Every byte from the free offset to the volume's end must equal the erased value, because new
  // files are written over that space.
  for (uint64_t At = V.FreeOffset; At < V.Length(); At++) {
    if (V.Bytes[At] != V.Erased()) {
      return ImageError{VolumeName(V), "free space from " + Hex(V.FreeOffset) + " is not erased: byte " + Hex(At) + " is " + Hex(V.Bytes[At])};
    }
  }
  std::vector<uint8_t> Bytes(V.Bytes.begin(), V.Bytes.end());
  uint64_t Free = V.FreeOffset;
  InsertBatchResult Batch;
  std::vector<Guid> Placed;
  bool AprioriTaken = false;
  for (const InsertRequest &Request : Requests) {
    auto Parsed = ReadFirmwareFile(Request.File);
    if (!Parsed) {
      return ImageError{"file to insert: " + Parsed.Error().Field, Parsed.Error().Problem};
    }
    const File &New = *Parsed;
    if (auto Fault = CheckModuleFile(New)) {
      return ImageError{"file to insert: " + Fault->Field, Fault->Problem};
    }
    // The name must be new to every volume in the tree, not only the target, and new within the
    // batch.
    for (const Volume &Other : Tree.Volumes) {
      if (auto Index = FindFile(Other, New.Name)) {
        return ImageError{VolumeName(Other), "already holds a file " + GuidLabel(New.Name) + " (file [" + std::to_string(*Index) + "])"};
      }
    }
    if (std::find(Placed.begin(), Placed.end(), New.Name) != Placed.end()) {
      return ImageError{"files to insert", "name " + GuidLabel(New.Name) + " twice"};
    }
    Placed.push_back(New.Name);
    // A file cannot ask for more data alignment than the volume's attributes give, such as 0x1000
    // in a volume aligned to 0x10.
    if (New.DataAlignment() > V.Alignment()) {
      return ImageError{VolumeName(V), "is aligned to " + Hex(V.Alignment()) + " only (its attributes), but the file asks for its data aligned to " +
                                           Hex(New.DataAlignment())};
    }
    if (auto Fault = CheckMachine(V, New)) {
      return *Fault;
    }
    if (Request.Options.Apriori) {
      // The list grows into the space after it as the volume was read: one file per batch.
      if (AprioriTaken) {
        return ImageError{"files to insert", "ask for more than one a-priori entry in one volume"};
      }
      AprioriTaken = true;
      // The a-priori file is rewritten before the new file is placed, so when it is the last file
      // its growth moves Free and the new file lands after it.
      if (auto Fault = AddApriori(Bytes, V, New, Free)) {
        return *Fault;
      }
    }
    InsertResult Result;
    // PlaceFile stores the file's offset in Result.FileOffset, and the rebase below builds on it.
    if (auto Fault = PlaceFile(Bytes, Free, Request.File, V.ErasePolarity(), Result.FileOffset, VolumeName(V))) {
      return *Fault;
    }
    if (Request.Options.RebaseAddress) {
      const Section *Te = nullptr;
      for (const Section &S : New.Sections) {
        // Keeps the last top-level TE section; nested sections are not searched.
        Te = S.Type == ff::SectionTe ? &S : Te;
      }
      if (Te == nullptr) {
        return ImageError{"file to insert", "has no TE section to rebase (only a TE image executes in place)"};
      }
      // Adds file offset, file header, section offset in the stream and section header: with
      // 0x1000, 0x18, 0x20 and 4 this is 0x103C, and a rebase address of 0xFFF00000 gives
      // 0xFFF0103C.
      uint64_t DataInVolume = Result.FileOffset + New.HeaderSize + Te->Offset + Te->DataOffset;
      uint64_t Address = *Request.Options.RebaseAddress + DataInVolume;
      auto Rebased = RebaseTe(Te->Data(), Address);
      if (!Rebased) {
        return ImageError{"file to insert: TE image: " + Rebased.Error().Field, Rebased.Error().Problem};
      }
      std::copy(Rebased->begin(), Rebased->end(), Bytes.begin() + DataInVolume);
      // Rebasing changes data bytes, so the data checksum is set again so that data plus checksum
      // sum to 0 modulo 256; the header checksum counts this byte as 0 and stays valid.
      if ((New.Attributes & ff::FfsAttribChecksum) != 0) {
        std::span<const uint8_t> Data(Bytes.data() + Result.FileOffset + New.HeaderSize, New.Size - New.HeaderSize);
        Bytes[Result.FileOffset + ff::file::FileChecksum] = static_cast<uint8_t>(0x100 - ByteSum(Data));
      }
      Result.TeAddress = Address;
      // The entry address is reported only when the rebased image parses.
      if (auto Info = ParseImage(*Rebased)) {
        Result.EntryAddress = Info->ImageBase + Info->AddressOfEntryPoint;
      }
    }
    Batch.Files.push_back(std::move(Result));
  }
  // All requests go into one copy of the volume, and the image is rebuilt once at the end; any
  // fault before this returns without an image.
  auto Image = Propagate(Tree, VolumeIndex, std::move(Bytes));
  if (!Image) {
    return Image.Error();
  }
  Batch.Image = std::move(*Image);
  return Batch;
}

Expected<InsertResult> InsertFile(const FlashTree &Tree, size_t VolumeIndex, std::span<const uint8_t> FileBytes, const InsertOptions &Options) {
  // Runs a batch of one request, and its single result takes the batch's image.
  auto Batch = InsertFiles(Tree, VolumeIndex, {InsertRequest{FileBytes, Options}});
  if (!Batch) {
    return Batch.Error();
  }
  InsertResult Result = std::move(Batch->Files[0]);
  Result.Image = std::move(Batch->Image);
  return Result;
}

}  // namespace imagetools::fv
