// Text view of the board's debug channels, each decoded: the redirect-IO messages, what each UART
// transmitted, the debugger's hand-overs with their text, and the fill state of the debugger's
// control buffer. Control characters are shown escaped ("\r\n"), so a UART's CR CR LF stays
// visible.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Devices/Debugger.h"

namespace emu {

class DebugChannels;

// Quoted, with \r, \n, \t, \\, \" and \xNN for other bytes outside printable ASCII.
std::string QuoteDebugText(std::string_view Text);

// ControlBuffer: where the module found the debugger's control buffer (the data of its
// early-heap list entry and its size), when it did.
std::string RenderDebugChannels(const DebugChannels &Channels,
                                std::optional<Debugger::ControlBufferPlace> ControlBuffer = std::nullopt);

}  // namespace emu
