// Layout numbers of the image formats the board firmware uses: PE32 and PE32+ (Microsoft PE/COFF)
// for the DXE and SMM drivers and the PEI module before conversion, and the Terse Executable (TE)
// image the PEI module is stored as. Offsets are in bytes from the start of the structure named.
#pragma once
#include <cstdint>

namespace imagetools::format {

// DOS header: only the signature and the pointer to the PE signature matter.
inline constexpr uint16_t DosMagic = 0x5A4D;  // "MZ"
inline constexpr uint32_t DosHeaderSize = 64;
inline constexpr uint32_t DosNewHeaderOffset = 0x3C;  // e_lfanew, UINT32

inline constexpr uint32_t PeSignature = 0x00004550;  // "PE\0\0"
inline constexpr uint32_t PeSignatureSize = 4;

// COFF file header, right after the PE signature.
namespace coff {
inline constexpr uint32_t Machine = 0;               // UINT16
inline constexpr uint32_t NumberOfSections = 2;      // UINT16
inline constexpr uint32_t TimeDateStamp = 4;         // UINT32
inline constexpr uint32_t SizeOfOptionalHeader = 16;  // UINT16
inline constexpr uint32_t Characteristics = 18;      // UINT16
inline constexpr uint32_t Size = 20;
}  // namespace coff

inline constexpr uint16_t MachineI386 = 0x014C;
inline constexpr uint16_t MachineX64 = 0x8664;
inline constexpr uint16_t FileRelocsStripped = 0x0001;
inline constexpr uint16_t FileExecutableImage = 0x0002;

// Optional header. The two variants share every offset up to BaseOfCode and from SectionAlignment
// to DllCharacteristics; PE32 has BaseOfData and a 32-bit ImageBase where PE32+ has a 64-bit one,
// and PE32+ widens the four stack and heap sizes.
namespace opt {
inline constexpr uint16_t MagicPe32 = 0x10B;
inline constexpr uint16_t MagicPe32Plus = 0x20B;
inline constexpr uint32_t Magic = 0;                // UINT16
inline constexpr uint32_t SizeOfCode = 4;           // UINT32
inline constexpr uint32_t AddressOfEntryPoint = 16;  // UINT32
inline constexpr uint32_t BaseOfCode = 20;          // UINT32
inline constexpr uint32_t ImageBasePe32 = 28;       // UINT32
inline constexpr uint32_t ImageBasePe32Plus = 24;   // UINT64
inline constexpr uint32_t SectionAlignment = 32;    // UINT32
inline constexpr uint32_t FileAlignment = 36;       // UINT32
inline constexpr uint32_t SizeOfImage = 56;         // UINT32
inline constexpr uint32_t SizeOfHeaders = 60;       // UINT32
inline constexpr uint32_t Subsystem = 68;           // UINT16
inline constexpr uint32_t DllCharacteristics = 70;  // UINT16
inline constexpr uint32_t NumberOfRvaAndSizesPe32 = 92;       // UINT32
inline constexpr uint32_t NumberOfRvaAndSizesPe32Plus = 108;  // UINT32
inline constexpr uint32_t DataDirectoryPe32 = 96;
inline constexpr uint32_t DataDirectoryPe32Plus = 112;
}  // namespace opt

// Data directory entries: { UINT32 VirtualAddress; UINT32 Size; }.
inline constexpr uint32_t DataDirectoryEntrySize = 8;
inline constexpr uint32_t MaxDataDirectories = 16;
inline constexpr uint32_t DirectoryExport = 0;
inline constexpr uint32_t DirectoryImport = 1;
inline constexpr uint32_t DirectoryResource = 2;
inline constexpr uint32_t DirectoryException = 3;
inline constexpr uint32_t DirectoryCertificate = 4;  // a file offset, not an address
inline constexpr uint32_t DirectoryBaseRelocation = 5;
inline constexpr uint32_t DirectoryDebug = 6;
inline constexpr uint32_t DirectoryTls = 9;
inline constexpr uint32_t DirectoryLoadConfig = 10;
inline constexpr uint32_t DirectoryIat = 12;
inline constexpr uint32_t DirectoryDelayImport = 13;

inline constexpr uint16_t SubsystemEfiApplication = 10;
inline constexpr uint16_t SubsystemEfiBootServiceDriver = 11;
inline constexpr uint16_t SubsystemEfiRuntimeDriver = 12;
inline constexpr uint16_t SubsystemEfiRom = 13;

// Section header.
namespace section {
inline constexpr uint32_t Name = 0;  // 8 bytes, NUL padded
inline constexpr uint32_t NameSize = 8;
inline constexpr uint32_t VirtualSize = 8;
inline constexpr uint32_t VirtualAddress = 12;
inline constexpr uint32_t SizeOfRawData = 16;
inline constexpr uint32_t PointerToRawData = 20;
inline constexpr uint32_t Characteristics = 36;
inline constexpr uint32_t Size = 40;
}  // namespace section

inline constexpr uint32_t ScnCntCode = 0x00000020;
inline constexpr uint32_t ScnCntInitializedData = 0x00000040;
inline constexpr uint32_t ScnCntUninitializedData = 0x00000080;
inline constexpr uint32_t ScnMemDiscardable = 0x02000000;
inline constexpr uint32_t ScnMemExecute = 0x20000000;
inline constexpr uint32_t ScnMemRead = 0x40000000;
inline constexpr uint32_t ScnMemWrite = 0x80000000;

// Base relocation block: { UINT32 PageRva; UINT32 SizeOfBlock; UINT16 Entries[]; }, each entry
// the type in bits 15:12 and the offset within the page in bits 11:0.
inline constexpr uint32_t RelocBlockHeaderSize = 8;
inline constexpr uint16_t RelocAbsolute = 0;  // padding, fixes nothing
inline constexpr uint16_t RelocHighLow = 3;
inline constexpr uint16_t RelocDir64 = 10;

// Import descriptor (20 bytes), the list ends with an all-zero descriptor.
namespace import {
inline constexpr uint32_t OriginalFirstThunk = 0;
inline constexpr uint32_t Name = 12;
inline constexpr uint32_t FirstThunk = 16;
inline constexpr uint32_t Size = 20;
}  // namespace import

// Terse Executable header: the PE headers up to the section table are replaced by this header;
// the section table and everything after it stay as they were.
namespace te {
inline constexpr uint16_t Signature = 0x5A56;  // "VZ"
inline constexpr uint32_t SignatureOffset = 0;            // UINT16
inline constexpr uint32_t Machine = 2;                    // UINT16
inline constexpr uint32_t NumberOfSections = 4;           // UINT8
inline constexpr uint32_t Subsystem = 5;                  // UINT8
inline constexpr uint32_t StrippedSize = 6;               // UINT16
inline constexpr uint32_t AddressOfEntryPoint = 8;        // UINT32
inline constexpr uint32_t BaseOfCode = 12;                // UINT32
inline constexpr uint32_t ImageBase = 16;                 // UINT64
inline constexpr uint32_t BaseRelocationDirectory = 24;   // data directory entry
inline constexpr uint32_t DebugDirectory = 32;            // data directory entry
inline constexpr uint32_t Size = 40;
}  // namespace te

}  // namespace imagetools::format
