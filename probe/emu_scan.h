// The scan on a console emulator (console/emu_ops.h): each word examined
// with "E ", the trap catcher in place so that a word that does not answer
// brings the console back instead of running whatever vector 4 names.
#pragma once

#include <cstdint>

#include "probe/probe.h"

// As probe_scan (probe/probe.h) says, through the console emulator.
// Vectors 4 and 6, the catcher's words and the stack pointer are put back
// at the end.
void probe_emu_scan(uint32_t first, uint32_t last, ScanMode mode);
