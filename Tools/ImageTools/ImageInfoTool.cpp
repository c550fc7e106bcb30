// imageinfo: prints the report of a PE32, PE32+ or TE image.
//   imageinfo IMAGE
#include <cstdio>
#include <string>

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
    std::fprintf(stderr, "imageinfo: %s: %s\n", Argv[1], Info.Error().Text().c_str());
    return 1;
  }
  std::fputs(imagetools::RenderImageReport(*Info).c_str(), stdout);
  return 0;
}
