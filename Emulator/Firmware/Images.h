// Module images on the host: each image is a shared object built by platform_module. Every load
// copies the file into a fresh memory file and opens that, so each load is a separate instance
// with its own code and globals, even when the same file is loaded twice. The loader points the
// image's `mHostSeam` at the machine, records the image's address range so that callers can be
// named by return address ("PlatformDxe+0x1234"), and unloads for real: after Unload the image's
// code and data are unmapped, and their address range stays reserved (inaccessible) until the
// loader goes away, so a stale pointer can neither reach a newer image nor silently run.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace emu {

class Machine;

// A load that cannot complete: the message names the file and what was wrong with it.
struct ImageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct HostImage {
  uint32_t Id = 0;     // unique per loader, never reused
  std::string Name;    // "PlatformDxe"; a second live load of the same name is "PlatformDxe#2"
  std::string Path;    // the file it came from
  uint64_t Base = 0;   // [Base, End): every loaded segment
  uint64_t End = 0;
  bool Loaded = false;

  // The address of a symbol of this instance: an exported one, or any function or global the
  // image's symbol table names (tests read module globals this way). nullptr when absent or
  // when the image is unloaded.
  void *Symbol(const std::string &Name) const;
  bool Contains(const void *Address) const {
    const uint64_t A = reinterpret_cast<uint64_t>(Address);
    return A >= Base && A < End;
  }

 private:
  friend class ImageLoader;
  void *mHandle = nullptr;
  int mFd = -1;                  // the memory file stays open while the image is loaded
  // name -> offset from the load bias; shared by every load of the same unchanged file
  std::shared_ptr<const std::vector<std::pair<std::string, uint64_t>>> mSymbols;
  uint64_t mBias = 0;
  std::vector<std::pair<uint64_t, uint64_t>> mSegments;    // mapped ranges, for the reservation
};

// A function pointer captured together with the image it belonged to at the time, so that a
// later call can be refused once that image is gone, whatever lives at the address by then.
struct CodeRef {
  const void *Address = nullptr;
  uint32_t ImageId = 0;  // 0: host code (the emulator or a test fixture)
};

class ImageLoader {
 public:
  explicit ImageLoader(Machine &M);
  ~ImageLoader();  // unloads every image and releases the reservations
  ImageLoader(const ImageLoader &) = delete;
  ImageLoader &operator=(const ImageLoader &) = delete;

  // Loads Path as a new instance named Name (default: the file name without ".so"). Throws
  // ImageError naming the file and the failing step.
  HostImage &Load(const std::string &Path, std::string Name = {});
  // Unloads a live image; its code and data are unmapped. Hooks run first (the firmware uses
  // them to report what the image leaves registered).
  void Unload(HostImage &Image);
  void UnloadAll();
  using UnloadHook = std::function<void(const HostImage &)>;
  void AddUnloadHook(UnloadHook Hook) { mUnloadHooks.push_back(std::move(Hook)); }
  void ClearUnloadHooks() { mUnloadHooks.clear(); }

  // The live image containing Address, or nullptr.
  const HostImage *Find(const void *Address) const;
  // The image (live or unloaded) whose range held Address when it was loaded, newest first.
  const HostImage *FindAny(const void *Address) const;
  const HostImage *ById(uint32_t Id) const;
  // "PlatformDxe+0x1234" for image code, "host" otherwise.
  std::string Describe(const void *Address) const;
  // The caller's image name ("PlatformDxe") or "host".
  std::string NameOf(const void *Address) const;
  uint64_t OffsetOf(const void *Address) const;

  CodeRef Capture(const void *Function) const;
  // Whether a call from the firmware into Function may go ahead. A target in an unloaded image
  // is refused and traced as an error: "call into unloaded image PlatformDxe (What)".
  bool CheckCall(const CodeRef &Function, const std::string &What) const;
  bool CheckCall(const void *Function, const std::string &What) const;

  const std::vector<std::unique_ptr<HostImage>> &All() const { return mImages; }

 private:
  void ReadSymbols(HostImage &Image, const std::vector<char> &File);
  void FindRange(HostImage &Image);

  Machine &mMachine;
  uint32_t mNextId = 1;
  std::vector<std::unique_ptr<HostImage>> mImages;
  std::vector<std::pair<uint64_t, uint64_t>> mReserved;  // address ranges of unloaded images
  std::vector<UnloadHook> mUnloadHooks;
};

}  // namespace emu
