// `cpu`: processor state the modules observe: MSRs, debug and control registers, the P-state
// that paces the post-code halt, and the simulation's halt-bypass answer.
#include <cstdio>
#include <set>

#include "../Sections.h"

namespace emu::scenario {
namespace {

// The current P-state number goes here; "current" accepts 0..7.
constexpr uint32_t kPStateCurrentMsr = 0xC0010063;
constexpr uint32_t kPStateDefinitionMsr = 0xC0010064;  // + index, eight definitions

void ApplyPState(const Node &N, CpuConfig &Cpu, const std::set<uint32_t> &NamedMsrs) {
  Fields F(N, {"current", "states"});
  // Claim reports the clash at the field that wrote the MSR and prints the MSR number in hex.
  auto Claim = [&](const Node &Field, uint32_t Msr) {
    if (NamedMsrs.count(Msr)) {
      char Hex[16];
      std::snprintf(Hex, sizeof Hex, "0x%X", Msr);
      Field.Fail(std::string("sets MSR ") + Hex + ", which cpu.msrs also sets");
    }
  };
  if (auto Current = F.Get("current")) {
    Claim(*Current, kPStateCurrentMsr);
    Cpu.Msrs[kPStateCurrentMsr] = Current->Unsigned(7);
  }
  if (auto States = F.Get("states")) {
    States->ExpectArray();
    // The limit keeps every index inside the eight definition MSRs.
    if (States->Value().size() > 8) States->Fail("at most 8 P-states");
    for (size_t I = 0; I < States->Value().size(); ++I) {
      Node State = States->Element(I);
      Fields S(State, {"fid", "did"});
      uint8_t Fid = 0, Did = 0;
      S.Read("fid", Fid);
      // A missing did stays 0, and a given one is limited to 0..63.
      if (auto D = S.Get("did")) Did = uint8_t(D->Unsigned(63));
      Claim(State, kPStateDefinitionMsr + uint32_t(I));
      // fid goes in the low byte and did above it. For example, {fid 16, did 8} at index 0 gives 8
      // << 8 | 16 = 0x810 in MSR 0xC0010064.
      Cpu.Msrs[kPStateDefinitionMsr + uint32_t(I)] = uint64_t(Did) << 8 | Fid;
    }
  }
}

}  // namespace

void ApplyCpu(const Node &Section, Scenario &Target) {
  Fields F(Section, {"msrs", "dr2", "dr3", "dr7", "cr4", "haltBypass", "pstate"});
  CpuConfig &Cpu = Target.Cpu;
  // Keys are recorded before pstate is read, so the overlap check sees all of cpu.msrs whatever
  // the field order in the JSON.
  std::set<uint32_t> NamedMsrs;
  if (auto Msrs = F.Get("msrs")) {
    Msrs->ExpectObject();
    for (const auto &[Key, Value] : Msrs->Value().items()) {
      Node Entry = Msrs->Member(Key);
      // The key may be written in decimal or in hex, as in "0xC0010063".
      auto Index = ParseUnsignedText(Key, 0xFFFFFFFF);
      if (!Index) Entry.Fail("expected an MSR number " + RangeText(0, 0xFFFFFFFF) + " as the key");
      NamedMsrs.insert(uint32_t(*Index));
      if (Value.is_null())
        Cpu.Msrs.erase(uint32_t(*Index));  // the MSR does not exist on this processor
      else
        Cpu.Msrs[uint32_t(*Index)] = Entry.Unsigned(~0ull);
    }
  }
  F.Read("dr2", Cpu.Dr2);
  F.Read("dr3", Cpu.Dr3);
  F.Read("dr7", Cpu.Dr7);
  F.Read("cr4", Cpu.Cr4);
  F.Read("haltBypass", Cpu.HaltBypassAnswer);
  // pstate is applied last, after NamedMsrs is complete.
  if (auto P = F.Get("pstate")) ApplyPState(*P, Cpu, NamedMsrs);
}

}  // namespace emu::scenario
