// What the conductor takes from a scenario, read once into plain terms, and the parts of the board
// that are built straight from the scenario's descriptions (the debug channels, the modules' debug
// settings). Kept apart from the firmware's headers, so that the firmware side never needs the
// scenario's.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Devices/Debugger.h"
#include "Dxe/DxePlan.h"
#include "Pei/PeiPlan.h"
#include "S3/S3Plan.h"
#include "Smm/SmmPlan.h"

namespace emu {

struct Scenario;
class Machine;
class PostCodePort80;
class DebugChannels;
struct HostImage;
struct DebugOutput;
class SmbusBus;

struct BoardPlan {
  std::string Name;
  std::string Description;
  BoardStores Stores;
  PeiPlan Pei;
  DxePlan Dxe;
  S3Plan S3;    // also the processor and the HOB list handed to DXE
  SmmPlan Smm;  // also the 64-bit modules in dispatch order and the SMIs raised
  std::optional<uint32_t> ControlBufferHandle;  // the debugger's control buffer, when it has one
};

BoardPlan ReadBoardPlan(const Scenario &S);

// The board's UARTs, redirect-IO decoder and debugger, attached to M (the decoder listens to
// Port80 when the redirect port is 0x80). Detached when the last holder lets go.
std::shared_ptr<DebugChannels> AttachDebugChannels(Machine &M, const Scenario &S, PostCodePort80 &Port80);

// The scenario's SMBus switches and devices on Bus. Throws BoardError naming a bad entry.
void AttachSmbus(SmbusBus &Bus, const Scenario &S);

// Puts the scenario's build-time debug settings into a loaded 64-bit image. False when the image
// carries no debug print service.
bool ApplyDebugSettings(const HostImage &Image, const Scenario &S);

// What the channels decoded; ControlBuffer is where a module found the debugger's control buffer.
void ReadDebugOutput(const DebugChannels &Channels, std::optional<Debugger::ControlBufferPlace> ControlBuffer,
                     DebugOutput &Out);

}  // namespace emu
