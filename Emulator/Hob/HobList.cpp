// Laying out and publishing the HOB list.
#include "Hob/HobList.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <variant>

#include "Guids.h"
#include "Uefi/PiHob.h"

namespace emu {

namespace {

// Added to the GUID HOB's size in HandOffHobs to check that a debugger buffer fits one HOB.
constexpr uint64_t kHeapBufferHeaderSize = 16;
constexpr uint32_t kResourceTestedMemory = 0x7;  // present, initialised, tested

// Copies T's raw bytes, padding included, onto the end of Out.
template <typename T>
void Append(std::vector<uint8_t> &Out, const T &Value) {
  const size_t Offset = Out.size();
  Out.resize(Offset + sizeof(T));
  std::memcpy(Out.data() + Offset, &Value, sizeof(T));
}

// Overwrites bytes already in Out; Offset + sizeof(T) must lie within its size.
template <typename T>
void Put(std::vector<uint8_t> &Out, size_t Offset, const T &Value) {
  std::memcpy(Out.data() + Offset, &Value, sizeof(T));
}

// One HOB's natural bytes (generic header with its length field still zero) and the HobLength
// it declares.
struct HobBytes {
  std::vector<uint8_t> Bytes;
  std::optional<uint16_t> Length;
};

std::vector<uint8_t> GenericHeader(uint16_t Type) {
  std::vector<uint8_t> Out;
  Append(Out, EFI_HOB_GENERIC_HEADER{Type, 0, 0});
  return Out;
}

// After the GUID come the header fields and a zero 16-bit pad, then the data; the size field is
// the data's length unless the spec overrides it.
HobBytes Build(const HeapBufferHobSpec &Hob) {
  HobBytes Out{GenericHeader(EFI_HOB_TYPE_GUID_EXTENSION), Hob.HobLength};
  Append(Out.Bytes, gHeapBufferHobGuid);
  Append(Out.Bytes, Hob.Signature);
  Append(Out.Bytes, Hob.Handle);
  Append(Out.Bytes, Hob.SizeField.value_or(uint32_t(Hob.Data.size())));
  Append(Out.Bytes, Hob.MemoryClass);
  Append(Out.Bytes, Hob.HandOff);
  Append(Out.Bytes, uint16_t{0});
  Out.Bytes.insert(Out.Bytes.end(), Hob.Data.begin(), Hob.Data.end());
  return Out;
}

HobBytes Build(const GuidHobSpec &Hob) {
  HobBytes Out{GenericHeader(EFI_HOB_TYPE_GUID_EXTENSION), Hob.HobLength};
  // The name's bytes are taken as given, whatever their count, so a malformed GUID is laid out as
  // written.
  Out.Bytes.insert(Out.Bytes.end(), Hob.Name.Bytes.begin(), Hob.Name.Bytes.end());
  Out.Bytes.insert(Out.Bytes.end(), Hob.Data.begin(), Hob.Data.end());
  return Out;
}

// The HOB comes with its header already typed and no HobLength override, so Lay declares the
// structure's own size.
HobBytes Build(const MemoryHobSpec &Hob) {
  EFI_HOB_MEMORY_ALLOCATION Allocation{};
  Allocation.Header.HobType = EFI_HOB_TYPE_MEMORY_ALLOCATION;
  Allocation.AllocDescriptor.MemoryBaseAddress = Hob.Base;
  Allocation.AllocDescriptor.MemoryLength = Hob.Length;
  Allocation.AllocDescriptor.MemoryType = static_cast<EFI_MEMORY_TYPE>(Hob.MemoryType);
  HobBytes Out;
  Append(Out.Bytes, Allocation);
  return Out;
}

HobBytes Build(const RawHobSpec &Hob) {
  HobBytes Out{GenericHeader(Hob.HobType), Hob.HobLength};
  Out.Bytes.insert(Out.Bytes.end(), Hob.Data.begin(), Hob.Data.end());
  return Out;
}

// Appends one HOB, its HobLength field set, occupying the bytes that length declares.
void Lay(std::vector<uint8_t> &List, HobBytes Hob, const std::string &What) {
  // Only a natural length needs this check; an override is already 16 bits wide.
  if (!Hob.Length && Hob.Bytes.size() > 0xFFFF) {
    throw HobListError(What + ": " + std::to_string(Hob.Bytes.size()) +
                       " bytes do not fit one HOB (HobLength is 16 bits)");
  }
  // Bytes always begin with the 8-byte generic header, so the length field exists. With 40 natural
  // bytes, override 24 lays 24 bytes, override 64 pads 24 zeros, and override 4 keeps all 40 while
  // declaring 4.
  const uint16_t Length = Hob.Length.value_or(uint16_t(Hob.Bytes.size()));
  Put(Hob.Bytes, OFFSET_OF(EFI_HOB_GENERIC_HEADER, HobLength), Length);
  if (Length >= sizeof(EFI_HOB_GENERIC_HEADER)) {
    Hob.Bytes.resize(Length, 0);
  }
  List.insert(List.end(), Hob.Bytes.begin(), Hob.Bytes.end());
}

}  // namespace

std::vector<uint8_t> DebugPortBufferBytes(const DebugPortBufferSpec &Buffer) {
  constexpr size_t kTextOffset = 513;
  // Text begins at offset 513 and fills Capacity bytes: Capacity 100 gives 613 bytes. Longer text
  // is cut, shorter text leaves zeros.
  std::vector<uint8_t> Out(kTextOffset + Buffer.Capacity, 0);
  Put(Out, 0, Buffer.Signature);
  Put(Out, 6, Buffer.Capacity);
  Put(Out, 8, Buffer.FillCount);
  Put(Out, 10, Buffer.PrintEnabled);
  Put(Out, 18, Buffer.BufferedMode);
  Put(Out, 24, Buffer.LevelFilter);
  std::memcpy(Out.data() + kTextOffset, Buffer.Text.data(), std::min<size_t>(Buffer.Text.size(), Buffer.Capacity));
  return Out;
}

std::vector<HobSpec> HandOffHobs(const Scenario &S) {
  std::vector<HobSpec> Hobs = S.Hobs;
  // Each debugger device with a control buffer adds one heap-buffer HOB after the scenario's HOBs,
  // in device order.
  for (size_t Index = 0; Index < S.Devices.size(); Index++) {
    const auto *Debugger = std::get_if<DebuggerSpec>(&S.Devices[Index].Config);
    if (Debugger == nullptr || !Debugger->Buffer) {
      continue;
    }
    HeapBufferHobSpec Hob;
    Hob.Handle = Debugger->Buffer->Handle;
    Hob.Data = DebugPortBufferBytes(*Debugger->Buffer);
    // With a 24-byte GUID HOB header and the 16-byte buffer header, 513 + Capacity may reach at
    // most 65495 bytes, so Capacity may be at most 64982.
    if (sizeof(EFI_HOB_GUID_TYPE) + kHeapBufferHeaderSize + Hob.Data.size() > 0xFFFF) {
      throw HobListError("devices[" + std::to_string(Index) + "].buffer.capacity: a control buffer of " +
                         std::to_string(Hob.Data.size()) + " bytes does not fit one HOB (HobLength is 16 bits)");
    }
    Hobs.push_back(std::move(Hob));
  }
  return Hobs;
}

std::vector<uint8_t> LayOutHobList(const std::vector<HobSpec> &Hobs, const HobListPlace &Place) {
  std::vector<uint8_t> List;

  EFI_HOB_HANDOFF_INFO_TABLE HandOff{};
  // The free range spans the whole of MemoryBottom to MemoryTop, and the resource descriptor below
  // covers the same range.
  HandOff.Header = {EFI_HOB_TYPE_HANDOFF, sizeof(HandOff), 0};
  HandOff.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  HandOff.BootMode = BOOT_WITH_FULL_CONFIGURATION;
  HandOff.EfiMemoryTop = Place.MemoryTop;
  HandOff.EfiMemoryBottom = Place.MemoryBottom;
  HandOff.EfiFreeMemoryTop = Place.MemoryTop;
  HandOff.EfiFreeMemoryBottom = Place.MemoryBottom;
  Append(List, HandOff);

  EFI_HOB_RESOURCE_DESCRIPTOR Memory{};
  Memory.Header = {EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(Memory), 0};
  Memory.ResourceType = EFI_RESOURCE_SYSTEM_MEMORY;
  Memory.ResourceAttribute = kResourceTestedMemory;
  Memory.PhysicalStart = Place.MemoryBottom;
  Memory.ResourceLength = Place.MemoryTop - Place.MemoryBottom;
  Append(List, Memory);

  for (size_t Index = 0; Index < Hobs.size(); Index++) {
    // The index is passed so an oversized HOB's error names its place in the list.
    Lay(List, std::visit([](const auto &Hob) { return Build(Hob); }, Hobs[Index]), "hobs[" + std::to_string(Index) + "]");
  }

  // Taken before the end HOB is appended, so it is the end HOB's own address. The hand-off HOB
  // sits at offset 0, which lets its field be patched in place.
  const uint64_t End = Place.Address + List.size();
  Append(List, EFI_HOB_GENERIC_HEADER{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0});
  Put(List, OFFSET_OF(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList), End);
  return List;
}

void *PublishHobList(Firmware &F, const std::vector<HobSpec> &Hobs) {
  // Layout waits for a callback because the bytes hold absolute addresses that depend on where
  // PublishHobListBytes places the list.
  return PublishHobListBytes(F, [&Hobs](const HobListPlace &Place) { return LayOutHobList(Hobs, Place); });
}

void *PublishHobList(Firmware &F, const Scenario &S) {
  // Without a HOB list, nothing is laid out or installed and nullptr is returned.
  if (!S.Services.HobList) {
    return nullptr;
  }
  return PublishHobList(F, HandOffHobs(S));
}

}  // namespace emu
