// The host line backends: a host serial device, a TCP client, a
// pseudo-terminal.  The "sim" and "none" values of the wiring are no
// backends of this folder: the machine's boot handles them itself.
#pragma once

#include <memory>
#include <string>

#include "lines/line_backend.h"

// Opens the far end that a KELMO_COMn value names: a path (host serial
// device), "tcp:HOST:PORT" or "pty".  On failure returns nullptr and sets
// *error to the reason (without the variable's name).
std::unique_ptr<LineBackend> line_open(const std::string& value, std::string* error);
