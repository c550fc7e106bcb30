// Firmware files of modules: a dependency expression, the image and a UI name, with the image
// placed so that it lies aligned when the file's data is aligned as its attributes ask.
#include <algorithm>
#include <string>

#include "ByteView.h"
#include "FvCommon.h"
#include "ImageTools/FirmwareVolume.h"
#include "ImageTools/FvFormat.h"
#include "ImageTools/ImageFormat.h"

namespace imagetools::fv {

namespace ff = fvformat;
namespace f = format;

namespace {

// The dependency section a dispatcher of this file type reads, or 0 when it reads none.
uint8_t DepexSectionFor(uint8_t FileType) {
  switch (FileType) {
    case ff::FileTypePeim:
      return ff::SectionPeiDepex;
    case ff::FileTypeDriver:
      return ff::SectionDxeDepex;
    case ff::FileTypeSmm:
      return ff::SectionSmmDepex;
    default:
      return 0;
  }
}

bool IsModuleType(uint8_t FileType) { return DepexSectionFor(FileType) != 0; }

// The alignment the image's sections were laid out for: the section alignment of a PE image; for a
// TE image (which no longer records it) the largest power of two dividing every section address.
uint64_t ImageAlignment(const ImageInfo &Info) {
  if (Info.Format != ImageFormat::Te) {
    return Info.SectionAlignment;
  }
  uint64_t Alignment = 4096;
  for (const SectionInfo &Section : Info.Sections) {
    while (Alignment > 1 && Section.VirtualAddress % Alignment != 0) {
      Alignment /= 2;
    }
  }
  return Alignment;
}

}  // namespace

Expected<std::vector<uint8_t>> MakeModuleFile(const FileSpec &Spec) {
  auto Info = ParseImage(Spec.Image);
  if (!Info) {
    return ImageError{"image: " + Info.Error().Field, Info.Error().Problem};
  }
  uint8_t DepexType = DepexSectionFor(Spec.Type);
  if (DepexType == 0) {
    return ImageError{"file type " + Hex(Spec.Type), "is not a PEIM (0x6), DXE driver (0x7) or SMM driver (0xA)"};
  }
  if (Spec.Alignment == 0 || (Spec.Alignment & (Spec.Alignment - 1)) != 0) {
    return ImageError{"alignment " + Hex(Spec.Alignment), "is not a power of two"};
  }
  std::vector<std::vector<uint8_t>> Sections;
  if (!Spec.DepexText.empty()) {
    auto Depex = CompileDepex(Spec.DepexText, DepexType);
    if (!Depex) {
      return Depex.Error();
    }
    Sections.push_back(MakeSection(DepexType, *Depex));
  }
  // The image lies aligned when its base is: the PE header itself, or for a TE image the address
  // its stripped headers would have started at.
  uint64_t Alignment = std::min<uint64_t>(ImageAlignment(*Info), Spec.Alignment);
  uint64_t BaseShift = Info->Format == ImageFormat::Te ? f::te::Size - Info->StrippedSize : 0;
  uint64_t SectionAt = AlignUp(JoinSections(Sections).size(), ff::section::Alignment);
  auto Misaligned = [&](uint64_t At) { return Alignment > ff::section::Alignment && (At + ff::section::HeaderSize + BaseShift) % Alignment != 0; };
  if (Misaligned(SectionAt)) {
    // A raw section before the image moves it: its header (4 bytes) and as many fill bytes as needed.
    uint64_t Fill = 0;
    while (Misaligned(SectionAt + ff::section::HeaderSize + Fill)) {
      Fill += ff::section::Alignment;
    }
    Sections.push_back(MakeSection(ff::SectionRaw, std::vector<uint8_t>(Fill, 0)));
  }
  Sections.push_back(MakeSection(Info->Format == ImageFormat::Te ? ff::SectionTe : ff::SectionPe32, Spec.Image));
  if (!Spec.UiName.empty()) {
    Sections.push_back(MakeUiSection(Spec.UiName));
  }
  std::vector<uint8_t> Bytes = MakeFile(Spec.Name, Spec.Type, AlignmentAttributes(Spec.Alignment), JoinSections(Sections));
  // What is written must pass the checks an inserted file meets (a TE image in a driver does not).
  auto Written = ReadFirmwareFile(Bytes);
  if (!Written) {
    return Written.Error();
  }
  if (auto Fault = CheckModuleFile(*Written)) {
    return *Fault;
  }
  return Bytes;
}

std::optional<ImageError> CheckModuleFile(const File &Value) {
  if (!IsModuleType(Value.Type)) {
    return std::nullopt;
  }
  std::string Kind = FileTypeName(Value.Type);
  int Images = 0;
  int Depexes = 0;
  for (size_t Index = 0; Index < Value.Sections.size(); Index++) {
    const Section &S = Value.Sections[Index];
    std::string Where = "section [" + std::to_string(Index) + "] " + SectionTypeName(S.Type);
    if (S.Type == ff::SectionTe || S.Type == ff::SectionPe32) {
      Images++;
      auto Info = ParseImage(S.Data());
      if (!Info) {
        return ImageError{Where + ": " + Info.Error().Field, Info.Error().Problem};
      }
      if (S.Type == ff::SectionTe && Info->Format != ImageFormat::Te) {
        return ImageError{Where, "holds a PE image, not a TE image"};
      }
      if (S.Type == ff::SectionPe32 && Info->Format == ImageFormat::Te) {
        return ImageError{Where, "holds a TE image, not a PE image"};
      }
      if (Info->Machine != f::MachineI386 && Info->Machine != f::MachineX64) {
        return ImageError{Where, "holds an image for machine " + Hex(Info->Machine) + ", neither IA-32 nor x64"};
      }
      if (Value.Type != ff::FileTypePeim && Info->Format == ImageFormat::Te) {
        return ImageError{Where, "a " + Kind + " is loaded, not executed in place: it is stored as PE32"};
      }
    } else if (S.Type == ff::SectionPeiDepex || S.Type == ff::SectionDxeDepex || S.Type == ff::SectionSmmDepex) {
      Depexes++;
      if (S.Type != DepexSectionFor(Value.Type)) {
        return ImageError{Where, "is not read by the dispatcher of a " + Kind + " (it reads the " + SectionTypeName(DepexSectionFor(Value.Type)) +
                                     " section)"};
      }
      auto Text = DecodeDepex(S.Data());
      if (!Text) {
        return ImageError{Where + ": " + Text.Error().Field, Text.Error().Problem};
      }
    }
  }
  if (Images != 1) {
    return ImageError{Kind + " file", "holds " + std::to_string(Images) + " image sections, not one"};
  }
  if (Depexes > 1) {
    return ImageError{Kind + " file", "holds " + std::to_string(Depexes) + " dependency sections, not at most one"};
  }
  return std::nullopt;
}

}  // namespace imagetools::fv
