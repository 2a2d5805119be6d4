// pc_boot: the machine a program runs on, wired from KELMO_COM1..4.
//
// Kept in its own file: only programs that boot the machine pull in the
// host line backends (lines/lines.h).
#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/report.h"
#include "lines/lines.h"
#include "pc/pc_internal.h"

namespace {

[[noreturn]] void fail(PcConfig& cfg, const char* program, int index, const std::string& reason) {
    // Lines opened so far are closed (and their devices put back) first.
    for (auto& line : cfg.com)
        line.reset();
    host_error(program, ("KELMO_COM" + std::to_string(index + 1) + ": " + reason).c_str());
    std::exit(1);
}

}  // namespace

void pc_boot(const char* program) {
    // The idle sleeps end at a character time or a key; the kernel's
    // default timer slack (50 us) would add more than half a character
    // time at 115200 baud to every one of them.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    PcConfig cfg;
    cfg.clock = ClockMode::Real;
    for (int i = 0; i < 4; ++i) {
        std::string name = "KELMO_COM" + std::to_string(i + 1);
        const char* env = std::getenv(name.c_str());
        // Unset: COM1 and COM2 are the simulated PDP-11, COM3 and COM4 are
        // not there.  Set but empty is a mistake (a shell variable that was
        // not set), not a request for the default.
        if (!env) {
            if (i >= 2) continue;
            env = "sim";
        }
        std::string value = env;
        if (value.empty()) fail(cfg, program, i, "empty value");
        if (value == "none") continue;
        std::string error;
        if (value == "sim" || value.rfind("sim:", 0) == 0) {
            SimFactory factory = pc_sim_factory();
            if (!factory)
                fail(cfg, program, i, "the simulated PDP-11 is not built into this program");
            cfg.com[i] = factory(value.size() > 4 ? value.substr(4) : std::string(), &error);
        } else {
            cfg.com[i] = line_open(value, &error);
        }
        if (!cfg.com[i]) fail(cfg, program, i, error.empty() ? "cannot be used" : error);
    }
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(pc_shutdown);
    }
    pc_reset(std::move(cfg));
}
