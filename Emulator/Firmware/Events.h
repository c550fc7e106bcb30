// Events and task priority levels of the boot-services face.
//
// Semantics modules rely on:
//  - a notify-signal event's function runs once per signal, at the event's TPL; a signal that
//    arrives while the previous one is still pending merges with it;
//  - pending notifications run when the TPL drops below their level (RestoreTPL, or at once when
//    signalled below it), highest TPL first, in signal order within one level;
//  - signalling a member of an event group signals every event of the group;
//  - an event may be closed at any time, also from inside its own notify function; a pending
//    notification of a closed event never runs;
//  - a notify function is only called while the image holding it is loaded; otherwise the call is
//    refused and traced ("call into unloaded image ...").
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Firmware/Images.h"
#include "Firmware/LowMemory.h"
#include "Machine/Trace.h"
#include "Uefi/UefiTables.h"

namespace emu {

// Event groups the firmware itself signals for the special event types.
inline constexpr EFI_GUID ExitBootServicesGroup = {0x27ABF055, 0xB1B8, 0x4C26, {0x80, 0x48, 0x74, 0x8F, 0x37, 0xBA, 0xA2, 0xDF}};
inline constexpr EFI_GUID VirtualAddressChangeGroup = {0x13FA7698, 0xC831, 0x49C7, {0x87, 0xEA, 0x8F, 0x43, 0xFC, 0xC2, 0x51, 0x96}};

class EventSystem {
 public:
  struct Event {
    EFI_EVENT Handle = nullptr;
    uint32_t Type = 0;
    EFI_TPL Tpl = 0;
    EFI_EVENT_NOTIFY Notify = nullptr;
    CodeRef NotifyRef;
    VOID *Context = nullptr;
    std::optional<EFI_GUID> Group;
    std::string Owner;        // image that created it
    std::string NotifyName;   // "PlatformDxe+0x1a30"
    bool Signaled = false;
    bool Pending = false;     // notification queued, not yet run
    bool Closed = false;
  };

  EventSystem(LowMemory &Arena, ImageLoader &Images, Trace &T);

  // CreateEvent / CreateEventEx (Group non-null). Owner names the caller.
  EFI_STATUS Create(uint32_t Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, const VOID *Context,
                    const EFI_GUID *Group, EFI_EVENT *Out, const std::string &Owner);
  // SignalEvent: EFI_INVALID_PARAMETER for an unknown or closed event.
  EFI_STATUS Signal(EFI_EVENT Handle);
  // Signals every event of a group (ReadyToBoot, EndOfDxe, ...), as the firmware does itself.
  void SignalGroup(const EFI_GUID &Group);
  // CloseEvent: EFI_INVALID_PARAMETER for an unknown or already closed event.
  EFI_STATUS Close(EFI_EVENT Handle);

  // RaiseTPL / RestoreTPL. Raising to a lower level, restoring to a higher one, or going above
  // TPL_HIGH_LEVEL is traced as an error and leaves the level unchanged.
  EFI_TPL Raise(EFI_TPL NewTpl, const std::string &Who);
  void Restore(EFI_TPL OldTpl, const std::string &Who);
  EFI_TPL CurrentTpl() const { return mTpl; }
  // Sets the level without running anything: for code unwinding after the machine stopped.
  void DropTo(EFI_TPL Level);

  const Event *Find(EFI_EVENT Handle) const;
  std::vector<const Event *> Live() const;  // in creation order
  size_t PendingCount() const;

  // Called for every event being closed (the protocol database drops its notify registrations).
  void AddCloseListener(std::function<void(EFI_EVENT)> Listener) { mCloseListeners.push_back(std::move(Listener)); }

 private:
  void SignalOne(Event &E);
  void Dispatch(EFI_TPL Level);

  LowMemory &mArena;
  ImageLoader &mImages;
  Trace &mTrace;
  EFI_TPL mTpl = TPL_APPLICATION;
  std::map<EFI_EVENT, std::shared_ptr<Event>> mEvents;
  std::vector<std::shared_ptr<Event>> mOrder;  // creation order, closed ones removed
  std::array<std::deque<std::shared_ptr<Event>>, TPL_HIGH_LEVEL + 1> mQueues;
  std::vector<std::function<void(EFI_EVENT)>> mCloseListeners;
};

}  // namespace emu
