//
// MAC addresses from PCI Vital Product Data: the first 256 bytes of VPD are read through the VPD
// capability, and the MAC text is taken from keyword "V2" (first controller) or "V3" (second),
// provided keyword "VA" says the VPD holds that many MAC addresses.
//
#include "PciAccess.h"
#include "PlatformDxe.h"

namespace {

constexpr UINT8 kCapabilityIdVpd = 0x03;
// A configuration header's capability area holds at most this many capabilities (0x40..0xFF in
// dwords); a longer walk is following a loop.
constexpr UINTN kMaxCapabilities = 48;

// VPD capability registers, relative to the capability.
constexpr UINT32 kVpdAddressRegister = 2;  // 16 bits: address in bits 14..0, completion flag bit 15
constexpr UINT32 kVpdDataRegister = 4;     // 32 bits
constexpr UINT16 kVpdCompletionFlag = 0x8000;
// Reads of the address register allowed for one dword to complete (no delay between them). A
// device that has not set the flag by then is taken to have no readable VPD.
constexpr UINTN kVpdPollLimit = 100000;

// Keyword header: two characters and a length byte, then the data.
constexpr UINTN kKeywordHeaderSize = 3;
constexpr UINTN kMacTextSize = 12;

// Reads the first VPD_IMAGE_SIZE bytes of VPD. FALSE when the device never completes a read.
BOOLEAN ReadVpdImage(UINT16 Bdf, UINT8 Capability, UINT8 *Image) {
  for (UINT32 Address = 0; Address < VPD_IMAGE_SIZE; Address += 4) {
    PciWrite16(Bdf, Capability + kVpdAddressRegister, (UINT16)(Address & ~kVpdCompletionFlag));
    UINTN Polls = 0;
    while ((PciRead16(Bdf, Capability + kVpdAddressRegister) & kVpdCompletionFlag) == 0) {
      if (++Polls >= kVpdPollLimit) {
        return FALSE;
      }
    }
    UINT32 Data = PciRead32(Bdf, Capability + kVpdDataRegister);
    Image[Address] = (UINT8)Data;
    Image[Address + 1] = (UINT8)(Data >> 8);
    Image[Address + 2] = (UINT8)(Data >> 16);
    Image[Address + 3] = (UINT8)(Data >> 24);
  }
  return TRUE;
}

// The value of one hex digit, or -1.
INT32 HexDigitValue(UINT8 Character) {
  if (Character >= '0' && Character <= '9') {
    return Character - '0';
  }
  if (Character >= 'A' && Character <= 'F') {
    return Character - 'A' + 10;
  }
  if (Character >= 'a' && Character <= 'f') {
    return Character - 'a' + 10;
  }
  return -1;
}

}  // namespace

UINT8 FindVpdCapability(UINT16 Bdf) {
  // Each capability offset is visited at most once: a list that comes back to an offset is a loop.
  UINT32 Visited[256 / 32] = {};
  UINT8 Pointer = (UINT8)PciPortRead32(Bdf, PCI_CAPABILITY_POINTER_OFFSET);
  for (UINTN Step = 0; Step < kMaxCapabilities && Pointer != 0; Step++) {
    UINT32 &Word = Visited[Pointer / 32];
    UINT32 Bit = 1u << (Pointer % 32);
    if ((Word & Bit) != 0) {
      return 0;
    }
    Word |= Bit;
    UINT32 Header = PciPortRead32(Bdf, Pointer);
    if ((UINT8)Header == kCapabilityIdVpd) {
      return Pointer;
    }
    Pointer = (UINT8)(Header >> 8);
  }
  return 0;
}

BOOLEAN HexPairsToBytes(UINT8 *Out, CONST UINT8 *Image, UINTN Start) {
  if (Start > VPD_IMAGE_SIZE || VPD_IMAGE_SIZE - Start < kMacTextSize) {
    return FALSE;
  }
  UINT8 Bytes[NIC_MAC_SIZE];
  for (UINTN Index = 0; Index < NIC_MAC_SIZE; Index++) {
    INT32 High = HexDigitValue(Image[Start + 2 * Index]);
    INT32 Low = HexDigitValue(Image[Start + 2 * Index + 1]);
    if (High < 0 || Low < 0) {
      return FALSE;
    }
    Bytes[Index] = (UINT8)(High << 4 | Low);
  }
  for (UINTN Index = 0; Index < NIC_MAC_SIZE; Index++) {
    Out[Index] = Bytes[Index];
  }
  return TRUE;
}

VOID ReadVpdMacAddress(UINT16 Bdf, UINT8 Kind, UINT8 *Entry) {
  UINT8 Capability = FindVpdCapability(Bdf);
  if (Capability == 0) {
    return;
  }
  UINT8 Image[VPD_IMAGE_SIZE];
  if (!ReadVpdImage(Bdf, Capability, Image)) {
    return;
  }

  // The keywords are matched wherever they appear in the bytes, without following the resource
  // tags; a later match replaces an earlier one. Only headers whose data lies inside the image
  // count. An offset of 0 means the keyword was not found (real data never starts there).
  UINT32 MacCount = 0;
  UINTN FirstMacText = 0;
  UINTN SecondMacText = 0;
  for (UINTN Index = 0; Index + kKeywordHeaderSize < VPD_IMAGE_SIZE; Index++) {
    if (Image[Index] != 'V') {
      continue;
    }
    UINT8 Second = Image[Index + 1];
    UINT8 Length = Image[Index + 2];
    if (Second == 'A' && Length == 1) {
      MacCount = (UINT32)Image[Index + 3] - 0x30u;
    } else if ((Second == '2' || Second == '3') && Length == kMacTextSize &&
               Index + kKeywordHeaderSize + kMacTextSize <= VPD_IMAGE_SIZE) {
      (Second == '2' ? FirstMacText : SecondMacText) = Index + kKeywordHeaderSize;
    }
  }

  UINTN Text = 0;
  if (Kind == NIC_LIST_FIRST && MacCount >= 1) {
    Text = FirstMacText;
  } else if (Kind == NIC_LIST_SECOND && MacCount >= 2) {
    Text = SecondMacText;
  }
  if (Text != 0) {
    HexPairsToBytes(Entry, Image, Text);
  }
}
