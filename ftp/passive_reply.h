#pragma once
// The data port that a server names in its reply to PASV.
#include <cstdint>
#include <optional>
#include <string>

// The port of a 227 reply: the last two of the six numbers in parentheses,
// high byte first, ("227 Entering Passive Mode (192,168,1,2,19,137)" gives
// 5001), reduced modulo 65536. Empty when the reply has no such list.
std::optional<uint16_t> PassiveDataPort(const std::string& reply);
