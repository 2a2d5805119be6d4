// Runs test programs on the simulated PDP-11's processor and on a reference
// machine, SIMH's pdp11 set to an 11/23+, and gives what each left behind
// at HALT: the registers, the PSW, the memory-management registers and the
// words of the memory ranges the program names.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct RefProgram {
    std::string name;
    std::map<uint32_t, uint16_t> memory;  // physical address -> word; the rest is 0
    uint16_t pc = 0;
    uint16_t psw = 0;
    uint16_t regs[6] = {};
    uint16_t ksp = 01000;
    uint16_t usp = 0;
    std::vector<std::pair<uint32_t, uint32_t>> compare;  // [first, last] physical, even
};

struct RefState {
    bool halted = false;                   // stopped at a HALT (not by the step limit)
    std::string stop;                      // why it stopped, as the machine says it
    std::map<std::string, uint16_t> regs;  // R0-R5, KSP, USP, PC, PSW, MMR0, MMR2, MMR3
    std::map<uint32_t, uint16_t> memory;   // the compared ranges
};

// At most this many instructions per program on either machine.
constexpr uint32_t REF_STEP_LIMIT = 200000;

// The simulated PDP-11 (bits=22 with memory management, no line clock).
// With a trace file, the first instructions are listed there one a line.
RefState ref_run_model(const RefProgram& p, std::FILE* trace = nullptr);

// Whether SIMH's pdp11 is on the PATH.
bool ref_simh_available();
// Runs every program in one SIMH session; one state per program, in
// order.  *error is set (and the result empty) when SIMH could not be run
// or its output not understood.
std::vector<RefState> ref_run_simh(const std::vector<RefProgram>& programs, std::string* error);
