// The views of a boot: the text trace with its kind filter, the JSON lines and the timeline.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include "Test/BootCache.h"
#include "Views/BootSummary.h"
#include "Views/Timeline.h"
#include "Views/TraceJson.h"
#include "Views/TraceText.h"

namespace emu {
namespace {

std::string Render(void (*Write)(std::ostream &, const BootResult &), const BootResult &R) {
  std::ostringstream Out;
  Write(Out, R);
  return Out.str();
}

// Each row gives a kind list, whether it parses, and whether service, access (port write and MSR
// read) and fact events show. Spaces around names are accepted, "halt" is a known name that shows
// none of the three, and an empty list fails with the same "unknown kind" message as a bad name.
TEST(KindFilter, ParsesListsOfKindsAndNamesAnUnknownOne) {
  struct Row {
    std::string List;
    bool Valid;
    bool Service, Access, Fact;
  };
  const std::vector<Row> Rows = {
      {"all", true, true, true, true},
      {"service,fact", true, true, false, true},
      {" access , halt", true, false, true, false},
      {"service,bogus", false, false, false, false},
      {"", false, false, false, false},
  };
  for (const Row &C : Rows) {
    // Labels any failure with the row's list.
    SCOPED_TRACE(C.List);
    std::string Error;
    auto F = KindFilter::Parse(C.List, Error);
    // The assert stops the row before F is dereferenced when validity does not match.
    ASSERT_EQ(F.has_value(), C.Valid);
    if (!C.Valid) {
      EXPECT_NE(Error.find("unknown kind"), std::string::npos) << Error;
      continue;
    }
    EXPECT_EQ(F->Shows(EventKind::Service), C.Service);
    EXPECT_EQ(F->Shows(EventKind::PortWrite), C.Access);
    EXPECT_EQ(F->Shows(EventKind::MsrRead), C.Access);
    EXPECT_EQ(F->Shows(EventKind::Fact), C.Fact);
  }
}

// The full trace must put events under their phase headings in PEI, DXE, BDS order. The "fact"
// filter must keep headings but drop service and access lines.
TEST(TraceText, GroupsEventsByPhaseAndShowsOnlyTheKindsAsked) {
  const BootResult &R = BootCache::Get("default");
  std::ostringstream All, Facts;
  WriteTraceText(All, R, KindFilter::All());
  std::string Error;
  // "fact" is a list the KindFilter test accepts, so the optional is dereferenced directly.
  WriteTraceText(Facts, R, *KindFilter::Parse("fact", Error));
  const std::string Text = All.str();
  const size_t Pei = Text.find("== PEI =="), Dxe = Text.find("== DXE =="), Bds = Text.find("== BDS ==");
  ASSERT_NE(Pei, std::string::npos);
  EXPECT_LT(Pei, Text.find("pcd-set     PlatformPei   PCD 413 = 0x3 (UINT32)"));
  EXPECT_LT(Text.find("PCD 413 = 0x3"), Dxe);
  EXPECT_LT(Dxe, Text.find("-- PlatformDxe image"));
  EXPECT_LT(Text.find("nic-macs    consumer      NIC 1: 1 entry 02:00:00:00:01:01"), Bds);
  EXPECT_NE(Text.find("rdmsr 0xC0010058 -> 0xE0000021"), std::string::npos) << "accesses are spelled out";

  const std::string Only = Facts.str();
  EXPECT_NE(Only.find("PCD 413 = 0x3"), std::string::npos);
  EXPECT_NE(Only.find("-- PlatformDxe image"), std::string::npos) << "headings stay";
  // The padding spaces keep the search off other places where the word service appears.
  EXPECT_EQ(Only.find("  service  "), std::string::npos);
  EXPECT_EQ(Only.find("rdmsr"), std::string::npos);
}

// Two cached boots: "halt" must report its exit status and the post code with module and step, and
// "no-setup" must name the failing module, its phase and its status.
TEST(BootSummary, SaysHowTheBootEndedAndWhere) {
  const std::string Halted = Render(WriteBootSummary, BootCache::Get("halt"));
  EXPECT_NE(Halted.find("outcome: halted (exit status 3)"), std::string::npos) << Halted;
  EXPECT_NE(Halted.find("halt: post code 0x00090869 (S3 hand-off, place 0x0869) from PlatformDxe, in step \"PlatformDxe image\""),
            std::string::npos)
      << Halted;
  const std::string Failed = Render(WriteBootSummary, BootCache::Get("no-setup"));
  EXPECT_NE(Failed.find("outcome: module failed (exit status 1)"), std::string::npos);
  EXPECT_NE(Failed.find("PlatformDxe (DXE): EFI_NOT_FOUND, unloaded"), std::string::npos) << Failed;
}

// Every output line must parse alone as a JSON object with all twelve fields. seq counts up from 0
// in order, and phase agrees with R.PhaseOf for that index.
TEST(TraceJson, WritesOneObjectPerEventWithEveryField) {
  const BootResult &R = BootCache::Get("debugger-direct");
  std::istringstream Lines(Render(WriteTraceJsonLines, R));
  size_t Count = 0;
  bool SawHandOver = false;
  for (std::string Line; std::getline(Lines, Line); Count++) {
    const auto J = nlohmann::json::parse(Line);
    for (const char *Field : {"seq", "time_ns", "phase", "step", "kind", "group", "who", "what", "text", "width", "address", "value"}) {
      ASSERT_TRUE(J.contains(Field)) << Field << " missing in " << Line;
    }
    EXPECT_EQ(J["seq"], Count);
    EXPECT_EQ(J["phase"], R.PhaseOf(Count));
    if (J["what"] == "hand-over") {
      SawHandOver = true;
      EXPECT_EQ(J["group"], "fact");
    }
  }
  // Equal counts show that no event was skipped or written twice.
  EXPECT_EQ(Count, R.Events.size());
  EXPECT_TRUE(SawHandOver);
}

// Complete events ("X") become slices from ts to ts + dur, sorted by category into phases, steps
// and everything else. Each call must lie inside some step, and each step inside some phase.
TEST(Timeline, NestsModuleCallbacksInsideTheStepsOnTheVirtualClock) {
  const auto Doc = nlohmann::json::parse(Render(WriteTimeline, BootCache::Get("halt-bypassed")));
  struct Slice {
    double Start, End;
    std::string Category, Name;
  };
  std::vector<Slice> Phases, Steps, Calls;
  size_t PostCodes = 0;
  for (const auto &E : Doc["traceEvents"]) {
    if (E["ph"] == "i" && E["cat"] == "post-code") PostCodes++;
    if (E["ph"] != "X") continue;
    Slice S{E["ts"].get<double>(), E["ts"].get<double>() + E["dur"].get<double>(), E["cat"], E["name"]};
    (S.Category == "phase" ? Phases : S.Category == "step" ? Steps : Calls).push_back(S);
  }
  // The bypassed halt boot must leave exactly two instant post-code marks.
  EXPECT_EQ(PostCodes, 2u);
  // Returns true when In fits inside any one slice of Outer, not only its own parent.
  auto Inside = [](const Slice &In, const std::vector<Slice> &Outer) {
    for (const Slice &O : Outer) {
      // Times are microseconds with a fraction, so the ends are compared with a little slack.
      if (In.Start >= O.Start - 1e-6 && In.End <= O.End + 1e-6) return true;
    }
    return false;
  };
  size_t Entries = 0;
  for (const Slice &C : Calls) {
    EXPECT_TRUE(Inside(C, Steps)) << C.Name;
    EXPECT_GT(C.End, C.Start) << C.Name;
    Entries += C.Category == "entry" ? 1 : 0;
  }
  // Three of the call slices must be module entry points.
  EXPECT_EQ(Entries, 3u);
  for (const Slice &S : Steps) EXPECT_TRUE(Inside(S, Phases)) << S.Name;
  // The consumer's call holds the 1 ms stall of GetOnboardNicMacAddresses.
  for (const Slice &C : Calls) {
    if (C.Name.find("GetOnboardNicMacAddresses") != std::string::npos) {
      // Times are in microseconds, so a 1 ms stall means a duration of at least 1000.
      EXPECT_GE(C.End - C.Start, 1000.0);
    }
  }
}

}  // namespace
}  // namespace emu
