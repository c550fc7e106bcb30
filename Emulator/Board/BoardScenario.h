// The parts of the board that are built straight from the scenario's descriptions: the debug
// channels, the SMBus devices, the modules' debug settings.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Devices/Debugger.h"

namespace emu {

struct Scenario;
class Machine;
class PostCodePort80;
class DebugChannels;
struct HostImage;
struct DebugOutput;
class SmbusBus;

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
