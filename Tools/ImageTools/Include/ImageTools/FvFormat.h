// Layout numbers of firmware volumes, firmware files, file sections and dependency expressions:
// the containers in which the firmware's dispatchers find the board's modules. Offsets are in
// bytes from the start of the structure named; all fields are little-endian.
#pragma once
#include <cstdint>

namespace imagetools::fvformat {

// Firmware volume header: ZeroVector[16], FileSystemGuid, FvLength (UINT64), Signature "_FVH",
// Attributes (UINT32), HeaderLength (UINT16), Checksum (UINT16, all UINT16 words of the header sum
// to 0), ExtHeaderOffset (UINT16), Reserved (UINT8), Revision (UINT8), then the block map: pairs
// { UINT32 NumBlocks; UINT32 Length; } ended by a pair of zeros.
namespace volume {
inline constexpr uint32_t ZeroVector = 0;
inline constexpr uint32_t FileSystemGuid = 16;
inline constexpr uint32_t FvLength = 32;
inline constexpr uint32_t Signature = 40;
inline constexpr uint32_t Attributes = 44;
inline constexpr uint32_t HeaderLength = 48;
inline constexpr uint32_t Checksum = 50;
inline constexpr uint32_t ExtHeaderOffset = 52;
inline constexpr uint32_t Reserved = 54;
inline constexpr uint32_t Revision = 55;
inline constexpr uint32_t BlockMap = 56;
inline constexpr uint32_t BlockMapEntrySize = 8;
inline constexpr uint32_t SignatureValue = 0x4856465F;  // "_FVH"
inline constexpr uint8_t RevisionValue = 2;
}  // namespace volume

// Volume attributes (the 32-bit form): bit 11 is the erase polarity (1: erased bytes read 0xFF and
// a file state bit is set by clearing it); bits 20:16 give the volume's alignment as a power of two.
inline constexpr uint32_t FvbErasePolarity = 0x00000800;
inline constexpr uint32_t FvbAlignmentShift = 16;
inline constexpr uint32_t FvbAlignmentMask = 0x001F0000;

// Extended volume header, at ExtHeaderOffset: FvName (GUID), ExtHeaderSize (UINT32).
namespace extheader {
inline constexpr uint32_t FvName = 0;
inline constexpr uint32_t ExtHeaderSize = 16;
inline constexpr uint32_t Size = 20;
}  // namespace extheader

// Firmware file header: Name (GUID), IntegrityCheck.Header (UINT8), IntegrityCheck.File (UINT8),
// Type, Attributes, Size (UINT24), State. A large file has Size 0 and a UINT64 ExtendedSize after.
namespace file {
inline constexpr uint32_t Name = 0;
inline constexpr uint32_t HeaderChecksum = 16;
inline constexpr uint32_t FileChecksum = 17;
inline constexpr uint32_t Type = 18;
inline constexpr uint32_t Attributes = 19;
inline constexpr uint32_t Size = 20;
inline constexpr uint32_t State = 23;
inline constexpr uint32_t ExtendedSize = 24;
inline constexpr uint32_t HeaderSize = 24;
inline constexpr uint32_t LargeHeaderSize = 32;
inline constexpr uint32_t Alignment = 8;  // every file header starts 8-byte aligned in its volume
}  // namespace file

// File attributes.
inline constexpr uint8_t FfsAttribLargeFile = 0x01;
inline constexpr uint8_t FfsAttribDataAlignment2 = 0x02;  // extends the alignment codes to 128 KiB .. 16 MiB
inline constexpr uint8_t FfsAttribFixed = 0x04;
inline constexpr uint8_t FfsAttribDataAlignmentMask = 0x38;
inline constexpr uint8_t FfsAttribDataAlignmentShift = 3;
inline constexpr uint8_t FfsAttribChecksum = 0x40;
// Data alignment in bytes for each 3-bit code, without and with FfsAttribDataAlignment2.
inline constexpr uint32_t DataAlignments[8] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
inline constexpr uint32_t DataAlignments2[8] = {131072, 262144, 524288, 1048576, 2097152, 4194304, 8388608, 16777216};
inline constexpr uint8_t FileChecksumNotComputed = 0xAA;

// File state bits, as written with erase polarity 0; with polarity 1 the byte holds their complement.
inline constexpr uint8_t FileHeaderConstruction = 0x01;
inline constexpr uint8_t FileHeaderValid = 0x02;
inline constexpr uint8_t FileDataValid = 0x04;
inline constexpr uint8_t FileMarkedForUpdate = 0x08;
inline constexpr uint8_t FileDeleted = 0x10;
inline constexpr uint8_t FileHeaderInvalid = 0x20;
inline constexpr uint8_t FileStateComplete = FileHeaderConstruction | FileHeaderValid | FileDataValid;

// File types.
inline constexpr uint8_t FileTypeRaw = 0x01;
inline constexpr uint8_t FileTypeFreeform = 0x02;
inline constexpr uint8_t FileTypeSecurityCore = 0x03;
inline constexpr uint8_t FileTypePeiCore = 0x04;
inline constexpr uint8_t FileTypeDxeCore = 0x05;
inline constexpr uint8_t FileTypePeim = 0x06;
inline constexpr uint8_t FileTypeDriver = 0x07;
inline constexpr uint8_t FileTypeCombinedPeimDriver = 0x08;
inline constexpr uint8_t FileTypeApplication = 0x09;
inline constexpr uint8_t FileTypeSmm = 0x0A;
inline constexpr uint8_t FileTypeFirmwareVolumeImage = 0x0B;
inline constexpr uint8_t FileTypeCombinedSmmDxe = 0x0C;
inline constexpr uint8_t FileTypeSmmCore = 0x0D;
inline constexpr uint8_t FileTypeSmmStandalone = 0x0E;
inline constexpr uint8_t FileTypeSmmCoreStandalone = 0x0F;
inline constexpr uint8_t FileTypePad = 0xF0;

// Section header: Size (UINT24), Type; a section of 16 MiB or more has Size 0xFFFFFF and a UINT32
// ExtendedSize after. Sections start 4-byte aligned from the start of the file data.
namespace section {
inline constexpr uint32_t Size = 0;
inline constexpr uint32_t Type = 3;
inline constexpr uint32_t ExtendedSize = 4;
inline constexpr uint32_t HeaderSize = 4;
inline constexpr uint32_t LargeHeaderSize = 8;
inline constexpr uint32_t Alignment = 4;
inline constexpr uint32_t LargeSizeMarker = 0xFFFFFF;
}  // namespace section

// GUID-defined section, after the common header: SectionDefinitionGuid, DataOffset (UINT16, from
// the section's start), Attributes (UINT16).
namespace guided {
inline constexpr uint32_t DefinitionGuid = 0;
inline constexpr uint32_t DataOffset = 16;
inline constexpr uint32_t Attributes = 18;
inline constexpr uint32_t Size = 20;
}  // namespace guided
inline constexpr uint16_t GuidedProcessingRequired = 0x0001;
inline constexpr uint16_t GuidedAuthStatusValid = 0x0002;

// Compression section, after the common header: UncompressedLength (UINT32), CompressionType (UINT8).
inline constexpr uint32_t CompressionHeaderSize = 5;

// Section types.
inline constexpr uint8_t SectionCompression = 0x01;
inline constexpr uint8_t SectionGuidDefined = 0x02;
inline constexpr uint8_t SectionDisposable = 0x03;
inline constexpr uint8_t SectionPe32 = 0x10;
inline constexpr uint8_t SectionPic = 0x11;
inline constexpr uint8_t SectionTe = 0x12;
inline constexpr uint8_t SectionDxeDepex = 0x13;
inline constexpr uint8_t SectionVersion = 0x14;
inline constexpr uint8_t SectionUserInterface = 0x15;
inline constexpr uint8_t SectionCompatibility16 = 0x16;
inline constexpr uint8_t SectionFirmwareVolumeImage = 0x17;
inline constexpr uint8_t SectionFreeformSubtypeGuid = 0x18;
inline constexpr uint8_t SectionRaw = 0x19;
inline constexpr uint8_t SectionPeiDepex = 0x1B;
inline constexpr uint8_t SectionSmmDepex = 0x1C;

// Dependency expression opcodes. PUSH is followed by a 16-byte GUID; BEFORE and AFTER too.
inline constexpr uint8_t DepexBefore = 0x00;
inline constexpr uint8_t DepexAfter = 0x01;
inline constexpr uint8_t DepexPush = 0x02;
inline constexpr uint8_t DepexAnd = 0x03;
inline constexpr uint8_t DepexOr = 0x04;
inline constexpr uint8_t DepexNot = 0x05;
inline constexpr uint8_t DepexTrue = 0x06;
inline constexpr uint8_t DepexFalse = 0x07;
inline constexpr uint8_t DepexEnd = 0x08;
inline constexpr uint8_t DepexSor = 0x09;

// The LZMA stream of a GUID-defined LZMA section ("alone" header): properties byte, dictionary
// size (UINT32), uncompressed size (UINT64), then the coded data without an end marker.
namespace lzma {
inline constexpr uint32_t Properties = 0;
inline constexpr uint32_t DictionarySize = 1;
inline constexpr uint32_t UncompressedSize = 5;
inline constexpr uint32_t HeaderSize = 13;
inline constexpr uint8_t PropertiesValue = 0x5D;  // lc 3, lp 0, pb 2
inline constexpr uint32_t DictionarySizeValue = 1u << 24;
}  // namespace lzma

}  // namespace imagetools::fvformat
