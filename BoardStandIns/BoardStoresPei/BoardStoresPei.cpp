//
// BoardStoresPei: the board's configuration stores in PEI, which the firmware for QEMU lacks.
//  - The PCD PPI is installed again over the firmware's own: the board's tokens (413, 414, 494, 495,
//    469..474 and the rest of the typical board's) come from a database kept in a GUID-extension HOB,
//    every other token goes to the firmware's PPI. The HOB reaches DXE, where BoardStoresDxe serves
//    the same values.
//  - The read-only variable PPI is installed again over the firmware's own: the Setup variable
//    (1351 bytes, all 0) is answered here, every other variable by the firmware's PPI.
// Like the board's PEI module it keeps no writable data in its image: it finds its state through
// the PEI services pointer just below the IDT base.
//
#include "BoardStandIns.h"
#include "LowLevel.h"
#include "HardwareSeam.h"

namespace {

CONST EFI_PEI_SERVICES **PeiServices(VOID) {
  return (CONST EFI_PEI_SERVICES **)(UINTN)SeamMemRead32(SeamIdtBase() - sizeof(UINT32));
}

BOARD_PCD_DATABASE *FindDatabase(VOID) {
  CONST EFI_PEI_SERVICES **Services = PeiServices();
  VOID *HobList = NULL;
  if (EFI_ERROR((*Services)->GetHobList(Services, &HobList))) {
    return NULL;
  }
  return (BOARD_PCD_DATABASE *)BoardFindGuidHob(HobList, &gBoardPcdDatabaseHobGuid);
}

// The database and the firmware's PPI, found anew at every call: the image keeps nothing.
struct PeiSource {
  static BOARD_PCD_DATABASE *Database() { return FindDatabase(); }
  static CONST PCD_PPI *Firmware(CONST BOARD_PCD_DATABASE *Db) {
    return Db != NULL ? (CONST PCD_PPI *)(UINTN)Db->FirmwarePpi : NULL;
  }
};

// The variable PPI this stand-in installs, with the firmware's behind it.
typedef struct {
  EFI_PEI_READ_ONLY_VARIABLE2_PPI Ppi;
  CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *Firmware;
} BOARD_VARIABLE_PPI;

EFI_STATUS EFIAPI BoardGetVariable(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This, CONST CHAR16 *Name,
                                   CONST EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  CONST BOARD_VARIABLE_PPI *Self = (CONST BOARD_VARIABLE_PPI *)This;
  CONST CHAR16 Setup[] = u"Setup";
  BOOLEAN IsSetup = Name != NULL && GuidEquals(Guid, &gSetupVariableGuid);
  for (UINTN Index = 0; IsSetup && Index < sizeof(Setup) / sizeof(Setup[0]); Index++) {
    IsSetup = Name[Index] == Setup[Index];
  }
  if (!IsSetup) {
    return Self->Firmware->GetVariable(Self->Firmware, Name, Guid, Attributes, DataSize, Data);
  }
  if (DataSize == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (*DataSize < BOARD_SETUP_SIZE) {
    *DataSize = BOARD_SETUP_SIZE;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  MemZero(Data, BOARD_SETUP_SIZE);
  *DataSize = BOARD_SETUP_SIZE;
  if (Attributes != NULL) {
    *Attributes = BOARD_SETUP_ATTRIBUTES;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BoardNextVariableName(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This, UINTN *NameSize, CHAR16 *Name,
                                        EFI_GUID *Guid) {
  CONST BOARD_VARIABLE_PPI *Self = (CONST BOARD_VARIABLE_PPI *)This;
  return Self->Firmware->NextVariableName(Self->Firmware, NameSize, Name, Guid);
}

// Installs Ppi again under Guid over the firmware's instance, in a descriptor from PEI pool.
EFI_STATUS Replace(CONST EFI_PEI_SERVICES **Services, CONST EFI_GUID *Guid, EFI_PEI_PPI_DESCRIPTOR *Old, VOID *Ppi) {
  EFI_PEI_PPI_DESCRIPTOR *New = NULL;
  EFI_STATUS Status = (*Services)->AllocatePool(Services, sizeof(*New), (VOID **)&New);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  New->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  New->Guid = Guid;
  New->Ppi = Ppi;
  return (*Services)->ReInstallPpi(Services, Old, New);
}

EFI_STATUS InstallPcd(CONST EFI_PEI_SERVICES **Services) {
  EFI_HOB_GUID_TYPE *Hob = NULL;
  EFI_STATUS Status = (*Services)->CreateHob(Services, EFI_HOB_TYPE_GUID_EXTENSION,
                                             (UINT16)(sizeof(EFI_HOB_GUID_TYPE) + sizeof(BOARD_PCD_DATABASE)),
                                             (VOID **)&Hob);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Hob->Name = gBoardPcdDatabaseHobGuid;
  BOARD_PCD_DATABASE *Db = (BOARD_PCD_DATABASE *)(Hob + 1);
  BoardPcdDefaults(Db);

  EFI_PEI_PPI_DESCRIPTOR *Old = NULL;
  PCD_PPI *Firmware = NULL;
  Status = (*Services)->LocatePpi(Services, &gPcdPpiGuid, 0, &Old, (VOID **)&Firmware);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Db->FirmwarePpi = (UINT32)(UINTN)Firmware;
  PCD_PPI *Board = NULL;
  Status = (*Services)->AllocatePool(Services, sizeof(*Board), (VOID **)&Board);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Board = *Firmware;
  BoardPcdOverride<PeiSource>(Board);
  return Replace(Services, &gPcdPpiGuid, Old, Board);
}

EFI_STATUS InstallVariables(CONST EFI_PEI_SERVICES **Services) {
  EFI_PEI_PPI_DESCRIPTOR *Old = NULL;
  EFI_PEI_READ_ONLY_VARIABLE2_PPI *Firmware = NULL;
  EFI_STATUS Status = (*Services)->LocatePpi(Services, &gEfiPeiReadOnlyVariable2PpiGuid, 0, &Old, (VOID **)&Firmware);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BOARD_VARIABLE_PPI *Board = NULL;
  Status = (*Services)->AllocatePool(Services, sizeof(*Board), (VOID **)&Board);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Board->Ppi.GetVariable = BoardGetVariable;
  Board->Ppi.NextVariableName = BoardNextVariableName;
  Board->Firmware = Firmware;
  return Replace(Services, &gEfiPeiReadOnlyVariable2PpiGuid, Old, &Board->Ppi);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI BoardStoresPeiEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices) {
  (VOID) FileHandle;
  EFI_STATUS Status = InstallPcd(PeiServices);
  EFI_STATUS Variables = InstallVariables(PeiServices);
  return EFI_ERROR(Status) ? Status : Variables;
}
