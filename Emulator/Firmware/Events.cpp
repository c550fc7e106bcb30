/*
 * Keeps every event in a handle map for lookup and in a creation-ordered list for group scans and
 * reports, and queues notify-signal events in one deque per TPL. Signal and SignalGroup mark
 * events through SignalOne, which queues a notification once until it runs, then call Dispatch at
 * the current level. Restore dispatches down to the level it restores. Dispatch drains the queues
 * above its level from the highest down, running each notify at its own TPL. Close removes the
 * event from all three structures and tells the close listeners.
 */
#include "Firmware/Events.h"

#include <algorithm>

#include "Firmware/Text.h"

namespace emu {

namespace {

// Type bits Create accepts; any set bit outside them fails the call with EFI_INVALID_PARAMETER.
constexpr uint32_t KnownTypeBits = EVT_TIMER | EVT_RUNTIME | 0x20000000u | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL | 0x3u;
constexpr uint32_t EventSignature = 0x544E5645;  // "EVNT"

}  // namespace

EventSystem::EventSystem(LowMemory &Arena, ImageLoader &Images, Trace &T) : mArena(Arena), mImages(Images), mTrace(T) {}

EFI_STATUS EventSystem::Create(uint32_t Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, const VOID *Context,
                               const EFI_GUID *Group, EFI_EVENT *Out, const std::string &Owner) {
  if (Out == nullptr || (Type & ~KnownTypeBits) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  const bool NotifySignal = (Type & EVT_NOTIFY_SIGNAL) != 0;
  const bool NotifyWait = (Type & EVT_NOTIFY_WAIT) != 0;
  if (NotifySignal && NotifyWait) {
    return EFI_INVALID_PARAMETER;
  }
  // A notify type needs a function and a level above TPL_APPLICATION up to TPL_HIGH_LEVEL:
  // TPL_CALLBACK (8) and TPL_NOTIFY (16) pass, TPL_APPLICATION (4) fails.
  if ((NotifySignal || NotifyWait) &&
      (Notify == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl > TPL_HIGH_LEVEL)) {
    return EFI_INVALID_PARAMETER;
  }
  // The two special signal types stand for their own groups; naming another group as well is
  // a contradiction.
  std::optional<EFI_GUID> EventGroup;
  // Compared for equality, so one of these types with any further bit set takes the plain group
  // branch.
  if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    if (Group != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    EventGroup = Type == EVT_SIGNAL_EXIT_BOOT_SERVICES ? ExitBootServicesGroup : VirtualAddressChangeGroup;
  } else if (Group != nullptr) {
    EventGroup = *Group;
  }
  auto E = std::make_shared<Event>();
  E->Handle = mArena.NewToken(EventSignature);
  E->Type = Type;
  E->Tpl = NotifyTpl;
  // An event without a notify type keeps no function even if one was passed, so unload reports
  // ignore it.
  E->Notify = (NotifySignal || NotifyWait) ? Notify : nullptr;
  // Captured now so Dispatch can check later that the image holding the function is still loaded.
  E->NotifyRef = mImages.Capture(reinterpret_cast<const void *>(E->Notify));
  E->Context = const_cast<VOID *>(Context);
  E->Group = EventGroup;
  E->Owner = Owner;
  E->NotifyName = E->Notify != nullptr ? mImages.Describe(reinterpret_cast<const void *>(E->Notify)) : "";
  // The map and the creation list share one owner object per event.
  mEvents[E->Handle] = E;
  mOrder.push_back(E);
  *Out = E->Handle;
  return EFI_SUCCESS;
}

const EventSystem::Event *EventSystem::Find(EFI_EVENT Handle) const {
  auto It = mEvents.find(Handle);
  return It != mEvents.end() ? It->second.get() : nullptr;
}

std::vector<const EventSystem::Event *> EventSystem::Live() const {
  std::vector<const Event *> Out;
  for (const auto &E : mOrder) {
    Out.push_back(E.get());
  }
  return Out;
}

size_t EventSystem::PendingCount() const {
  size_t Count = 0;
  for (const auto &Queue : mQueues) {
    Count += Queue.size();
  }
  return Count;
}

void EventSystem::SignalOne(Event &E) {
  if (E.Signaled) {
    return;  // still pending from an earlier signal: the two merge
  }
  E.Signaled = true;
  if ((E.Type & EVT_NOTIFY_SIGNAL) != 0 && !E.Pending) {
    E.Pending = true;
    // E is a reference, so the owning pointer is fetched from the map to put in the queue.
    mQueues[E.Tpl].push_back(mEvents.at(E.Handle));
  }
}

EFI_STATUS EventSystem::Signal(EFI_EVENT Handle) {
  auto It = mEvents.find(Handle);
  if (It == mEvents.end()) {
    return EFI_INVALID_PARAMETER;
  }
  // A group member is never signalled alone: the whole group is, and SignalGroup does its own
  // dispatch.
  if (It->second->Group) {
    SignalGroup(*It->second->Group);
    return EFI_SUCCESS;
  }
  SignalOne(*It->second);
  // Runs only notifications above the current TPL; at TPL_NOTIFY a TPL_CALLBACK event stays queued
  // until a RestoreTPL below 8.
  Dispatch(mTpl);
  return EFI_SUCCESS;
}

void EventSystem::SignalGroup(const EFI_GUID &Group) {
  // Snapshot: a notify function may create or close events of the group while this runs.
  std::vector<std::shared_ptr<Event>> Members;
  for (const auto &E : mOrder) {
    if (E->Group && SameGuid(*E->Group, Group)) {
      Members.push_back(E);
    }
  }
  for (const auto &E : Members) {
    if (!E->Closed) {
      SignalOne(*E);
    }
  }
  // One dispatch after every member is marked, so group notifications run highest TPL first, then
  // in creation order, not member by member.
  Dispatch(mTpl);
}

EFI_STATUS EventSystem::Close(EFI_EVENT Handle) {
  auto It = mEvents.find(Handle);
  if (It == mEvents.end()) {
    return EFI_INVALID_PARAMETER;
  }
  // This copy keeps the event alive after the map and list drop it, also when closed from its own
  // notify, where Dispatch holds another copy.
  std::shared_ptr<Event> E = It->second;
  E->Closed = true;
  // Removing the queued notification means it never runs.
  if (E->Pending) {
    auto &Queue = mQueues[E->Tpl];
    Queue.erase(std::remove(Queue.begin(), Queue.end(), E), Queue.end());
    E->Pending = false;
  }
  mEvents.erase(It);
  mOrder.erase(std::remove(mOrder.begin(), mOrder.end(), E), mOrder.end());
  // Listeners get the handle after it left the map, so Find returns null for it there.
  for (const auto &Listener : mCloseListeners) {
    Listener(Handle);
  }
  return EFI_SUCCESS;
}

EFI_TPL EventSystem::Raise(EFI_TPL NewTpl, const std::string &Who) {
  const EFI_TPL Old = mTpl;
  // Raising to the current level is accepted; a refused call still returns the old level. Raising
  // never runs notifications.
  if (NewTpl < mTpl || NewTpl > TPL_HIGH_LEVEL) {
    mTrace.Add({.Kind = EventKind::Error, .Value = NewTpl, .Who = Who, .What = "tpl",
                .Text = "RaiseTPL to " + std::to_string(NewTpl) + " from " + std::to_string(mTpl)});
    return Old;
  }
  mTpl = NewTpl;
  return Old;
}

void EventSystem::DropTo(EFI_TPL Level) { mTpl = Level; }

void EventSystem::Restore(EFI_TPL OldTpl, const std::string &Who) {
  if (OldTpl > mTpl || OldTpl < TPL_APPLICATION) {
    mTrace.Add({.Kind = EventKind::Error, .Value = OldTpl, .Who = Who, .What = "tpl",
                .Text = "RestoreTPL to " + std::to_string(OldTpl) + " from " + std::to_string(mTpl)});
    return;
  }
  // Runs what is pending above OldTpl; the guard in Dispatch then sets the level to OldTpl.
  Dispatch(OldTpl);
}

void EventSystem::Dispatch(EFI_TPL Level) {
  // A notify function that never returns (the machine stopped under it) still leaves the level
  // where this dispatch started.
  struct LevelGuard {
    EFI_TPL &Tpl;
    EFI_TPL Level;
    ~LevelGuard() { Tpl = Level; }
  } Guard{mTpl, Level};
  for (;;) {
    // One past TPL_HIGH_LEVEL means no queue above Level has work.
    EFI_TPL Highest = TPL_HIGH_LEVEL + 1;
    // Level itself is excluded: dispatching to 8 with work at 16 and 8 runs only the 16
    // notification.
    for (EFI_TPL T = TPL_HIGH_LEVEL; T > Level; T--) {
      if (!mQueues[T].empty()) {
        Highest = T;
        break;
      }
    }
    if (Highest > TPL_HIGH_LEVEL) {
      break;
    }
    std::shared_ptr<Event> E = mQueues[Highest].front();
    mQueues[Highest].pop_front();
    // Flags are cleared before the call, so a signal from inside the notify queues it again.
    E->Pending = false;
    E->Signaled = false;
    mTpl = Highest;
    const std::string What = "notify " + E->NotifyName + " at TPL " + std::to_string(E->Tpl);
    // A refused call drops this notification; it was already popped.
    if (mImages.CheckCall(E->NotifyRef, What)) {
      const std::string Who = mImages.NameOf(reinterpret_cast<const void *>(E->Notify));
      mTrace.Add({.Kind = EventKind::Callback, .Address = reinterpret_cast<uint64_t>(E->Handle), .Value = E->Tpl,
                  .Who = Who, .What = "notify", .Text = What});
      E->Notify(E->Handle, E->Context);
      // The return closes the notification's stretch in the timeline.
      mTrace.Add({.Kind = EventKind::Callback, .Address = reinterpret_cast<uint64_t>(E->Handle), .Who = Who,
                  .What = "notify-return", .Text = E->NotifyName + " returned"});
    }
  }
}

}  // namespace emu
