/*
 * Tests of ParseScenario and LoadScenarioFile that check rejected input by its full message and
 * accepted input by the Scenario it builds. Each message is compared whole, so the tests fix the
 * "file: path: message" layout, the path syntax (dots, [index], quoted keys) and the exact wording
 * of each section reader. Accepted scenarios are checked against the typical board that "{}"
 * yields, so the tests also pin its defaults: the Setup variable, PCD tokens, devices, MSRs and
 * module order. The last two tests read the bundled scenario directory and a missing file from
 * disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "Scenario/ScenarioParser.h"

namespace emu {
namespace {

// Returns the ScenarioError's message, or "(accepted)" so that input which parses shows up as a
// readable mismatch in EXPECT_EQ; any other exception type propagates and fails the test.
std::string ErrorOf(const std::string &Text) {
  try {
    ParseScenario(Text, "scenario.json");
  } catch (const ScenarioError &E) {
    return E.what();
  }
  return "(accepted)";
}

// One input text and the complete message it must produce, file name included.
struct Malformed {
  const char *Text;
  const char *Error;
};

// Every rejected input names its place: the file, then the path of the field, then the fault.
TEST(ScenarioParser, MalformedInputIsRejectedAtItsPath) {
  // Several cases depend on the typical board. "nic1" already holds bus 1, device 0, function 0,
  // so a new pci-nic there collides. The case that adds function 2 and then removes nic1 fails at
  // devices[0], because the board is checked once after all entries and the error is reported at
  // the entry that last touched the device. Setup has 1351 bytes, so valid offsets run from 0 to
  // 1350. "call": 0 is refused because 0 is how "every" is stored.
  const Malformed kCases[] = {
      {R"({"nmae": "x"})", R"(scenario.json: unknown field "nmae" (did you mean "name"?))"},
      {R"({"devices": [{"id": "uart"}, {"id": "nic2"}, {"id": "nic1", "vpdd": {}}]})",
       R"(scenario.json: devices[2]: unknown field "vpdd" (did you mean "vpd"?))"},
      {R"({"devices": [{"id": "nic1", "vpd": {"keywords": [], "vpdd": 1}}]})",
       R"(scenario.json: devices[0].vpd: unknown field "vpdd")"},
      {R"({"pcds": {"413": "high"}})", R"(scenario.json: pcds."413": expected an integer 0..2^32-1)"},
      {R"({"pcds": {"414": 256}})", R"(scenario.json: pcds."414": expected an integer 0..255)"},
      {R"({"pcds": {"999": 1}})",
       R"(scenario.json: pcds."999": token 999 is not declared: give {"type": ..., "value": ...})"},
      {R"({"pcds": {"0x1G": 1}})", R"(scenario.json: pcds."0x1G": expected a token number 0..2^32-1 as the key)"},
      {R"({"pcds": {"1": {"type": "u32", "value": "comm-buffer"}}})",
       R"(scenario.json: pcds."1".value: "comm-buffer" is an address: the token must be u64)"},
      {R"({"cpu": {"dr2": -1}})", R"(scenario.json: cpu.dr2: expected an integer 0..2^64-1)"},
      {R"({"cpu": {"haltBypass": true}})", R"(scenario.json: cpu.haltBypass: expected an integer 0..65535)"},
      {R"({"cpu": {"msrs": {"0xC0010063": 1}, "pstate": {"current": 2}}})",
       R"(scenario.json: cpu.pstate.current: sets MSR 0xC0010063, which cpu.msrs also sets)"},
      {R"({"cpu": {"dr2": 1, "dr2": 2}})", R"(scenario.json: cpu: duplicate field "dr2")"},
      {R"({"sequence": {"triggerInstalls": 1.5}})",
       R"(scenario.json: sequence.triggerInstalls: expected an integer 0..1000)"},
      {R"({"sequence": {"smbus2Ppi": "later"}})",
       R"(scenario.json: sequence.smbus2Ppi: expected "before", "after" or "never")"},
      {R"({"sequence": {"modules": ["PlatformDxe", "PlatformPei"]}})",
       R"(scenario.json: sequence.modules[1]: PlatformPei runs before the DXE-phase images)"},
      {R"({"variables": [{"name": "X", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA", "data": "00"}]})",
       R"(scenario.json: variables[0].guid: expected a GUID like EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9)"},
      {R"({"variables": [{"name": "X", "data": "00 0g"}]})",
       R"(scenario.json: variables[0].data: bad hex at character 5 (expected hex bytes like "00 01 ff"))"},
      {R"({"variables": [{"name": "X", "data": "00 1"}]})",
       R"(scenario.json: variables[0].data: hex byte cut short at character 4 (expected hex bytes like "00 01 ff"))"},
      {R"({"variables": [{"name": "Setup", "data": {"bytes": {"1351": 1}}}]})",
       R"(scenario.json: variables[0].data.bytes."1351": offset beyond the data's 1351 bytes)"},
      {R"({"variables": [{"name": "Setpu", "absent": true}]})",
       R"(scenario.json: variables[0].name: no variable "Setpu" to remove)"},
      {R"({"devices": [{"kind": "uart"}]})",
       R"(scenario.json: devices[0].kind: unknown device kind "uart" (known: uart16550, pci-bridge, pci-nic, smbus-switch, smbus-device, debugger))"},
      {R"({"devices": [{"id": "nic1", "kind": "pci-bridge"}]})",
       R"(scenario.json: devices[0].kind: device "nic1" is a pci-nic, not a pci-bridge)"},
      {R"({"devices": [{"kind": "pci-nic", "bus": 1, "device": 0}]})",
       R"(scenario.json: devices[0]: missing field "function")"},
      {R"({"devices": [{"kind": "pci-nic", "bus": 1, "device": 0, "function": 0}]})",
       R"(scenario.json: devices[0]: PCI function already taken by device "nic1")"},
      {R"({"devices": [{"id": "nic1", "device": 32}]})", R"(scenario.json: devices[0].device: expected an integer 0..31)"},
      {R"({"devices": [{"kind": "pci-nic", "bus": 1, "device": 0, "function": 2}, {"id": "nic1", "absent": true}]})",
       R"(scenario.json: devices[0]: PCI function 2 without a function 0 on its device: no board has one)"},
      {R"({"devices": [{"id": "nic1-bridge", "memoryWindow": {"base": "0xF0080000", "limit": "0xF00FFFFF"}}]})",
       R"(scenario.json: devices[0].memoryWindow.base: expected a base on a 1 MiB boundary)"},
      {R"({"devices": [{"id": "nic1-bridge", "memoryWindow": {"base": "0xF0000000", "limit": "0xF0000FFF"}}]})",
       R"(scenario.json: devices[0].memoryWindow.limit: expected a limit one byte below a 1 MiB boundary)"},
      {R"({"devices": [{"id": "nic1-bridge", "memoryWindow": {"base": "0xF1000000", "limit": "0xF00FFFFF"}}]})",
       R"(scenario.json: devices[0].memoryWindow: the base lies above the limit)"},
      {R"({"devices": [{"id": "nic1", "mac": "02:00:00:00:01"}]})",
       R"(scenario.json: devices[0].mac: expected a MAC address like "02:00:00:00:01:01")"},
      {R"({"devices": [{"kind": "smbus-device", "address": 80, "behind": {"switch": 117, "channel": 1}}]})",
       R"(scenario.json: devices[0]: no smbus-switch at address 117 to sit behind)"},
      {R"({"devices": [{"id": "board-id-a", "behind": {"switch": 113, "channel": 3}}]})",
       R"(scenario.json: devices[0].behind.channel: expected a one-hot channel mask (one bit of 0x01..0x80))"},
      {R"({"devices": [{"id": "uart", "lineStatus": {"readyAfter": -2}}]})",
       R"(scenario.json: devices[0].lineStatus.readyAfter: expected an integer 0..2^32-1)"},
      {R"({"devices": [{"kind": "debugger", "buffer": {"capacity": 2, "text": "abc"}}]})",
       R"(scenario.json: devices[0].buffer: text of 3 bytes does not fit the capacity of 2)"},
      {R"({"hobs": [{"type": "heap-buffer", "handle": 1, "hobLength": 4}]})",
       R"(scenario.json: hobs[0].hobLength: expected an integer 8..65535)"},
      {R"({"hobs": [{"type": "heap", "handle": 1}]})",
       R"(scenario.json: hobs[0].type: expected "heap-buffer", "guid", "memory" or "raw")"},
      {R"({"faults": [{"service": "AllocPool", "status": "EFI_NOT_FOUND"}]})",
       R"(scenario.json: faults[0].service: unknown service "AllocPool" (did you mean "AllocatePool"?))"},
      {R"({"faults": [{"service": "LocateProtocol", "status": "EFI_NOTFOUND"}]})",
       R"(scenario.json: faults[0].status: unknown status "EFI_NOTFOUND" (expected an EFI_ name or a number))"},
      {R"({"faults": [{"service": "LocateProtocol", "call": 0, "status": 1}]})",
       R"(scenario.json: faults[0].call: expected an integer 1..2^32-1)"},
      {R"({"s3Table": {"size": 64, "boundaryOffset": 62}})",
       R"(scenario.json: s3Table.boundaryOffset: the 4-byte marker at 62 lies outside the 64-byte table)"},
      {R"([1, 2])", R"(scenario.json: expected an object)"},
      {R"({"cpu": {"dr2": 1e400}})", R"(scenario.json: number overflow parsing '1e400')"},
      {R"({"name": "x"} x)",
       R"(scenario.json:1:15: syntax error while parsing value - invalid literal; last read: '"x"} x'; expected end of input)"},
      {"{\n  \"name\": \"x\",\n}",
       R"(scenario.json:3:1: syntax error while parsing object key - unexpected '}'; expected string literal)"},
  };
  // Streaming the input into the failure message shows which case failed.
  for (const auto &C : kCases) EXPECT_EQ(ErrorOf(C.Text), C.Error) << C.Text;
}

TEST(ScenarioParser, EmptyScenarioIsTheTypicalBoard) {
  // The scenario name comes from the file name's stem: "dir/empty.json" gives "empty".
  Scenario S = ParseScenario("{}", "dir/empty.json");
  EXPECT_EQ(S.Name, "empty");

  // Variables are found by their UTF-16 name together with the vendor GUID.
  const VariableSpec *Setup = S.FindVariable(u"Setup", SetupVariableGuid());
  ASSERT_NE(Setup, nullptr);
  EXPECT_EQ(Setup->VendorGuid.ToString(), "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
  // This length is why offset 1351 in the malformed-input cases is out of range.
  EXPECT_EQ(Setup->Data.size(), 1351u);
  // Byte 1339 is zero by default; the override test sets it to 1.
  EXPECT_EQ(Setup->Data[1339], 0);

  // Tokens the typical board declares with no scenario input at all.
  for (uint32_t Token : {413u, 414u, 494u, 495u, 515u, 516u, 1u, 423u, 453u, 469u, 474u})
    EXPECT_TRUE(S.Pcds.count(Token)) << Token;
  // Token 516 holds the comm-buffer marker, so its stored Value is 0.
  EXPECT_TRUE(S.Pcds.at(516).CommBuffer);
  EXPECT_EQ(S.Pcds.at(515).Value, 0u);
  EXPECT_EQ(S.Pcds.at(1).Value, 0x0008u);

  // The bridges the NIC PCDs name lead to present controllers.
  const auto *Bridge = std::get_if<PciBridgeSpec>(&S.FindDevice("nic1-bridge")->Config);
  ASSERT_NE(Bridge, nullptr);
  // PCD token 1's value must equal the bridge's Bdf(), or the NIC PCD would point at no bridge.
  EXPECT_EQ(Bridge->Pci.Bdf(), S.Pcds.at(1).Value);
  const auto *Nic = std::get_if<PciNicSpec>(&S.FindDevice("nic1")->Config);
  ASSERT_NE(Nic, nullptr);
  // The NIC sits on the bus that the bridge forwards to.
  EXPECT_EQ(Nic->Pci.Bus, Bridge->SecondaryBus);

  const auto *BoardIdA = std::get_if<SmbusDeviceSpec>(&S.FindDevice("board-id-a")->Config);
  ASSERT_NE(BoardIdA, nullptr);
  EXPECT_EQ(BoardIdA->Address, 0x3B);
  // board-id-a sits behind the switch at 0x71 on channel mask 0x10.
  EXPECT_EQ(BoardIdA->Behind, (SmbusRoute{0x71, 0x10}));
  EXPECT_EQ(S.Cpu.Msrs.at(0xC0010058) & 1, 1u);
  // One processor: the typical board's is the emulator's own, P-state included.
  EXPECT_EQ(S.Cpu.Msrs, BoardMsrs());
  EXPECT_EQ(Bridge->Pci.Command, 0x0006) << "enumeration left memory space and bus mastering on";
  EXPECT_TRUE(Bridge->CoveringWindow);
  EXPECT_EQ(S.Sequence.Modules, (std::vector<std::string>{"PlatformPei", "PlatformDxe", "PlatformSmm"}));
  // The typical board has no extra HOBs and no injected faults.
  EXPECT_TRUE(S.Hobs.empty());
  EXPECT_TRUE(S.Faults.empty());
}

// A scenario changes what it names and keeps the rest of the typical board; comments are allowed.
TEST(ScenarioParser, OverridesChangeOnlyWhatTheyName) {
  Scenario S = ParseScenario(R"({
    // Board with the Setup byte set and a debugger.
    "variables": [
      {"name": "Setup", "data": {"bytes": {"1339": 1}}},
      {"name": "Extra", "guid": "01234567-89ab-CDEF-0123-456789ABCDEF", "attributes": 3, "data": "de ad"}
    ],
    "pcds": {"413": 15, "0x200": {"type": "bool", "value": true}, "423": null},
    "cpu": {"msrs": {"0xC001100A": 1}, "dr2": 39372, "pstate": {"current": 1, "states": [{"fid": 16, "did": 8}, {"fid": 4, "did": 0}]}},
    /* change one NIC, drop the other, add a debugger with its buffer */
    "devices": [
      {"id": "nic1", "mac": "0a-1b-2c-3d-4e-5f"},
      {"id": "nic2", "absent": true},
      {"kind": "debugger", "buffer": {"bufferedMode": 1, "capacity": 8, "fillCount": 6}}
    ],
    "faults": [{"service": "GetVariable", "call": "every", "status": "EFI_DEVICE_ERROR", "caller": "PlatformDxe"}],
    "sequence": {"modules": ["PlatformDxe", "PlatformSmm"], "smis": ["s5", "power-button"]},
    "debug": {"debugOutputEnable": true, "uartBaseAddress": "0x10000"}
  })",
                             "override.json");

  const VariableSpec *Setup = S.FindVariable(u"Setup", SetupVariableGuid());
  ASSERT_NE(Setup, nullptr);
  EXPECT_EQ(Setup->Data.size(), 1351u);
  EXPECT_EQ(Setup->Data[1339], 1);
  // A sum of exactly 1 shows that the patch changed byte 1339 and left every other byte zero.
  EXPECT_EQ(std::accumulate(Setup->Data.begin(), Setup->Data.end(), 0), 1);
  // Setup stays at index 0 and the new variable "Extra" is appended at index 1.
  ASSERT_EQ(S.Variables.size(), 2u);
  EXPECT_EQ(S.Variables[1].VendorGuid.ToString(), "01234567-89AB-CDEF-0123-456789ABCDEF");
  EXPECT_EQ(S.Variables[1].VendorGuid.Bytes[0], 0x67);  // Data1 little-endian
  EXPECT_EQ(S.Variables[1].Attributes, 3u);
  EXPECT_EQ(S.Variables[1].Data, (std::vector<uint8_t>{0xDE, 0xAD}));

  EXPECT_EQ(S.Pcds.at(413).Value, 15u);
  // A bare value keeps the declared type, here U32.
  EXPECT_EQ(S.Pcds.at(413).Type, PcdType::U32);
  EXPECT_EQ(S.Pcds.at(0x200).Type, PcdType::Bool);
  EXPECT_EQ(S.Pcds.at(0x200).Value, 1u);
  // A null value removes token 423 from the database.
  EXPECT_FALSE(S.Pcds.count(423));

  EXPECT_EQ(S.Cpu.Msrs.at(0xC001100A), 1u);
  // Naming one MSR in cpu.msrs leaves the board's other MSRs in place: entries merge into the map
  // rather than replace it.
  EXPECT_EQ(S.Cpu.Msrs.at(0xC0010058), 0xE0000021u);
  // 39372 written in hex is 0x99CC.
  EXPECT_EQ(S.Cpu.Dr2, 0x99CCu);
  // dr7 is not named in the input, so it keeps the typical board's value.
  EXPECT_EQ(S.Cpu.Dr7, 0x400u);
  EXPECT_EQ(S.Cpu.Msrs.at(0xC0010063), 1u);
  // The second P-state, {fid 4, did 0}, is packed as 0 << 8 | 4 = 0x0004 at 0xC0010064 + 1.
  EXPECT_EQ(S.Cpu.Msrs.at(0xC0010065), 0x0004u);

  const auto &Nic = std::get<PciNicSpec>(S.FindDevice("nic1")->Config);
  EXPECT_EQ(Nic.Mac, (std::array<uint8_t, 6>{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}));
  EXPECT_EQ(Nic.Pci.DeviceId, 0x1572);
  // Where records the entry that last changed a device, or a typical-board label for a device that
  // no entry touched.
  EXPECT_EQ(S.FindDevice("nic1")->Where, "devices[0]");
  EXPECT_EQ(S.FindDevice("uart")->Where, "typical board \"uart\"");
  EXPECT_EQ(S.FindDevice("nic2"), nullptr);
  // The debugger was added without an id, so FreshId named it "debugger-1".
  const DeviceSpec *Debugger = S.FindDevice("debugger-1");
  ASSERT_NE(Debugger, nullptr);
  const auto &Buffer = *std::get<DebuggerSpec>(Debugger->Config).Buffer;
  // The input gives no handle or signature, so these values come from the debugger kind's
  // defaults; only capacity, fillCount and bufferedMode come from the input.
  EXPECT_EQ(Buffer.Handle, 0xA014u);
  EXPECT_EQ(Buffer.Signature, 0xDB1099CCu);
  EXPECT_EQ(Buffer.Capacity, 8);
  EXPECT_EQ(Buffer.FillCount, 6);
  EXPECT_EQ(Buffer.BufferedMode, 1);

  ASSERT_EQ(S.Faults.size(), 1u);
  // "every" is stored as call 0.
  EXPECT_EQ(S.Faults[0].Call, 0u);
  // EFI_DEVICE_ERROR is kError | 7, which is 0x8000000000000007.
  EXPECT_EQ(S.Faults[0].Status, 0x8000000000000007u);
  EXPECT_EQ(S.Faults[0].Caller, "PlatformDxe");
  EXPECT_EQ(S.Sequence.Smis, (std::vector<SmiKind>{SmiKind::S5, SmiKind::PowerButton}));
  EXPECT_EQ(S.Debug.DebugOutputEnable, 1);
  EXPECT_EQ(S.Debug.UartBaseAddress, 0x10000u);
  // A debug flag that is not named stays unset rather than becoming 0.
  EXPECT_FALSE(S.Debug.DbgPortAllowed.has_value());
}

