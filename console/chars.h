// The character codes the console handles by name: in ODT's dialogue on
// the line, in the terminal window, in the log and at the keyboard.
#pragma once

#include <cstdint>

constexpr uint8_t CH_BEL = 7;    // sounds the bell, never logged
constexpr uint8_t CH_BS = 8;     // backspace: takes back the last character
constexpr uint8_t CH_LF = 10;    // line feed: ODT steps to the next location
constexpr uint8_t CH_CR = 13;    // carriage return: ODT closes the location
constexpr uint8_t CH_ESC = 27;   // ESC: stops a command, ends a comment
constexpr uint8_t CH_DEL = 127;  // DEL: as backspace
