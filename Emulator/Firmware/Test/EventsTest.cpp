/*
 * Tests event notification through the boot-services table: dispatch order by TPL, when a notify
 * function runs, merging of repeated signals, closing, groups, unwinding after a machine stop,
 * CreateEvent validation and TPL misuse. The fixture's Make creates notify-signal events whose
 * context is a Probe that writes the probe's name into the shared Log. The order of names in Log
 * is what most tests compare.
 */
#include "FirmwareFixture.h"

namespace emu::test {
namespace {

class EventsTest : public FirmwareTest {
 protected:
  std::vector<std::string> Log;
  // Probes are held by unique_ptr, so the address passed as the notify context stays valid when
  // the vector reallocates.
  std::vector<std::unique_ptr<Probe>> Probes;

  EFI_EVENT Make(const std::string &Name, EFI_TPL Tpl, const EFI_GUID *Group = nullptr,
                 EFI_EVENT_NOTIFY Notify = RecordNotify) {
    Probes.push_back(std::make_unique<Probe>(Probe{Name, &Log}));
    EFI_EVENT Event = nullptr;
    // A group GUID selects CreateEventEx; without one, a plain CreateEvent is used.
    const EFI_STATUS Status = Group != nullptr
                                  ? Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, Tpl, Notify, Probes.back().get(), Group, &Event)
                                  : Bs->CreateEvent(EVT_NOTIFY_SIGNAL, Tpl, Notify, Probes.back().get(), &Event);
    EXPECT_EQ(Status, EFI_SUCCESS) << Name;
    return Event;
  }
};

TEST_F(EventsTest, PendingNotificationsRunHighestTplFirstInSignalOrder) {
  EFI_EVENT A = Make("callback-1", TPL_CALLBACK);
  EFI_EVENT B = Make("notify-1", TPL_NOTIFY);
  EFI_EVENT C = Make("callback-2", TPL_CALLBACK);
  EFI_EVENT D = Make("notify-2", TPL_NOTIFY);
  // At TPL_HIGH_LEVEL every signal is only queued. RestoreTPL then runs TPL_NOTIFY events before
  // TPL_CALLBACK ones, and keeps signal order within each level.
  const EFI_TPL Old = Bs->RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(Old, static_cast<EFI_TPL>(TPL_APPLICATION));
  for (EFI_EVENT E : {A, B, C, D}) {
    EXPECT_EQ(Bs->SignalEvent(E), EFI_SUCCESS);
  }
  EXPECT_TRUE(Log.empty()) << "nothing runs while the TPL is at or above the events' level";
  Bs->RestoreTPL(Old);
  EXPECT_EQ(Log, (std::vector<std::string>{"notify-1", "notify-2", "callback-1", "callback-2"}));
  EXPECT_EQ(F.Events().CurrentTpl(), static_cast<EFI_TPL>(TPL_APPLICATION));
}

// Inside a notify function the TPL is the event's own.
EFI_TPL gSeenTpl = 0;
// Reads the current level by raising to TPL_HIGH_LEVEL, which returns the previous level, then
// restores that level at once.
VOID EFIAPI RecordTpl(EFI_EVENT, VOID *) {
  EFI_BOOT_SERVICES *Bs = Firmware::Current().BootServices();
  gSeenTpl = Bs->RaiseTPL(TPL_HIGH_LEVEL);
  Bs->RestoreTPL(gSeenTpl);
}

TEST_F(EventsTest, NotificationRunsAtOnceBelowItsLevelAndWaitsAtOrAboveIt) {
  EFI_EVENT Event = Make("callback", TPL_CALLBACK, nullptr, RecordTpl);
  gSeenTpl = 0;
  Bs->SignalEvent(Event);
  EXPECT_EQ(gSeenTpl, static_cast<EFI_TPL>(TPL_CALLBACK)) << "signalled from TPL_APPLICATION: runs before SignalEvent returns";

  gSeenTpl = 0;
  // At TPL_CALLBACK an event of the same level is held pending until RestoreTPL drops below it.
  const EFI_TPL Old = Bs->RaiseTPL(TPL_CALLBACK);
  Bs->SignalEvent(Event);
  EXPECT_EQ(gSeenTpl, 0u) << "signalled at its own level: waits";
  Bs->RestoreTPL(Old);
  EXPECT_EQ(gSeenTpl, static_cast<EFI_TPL>(TPL_CALLBACK));
}

// Signals itself again from inside its notify function, once.
std::vector<std::string> *gResignalLog = nullptr;
// Re-signals only on its first run, so the log stops at two entries instead of looping.
VOID EFIAPI Resignal(EFI_EVENT Event, VOID *) {
  gResignalLog->push_back("run");
  if (gResignalLog->size() == 1) {
    Firmware::Current().BootServices()->SignalEvent(Event);
  }
}

TEST_F(EventsTest, SignalMergesWithAPendingOneButNotWithARunningOne) {
  EFI_EVENT Event = Make("merged", TPL_CALLBACK);
  const EFI_TPL Old = Bs->RaiseTPL(TPL_NOTIFY);
  // Signals to an event that is already pending merge, so three signals give one run.
  Bs->SignalEvent(Event);
  Bs->SignalEvent(Event);
  Bs->SignalEvent(Event);
  Bs->RestoreTPL(Old);
  EXPECT_EQ(Log, std::vector<std::string>{"merged"});

  // A signal from inside the notify function comes after the pending state was cleared: one more run.
  Log.clear();
  gResignalLog = &Log;
  EFI_EVENT Again = Make("again", TPL_CALLBACK, nullptr, Resignal);
  Bs->SignalEvent(Again);
  EXPECT_EQ(Log, (std::vector<std::string>{"run", "run"}));
}

VOID EFIAPI CloseSelf(EFI_EVENT Event, VOID *Context) {
  RecordNotify(Event, Context);
  EXPECT_EQ(Firmware::Current().BootServices()->CloseEvent(Event), EFI_SUCCESS);
}

TEST_F(EventsTest, EventClosedInsideItsOwnNotifyRunsOnceAndIsGone) {
  EFI_EVENT Event = Make("ready-to-boot", TPL_CALLBACK, nullptr, CloseSelf);
  EXPECT_EQ(Bs->SignalEvent(Event), EFI_SUCCESS);
  // Once the notify function has closed the event, both SignalEvent and CloseEvent refuse the
  // stale handle, and the second close is traced as an error.
  EXPECT_EQ(Bs->SignalEvent(Event), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->CloseEvent(Event), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Log, std::vector<std::string>{"ready-to-boot"});
  EXPECT_TRUE(HasError("CloseEvent of unknown or closed event"));
}

TEST_F(EventsTest, ClosingAPendingEventDropsItsNotification) {
  EFI_EVENT Closed = Make("closed", TPL_CALLBACK);
  EFI_EVENT Kept = Make("kept", TPL_CALLBACK);
  const EFI_TPL Old = Bs->RaiseTPL(TPL_NOTIFY);
  Bs->SignalEvent(Closed);
  Bs->SignalEvent(Kept);
  // Closing a pending event removes its queued notification, while the other pending event still
  // runs.
  Bs->CloseEvent(Closed);
  Bs->RestoreTPL(Old);
  EXPECT_EQ(Log, std::vector<std::string>{"kept"});
}

TEST_F(EventsTest, SignallingOneGroupMemberSignalsTheWholeGroupOnly) {
  EFI_EVENT First = Make("group-callback", TPL_CALLBACK, &TestGuidA);
  Make("group-notify", TPL_NOTIFY, &TestGuidA);
  Make("other-group", TPL_NOTIFY, &TestGuidB);
  Make("no-group", TPL_NOTIFY);
  // Signalling one member signals every event in its group, with the TPL_NOTIFY member first. The
  // other group and the ungrouped event do not run.
  EXPECT_EQ(Bs->SignalEvent(First), EFI_SUCCESS);
  EXPECT_EQ(Log, (std::vector<std::string>{"group-notify", "group-callback"}));

  // The firmware signals groups too (ReadyToBoot and the like).
  Log.clear();
  F.Events().SignalGroup(TestGuidB);
  EXPECT_EQ(Log, std::vector<std::string>{"other-group"});
}

// Stops the machine from inside a notify function; the test expects this to surface as
// MachineStopped from F.Run.
VOID EFIAPI Halt(EFI_EVENT, VOID *) { Firmware::Current().GetMachine().Stop(0x90898, "halt inside a notification"); }

TEST_F(EventsTest, AMachineStoppedInsideANotificationUnwindsToTheRunnerAndLeavesTheTplSound) {
  EFI_EVENT Halting = Make("halting", TPL_NOTIFY, nullptr, Halt);
  EFI_EVENT Later = Make("later", TPL_CALLBACK);
  EXPECT_THROW(F.Run([&] { Bs->SignalEvent(Halting); }), MachineStopped);
  // After the unwind the TPL must be back at TPL_APPLICATION. Otherwise later signals would stay
  // queued, and "later" would not run.
  EXPECT_EQ(F.Events().CurrentTpl(), static_cast<EFI_TPL>(TPL_APPLICATION));
  F.Run([&] { Bs->SignalEvent(Later); });
  EXPECT_EQ(Log, std::vector<std::string>{"later"});
}

TEST_F(EventsTest, CreateEventRefusesContradictoryRequests) {
  struct Case {
    const char *What;
    UINT32 Type;
    EFI_TPL Tpl;
    bool WithNotify;
    bool WithGroup;
    EFI_STATUS Expected;
  };
  // A type of 0 needs no notify function or level. The refused cases cover a missing function,
  // levels outside TPL_APPLICATION..TPL_HIGH_LEVEL, wait and signal together, an unknown type bit,
  // and a group on an exit-boot-services event.
  const Case Cases[] = {
      {"plain notify-signal event", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, false, EFI_SUCCESS},
      {"event without notification", 0, 0, false, false, EFI_SUCCESS},
      {"notify-signal without a function", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, false, EFI_INVALID_PARAMETER},
      {"notification at TPL_APPLICATION", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, false, EFI_INVALID_PARAMETER},
      {"notification above TPL_HIGH_LEVEL", EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL + 1, true, false, EFI_INVALID_PARAMETER},
      {"wait and signal at once", EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, true, false, EFI_INVALID_PARAMETER},
      {"unknown type bit", 0x00000400, TPL_CALLBACK, true, false, EFI_INVALID_PARAMETER},
      {"exit-boot-services type with a group", EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, true, true,
       EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    EFI_EVENT Event = nullptr;
    Probe P{"p", &Log};
    EFI_EVENT_NOTIFY Notify = C.WithNotify ? RecordNotify : nullptr;
    const EFI_STATUS Status = C.WithGroup ? Bs->CreateEventEx(C.Type, C.Tpl, Notify, &P, &TestGuidA, &Event)
                                          : Bs->CreateEvent(C.Type, C.Tpl, Notify, &P, &Event);
    EXPECT_EQ(Status, C.Expected) << C.What;
  }
  // A null pointer for the event output is refused.
  EXPECT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(EventsTest, TplMisuseIsTracedAndLeavesTheLevelAlone) {
  const EFI_TPL Old = Bs->RaiseTPL(TPL_NOTIFY);
  // Raising to a lower level is refused: it returns the current TPL_NOTIFY and traces an error.
  EXPECT_EQ(Bs->RaiseTPL(TPL_CALLBACK), static_cast<EFI_TPL>(TPL_NOTIFY));
  EXPECT_TRUE(HasError("RaiseTPL to 8 from 16"));
  // Restoring to a higher level is refused the same way, and the level stays at TPL_NOTIFY.
  Bs->RestoreTPL(TPL_HIGH_LEVEL);
  EXPECT_TRUE(HasError("RestoreTPL to 31 from 16"));
  EXPECT_EQ(F.Events().CurrentTpl(), static_cast<EFI_TPL>(TPL_NOTIFY));
  Bs->RestoreTPL(Old);
}

}  // namespace
}  // namespace emu::test
