// Decodes the redirect-IO debug text that shares a port with the post codes. A message is a
// 32-bit start marker 0x5F535452 ("RTS_"), one 8-bit write per character and a 32-bit end marker
// 0x5F454E44 ("DNE_"). Inside a frame only 8-bit writes are text, so a text byte equal to a marker
// byte is still text; every write that is neither a marker nor text stays a post code.
//
// On port 0x80 the decoder listens to the post-code device (AttachTo); on any other port a
// RedirectIoPort device feeds it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Devices/PostCodePort80.h"
#include "Machine/Device.h"

namespace emu {

class Trace;

class RedirectIoDecoder {
 public:
  static constexpr uint32_t kStartMarker = 0x5F535452;
  static constexpr uint32_t kEndMarker = 0x5F454E44;

  struct Message {
    std::string Text;
    bool Complete = true;  // false: a new start marker came before the end marker
  };

  // Each finished message is recorded on Log as a fact from Who.
  explicit RedirectIoDecoder(Trace *Log = nullptr, std::string Who = "redirect-io");

  // One write to the port. Returns false when the write is a post code.
  bool Feed(unsigned Width, uint32_t Value);
  void AttachTo(PostCodePort80 &Port);

  const std::vector<Message> &Messages() const { return mMessages; }
  const std::vector<PostCodeWrite> &PostCodes() const { return mPostCodes; }
  bool InFrame() const { return mInFrame; }
  // Text of a frame still open (no end marker yet).
  const std::string &OpenText() const { return mText; }

 private:
  void Finish(bool Complete);

  Trace *mLog;
  std::string mWho;
  bool mInFrame = false;
  std::string mText;
  std::vector<Message> mMessages;
  std::vector<PostCodeWrite> mPostCodes;
};

// A redirect-IO port away from the post-code port: accepts 8- and 32-bit writes, reads as the last
// value written, and hands every write to the decoder.
class RedirectIoPort : public Device {
 public:
  explicit RedirectIoPort(RedirectIoDecoder &Decoder) : mDecoder(Decoder) {}
  std::string Name() const override { return "redirect-io"; }
  bool AcceptsWidth(uint64_t Offset, unsigned Width) const override {
    return Offset == 0 && (Width == 1 || Width == 2 || Width == 4);
  }
  uint32_t Read(uint64_t, unsigned) override { return mLatch; }
  void Write(uint64_t, unsigned Width, uint32_t Value) override {
    mLatch = Value;
    mDecoder.Feed(Width, Value);
  }

 private:
  RedirectIoDecoder &mDecoder;
  uint32_t mLatch = 0;
};

}  // namespace emu
