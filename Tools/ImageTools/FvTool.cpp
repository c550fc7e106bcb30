// fvtool: firmware volumes and firmware files.
//   fvtool list FLASH                                   volumes, files and sections (through compressed sections)
//   fvtool show FILE.ffs                                one firmware file: header, sections, dependency expression
//   fvtool check FILE.ffs...                            a module file's checks (checksums, sections, image, dependency)
//   fvtool make-file --type T --guid G [--depex EXPR] [--name UI] [--align N] IMAGE -o OUT
//   fvtool insert FLASH VOLUME FILE.ffs -o OUT [--apriori] [--rebase ADDRESS]
// Exit status: 0 done, 1 an input refused (the message names the problem), 2 a bad command line.
// Nothing is written unless the whole command succeeds: the output is written to a temporary file
// beside it and renamed.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "ImageTools/FirmwareVolume.h"
#include "ImageTools/FvFormat.h"
#include "ImageTools/ImageInfo.h"

namespace {

namespace fv = imagetools::fv;
namespace ff = imagetools::fvformat;

// Every refusal goes through here: the message goes to stderr with the tool's prefix, and the
// return value is 1, the exit status for a refused input, so callers can return it directly.
int Refused(const std::string &Text) {
  std::fprintf(stderr, "fvtool: %s\n", Text.c_str());
  return 1;
}

// Puts the path in front of the error's text when a path is given, for example "flash.bin: "
// followed by the text, so the message names the input that failed.
int Refused(const imagetools::ImageError &Error, const std::string &Path = std::string()) {
  return Refused((Path.empty() ? "" : Path + ": ") + Error.Text());
}

// Writes Bytes to a temporary file beside Path and renames it over Path.
int WriteOutput(const std::string &Path, std::span<const uint8_t> Bytes) {
  // The temporary file sits beside Path, so the rename stays in one directory and replaces Path in
  // one step. The process id keeps two runs that write the same output from sharing one temporary
  // file.
  std::string Temporary = Path + ".tmp." + std::to_string(getpid());
  if (auto Fault = imagetools::WriteImageFile(Temporary, Bytes)) {
    // A failed write removes the partial temporary file and leaves Path as it was.
    std::remove(Temporary.c_str());
    return Refused(*Fault);
  }
  if (std::rename(Temporary.c_str(), Path.c_str()) != 0) {
    std::remove(Temporary.c_str());
    // If the rename fails, the temporary file is removed too, so nothing is left beside Path and
    // Path itself is unchanged.
    return Refused(Path + " could not be replaced");
  }
  return 0;
}

struct FileType {
  const char *Name;
  uint8_t Type;
};
// Maps the --type names to file-type codes. The command line checks --type against these same
// three names, so Make always finds a match here.
const FileType FileTypes[] = {{"peim", ff::FileTypePeim}, {"driver", ff::FileTypeDriver}, {"smm", ff::FileTypeSmm}};

int List(const std::string &Path) {
  auto Bytes = imagetools::ReadImageFile(Path);
  if (!Bytes) {
    return Refused(Bytes.Error());
  }
  auto Tree = fv::ReadFlash(std::move(*Bytes));
  if (!Tree) {
    return Refused(Tree.Error(), Path);
  }
  std::fputs(fv::RenderFlashReport(*Tree).c_str(), stdout);
  return 0;
}

int Show(const std::vector<std::string> &Paths, bool Check) {
  for (const std::string &Path : Paths) {
    auto Bytes = imagetools::ReadImageFile(Path);
    if (!Bytes) {
      return Refused(Bytes.Error());
    }
    auto File = fv::ReadFirmwareFile(*Bytes);
    if (!File) {
      return Refused(File.Error(), Path);
    }
    if (auto Fault = fv::CheckModuleFile(*File)) {
      return Refused(*Fault, Path);
    }
    if (Check) {
      std::printf("%s: %s %s \"%s\": checks hold\n", Path.c_str(), fv::FileTypeName(File->Type).c_str(), File->Name.Text().c_str(), File->UiName.c_str());
    } else {
      std::fputs(fv::RenderFileReport(*File).c_str(), stdout);
    }
  }
  return 0;
}

struct MakeArgs {
  std::string Type;
  std::string Guid;
  std::string Depex;
  std::string Name;
  uint32_t Align = 1;
  std::string Image;
  std::string Out;
};

// Builds a module firmware file from the options and the image, then writes it through
// WriteOutput. Every step before writing can refuse with status 1, and nothing is written in that
// case.
int Make(const MakeArgs &Args) {
  fv::FileSpec Spec;
  for (const FileType &Entry : FileTypes) {
    if (Args.Type == Entry.Name) {
      Spec.Type = Entry.Type;
    }
  }
  // Accepts either the GUID's text form or a GUID name the tool knows, as the refusal message
  // says.
  auto Name = fv::GuidFromText(Args.Guid);
  if (!Name) {
    return Refused("--guid " + Args.Guid + ": neither a GUID (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX) nor a name this tool knows");
  }
  Spec.Name = *Name;
  Spec.DepexText = Args.Depex;
  Spec.UiName = Args.Name;
  Spec.Alignment = Args.Align;
  auto Image = imagetools::ReadImageFile(Args.Image);
  if (!Image) {
    return Refused(Image.Error());
  }
  Spec.Image = std::move(*Image);
  auto Bytes = fv::MakeModuleFile(Spec);
  if (!Bytes) {
    // A build failure is reported against the image path, since the image is the input that
    // MakeModuleFile examines.
    return Refused(Bytes.Error(), Args.Image);
  }
  return WriteOutput(Args.Out, *Bytes);
}

struct InsertArgs {
  std::string Flash;
  std::string Volume;
  std::string File;
  std::string Out;
  bool Apriori = false;
  std::string Rebase;
};

// Steps in order: read and parse the flash image, resolve the volume, read the file, parse
// --rebase, insert, read the result back, write, report. A failure at any step returns before
// anything is written.
int Insert(const InsertArgs &Args) {
  auto Bytes = imagetools::ReadImageFile(Args.Flash);
  if (!Bytes) {
    return Refused(Bytes.Error());
  }
  auto Tree = fv::ReadFlash(std::move(*Bytes));
  if (!Tree) {
    return Refused(Tree.Error(), Args.Flash);
  }
  // FindVolume turns the volume argument into an index into Tree->Volumes, which is used later to
  // find the target volume's path.
  auto Volume = fv::FindVolume(*Tree, Args.Volume);
  if (!Volume) {
    return Refused(Volume.Error(), Args.Flash);
  }
  auto File = imagetools::ReadImageFile(Args.File);
  if (!File) {
    return Refused(File.Error());
  }
  fv::InsertOptions Options;
  Options.Apriori = Args.Apriori;
  if (!Args.Rebase.empty()) {
    try {
      size_t Used = 0;
      // Base 0 accepts 0x hexadecimal, a leading 0 as octal, and decimal. Used must cover the
      // whole text: "0x820000z" stops before the z, so Used is 8 against a size of 9, and the
      // value is rejected. Out-of-range values throw and are caught as well. Both cases exit with
      // 2, the status for a bad command line.
      Options.RebaseAddress = std::stoull(Args.Rebase, &Used, 0);
      if (Used != Args.Rebase.size()) {
        throw std::invalid_argument(Args.Rebase);
      }
    } catch (const std::exception &) {
      std::fprintf(stderr, "fvtool: --rebase %s: not an address (e.g. 0x820000)\n", Args.Rebase.c_str());
      return 2;
    }
  }
  auto Result = fv::InsertFile(*Tree, *Volume, *File, Options);
  if (!Result) {
    return Refused(Result.Error(), Args.File);
  }
  // The result must read back with the file in it before it is written.
  auto Check = fv::ReadFlash(Result->Image);
  // If the new image does not parse again, it is refused here rather than written.
  if (!Check) {
    return Refused(imagetools::ImageError{"the new image", "does not read back: " + Check.Error().Text()});
  }
  if (int Status = WriteOutput(Args.Out, Result->Image)) {
    return Status;
  }
  // Tree is the flash image as read before insertion. Its volume at this index supplies the path
  // shown in the message, the same path that list prints.
  const fv::Volume &Target = Tree->Volumes[*Volume];
  std::printf("inserted %s into volume %s at offset 0x%llX\n", Args.File.c_str(), Target.Path.c_str(),
              static_cast<unsigned long long>(Result->FileOffset));
  // The TE line is printed only when InsertFile reports both addresses.
  if (Result->TeAddress && Result->EntryAddress) {
    std::printf("TE image at 0x%llX, entry point at 0x%llX\n", static_cast<unsigned long long>(*Result->TeAddress),
                static_cast<unsigned long long>(*Result->EntryAddress));
  }
  return 0;
}

}  // namespace

