/*
 * Tests the protocol database through boot services: install, reinstall and uninstall on handles,
 * notify registrations, LocateProtocol with and without a registration key, and the size
 * negotiation of LocateHandle. Consumer and ConsumeNotify record the order in which notifications
 * ran and the handles each registration yielded. Register ties a consumer to a signal event at a
 * chosen TPL and a protocol GUID. Notifications run before an install returns, unless the caller's
 * raised TPL holds them until RestoreTPL.
 */
#include "FirmwareFixture.h"

namespace emu::test {
namespace {

// What a notify consumer sees when its notification runs: the handles its registration hands out.
struct Consumer {
  // Several consumers share Log, so one vector shows the order they ran in; it must outlive their
  // notifications.
  Consumer(std::string N, std::vector<std::string> *L) : Name(std::move(N)), Log(L) {}
  std::string Name;
  std::vector<std::string> *Log;
  // Filled by RegisterProtocolNotify; ConsumeNotify passes it to LocateHandle to drain the handles
  // queued for this registration.
  VOID *Registration = nullptr;
  std::vector<EFI_HANDLE> Handles;
};

// Logs the consumer's name, then calls LocateHandle ByRegisterNotify with room for one handle
// until a call fails. Each call collects one handle queued since the last notification. With one
// new install, the first call yields that handle and the second ends the loop.
VOID EFIAPI ConsumeNotify(EFI_EVENT, VOID *Context) {
  auto *C = static_cast<Consumer *>(Context);
  C->Log->push_back(C->Name);
  EFI_BOOT_SERVICES *Bs = Firmware::Current().BootServices();
  for (;;) {
    EFI_HANDLE Handle = nullptr;
    UINTN Size = sizeof(Handle);
    if (Bs->LocateHandle(ByRegisterNotify, nullptr, C->Registration, &Size, &Handle) != EFI_SUCCESS) {
      break;
    }
    C->Handles.push_back(Handle);
  }
}

class ProtocolDatabaseTest : public FirmwareTest {
 protected:
  std::vector<std::string> Log;
  int InterfaceA = 1, InterfaceB = 2;

  // The event's context is this consumer, so the notify function knows whose log and registration
  // to use. A failing ASSERT here returns only from this helper.
  void Register(Consumer &C, EFI_TPL Tpl, const EFI_GUID &Guid) {
    EFI_EVENT Event = nullptr;
    ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, Tpl, ConsumeNotify, &C, &Event), EFI_SUCCESS);
    ASSERT_EQ(Bs->RegisterProtocolNotify(&Guid, Event, &C.Registration), EFI_SUCCESS);
  }
  // A null Handle asks for a new handle, and an existing one adds the protocol to it; the handle
  // used is returned.
  EFI_HANDLE Install(const EFI_GUID &Guid, VOID *Interface, EFI_HANDLE Handle = nullptr) {
    EXPECT_EQ(Bs->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface), EFI_SUCCESS);
    return Handle;
  }
};

TEST_F(ProtocolDatabaseTest, InstallationRunsNotifyConsumersHighestTplFirstEachSeeingTheNewHandleOnce) {
  Consumer Callback{"callback", &Log}, Notify{"notify", &Log}, Other{"other", &Log};
  Register(Callback, TPL_CALLBACK, TestGuidA);  // registered first, runs second
  Register(Notify, TPL_NOTIFY, TestGuidA);
  Register(Other, TPL_NOTIFY, TestGuidB);

  EFI_HANDLE First = Install(TestGuidA, &InterfaceA);
  // The notify-level consumer runs before the callback-level one even though it registered later,
  // and the GUID-B consumer is never signalled.
  EXPECT_EQ(Log, (std::vector<std::string>{"notify", "callback"})) << "both ran before the install returned";
  EXPECT_EQ(Notify.Handles, std::vector<EFI_HANDLE>{First});
  EXPECT_EQ(Callback.Handles, std::vector<EFI_HANDLE>{First});
  EXPECT_TRUE(Other.Handles.empty());

  // A reinstallation is news as well; the registration hands out the handle again.
  Log.clear();
  // Reinstalling signals the registrations again and queues the same handle, so each consumer's
  // list gains a second copy of First.
  EXPECT_EQ(Bs->ReinstallProtocolInterface(First, &TestGuidA, &InterfaceA, &InterfaceB), EFI_SUCCESS);
  EXPECT_EQ(Log, (std::vector<std::string>{"notify", "callback"}));
  EXPECT_EQ(Notify.Handles, (std::vector<EFI_HANDLE>{First, First}));
}

