// The handle and protocol database of the boot-services face.
//
// Handles are created on demand (installing on a NULL handle) and vanish with their last
// protocol. Protocol-notify registrations remember every installation (and reinstallation) of
// their protocol that the consumer has not fetched yet; LocateHandle(ByRegisterNotify) and
// LocateProtocol with a registration key hand them out one at a time. An installation signals
// the registered events from TPL_NOTIFY and then restores the caller's level, so every
// notification it causes has run, highest TPL first, by the time the installation returns.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "Firmware/Events.h"
#include "Firmware/LowMemory.h"
#include "Machine/Trace.h"
#include "Uefi/UefiTables.h"

namespace emu {

class ProtocolDatabase {
 public:
  struct Interface {
    EFI_HANDLE Handle = nullptr;
    EFI_GUID Protocol{};
    VOID *Pointer = nullptr;
    std::string Owner;  // image that installed it
  };

  // Events may be null for a database whose notifications are callbacks only.
  ProtocolDatabase(LowMemory &Arena, EventSystem *Events);

  EFI_STATUS Install(EFI_HANDLE *Handle, const EFI_GUID *Protocol, uint32_t InterfaceType, VOID *Pointer,
                     const std::string &Owner);
  EFI_STATUS Reinstall(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Old, VOID *New, const std::string &Owner);
  EFI_STATUS Uninstall(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Pointer);
  EFI_STATUS HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Pointer) const;
  EFI_STATUS LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Pointer);
  EFI_STATUS RegisterNotify(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
  // A registration that calls Callback(Handle, Interface) for every later installation.
  using NotifyCallback = std::function<void(EFI_HANDLE Handle, VOID *Interface)>;
  EFI_STATUS RegisterCallback(const EFI_GUID &Protocol, NotifyCallback Callback, VOID **Registration);
  EFI_STATUS LocateHandle(uint32_t SearchType, const EFI_GUID *Protocol, VOID *SearchKey, UINTN *BufferSize,
                          EFI_HANDLE *Buffer);
  // The handles a LocateHandle search finds (for LocateHandleBuffer), or an error status.
  EFI_STATUS Search(uint32_t SearchType, const EFI_GUID *Protocol, VOID *SearchKey, std::vector<EFI_HANDLE> &Out);

  bool HandleExists(EFI_HANDLE Handle) const;
  // Every installed interface, in installation order.
  const std::vector<Interface> &Interfaces() const { return mInterfaces; }
  // Drops the registrations of a closed event.
  void ForgetEvent(EFI_EVENT Event);

 private:
  struct Registration {
    VOID *Key = nullptr;
    EFI_GUID Protocol{};
    EFI_EVENT Event = nullptr;
    NotifyCallback Callback;
    std::deque<std::pair<EFI_HANDLE, VOID *>> Fresh;  // installations not fetched yet
  };
  const Interface *FindOn(EFI_HANDLE Handle, const EFI_GUID &Protocol) const;
  Registration *FindRegistration(VOID *Key);
  // Takes the next fresh installation of a registration that is still installed.
  bool NextFresh(Registration &R, EFI_HANDLE &Handle, VOID *&Pointer);
  void Announce(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Pointer, const std::string &Who);

  LowMemory &mArena;
  EventSystem *mEvents;
  std::vector<EFI_HANDLE> mHandles;  // live handles, creation order
  std::vector<Interface> mInterfaces;
  std::vector<Registration> mRegistrations;
};

}  // namespace emu
