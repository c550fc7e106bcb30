// pe2te: converts a PE image into a TE image.
//   pe2te [--execute-in-place] IN OUT
// --execute-in-place also refuses an image that could not run from flash as it lies (a writable
// section, or a section whose file offset differs from its address). OUT is written only on success.
#include <cstdio>
#include <string>
#include <vector>

#include "ImageTools/ImageInfo.h"
#include "ImageTools/TeConvert.h"

namespace {

int Usage(const std::string &Problem) {
  std::fprintf(stderr, "pe2te: %s\nusage: pe2te [--execute-in-place] IN OUT\n", Problem.c_str());
  return 2;
}

int Failed(const imagetools::ImageError &Error, const std::string &Image = std::string()) {
  std::fprintf(stderr, "pe2te: %s%s%s\n", Image.c_str(), Image.empty() ? "" : ": ", Error.Text().c_str());
  return 1;
}

}  // namespace

int main(int Argc, char **Argv) {
  bool InPlace = false;
  std::vector<std::string> Paths;
  for (int Index = 1; Index < Argc; Index++) {
    std::string Argument = Argv[Index];
    if (Argument == "--execute-in-place") {
      InPlace = true;
    } else if (Argument.starts_with("-")) {
      return Usage("argument " + std::to_string(Index) + " (" + Argument + "): unknown option");
    } else {
      Paths.push_back(Argument);
    }
  }
  if (Paths.size() != 2) {
    return Usage(Paths.size() < 2 ? "argument " + std::to_string(Paths.size() + 1) + " (" + (Paths.empty() ? "IN" : "OUT") + ") is missing"
                                  : "argument " + std::to_string(Argc - 1) + ": one path too many");
  }
  const std::string &In = Paths[0];
  const std::string &Out = Paths[1];

  auto Bytes = imagetools::ReadImageFile(In);
  if (!Bytes) {
    return Failed(Bytes.Error());
  }
  if (InPlace) {
    auto Info = imagetools::ParseImage(*Bytes);
    if (!Info) {
      return Failed(Info.Error(), In);
    }
    if (auto Fault = imagetools::CheckExecuteInPlace(*Info)) {
      return Failed(*Fault, In);
    }
  }
  auto Te = imagetools::ConvertPeToTe(*Bytes);
  if (!Te) {
    return Failed(Te.Error(), In);
  }
  if (auto Fault = imagetools::WriteImageFile(Out, *Te)) {
    std::remove(Out.c_str());
    return Failed(*Fault);
  }
  return 0;
}
