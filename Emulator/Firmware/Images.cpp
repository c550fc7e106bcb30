/*
 * Loads shared-object images so that each load is a separate instance. ReadImageFile supplies the
 * file bytes from a process-wide cache that is keyed by path and checked against stat. Load gives
 * the instance a unique name, reuses or parses the file's symbol table, copies the bytes into a
 * new memory file and opens it with the dynamic loader, then finds its mapped range and points the
 * exported host seam at the machine. Unload runs the hooks, closes the handle and descriptor, and
 * reserves the freed range with an inaccessible mapping until the loader is destroyed. The address
 * queries and CheckCall work from each image's range and Id, so a captured pointer can be refused
 * once its instance is gone.
 */
#include "Firmware/Images.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "Firmware/Text.h"
#include "HostSeamTable.h"
#include "Machine/Machine.h"

namespace emu {

namespace {

// Used to round load segments outward to whole pages, so that the recorded ranges match what can
// be mapped and reserved.
constexpr uint64_t PageSize = 4096;

// Strips the directory and one trailing ".so": "/a/b/Foo.so" gives "Foo". A bare ".so" is kept as
// it is, because the size must exceed 3.
std::string BaseName(const std::string &Path) {
  std::string Name = Path.substr(Path.find_last_of('/') + 1);
  if (Name.size() > 3 && Name.compare(Name.size() - 3, 3, ".so") == 0) {
    Name.resize(Name.size() - 3);
  }
  return Name;
}

// Passed through dl_iterate_phdr's void pointer. Bias and Name select the object, Segments
// receives its ranges, and Found records that the object was seen.
struct RangeSearch {
  uint64_t Bias;
  const char *Name;
  std::vector<std::pair<uint64_t, uint64_t>> *Segments;
  bool Found;
};

int CollectSegments(struct dl_phdr_info *Info, size_t, void *Data) {
  auto *Search = static_cast<RangeSearch *>(Data);
  // Returning 0 lets dl_iterate_phdr go on to the next object. Both the load bias and the loader's
  // recorded name must match, which keeps this image apart from any other object.
  if (Info->dlpi_addr != Search->Bias || Info->dlpi_name == nullptr || std::strcmp(Info->dlpi_name, Search->Name) != 0) {
    return 0;
  }
  for (unsigned Index = 0; Index < Info->dlpi_phnum; Index++) {
    const ElfW(Phdr) &P = Info->dlpi_phdr[Index];
    if (P.p_type == PT_LOAD) {
      // Example: bias 0x7f0000000000, p_vaddr 0x1a10, p_memsz 0x200 gives Start 0x7f0000001000 and
      // End 0x7f0000002000, since 0x1c10 + 0xfff is masked down to 0x2000.
      const uint64_t Start = (Info->dlpi_addr + P.p_vaddr) & ~(PageSize - 1);
      const uint64_t End = (Info->dlpi_addr + P.p_vaddr + P.p_memsz + PageSize - 1) & ~(PageSize - 1);
      Search->Segments->push_back({Start, End});
    }
  }
  Search->Found = true;
  // A nonzero return stops the iteration after the matching object.
  return 1;
}

// An image file as read from disk, kept for the whole process: a boot loads the same three files
// every time, and reading and parsing them again cost more than the rest of the boot. An entry is
// used while the file keeps its device, inode, size and modification time; otherwise it is read
// again. Each load still gets its own memory file and instance.
struct CachedFile {
  struct stat Stat = {};
  std::vector<char> Bytes;
  std::shared_ptr<const std::vector<std::pair<std::string, uint64_t>>> Symbols;  // once read
};

std::mutex gFileCacheLock;
std::map<std::string, std::shared_ptr<CachedFile>> gFileCache;

// Nanosecond mtime is compared as well, so a rewrite within the same second still counts as a
// change.
bool SameFile(const struct stat &A, const struct stat &B) {
  return A.st_dev == B.st_dev && A.st_ino == B.st_ino && A.st_size == B.st_size &&
         A.st_mtim.tv_sec == B.st_mtim.tv_sec && A.st_mtim.tv_nsec == B.st_mtim.tv_nsec;
}

// The file's bytes, from the cache while the file is unchanged. Throws ImageError.
std::shared_ptr<CachedFile> ReadImageFile(const std::string &Path) {
  struct stat Before;
  if (stat(Path.c_str(), &Before) != 0) {
    throw ImageError(Path + ": cannot open image file: " + std::strerror(errno));
  }
  {
    std::lock_guard<std::mutex> Hold(gFileCacheLock);
    auto It = gFileCache.find(Path);
    // The lock is released before reading, so two callers may read the same file at once; the one
    // that stores last stays in the cache.
    if (It != gFileCache.end() && SameFile(It->second->Stat, Before)) {
      return It->second;
    }
  }
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    throw ImageError(Path + ": cannot open image file: " + std::strerror(errno));
  }
  auto File = std::make_shared<CachedFile>();
  File->Bytes.resize(static_cast<size_t>(Before.st_size));
  In.read(File->Bytes.data(), static_cast<std::streamsize>(File->Bytes.size()));
  // A file that shrank during the read leaves fewer bytes than st_size. The size check below then
  // keeps the result out of the cache, but it is still returned.
  File->Bytes.resize(static_cast<size_t>(In.gcount()));
  // Kept only when the file did not change while it was read.
  struct stat After;
  // A failed second stat, a changed identity or a short read each skip the cache, so only a stable
  // snapshot is reused.
  if (stat(Path.c_str(), &After) == 0 && SameFile(Before, After) &&
      File->Bytes.size() == static_cast<size_t>(After.st_size)) {
    File->Stat = After;
    std::lock_guard<std::mutex> Hold(gFileCacheLock);
    gFileCache[Path] = File;
  }
  return File;
}

}  // namespace