int main(int Argc, char **Argv) {
  CLI::App App{"fvtool: lists firmware volumes and files, builds module firmware files, inserts a file into a flash image"};
  // Exactly one subcommand must be given. Without one, or with more than one, parsing throws and
  // the tool exits with 2.
  App.require_subcommand(1);

  std::string ListPath;
  auto *ListCommand = App.add_subcommand("list", "volumes, files and sections of a flash image, through compressed sections");
  ListCommand->add_option("FLASH", ListPath, "flash image")->required();

  std::vector<std::string> ShowPaths;
  auto *ShowCommand = App.add_subcommand("show", "one firmware file (.ffs): header, sections, dependency expression");
  ShowCommand->add_option("FILE", ShowPaths, "firmware files")->required();
  std::vector<std::string> CheckPaths;
  auto *CheckCommand = App.add_subcommand("check", "a firmware file's checks: checksums, sections, image, dependency expression");
  CheckCommand->add_option("FILE", CheckPaths, "firmware files")->required();

  // These locals are named Make and Insert like the functions, which is why the calls below use
  // ::Make and ::Insert.
  MakeArgs Make;
  auto *MakeCommand = App.add_subcommand("make-file", "a module's firmware file: dependency expression, image (TE or PE32), UI name");
  MakeCommand->add_option("--type", Make.Type, "peim, driver or smm")->required()->check(CLI::IsMember({"peim", "driver", "smm"}));
  MakeCommand->add_option("--guid", Make.Guid, "file name: a GUID or a GUID name the tool knows")->required();
  MakeCommand->add_option("--depex", Make.Depex, "dependency expression, e.g. \"gPcdProtocolGuid AND gEfiVariableArchProtocolGuid\"");
  MakeCommand->add_option("--name", Make.Name, "UI name");
  MakeCommand->add_option("--align", Make.Align, "file data alignment in bytes (a power of two)");
  MakeCommand->add_option("IMAGE", Make.Image, "the module's image: PE32/PE32+ or TE")->required();
  MakeCommand->add_option("-o,--output", Make.Out, "the firmware file to write")->required();

  InsertArgs Insert;
  auto *InsertCommand = App.add_subcommand("insert", "a firmware file into a volume's free space; writes a new flash image");
  InsertCommand->add_option("FLASH", Insert.Flash, "flash image")->required();
  InsertCommand->add_option("VOLUME", Insert.Volume,
                            "the volume: its path from list (0.0), its name GUID, or the GUID or UI name of a file in it")->required();
  InsertCommand->add_option("FILE", Insert.File, "firmware file (.ffs)")->required();
  InsertCommand->add_option("-o,--output", Insert.Out, "the flash image to write")->required();
  InsertCommand->add_flag("--apriori", Insert.Apriori, "also add the file to the volume's a-priori list");
  InsertCommand->add_option("--rebase", Insert.Rebase, "rebase the file's TE image for a volume executed at this address");

  try {
    App.parse(Argc, Argv);
  } catch (const CLI::ParseError &Error) {
    // App.exit prints the help text or the parse error. It returns 0 for a help request, so asking
    // for help exits 0 and every other parse error exits 2.
    return App.exit(Error) == 0 ? 0 : 2;
  }
  if (ListCommand->parsed()) {
    return List(ListPath);
  }
  if (ShowCommand->parsed()) {
    return Show(ShowPaths, false);
  }
  if (CheckCommand->parsed()) {
    return Show(CheckPaths, true);
  }
  if (MakeCommand->parsed()) {
    return ::Make(Make);
  }
  // Exactly one subcommand was parsed and the first four were not, so the remaining one is insert.
  return ::Insert(Insert);
}
