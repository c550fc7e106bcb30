// The readable forms of volumes, files and sections printed by fvtool and imageinfo.
#include <cstdio>
#include <string>

#include "ByteView.h"
#include "FvCommon.h"
#include "ImageTools/FirmwareVolume.h"
#include "ImageTools/FvFormat.h"
#include "ImageTools/ImageInfo.h"

namespace imagetools::fv {

namespace ff = fvformat;

// Names the listed types; unlisted values in 0xC0–0xDF read "OEM", those in 0xE0–0xEF read
// "debug", and all others read "unknown".
std::string FileTypeName(uint8_t Type) {
  switch (Type) {
    case ff::FileTypeRaw: return "raw";
    case ff::FileTypeFreeform: return "freeform";
    case ff::FileTypeSecurityCore: return "SEC core";
    case ff::FileTypePeiCore: return "PEI core";
    case ff::FileTypeDxeCore: return "DXE core";
    case ff::FileTypePeim: return "PEIM";
    case ff::FileTypeDriver: return "DXE driver";
    case ff::FileTypeCombinedPeimDriver: return "PEIM and DXE driver";
    case ff::FileTypeApplication: return "application";
    case ff::FileTypeSmm: return "SMM driver";
    case ff::FileTypeFirmwareVolumeImage: return "volume image";
    case ff::FileTypeCombinedSmmDxe: return "SMM and DXE driver";
    case ff::FileTypeSmmCore: return "SMM core";
    case ff::FileTypeSmmStandalone: return "standalone SMM driver";
    case ff::FileTypeSmmCoreStandalone: return "standalone SMM core";
    case ff::FileTypePad: return "pad";
    default: return Type >= 0xC0 && Type <= 0xDF ? "OEM" : Type >= 0xE0 && Type <= 0xEF ? "debug" : "unknown";
  }
}

// Any type not listed prints as "unknown"; callers print the number beside it.
std::string SectionTypeName(uint8_t Type) {
  switch (Type) {
    case ff::SectionCompression: return "compression";
    case ff::SectionGuidDefined: return "GUID-defined";
    case ff::SectionDisposable: return "disposable";
    case ff::SectionPe32: return "PE32";
    case ff::SectionPic: return "PIC";
    case ff::SectionTe: return "TE";
    case ff::SectionDxeDepex: return "DXE dependency";
    case ff::SectionVersion: return "version";
    case ff::SectionUserInterface: return "UI name";
    case ff::SectionCompatibility16: return "16-bit";
    case ff::SectionFirmwareVolumeImage: return "volume image";
    case ff::SectionFreeformSubtypeGuid: return "freeform subtype";
    case ff::SectionRaw: return "raw";
    case ff::SectionPeiDepex: return "PEI dependency";
    case ff::SectionSmmDepex: return "SMM dependency";
    default: return "unknown";
  }
}

namespace {

bool IsDepex(uint8_t Type) { return Type == ff::SectionDxeDepex || Type == ff::SectionPeiDepex || Type == ff::SectionSmmDepex; }

// Inverts the byte for polarity 1, as the reader does. Deleted is tested first, so a deleted file
// reads "deleted" whatever its other bits say.
std::string StateText(uint8_t Raw, bool Polarity) {
  uint8_t State = Polarity ? static_cast<uint8_t>(~Raw) : Raw;
  std::string Text = Hex(Raw);
  if ((State & ff::FileDeleted) != 0) {
    return Text + " (deleted)";
  }
  if ((State & ff::FileDataValid) == 0) {
    return Text + " (data not valid)";
  }
  return Text + ((State & ff::FileMarkedForUpdate) != 0 ? " (valid, marked for update)" : " (valid)");
}

// Prints the raw byte, then names only the bits set; alignment is named only when it exceeds 1
// byte.
std::string AttributesText(uint8_t Attributes) {
  std::string Text = Hex(Attributes);
  std::string Parts;
  auto Add = [&Parts](const std::string &Part) { Parts += (Parts.empty() ? "" : ", ") + Part; };
  if (FileDataAlignment(Attributes) > 1) {
    Add("data aligned to " + Hex(FileDataAlignment(Attributes)));
  }
  if ((Attributes & ff::FfsAttribChecksum) != 0) {
    Add("file checksum");
  }
  if ((Attributes & ff::FfsAttribFixed) != 0) {
    Add("fixed");
  }
  if ((Attributes & ff::FfsAttribLargeFile) != 0) {
    Add("large");
  }
  return Parts.empty() ? Text : Text + " (" + Parts + ")";
}

// One line per section, nested sections indented below their container.
void Sections(std::string &Out, const FlashTree *Tree, const std::vector<Section> &List, const std::string &Indent) {
  // The index restarts at 0 in each nested list, so the indentation shows which container a
  // section sits in.
  for (size_t Index = 0; Index < List.size(); Index++) {
    const Section &S = List[Index];
    std::string Line = Indent + "section [" + std::to_string(Index) + "] " + SectionTypeName(S.Type) + " (" + Hex(S.Type) +
                       "), offset " + Hex(S.Offset) + ", size " + Hex(S.Size);
    if (S.Type == ff::SectionGuidDefined) {
      Line += ", " + GuidLabel(S.Definition) + ", attributes " + Hex(S.GuidedAttributes);
      if (S.Decoded) {
        // The decoded size is taken as the end of the last child section, a lower bound since
        // trailing zero padding is not kept: children ending at 0x1F0 print "at least 0x1F0".
        uint64_t Decoded = S.Children.empty() ? 0 : S.Children.back().Offset + S.Children.back().Size;
        Line += ", LZMA " + Hex(S.Size - S.DataOffset) + " bytes decoded to at least " + Hex(Decoded);
      }
    } else if (S.Type == ff::SectionUserInterface) {
      std::string Name;
      // Takes only the low byte of each UTF-16 unit, whereas Ui in the reader turns non-ASCII
      // units into '?'.
      for (size_t At = 0; At + 1 < S.Data().size() && S.Data()[At] != 0; At += 2) {
        Name += static_cast<char>(S.Data()[At]);
      }
      Line += ": \"" + Name + "\"";
    } else if (IsDepex(S.Type)) {
      auto Text = DecodeDepex(S.Data());
      // A depex that fails to decode is shown with its problem instead of stopping the report.
      Line += ": " + (Text ? *Text : "(bad: " + Text.Error().Problem + ")");
    } else if (S.Type == ff::SectionPe32 || S.Type == ff::SectionTe) {
      auto Info = ParseImage(S.Data());
      if (Info) {
        Line += ": " + MachineName(Info->Machine) + ", entry " + Hex(Info->AddressOfEntryPoint) + ", image base " + Hex(Info->ImageBase) +
                ", " + std::to_string(Info->FixupCount()) + " fixups";
      } else {
        Line += ": (bad image: " + Info.Error().Text() + ")";
      }
    } else if (S.Type == ff::SectionFirmwareVolumeImage && S.VolumeIndex && Tree != nullptr) {
      Line += ": volume " + Tree->Volumes[*S.VolumeIndex].Path;
    }
    Out += Line + "\n";
    Sections(Out, Tree, S.Children, Indent + "  ");
  }
}

// First prefixes the GUID line and Inner indents the rest. Full adds the checksum line, and the
// header checksum is printed as holding without being summed again.
void FileLines(std::string &Out, const FlashTree *Tree, const File &F, bool Polarity, const std::string &First, const std::string &Inner, bool Full) {
  std::string Name = F.UiName.empty() ? "" : " \"" + F.UiName + "\"";
  Out += First + GuidLabel(F.Name) + Name + "\n";
  Out += Inner + "type " + Hex(F.Type) + " (" + FileTypeName(F.Type) + "), size " + Hex(F.Size) + ", attributes " + AttributesText(F.Attributes) +
         ", state " + StateText(F.State, Polarity) + "\n";
  if (Full) {
    Out += Inner + "header checksum " + Hex(F.HeaderChecksum) + " (holds), file checksum " + Hex(F.FileChecksum) +
           ((F.Attributes & ff::FfsAttribChecksum) != 0 ? " (holds)" : " (not computed)") + ", header size " + Hex(F.HeaderSize) + "\n";
  }
  Sections(Out, Tree, F.Sections, Inner);
}

}  // namespace

// Prints one block per volume in Tree order. The offset counts either in the flash or in a decoded
// buffer, and the block says which.
std::string RenderFlashReport(const FlashTree &Tree) {
  std::string Out;
  for (const Volume &V : Tree.Volumes) {
    std::string Fs = V.FileSystem == gFileSystem2Guid ? "file system 2" : V.FileSystem == gFileSystem3Guid ? "file system 3" : "no file system";
    // A volume outside the flash is read only from a section, so *V.Parent is always set on this
    // branch.
    std::string Where = V.InFlash ? "flash offset " + Hex(V.Offset)
                                  : "decoded data offset " + Hex(V.Offset) + " (in volume " + Tree.Volumes[*V.Parent].Path + ", file [" +
                                        std::to_string(V.ParentFile) + "])";
    if (V.InFlash && V.Parent) {
      Where += " (in volume " + Tree.Volumes[*V.Parent].Path + ", file [" + std::to_string(V.ParentFile) + "])";
    }
    Out += "volume " + V.Path + ": " + Where + ", length " + Hex(V.Length()) + "\n";
    Out += "  " + Fs + " (" + V.FileSystem.Text() + "), attributes " + Hex(V.Attributes) + ", erase polarity " + (V.ErasePolarity() ? "1" : "0") +
           ", header length " + Hex(V.HeaderLength) + ", revision " + std::to_string(V.Revision) + "\n";
    if (V.Name) {
      Out += "  name " + GuidLabel(*V.Name) + "\n";
    }
    Out += "  files: " + std::to_string(V.Files.size()) + ", free space " + Hex(V.FreeSize()) + " at " + Hex(V.FreeOffset) + "\n";
    for (size_t Index = 0; Index < V.Files.size(); Index++) {
      const File &F = V.Files[Index];
      FileLines(Out, &Tree, F, V.ErasePolarity(), "  [" + std::to_string(Index) + "] " + Hex(F.Offset) + " ", "      ", false);
    }
  }
  return Out;
}

// A lone file's state is decoded with erase polarity 1.
std::string RenderFileReport(const File &Value) {
  std::string Out = "firmware file ";
  FileLines(Out, nullptr, Value, true, "", "  ", true);
  return Out;
}

}  // namespace imagetools::fv