void *HostImage::Symbol(const std::string &Name) const {
  if (!Loaded) {
    return nullptr;
  }
  // Exported names are tried first. The parsed symbol table is the fallback for functions and
  // globals that are not exported.
  if (void *Exported = dlsym(mHandle, Name.c_str())) {
    return Exported;
  }
  if (mSymbols) {
    for (const auto &[SymbolName, Value] : *mSymbols) {
      // This is a linear scan, and the first entry with the name wins. The stored value is an
      // offset from the load bias, not an absolute address.
      if (SymbolName == Name) {
        return reinterpret_cast<void *>(mBias + Value);
      }
    }
  }
  return nullptr;
}

ImageLoader::ImageLoader(Machine &M) : mMachine(M) {}

ImageLoader::~ImageLoader() {
  // Unload appends to mReserved, so the images must be unloaded before the reservations are
  // released.
  UnloadAll();
  for (const auto &[Start, End] : mReserved) {
    munmap(reinterpret_cast<void *>(Start), End - Start);
  }
}

void ImageLoader::ReadSymbols(HostImage &Image, const std::vector<char> &File) {
  const std::string Where = Image.Path + ": ";
  if (File.size() < sizeof(Elf64_Ehdr)) {
    throw ImageError(Where + "file too short for an ELF header (" + std::to_string(File.size()) + " bytes)");
  }
  Elf64_Ehdr Header;
  std::memcpy(&Header, File.data(), sizeof(Header));
  if (std::memcmp(Header.e_ident, ELFMAG, SELFMAG) != 0) {
    throw ImageError(Where + "e_ident: not an ELF file");
  }
  if (Header.e_ident[EI_CLASS] != ELFCLASS64) {
    throw ImageError(Where + "e_ident[EI_CLASS]: not a 64-bit image");
  }
  if (Header.e_type != ET_DYN) {
    throw ImageError(Where + "e_type: not a shared object");
  }
  // Written as a subtraction from the file size, so a huge e_shoff or e_shnum cannot wrap the
  // check. e_shoff is bounded first, so the subtraction cannot wrap either.
  if (Header.e_shentsize != sizeof(Elf64_Shdr) || Header.e_shoff > File.size() ||
      uint64_t(Header.e_shnum) * sizeof(Elf64_Shdr) > File.size() - Header.e_shoff) {
    throw ImageError(Where + "e_shoff/e_shnum: section headers lie outside the file");
  }
  auto Symbols = std::make_shared<std::vector<std::pair<std::string, uint64_t>>>();
  std::vector<Elf64_Shdr> Sections(Header.e_shnum);
  std::memcpy(Sections.data(), File.data() + Header.e_shoff, Sections.size() * sizeof(Elf64_Shdr));
  // The same overflow-proof form: Offset is checked against the size before it is subtracted from
  // it.
  auto InFile = [&](uint64_t Offset, uint64_t Size) { return Offset <= File.size() && Size <= File.size() - Offset; };
  for (const Elf64_Shdr &S : Sections) {
    if (S.sh_type != SHT_SYMTAB) {
      continue;
    }
    if (S.sh_link >= Sections.size() || S.sh_entsize != sizeof(Elf64_Sym) || !InFile(S.sh_offset, S.sh_size)) {
      throw ImageError(Where + "symbol table section header is inconsistent");
    }
    const Elf64_Shdr &Strings = Sections[S.sh_link];
    if (!InFile(Strings.sh_offset, Strings.sh_size)) {
      throw ImageError(Where + "symbol string table lies outside the file");
    }
    // A trailing partial entry is ignored. Entry 0, which is all zero, is skipped below as
    // SHN_UNDEF.
    for (uint64_t Offset = 0; Offset + sizeof(Elf64_Sym) <= S.sh_size; Offset += sizeof(Elf64_Sym)) {
      Elf64_Sym Sym;
      std::memcpy(&Sym, File.data() + S.sh_offset + Offset, sizeof(Sym));
      const unsigned Type = ELF64_ST_TYPE(Sym.st_info);
      // Only defined functions and data objects are kept, and only when their name offset lies
      // inside the string table.
      if (Sym.st_shndx == SHN_UNDEF || (Type != STT_FUNC && Type != STT_OBJECT) || Sym.st_name >= Strings.sh_size) {
        continue;
      }
      const char *NameStart = File.data() + Strings.sh_offset + Sym.st_name;
      // Bounded by the rest of the string table, so a name without a terminator stops at the end
      // of the section.
      const size_t NameLength = strnlen(NameStart, Strings.sh_size - Sym.st_name);
      Symbols->push_back({std::string(NameStart, NameLength), Sym.st_value});
    }
  }
  Image.mSymbols = std::move(Symbols);
}