// A data block may be given as hex with or without spaces, as an empty string, as size plus fill,
// or as size plus patches at offsets.
TEST(ScenarioParser, DataBlocksTakeHexOrSizeFillAndPatches) {
  struct Case {
    const char *Data;
    std::vector<uint8_t> Bytes;
  } kCases[] = {
      {R"("00 01 ff")", {0x00, 0x01, 0xFF}},
      {R"("0001FF")", {0x00, 0x01, 0xFF}},
      {R"("")", {}},
      {R"({"size": 3, "fill": 170})", {0xAA, 0xAA, 0xAA}},
      {R"({"size": 5, "bytes": {"1": "de ad", "0x4": 7}})", {0x00, 0xDE, 0xAD, 0x00, 0x07}},
  };
  for (const auto &C : kCases) {
    // Each form is read as the data of a heap-buffer HOB, which needs only a handle besides its
    // data.
    Scenario S = ParseScenario(std::string(R"({"hobs": [{"type": "heap-buffer", "handle": 1, "data": )") + C.Data + "}]}",
                               "data.json");
    EXPECT_EQ(std::get<HeapBufferHobSpec>(S.Hobs.at(0)).Data, C.Bytes) << C.Data;
  }
}

// A keyword list becomes a well-formed VPD image in which the firmware's keyword scan finds the
// keywords, and the controller gets a VPD capability to reach it through.
TEST(ScenarioParser, VpdKeywordListIsLaidOutAsAVpdImage) {
  Scenario S = ParseScenario(R"({"devices": [{"id": "nic2", "vendorId": "0x15B3", "deviceId": "0x1015",
      "vpd": {"identifier": "NIC", "keywords": [{"keyword": "VA", "text": "2"},
                                                {"keyword": "V2", "text": "0A1B2C3D4E5F"},
                                                {"keyword": "V3", "hex": "41 42", "length": 12}]}}]})",
                             "vpd.json");
  const auto &Nic = std::get<PciNicSpec>(S.FindDevice("nic2")->Config);
  ASSERT_TRUE(Nic.Vpd);
  // The length bytes are 3, 0 for "NIC" and 28, 0 for the VPD-R part. The 28 counts VA (4 bytes),
  // V2 (15), V3 with its two hex bytes (5) and RV with its checksum byte (4).
  const std::vector<uint8_t> Expected = {
      0x82, 3, 0, 'N', 'I', 'C',                                                            // identifier
      0x90, 28, 0,                                                                           // VPD-R
      'V', 'A', 1, '2',                                                                      //
      'V', '2', 12, '0', 'A', '1', 'B', '2', 'C', '3', 'D', '4', 'E', '5', 'F',              //
      'V', '3', 12, 'A', 'B',                                                                // short data
      'R', 'V', 1};
  const auto &Image = Nic.Vpd->Image;
  // The two bytes after Expected are the checksum byte and a closing byte.
  ASSERT_EQ(Image.size(), Expected.size() + 2);
  EXPECT_TRUE(std::equal(Expected.begin(), Expected.end(), Image.begin()));
  uint8_t Sum = 0;
  // Everything up to and including the checksum byte, which is every byte except the last, must
  // add up to 0 modulo 256.
  for (size_t I = 0; I + 1 < Image.size(); ++I) Sum = uint8_t(Sum + Image[I]);
  EXPECT_EQ(Sum, 0) << "RV checksum";
  EXPECT_EQ(Image.back(), 0x78);
  ASSERT_EQ(Nic.Pci.Capabilities.size(), 1u);
  // The parser adds exactly one capability, with id 3, through which the controller reaches the
  // VPD image.
  EXPECT_EQ(Nic.Pci.Capabilities[0].Id, 3);
}

