// The 32-bit post-code port 0x80 (a post-code display card). It keeps every value written, with
// its width, and hands each write to listeners: the halt watch, and decoders of other traffic
// that shares the port (the redirect-IO debug text, which writes 8-bit bytes between 32-bit
// frame markers).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Machine/Device.h"

namespace emu {

struct PostCodeWrite {
  unsigned Width;  // bytes: 1, 2 or 4
  uint32_t Value;
};

class PostCodePort80 : public Device {
 public:
  static constexpr uint16_t kPort = 0x80;
  using Listener = std::function<void(const PostCodeWrite &)>;

  std::string Name() const override { return "post-code-80"; }
  bool AcceptsWidth(uint64_t Offset, unsigned Width) const override;
  // Reads give back the last value written (0 before any write).
  uint32_t Read(uint64_t Offset, unsigned Width) override;
  void Write(uint64_t Offset, unsigned Width, uint32_t Value) override;

  // Listeners run in the order added, after the write is recorded; one may stop the machine.
  void AddListener(Listener L) { mListeners.push_back(std::move(L)); }
  const std::vector<PostCodeWrite> &Writes() const { return mWrites; }
  void ClearWrites() { mWrites.clear(); }

 private:
  std::vector<PostCodeWrite> mWrites;
  std::vector<Listener> mListeners;
  uint32_t mLatch = 0;
};

}  // namespace emu