void ImageLoader::FindRange(HostImage &Image) {
  struct link_map *Map = nullptr;
  if (dlinfo(Image.mHandle, RTLD_DI_LINKMAP, &Map) != 0 || Map == nullptr) {
    throw ImageError(Image.Path + ": the loaded image has no link map");
  }
  // l_addr is the load bias that symbol values are added to in Symbol and subtracted from in
  // OffsetOf.
  Image.mBias = Map->l_addr;
  RangeSearch Search{Map->l_addr, Map->l_name, &Image.mSegments, false};
  dl_iterate_phdr(CollectSegments, &Search);
  if (!Search.Found || Image.mSegments.empty()) {
    throw ImageError(Image.Path + ": no loaded segments found for the image");
  }
  // The range runs from the lowest start to the highest end over all load segments, so any gaps
  // between segments count as inside the image.
  Image.Base = Image.mSegments.front().first;
  Image.End = Image.mSegments.front().second;
  for (const auto &[Start, End] : Image.mSegments) {
    Image.Base = std::min(Image.Base, Start);
    Image.End = std::max(Image.End, End);
  }
}

HostImage &ImageLoader::Load(const std::string &Path, std::string Name) {
  const std::shared_ptr<CachedFile> Cached = ReadImageFile(Path);
  const std::vector<char> &File = Cached->Bytes;

  auto Image = std::make_unique<HostImage>();
  Image->Id = mNextId++;
  Image->Path = Path;
  if (Name.empty()) {
    Name = BaseName(Path);
  }
  // Only live images reserve a name, so once an image is unloaded its name is free for reuse.
  auto Taken = [&](const std::string &Candidate) {
    for (const auto &Other : mImages) {
      if (Other->Loaded && Other->Name == Candidate) {
        return true;
      }
    }
    return false;
  };
  std::string Unique = Name;
  // Example: with "Foo" and "Foo#2" both live, the loop yields "Foo#3".
  for (unsigned Copy = 2; Taken(Unique); Copy++) {
    Unique = Name + "#" + std::to_string(Copy);
  }
  Image->Name = Unique;
  {
    // Read under the lock because another load of the same cached file may be setting Symbols at
    // the same time.
    std::lock_guard<std::mutex> Hold(gFileCacheLock);
    Image->mSymbols = Cached->Symbols;
  }
  // The table is parsed once per cached file and shared with every later load of that unchanged
  // file.
  if (!Image->mSymbols) {
    ReadSymbols(*Image, File);
    std::lock_guard<std::mutex> Hold(gFileCacheLock);
    Cached->Symbols = Image->mSymbols;
  }

  // A memory file per load: the dynamic loader sees a new file every time, so it never hands
  // back an instance that is already loaded. The descriptor stays open while the image lives so
  // that its path stays unique among live images.
  const int Fd = memfd_create(Image->Name.c_str(), MFD_CLOEXEC);
  if (Fd < 0) {
    throw ImageError(Path + ": cannot create a memory file: " + std::strerror(errno));
  }
  size_t Written = 0;
  while (Written < File.size()) {
    const ssize_t N = write(Fd, File.data() + Written, File.size() - Written);
    if (N <= 0) {
      close(Fd);
      throw ImageError(Path + ": cannot fill the memory file: " + std::strerror(errno));
    }
    Written += static_cast<size_t>(N);
  }
  // The image is opened by a name that means the same file from outside this process too: the
  // name lands in the dynamic loader's list of loaded objects, where a debugger or a sanitizer's
  // symbolizer reads it and opens it in its own process. "/proc/self/fd/N" would name one of
  // that process's own descriptors instead (a debugger would block reading its own pipe).
  const std::string FdPath = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(Fd);
  // RTLD_NOW resolves every reference at open, so missing symbols fail here. RTLD_LOCAL keeps this
  // instance's symbols from satisfying references in other images.
  Image->mHandle = dlopen(FdPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Image->mHandle == nullptr) {
    const char *Why = dlerror();
    close(Fd);
    throw ImageError(Path + ": cannot load image: " + (Why != nullptr ? Why : "unknown dynamic loader error"));
  }
  Image->mFd = Fd;
  Image->Loaded = true;
  // The image is not yet in mImages, so a failure here releases the handle and descriptor
  // directly. No hooks run and no range is reserved.
  try {
    FindRange(*Image);
    auto **Seam = static_cast<HOST_SEAM **>(dlsym(Image->mHandle, HOST_SEAM_SYMBOL));
    if (Seam == nullptr) {
      throw ImageError(Path + ": image does not export " HOST_SEAM_SYMBOL);
    }
    *Seam = mMachine.HostSeam();
  } catch (...) {
    dlclose(Image->mHandle);
    close(Fd);
    throw;
  }
  // The event's Value is the size of the range in bytes.
  mMachine.GetTrace().Add({.Kind = EventKind::Phase,
                           .Address = Image->Base,
                           .Value = Image->End - Image->Base,
                           .Who = Image->Name,
                           .What = "image-load",
                           .Text = "loaded " + Image->Name + " from " + Path + " at " + Hex(Image->Base)});
  // Entries stay in mImages after unloading, which is what lets ById and FindAny still name an
  // unloaded image. References stay valid because each image lives on the heap.
  mImages.push_back(std::move(Image));
  return *mImages.back();
}

