//
// ChannelSetupPpi: the SMBus channel set-up service of another PEI module, found under
// gChannelSetupPpiGuid. PlatformPei calls only its first member, ConfigureChannel, with a list of
// ChannelSetupEntry records that the other module reads; both layouts are fixed for IA-32, the
// processor that module is built for.
//
#pragma once
#include "Uefi.h"

// One channel description. Mode and Flags are left 0 on this board; Value carries a 16-bit
// setting zero-extended, Width says whether it is an 8- or a 16-bit one. The padding bytes
// (2..3 and 9..11) are not part of the record and are never written.
typedef struct {
  UINT8 Mode;
  UINT8 Flags;
  UINT32 Value;
  UINT8 Width;
} CHANNEL_SETUP_ENTRY;
static_assert(sizeof(CHANNEL_SETUP_ENTRY) == 12, "CHANNEL_SETUP_ENTRY size");
static_assert(OFFSET_OF(CHANNEL_SETUP_ENTRY, Mode) == 0 && OFFSET_OF(CHANNEL_SETUP_ENTRY, Flags) == 1 &&
              OFFSET_OF(CHANNEL_SETUP_ENTRY, Value) == 4 && OFFSET_OF(CHANNEL_SETUP_ENTRY, Width) == 8,
              "CHANNEL_SETUP_ENTRY layout");

// Every argument is one pointer-sized slot: 32 bits each on IA-32.
//   PeiServices   the PEI services pointer of the caller
//   Request       what to do with the channels (5: configure them from the entries)
//   SwitchAddress 8-bit (wire) address of the channel switch
//   ChannelMask   one-hot mask of the switch channel the entries describe
//   Entries       EntryCount records
typedef EFI_STATUS(EFIAPI *CHANNEL_SETUP_CONFIGURE)(EFI_PEI_SERVICES **PeiServices, UINTN Request,
                                                    UINTN SwitchAddress, UINTN ChannelMask,
                                                    CHANNEL_SETUP_ENTRY *Entries, UINTN EntryCount);

typedef struct {
  CHANNEL_SETUP_CONFIGURE ConfigureChannel;
} CHANNEL_SETUP_PPI;
static_assert(OFFSET_OF(CHANNEL_SETUP_PPI, ConfigureChannel) == 0, "CHANNEL_SETUP_PPI layout");
#if !defined(PLATFORM_X64)
static_assert(sizeof(UINTN) == 4 && sizeof(CHANNEL_SETUP_ENTRY *) == 4 && sizeof(EFI_PEI_SERVICES **) == 4,
              "ConfigureChannel takes six 32-bit arguments");
#endif

// The request that configures the channels from the entries.
#define CHANNEL_SETUP_REQUEST_CONFIGURE 5
