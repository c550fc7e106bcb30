/*
 * Splits writes to a shared port into framed debug-text messages and leftover post codes. Feed
 * holds an open frame in mText and mInFrame; Finish traces the text and stores it as a message,
 * then resets both.
 */
#include "Devices/RedirectIoDecoder.h"

#include "Machine/Trace.h"

namespace emu {

RedirectIoDecoder::RedirectIoDecoder(Trace *Log, std::string Who) : mLog(Log), mWho(std::move(Who)) {}

void RedirectIoDecoder::Finish(bool Complete) {
  if (mLog != nullptr) {
    mLog->Add({.Kind = EventKind::Fact, .Who = mWho, .What = Complete ? "debug-text" : "debug-text-cut",
               .Text = mText});
  }
  mMessages.push_back({std::move(mText), Complete});
  mText.clear();
  mInFrame = false;
}

bool RedirectIoDecoder::Feed(unsigned Width, uint32_t Value) {
  if (Width == 4 && Value == kStartMarker) {
    // A start marker while a frame is still open closes the old frame as cut and opens a new one.
    if (mInFrame) {
      Finish(false);
    }
    mInFrame = true;
    return true;
  }
  if (mInFrame && Width == 4 && Value == kEndMarker) {
    Finish(true);
    return true;
  }
  // Inside a frame, a write of any width other than 8 bits falls through to the post codes.
  if (mInFrame && Width == 1) {
    mText.push_back(char(Value));
    return true;
  }
  // An end marker that arrives outside a frame is recorded as a post code.
  mPostCodes.push_back({Width, Value});
  return false;
}

void RedirectIoDecoder::AttachTo(PostCodePort80 &Port) {
  // Feed's result is ignored here, because the port device itself keeps every write.
  Port.AddListener([this](const PostCodeWrite &W) { Feed(W.Width, W.Value); });
}

}  // namespace emu