void ImageLoader::Unload(HostImage &Image) {
  if (!Image.Loaded) {
    return;
  }
  // Hooks run while the image is still loaded, so they can still read its symbols.
  for (const auto &Hook : mUnloadHooks) {
    Hook(Image);
  }
  dlclose(Image.mHandle);
  close(Image.mFd);
  Image.mHandle = nullptr;
  Image.mFd = -1;
  Image.Loaded = false;
  // Keep the range: nothing else may land where this image's code was while pointers to it may
  // still be around, and any stray access there faults instead of running someone else's code.
  void *Hold = mmap(reinterpret_cast<void *>(Image.Base), Image.End - Image.Base, PROT_NONE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  // MAP_FIXED_NOREPLACE fails when any part of the range is still mapped. A kernel that treats the
  // flag as a hint returns another address, and that mapping is released below.
  if (Hold == reinterpret_cast<void *>(Image.Base)) {
    mReserved.push_back({Image.Base, Image.End});
  } else {
    if (Hold != MAP_FAILED) {
      munmap(Hold, Image.End - Image.Base);
    }
    mMachine.GetTrace().Add({.Kind = EventKind::Error, .Address = Image.Base, .Who = Image.Name, .What = "image-unload",
                             .Text = "image " + Image.Name + " is still mapped after unloading"});
  }
  mMachine.GetTrace().Add({.Kind = EventKind::Phase, .Address = Image.Base, .Who = Image.Name, .What = "image-unload",
                           .Text = "unloaded " + Image.Name});
}

void ImageLoader::UnloadAll() {
  // Unloads newest first, the reverse of load order.
  for (auto It = mImages.rbegin(); It != mImages.rend(); ++It) {
    Unload(**It);
  }
}

const HostImage *ImageLoader::Find(const void *Address) const {
  for (const auto &Image : mImages) {
    if (Image->Loaded && Image->Contains(Address)) {
      return Image.get();
    }
  }
  return nullptr;
}

const HostImage *ImageLoader::FindAny(const void *Address) const {
  // Searches newest first, so when several instances have held an address, the most recent one is
  // reported.
  for (auto It = mImages.rbegin(); It != mImages.rend(); ++It) {
    if ((*It)->Contains(Address)) {
      return It->get();
    }
  }
  return nullptr;
}

const HostImage *ImageLoader::ById(uint32_t Id) const {
  for (const auto &Image : mImages) {
    if (Image->Id == Id) {
      return Image.get();
    }
  }
  return nullptr;
}

// The offset is taken from the bias rather than from Base, so it lines up with symbol-table
// values. Addresses outside every live image give 0.
uint64_t ImageLoader::OffsetOf(const void *Address) const {
  const HostImage *Image = Find(Address);
  return Image != nullptr ? reinterpret_cast<uint64_t>(Address) - Image->mBias : 0;
}

std::string ImageLoader::Describe(const void *Address) const {
  const HostImage *Image = Find(Address);
  return Image != nullptr ? Image->Name + "+" + Hex(OffsetOf(Address)) : std::string("host");
}

std::string ImageLoader::NameOf(const void *Address) const {
  const HostImage *Image = Find(Address);
  return Image != nullptr ? Image->Name : std::string("host");
}

CodeRef ImageLoader::Capture(const void *Function) const {
  const HostImage *Image = Find(Function);
  // Id 0 marks host code, since loaded images receive Ids starting at 1.
  return CodeRef{Function, Image != nullptr ? Image->Id : 0};
}

// A call with a nonzero Id is allowed only while that exact instance is loaded, even when a newer
// image now covers the same address.
bool ImageLoader::CheckCall(const CodeRef &Function, const std::string &What) const {
  if (Function.ImageId == 0) {
    return CheckCall(Function.Address, What);
  }
  const HostImage *Image = ById(Function.ImageId);
  if (Image != nullptr && Image->Loaded) {
    return true;
  }
  // If the Id is not known at all, the image is named by its number, for example "#7".
  const std::string Name = Image != nullptr ? Image->Name : "#" + std::to_string(Function.ImageId);
  mMachine.GetTrace().Add({.Kind = EventKind::Error,
                           .Address = reinterpret_cast<uint64_t>(Function.Address),
                           .Who = Name,
                           .What = "call",
                           .Text = "call into unloaded image " + Name + " (" + What + ")"});
  return false;
}

// Checks in order: an address in a live image is allowed; an address in an unloaded image's range
// is refused and traced through the CodeRef overload; null is refused; anything else is treated as
// host code and allowed.
bool ImageLoader::CheckCall(const void *Function, const std::string &What) const {
  if (Find(Function) != nullptr) {
    return true;
  }
  if (const HostImage *Gone = FindAny(Function)) {
    return CheckCall(CodeRef{Function, Gone->Id}, What);
  }
  if (Function == nullptr) {
    mMachine.GetTrace().Add({.Kind = EventKind::Error, .Who = "firmware", .What = "call", .Text = "call through a null pointer (" + What + ")"});
    return false;
  }
  return true;
}

}  // namespace emu
