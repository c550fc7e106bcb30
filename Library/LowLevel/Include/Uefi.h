//
// All firmware definitions of this system: UEFI tables, HOBs, PEI services and PPIs, the PCD
// interfaces, SMM, and the GUIDs.
//
#pragma once
#include "Base.h"
#include "Uefi/UefiTables.h"
#include "Uefi/PiHob.h"
#include "Uefi/Pcd.h"
#include "Uefi/PiPei.h"
#include "Uefi/PiSmm.h"
#include "Guids.h"
#include "Guid.h"