TEST_F(ProtocolDatabaseTest, InstallingFromTplNotifyDefersNotifyLevelConsumersUntilTheCallerRestores) {
  Consumer Notify{"notify", &Log};
  Register(Notify, TPL_NOTIFY, TestGuidA);
  // Raising to TPL_NOTIFY keeps the TPL_NOTIFY notification from running during the install; it
  // runs inside RestoreTPL instead.
  const EFI_TPL Old = Bs->RaiseTPL(TPL_NOTIFY);
  Install(TestGuidA, &InterfaceA);
  EXPECT_TRUE(Log.empty());
  Bs->RestoreTPL(Old);
  EXPECT_EQ(Log, std::vector<std::string>{"notify"});
}

TEST_F(ProtocolDatabaseTest, LocateProtocolWithARegistrationReturnsEachNewInterfaceOnce) {
  EFI_EVENT Event = nullptr;
  VOID *Key = nullptr;
  // A plain event with no notify function is enough here, because the registration key only serves
  // as a cursor for LocateProtocol.
  ASSERT_EQ(Bs->CreateEvent(0, 0, nullptr, nullptr, &Event), EFI_SUCCESS);
  ASSERT_EQ(Bs->RegisterProtocolNotify(&TestGuidA, Event, &Key), EFI_SUCCESS);
  Install(TestGuidA, &InterfaceA);
  Install(TestGuidA, &InterfaceB);
  VOID *Found = nullptr;
  // With the key, each call returns the next interface installed since registration, in install
  // order. When none remain, it returns NOT_FOUND and a null result.
  EXPECT_EQ(Bs->LocateProtocol(&TestGuidA, Key, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &InterfaceA);
  EXPECT_EQ(Bs->LocateProtocol(&TestGuidA, Key, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &InterfaceB);
  EXPECT_EQ(Bs->LocateProtocol(&TestGuidA, Key, &Found), EFI_NOT_FOUND);
  EXPECT_EQ(Found, nullptr);
  // Without a registration, the first installed instance.
  EXPECT_EQ(Bs->LocateProtocol(&TestGuidA, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &InterfaceA);
}

TEST_F(ProtocolDatabaseTest, ClosingTheEventEndsItsRegistration) {
  Consumer C{"consumer", &Log};
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ConsumeNotify, &C, &Event), EFI_SUCCESS);
  ASSERT_EQ(Bs->RegisterProtocolNotify(&TestGuidA, Event, &C.Registration), EFI_SUCCESS);
  // Closing the event drops its registration, so the later install signals nothing and the old key
  // is refused with INVALID_PARAMETER.
  Bs->CloseEvent(Event);
  Install(TestGuidA, &InterfaceA);
  EXPECT_TRUE(Log.empty());
  UINTN Size = sizeof(EFI_HANDLE);
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(Bs->LocateHandle(ByRegisterNotify, nullptr, C.Registration, &Size, &Handle), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolDatabaseTest, HandlesLiveAsLongAsTheirProtocols) {
  EFI_HANDLE Handle = Install(TestGuidA, &InterfaceA);
  VOID *Found = nullptr;
  struct Case {
    const char *What;
    EFI_STATUS Status;
    EFI_STATUS Expected;
  };
  // A pointer the database never handed out as a handle.
  EFI_HANDLE Unknown = &Found;
  EFI_HANDLE Same = Handle;
  // The calls run in array order, so each case sees the earlier ones' effects. The handle gains
  // TestGuidB, loses TestGuidA, and disappears once its last protocol is uninstalled.
  const Case Cases[] = {
      {"second protocol on the same handle", Bs->InstallProtocolInterface(&Same, &TestGuidB, EFI_NATIVE_INTERFACE, &InterfaceB),
       EFI_SUCCESS},
      {"same protocol twice on a handle",
       Bs->InstallProtocolInterface(&Same, &TestGuidA, EFI_NATIVE_INTERFACE, &InterfaceB), EFI_INVALID_PARAMETER},
      {"install on an unknown handle",
       Bs->InstallProtocolInterface(&Unknown, &TestGuidA, EFI_NATIVE_INTERFACE, &InterfaceA), EFI_INVALID_PARAMETER},
      {"install without a handle pointer",
       Bs->InstallProtocolInterface(nullptr, &TestGuidA, EFI_NATIVE_INTERFACE, &InterfaceA), EFI_INVALID_PARAMETER},
      {"non-native interface type",
       Bs->InstallProtocolInterface(&Same, &TestGuidA, static_cast<EFI_INTERFACE_TYPE>(1), &InterfaceA),
       EFI_INVALID_PARAMETER},
      {"reinstall with the wrong old interface", Bs->ReinstallProtocolInterface(Handle, &TestGuidA, &InterfaceB, &InterfaceA),
       EFI_NOT_FOUND},
      {"uninstall with the wrong interface", Bs->UninstallProtocolInterface(Handle, &TestGuidA, &InterfaceB), EFI_NOT_FOUND},
      {"handle protocol it does not carry", Bs->HandleProtocol(Handle, &gPcdProtocolGuid, &Found), EFI_UNSUPPORTED},
      {"handle protocol on an unknown handle", Bs->HandleProtocol(Unknown, &TestGuidA, &Found), EFI_INVALID_PARAMETER},
      {"uninstall the first of two", Bs->UninstallProtocolInterface(Handle, &TestGuidA, &InterfaceA), EFI_SUCCESS},
      {"the handle still carries the second", Bs->HandleProtocol(Handle, &TestGuidB, &Found), EFI_SUCCESS},
      {"uninstall the last", Bs->UninstallProtocolInterface(Handle, &TestGuidB, &InterfaceB), EFI_SUCCESS},
      {"the handle is gone", Bs->HandleProtocol(Handle, &TestGuidB, &Found), EFI_INVALID_PARAMETER},
      {"locate of a protocol nobody installed", Bs->LocateProtocol(&TestGuidA, nullptr, &Found), EFI_NOT_FOUND},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(C.Status, C.Expected) << C.What;
  }
}

TEST_F(ProtocolDatabaseTest, LocateHandleReportsTheSizeItNeeds) {
  EFI_HANDLE H1 = Install(TestGuidA, &InterfaceA);
  EFI_HANDLE H2 = Install(TestGuidA, &InterfaceB);
  Install(TestGuidB, &InterfaceB);
  UINTN Size = sizeof(EFI_HANDLE);
  EFI_HANDLE Buffer[4] = {};
  // There is room for one handle when two match, so the call fails and sets Size to two handles'
  // bytes, which the retry then uses.
  EXPECT_EQ(Bs->LocateHandle(ByProtocol, &TestGuidA, nullptr, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2 * sizeof(EFI_HANDLE));
  EXPECT_EQ(Bs->LocateHandle(ByProtocol, &TestGuidA, nullptr, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Buffer[0], H1);
  EXPECT_EQ(Buffer[1], H2);
  Size = sizeof(Buffer);
  // Size is reset to the buffer's capacity because the previous call changed it. AllHandles finds
  // three handles: two carrying A and one carrying B.
  EXPECT_EQ(Bs->LocateHandle(AllHandles, nullptr, nullptr, &Size, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Size, 3 * sizeof(EFI_HANDLE));
  EXPECT_EQ(Bs->LocateHandle(ByProtocol, &gPcdProtocolGuid, nullptr, &Size, Buffer), EFI_NOT_FOUND);

  UINTN Count = 0;
  EFI_HANDLE *Pool = nullptr;
  // LocateHandleBuffer allocates the array from pool and returns the count, so the caller releases
  // the array with FreePool.
  EXPECT_EQ(Bs->LocateHandleBuffer(ByProtocol, &TestGuidA, nullptr, &Count, &Pool), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Pool[1], H2);
  EXPECT_EQ(Bs->FreePool(Pool), EFI_SUCCESS);
}

}  // namespace
}  // namespace emu::test
