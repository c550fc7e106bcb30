/*
 * Keeps the boot-services handle and protocol state in three vectors: live handles, installed
 * interfaces and notify registrations. Install, Reinstall and Uninstall change the interfaces;
 * Install and Reinstall then call Announce, which runs callback registrations at once and queues
 * the installation on each event registration before signalling its event. LocateProtocol with a
 * key, and LocateHandle or Search by registration, drain that queue one entry at a time through
 * NextFresh, which skips entries no longer installed. Handles and registration keys are tokens
 * from the low arena, and every lookup is a linear scan.
 */
#include "Firmware/ProtocolDatabase.h"

#include <algorithm>

#include "Firmware/Text.h"

namespace emu {

namespace {
// Signatures of the arena tokens that serve as handles and as registration keys.
constexpr uint32_t HandleSignature = 0x4C444E48;        // "HNDL"
constexpr uint32_t RegistrationSignature = 0x47455250;  // "PREG"
}  // namespace

ProtocolDatabase::ProtocolDatabase(LowMemory &Arena, EventSystem *Events) : mArena(Arena), mEvents(Events) {}

bool ProtocolDatabase::HandleExists(EFI_HANDLE Handle) const {
  // A null handle is never live; otherwise the handle must be in mHandles, so one whose last
  // protocol was uninstalled is refused.
  return Handle != nullptr && std::find(mHandles.begin(), mHandles.end(), Handle) != mHandles.end();
}

const ProtocolDatabase::Interface *ProtocolDatabase::FindOn(EFI_HANDLE Handle, const EFI_GUID &Protocol) const {
  // Returns the first match; Install refuses a second interface of one protocol on one handle.
  for (const Interface &I : mInterfaces) {
    if (I.Handle == Handle && SameGuid(I.Protocol, Protocol)) {
      return &I;
    }
  }
  return nullptr;
}

ProtocolDatabase::Registration *ProtocolDatabase::FindRegistration(VOID *Key) {
  for (Registration &R : mRegistrations) {
    if (R.Key == Key) {
      return &R;
    }
  }
  return nullptr;
}

void ProtocolDatabase::Announce(EFI_HANDLE Handle, const EFI_GUID &Protocol, VOID *Pointer, const std::string &Who) {
  // Work is collected first and done after the loop, so callbacks and notifications that add
  // registrations cannot disturb the walk over mRegistrations.
  std::vector<EFI_EVENT> ToSignal;
  std::vector<NotifyCallback> ToCall;
  for (Registration &R : mRegistrations) {
    if (!SameGuid(R.Protocol, Protocol)) {
      continue;
    }
    if (R.Callback) {
      ToCall.push_back(R.Callback);
    } else {
      // Event registrations keep the installation for a later fetch; callback registrations get it
      // at once and queue nothing.
      R.Fresh.push_back({Handle, Pointer});
      ToSignal.push_back(R.Event);
    }
  }
  for (const NotifyCallback &Callback : ToCall) {
    // Callbacks run at the caller's TPL, before any event is signalled.
    Callback(Handle, Pointer);
  }
  // Without an event system nothing is signalled, but the queued entries still wait to be fetched.
  if (ToSignal.empty() || mEvents == nullptr) {
    return;
  }
  // Signal from TPL_NOTIFY so that nothing runs before every registration has seen the news,
  // then restore: the notifications run here, highest TPL first.
  const EFI_TPL Old = mEvents->CurrentTpl();
  // std::max keeps a caller already above TPL_NOTIFY from being lowered.
  mEvents->Raise(std::max<EFI_TPL>(Old, TPL_NOTIFY), Who);
  try {
    for (EFI_EVENT Event : ToSignal) {
      mEvents->Signal(Event);
    }
    mEvents->Restore(Old, Who);
  } catch (...) {
    // On a throw the level is put back with DropTo instead of Restore before the exception goes
    // on, so the TPL is not left raised.
    mEvents->DropTo(Old);
    throw;
  }
}

EFI_STATUS ProtocolDatabase::Install(EFI_HANDLE *Handle, const EFI_GUID *Protocol, uint32_t InterfaceType,
                                     VOID *Pointer, const std::string &Owner) {
  // Only native interfaces are accepted.
  if (Handle == nullptr || Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  // Installing on a given handle needs it live and without this protocol; a null *Handle gets a
  // new handle, recorded in mHandles.
  if (*Handle != nullptr) {
    if (!HandleExists(*Handle)) {
      return EFI_INVALID_PARAMETER;
    }
    if (FindOn(*Handle, *Protocol) != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  } else {
    *Handle = mArena.NewToken(HandleSignature);
    mHandles.push_back(*Handle);
  }
  // Stored before Announce, so a consumer notified by it can already find the interface.
  mInterfaces.push_back({*Handle, *Protocol, Pointer, Owner});
  Announce(*Handle, *Protocol, Pointer, Owner);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::Reinstall(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Old, VOID *New,
                                       const std::string &Owner) {
  if (Protocol == nullptr || !HandleExists(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  // Handle, protocol and the old pointer must all match; a wrong Old gives EFI_NOT_FOUND and
  // changes nothing.
  auto It = std::find_if(mInterfaces.begin(), mInterfaces.end(), [&](const Interface &I) {
    return I.Handle == Handle && SameGuid(I.Protocol, *Protocol) && I.Pointer == Old;
  });
  if (It == mInterfaces.end()) {
    return EFI_NOT_FOUND;
  }
  It->Pointer = New;
  It->Owner = Owner;
  // A reinstall is announced like a new installation, so registrations see the new pointer.
  Announce(Handle, *Protocol, New, Owner);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::Uninstall(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Pointer) {
  if (Protocol == nullptr || !HandleExists(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  auto It = std::find_if(mInterfaces.begin(), mInterfaces.end(), [&](const Interface &I) {
    return I.Handle == Handle && SameGuid(I.Protocol, *Protocol) && I.Pointer == Pointer;
  });
  if (It == mInterfaces.end()) {
    return EFI_NOT_FOUND;
  }
  mInterfaces.erase(It);
  // A handle with no interface left leaves mHandles, so later calls on it get
  // EFI_INVALID_PARAMETER.
  const bool Empty = std::none_of(mInterfaces.begin(), mInterfaces.end(),
                                  [&](const Interface &I) { return I.Handle == Handle; });
  if (Empty) {
    mHandles.erase(std::find(mHandles.begin(), mHandles.end(), Handle));
  }
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Pointer) const {
  if (Protocol == nullptr || Pointer == nullptr || !HandleExists(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  const Interface *I = FindOn(Handle, *Protocol);
  *Pointer = I != nullptr ? I->Pointer : nullptr;
  return I != nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

bool ProtocolDatabase::NextFresh(Registration &R, EFI_HANDLE &Handle, VOID *&Pointer) {
  while (!R.Fresh.empty()) {
    auto [H, P] = R.Fresh.front();
    R.Fresh.pop_front();
    // An installation withdrawn before the consumer came to look is no news any more.
    const Interface *I = FindOn(H, R.Protocol);
    if (I != nullptr && I->Pointer == P) {
      Handle = H;
      Pointer = P;
      return true;
    }
  }
  return false;
}

EFI_STATUS ProtocolDatabase::LocateProtocol(const EFI_GUID *Protocol, VOID *RegistrationKey, VOID **Pointer) {
  if (Protocol == nullptr || Pointer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Pointer = nullptr;
  if (RegistrationKey != nullptr) {
    Registration *R = FindRegistration(RegistrationKey);
    EFI_HANDLE Handle = nullptr;
    // With a key, the registration's own protocol decides what is returned and Protocol only has
    // to be non-null; an unknown key and an empty queue both give EFI_NOT_FOUND.
    if (R == nullptr || !NextFresh(*R, Handle, *Pointer)) {
      return EFI_NOT_FOUND;
    }
    return EFI_SUCCESS;
  }
  // Without a key the first matching interface in installation order wins.
  for (const Interface &I : mInterfaces) {
    if (SameGuid(I.Protocol, *Protocol)) {
      *Pointer = I.Pointer;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS ProtocolDatabase::RegisterNotify(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **RegistrationOut) {
  if (RegistrationOut == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Event == nullptr) {
    // A NULL event withdraws the registration named by *RegistrationOut.
    auto It = std::find_if(mRegistrations.begin(), mRegistrations.end(),
                           [&](const Registration &R) { return R.Key == *RegistrationOut; });
    // Any registration with that key is withdrawn, callback ones included, whatever its queue
    // still holds.
    if (It == mRegistrations.end()) {
      return EFI_NOT_FOUND;
    }
    mRegistrations.erase(It);
    return EFI_SUCCESS;
  }
  // The event must be known to the event system, so a database without one takes no event
  // registrations.
  if (Protocol == nullptr || mEvents == nullptr || mEvents->Find(Event) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Registration R;
  R.Key = mArena.NewToken(RegistrationSignature);
  R.Protocol = *Protocol;
  R.Event = Event;
  mRegistrations.push_back(std::move(R));
  *RegistrationOut = mRegistrations.back().Key;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::RegisterCallback(const EFI_GUID &Protocol, NotifyCallback Callback,
                                              VOID **RegistrationOut) {
  if (!Callback || RegistrationOut == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Registration R;
  // Same key scheme as RegisterNotify but with no event: Announce calls Callback instead of
  // queueing, so Fresh stays empty.
  R.Key = mArena.NewToken(RegistrationSignature);
  R.Protocol = Protocol;
  R.Callback = std::move(Callback);
  mRegistrations.push_back(std::move(R));
  *RegistrationOut = mRegistrations.back().Key;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::Search(uint32_t SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                    std::vector<EFI_HANDLE> &Out) {
  // Out is cleared first, so an error always leaves it empty.
  Out.clear();
  switch (SearchType) {
    case AllHandles:
      // AllHandles ignores Protocol and SearchKey; handles come in creation order.
      Out = mHandles;
      break;
    case ByProtocol:
      if (Protocol == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      for (EFI_HANDLE Handle : mHandles) {
        if (FindOn(Handle, *Protocol) != nullptr) {
          Out.push_back(Handle);
        }
      }
      break;
    case ByRegisterNotify: {
      Registration *R = SearchKey != nullptr ? FindRegistration(SearchKey) : nullptr;
      if (R == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      EFI_HANDLE Handle = nullptr;
      VOID *Pointer = nullptr;
      // By registration at most one handle comes out per call, and it is taken off the queue.
      if (NextFresh(*R, Handle, Pointer)) {
        Out.push_back(Handle);
      }
      break;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
  // An empty result is EFI_NOT_FOUND for every search type.
  return Out.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::LocateHandle(uint32_t SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                          UINTN *BufferSize, EFI_HANDLE *Buffer) {
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A registration hands out its next handle only when there is room for it.
  if (SearchType == ByRegisterNotify) {
    Registration *R = SearchKey != nullptr ? FindRegistration(SearchKey) : nullptr;
    if (R == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // Stale entries are dropped here, but the live head is only looked at, so the early returns
    // below lose nothing; Search takes it afterwards.
    while (!R->Fresh.empty()) {
      const Interface *I = FindOn(R->Fresh.front().first, R->Protocol);
      if (I != nullptr && I->Pointer == R->Fresh.front().second) {
        break;
      }
      R->Fresh.pop_front();
    }
    if (R->Fresh.empty()) {
      return EFI_NOT_FOUND;
    }
    // E.g. *BufferSize 0 gives EFI_BUFFER_TOO_SMALL with *BufferSize set to one handle's size.
    if (*BufferSize < sizeof(EFI_HANDLE)) {
      *BufferSize = sizeof(EFI_HANDLE);
      return EFI_BUFFER_TOO_SMALL;
    }
    if (Buffer == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  std::vector<EFI_HANDLE> Found;
  const EFI_STATUS Status = Search(SearchType, Protocol, SearchKey, Found);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Three handles found need three times sizeof(EFI_HANDLE) bytes.
  const UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // The size check comes before the null-buffer check, so a call with a null Buffer and a zero
  // size learns the size needed.
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::copy(Found.begin(), Found.end(), Buffer);
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

void ProtocolDatabase::ForgetEvent(EFI_EVENT Event) {
  // Every registration tied to the event is removed, along with any installations it had queued.
  mRegistrations.erase(std::remove_if(mRegistrations.begin(), mRegistrations.end(),
                                      [&](const Registration &R) { return R.Event == Event; }),
                       mRegistrations.end());
}

}  // namespace emu
