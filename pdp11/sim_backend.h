// The simulated PDP-11 as a line backend: the far end of a COM port.
#pragma once

#include <memory>
#include <string>

#include "lines/line_backend.h"

// Builds a simulated PDP-11 from a comma-separated option string
// (pdp11/pdp11_machine.h: "bits=16|18|22", "mmu=0|1", "fast=0|1",
// "isa=kdf11|1120", "noise=N" and the others; "" = the defaults).  On a bad
// option returns nullptr and sets *error to a message naming the option.
// The signature matches SimFactory of pc/machine.h.
std::unique_ptr<LineBackend> target_make_sim(const std::string& options, std::string* error);
