// The image report printed by the inspectors: one fact per line, sections as a table.
#include <cstdio>
#include <string>

#include "ByteView.h"
#include "ImageTools/ImageFormat.h"
#include "ImageTools/ImageInfo.h"

namespace imagetools {

namespace f = format;

// Only the two machine values the format header names get a name; any other value prints as
// "unknown" beside its hex value, so a report still comes out for images of other architectures.
std::string MachineName(uint16_t Machine) {
  switch (Machine) {
    case f::MachineI386:
      return "IA-32";
    case f::MachineX64:
      return "x64";
    default:
      return "unknown";
  }
}

// Names the four EFI subsystem values; every other value prints as not an EFI subsystem beside its
// decimal number.
std::string SubsystemName(uint16_t Subsystem) {
  switch (Subsystem) {
    case f::SubsystemEfiApplication:
      return "EFI application";
    case f::SubsystemEfiBootServiceDriver:
      return "EFI boot service driver";
    case f::SubsystemEfiRuntimeDriver:
      return "EFI runtime driver";
    case f::SubsystemEfiRom:
      return "EFI ROM";
    default:
      return "not an EFI subsystem";
  }
}

std::string DirectoryName(uint32_t Index) {
  // Indexed by data directory number, in the order of the optional header's directory array; the
  // last entry is "reserved".
  static constexpr const char *Names[f::MaxDataDirectories] = {
      "export",    "import",     "resource", "exception",   "certificate",  "base relocation", "debug",       "architecture",
      "global pointer", "TLS", "load config", "bound import", "import address table", "delay import", "CLR runtime", "reserved"};
  // An index at or past MaxDataDirectories gets "unknown" instead of a read past the table.
  return Index < f::MaxDataDirectories ? Names[Index] : "unknown";
}

namespace {

// The switch has no default, so the return after it only serves a value outside the enumeration,
// such as one cast from a number.
std::string FormatName(ImageFormat Format) {
  switch (Format) {
    case ImageFormat::Pe32:
      return "PE32";
    case ImageFormat::Pe32Plus:
      return "PE32+";
    case ImageFormat::Te:
      return "TE (signature 'VZ')";
  }
  return "unknown";
}

// Read comes from the raw bit, write and execute from the section's helpers. For example, a
// readable, executable, discardable section gives "r-x discardable".
std::string Flags(const SectionInfo &Section) {
  std::string Text;
  Text += (Section.Characteristics & f::ScnMemRead) != 0 ? 'r' : '-';
  Text += Section.Writable() ? 'w' : '-';
  Text += Section.Executable() ? 'x' : '-';
  if ((Section.Characteristics & f::ScnMemDiscardable) != 0) {
    Text += " discardable";
  }
  return Text;
}

// For example, Plural(1, "fixup") gives "1 fixup", while 0 and 2 give "0 fixups" and "2 fixups".
std::string Plural(uint64_t Count, const char *Word) {
  return std::to_string(Count) + " " + Word + (Count == 1 ? "" : "s");
}

}  // namespace

std::string RenderImageReport(const ImageInfo &Info) {
  std::string Out;
  auto Line = [&Out](const std::string &Text) { Out += Text + "\n"; };
  bool Te = Info.Format == ImageFormat::Te;

  Line("format: " + FormatName(Info.Format));
  Line("machine: " + Hex(Info.Machine) + " (" + MachineName(Info.Machine) + ")");
  Line("subsystem: " + std::to_string(Info.Subsystem) + " (" + SubsystemName(Info.Subsystem) + ")");
  Line("entry point: " + Hex(Info.AddressOfEntryPoint));
  Line("base of code: " + Hex(Info.BaseOfCode));
  Line("image base: " + Hex(Info.ImageBase));
  Line("size of image: " + Hex(Info.SizeOfImage));
  // A TE header has no SizeOfHeaders, alignments or characteristics, so only its StrippedSize is
  // shown; the three PE lines appear for PE32 and PE32+ only.
  if (Te) {
    Line("stripped size: " + Hex(Info.StrippedSize));
  } else {
    Line("size of headers: " + Hex(Info.SizeOfHeaders));
    Line("alignment: section " + Hex(Info.SectionAlignment) + ", file " + Hex(Info.FileAlignment));
    Line("characteristics: file " + Hex(Info.FileCharacteristics) + ", dll " + Hex(Info.DllCharacteristics));
  }
  Line("file size: " + Hex(Info.FileSize));

  Line("sections: " + std::to_string(Info.Sections.size()));
  for (size_t Index = 0; Index < Info.Sections.size(); Index++) {
    const SectionInfo &Section = Info.Sections[Index];
    // snprintf cuts a row longer than 159 characters short instead of writing past Row.
    char Row[160];
    std::snprintf(Row, sizeof(Row), "  [%zu] %-8s address %-10s virtual size %-8s raw size %-8s file offset %-8s %s %s", Index,
                  Section.Name.c_str(), Hex(Section.VirtualAddress).c_str(), Hex(Section.VirtualSize).c_str(),
                  Hex(Section.SizeOfRawData).c_str(), Hex(Section.FileOffset).c_str(), Hex(Section.Characteristics).c_str(),
                  Flags(Section).c_str());
    Line(Row);
  }

  Line("data directories:");
  // Lets an image whose directories are all empty print "none" under the heading.
  bool AnyDirectory = false;
  for (uint32_t Index = 0; Index < Info.Directories.size(); Index++) {
    const DataDirectory &Directory = Info.Directories[Index];
    if (!Directory.Empty()) {
      AnyDirectory = true;
      Line("  " + DirectoryName(Index) + ": address " + Hex(Directory.VirtualAddress) + " size " + Hex(Directory.Size));
    }
  }
  if (!AnyDirectory) {
    Line("  none");
  }

  // For example, 12 fixups spread over 2 pages print as "relocations: 12 fixups in 2 blocks".
  Line("relocations: " + Plural(Info.FixupCount(), "fixup") + " in " + Plural(Info.Relocations.size(), "block"));
  for (const RelocationBlock &Block : Info.Relocations) {
    Line("  page " + Hex(Block.PageRva) + ": " + Plural(Block.Fixups, "fixup"));
  }

  if (Info.Imports.empty()) {
    Line("imports: none");
  } else {
    Line("imports:");
    for (const ImportedDll &Dll : Info.Imports) {
      Line("  " + Dll.Name + ": " + Plural(Dll.Functions, "function"));
    }
  }

  std::string Writable;
  for (const SectionInfo &Section : Info.Sections) {
    if (Section.Writable()) {
      // The separator is added only once a name is already there, giving "a, b" with no leading
      // comma.
      Writable += (Writable.empty() ? "" : ", ") + Section.Name;
    }
  }
  Line("writable sections: " + (Writable.empty() ? std::string("none") : Writable));
  return Out;
}

}  // namespace imagetools
