// imageinfo: prints the report of a PE32, PE32+ or TE image, or of a firmware file (.ffs): its
// header, sections and dependency expression.
//   imageinfo IMAGE
#include <cstdio>
#include <string>

#include "ImageTools/FirmwareVolume.h"
#include "ImageTools/ImageInfo.h"

int main(int Argc, char **Argv) {
  if (Argc != 2) {
    std::fprintf(stderr, "imageinfo: %s\nusage: imageinfo IMAGE\n",
                 Argc < 2 ? "argument 1 (IMAGE) is missing" : ("argument " + std::to_string(Argc - 1) + ": one path too many").c_str());
    return 2;
  }
  auto Bytes = imagetools::ReadImageFile(Argv[1]);
  if (!Bytes) {
    std::fprintf(stderr, "imageinfo: %s\n", Bytes.Error().Text().c_str());
    return 1;
  }
  auto Info = imagetools::ParseImage(*Bytes);
  if (!Info) {
    // Without an image's signature ("MZ" or "VZ") it is read as a firmware file.
    bool Signed = Bytes->size() >= 2 && ((*Bytes)[0] == 'M' && (*Bytes)[1] == 'Z' || (*Bytes)[0] == 'V' && (*Bytes)[1] == 'Z');
    auto File = imagetools::fv::ReadFirmwareFile(*Bytes);
    if (!Signed && File) {
      std::fputs(imagetools::fv::RenderFileReport(*File).c_str(), stdout);
      return 0;
    }
    std::fprintf(stderr, "imageinfo: %s: %s\n", Argv[1], (Signed ? Info.Error() : File.Error()).Text().c_str());
    return 1;
  }
  std::fputs(imagetools::RenderImageReport(*Info).c_str(), stdout);
  return 0;
}