// Every .json file in the bundle directory must load and have a non-empty description.
TEST(ScenarioParser, BundledScenariosAreValid) {
  unsigned Count = 0;
  for (const auto &Entry : std::filesystem::directory_iterator(SCENARIO_BUNDLE_DIR)) {
    if (Entry.path().extension() != ".json") continue;
    ++Count;
    try {
      Scenario S = LoadScenarioFile(Entry.path());
      EXPECT_FALSE(S.Description.empty()) << Entry.path();
    } catch (const ScenarioError &E) {
      // ADD_FAILURE lets the loop go on, so every broken file is reported in one run.
      ADD_FAILURE() << E.what();
    }
  }
  // Requiring at least one file makes a wrong or empty bundle directory fail the test instead of
  // passing it.
  EXPECT_GT(Count, 0u) << "no bundled scenarios in " << SCENARIO_BUNDLE_DIR;
}

TEST(ScenarioParser, UnreadableFileIsNamed) {
  try {
    // A missing file must raise a ScenarioError that names the path. If the call returns, FAIL
    // marks the test as failed.
    LoadScenarioFile("no/such/scenario.json");
    FAIL();
  } catch (const ScenarioError &E) {
    EXPECT_STREQ(E.what(), "no/such/scenario.json: no such file");
  }
}

}  // namespace
}  // namespace emu
