// Post-code announcements as trace facts. A module that reports a post code writes 0xDEAD to port
// 0xE0 and then the 32-bit code to port 0x80 (and, unless the halt is bypassed, goes on to scroll
// it). Each such pair becomes one "post-code" fact naming the library and the place, from the
// module that was running (the one of the latest callback into module code).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace emu {

class Trace;
class PostCodePorts;

class PostCodeFacts {
 public:
  struct Announcement {
    uint32_t Code = 0;
    uint64_t Sequence = 0;  // of the fact
  };

  // Listens to Ports for as long as they live; this object must outlive them.
  PostCodeFacts(Trace &T, PostCodePorts &Ports);
  PostCodeFacts(const PostCodeFacts &) = delete;
  PostCodeFacts &operator=(const PostCodeFacts &) = delete;

  const std::vector<Announcement> &Announcements() const { return mAnnouncements; }

 private:
  void OnPort80(unsigned Width, uint32_t Value);

  Trace &mTrace;
  PostCodePorts &mPorts;
  size_t mMarkersSeen = 0;  // writes to port 0xE0 already matched
  std::vector<Announcement> mAnnouncements;
};

}  // namespace emu
