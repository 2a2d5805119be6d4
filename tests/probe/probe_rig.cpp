#include "probe_rig.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kelmo/console.h"
#include "pc/keyboard.h"
#include "pdp11/pdp11_machine.h"
#include "pdp11/sim_backend.h"

void ScriptedOdt::attach(ScriptedLine* line) {
    // The responder captures this, so the ScriptedOdt must outlive the line's use of it.
    line->set_responder([this](uint8_t byte, ScriptedLine& l) {
        const char c = char(byte);
        // CR drops whatever was typed. A deposited value is thus accepted but never changes the
        // answers table.
        if (c == '\r') {
            open = false;
            typed.clear();
            l.feed("\r\n@");
        } else if (c == '/') {
            l.feed("/");
            auto it = answers.find(typed);
            typed.clear();
            if (it == answers.end()) {
                open = false;
                l.feed("?\r\n@");
            } else {
                open = true;
                l.feed(it->second + " ");
            }
        } else if (c >= ' ' && c < 127) {
            // Other control characters, line feed among them, get neither an echo nor a reply.
            typed += c;
            l.feed(std::string(1, c));
        }
    });
    line->feed("\r\n000000\r\n@");
}

void ProbeRig::SetUp() {
    ScratchDirTest::SetUp();
    console_reset();
}

void ProbeRig::TearDown() {
    console_reset();
    ScratchDirTest::TearDown();
}

namespace {

void write_console_ini(const std::string& dir, unsigned baud, int irq) {
    // With baud 0 no file is written, and irq then has no effect.
    if (baud == 0) return;
    rig_write_file(dir + "/console.ini", rig_port_ini(baud, irq));
}

}  // namespace

void ProbeRig::boot_sim(const std::string& sim_options, unsigned baud, int irq) {
    write_console_ini(dir_, baud, irq);
    std::string error;
    auto sim = target_make_sim(sim_options, &error);
    ASSERT_NE(sim, nullptr) << error;
    auto t = std::make_unique<TapLine>(std::move(sim));
    tap = t.get();
    // Clears the other pointer, so a second boot in the same test leaves no stale one.
    peer = nullptr;
    RigMachine machine;
    machine.step_ns = step_ns;
    rig_boot(std::move(t), machine);
}

void ProbeRig::boot_scripted(unsigned baud, int irq) {
    write_console_ini(dir_, baud, irq);
    auto s = std::make_unique<ScriptedLine>();
    peer = s.get();
    tap = nullptr;
    // The responder and the first prompt are in place before the machine boots.
    odt.attach(peer);
    RigMachine machine;
    machine.step_ns = step_ns;
    rig_boot(std::move(s), machine);
}

int ProbeRig::start(const std::vector<std::string>& args) {
    return args_.start(args);
}

int ProbeRig::start_capturing(const std::vector<std::string>& args, std::string* out) {
    int status = 0;
    *out = capture_stdout([&] { status = start(args); });
    return status;
}

int ProbeRig::run(const std::vector<std::string>& args, std::string* out) {
    int status = 0;
    auto body = [&] {
        status = start(args);
        // A status of 0 or more means start-up already ended the program, so neither the key loop
        // nor console_stop runs.
        if (status >= 0) return;
        // Queued before the loop starts, so the loop finds its exit key waiting.
        pc_keyboard_push(KEY_ALT_X);
        console_key_loop();
        status = console_stop();
    };
    if (out != nullptr) {
        *out = capture_stdout(body);
    } else {
        body();
    }
    return status;
}

void ProbeRig::copy_device_db() {
    const char* src = std::getenv("KELMO_SRC");
    // The environment variable takes precedence over the path compiled in.
    if (src == nullptr) src = KELMO_SOURCE_DIR;
    std::ifstream in(std::string(src) + "/data/device.db", std::ios::binary);
    ASSERT_TRUE(in) << "data/device.db";
    std::stringstream ss;
    ss << in.rdbuf();
    write_file("device.db", ss.str());
}

std::vector<std::string> log_lines(const std::string& log) {
    return rig_log_lines(log, false);
}

std::vector<std::string> sim_iopage_listing(int bits, bool mmu, bool dspace) {
    SimOptions options;
    options.bits = bits;
    options.mmu = mmu;
    options.dspace = dspace;
    Pdp11Machine m(options, nullptr);
    std::vector<std::string> out;
    for (uint32_t off = 0; off <= 017776; off += 2) {
        uint16_t v;
        const uint32_t addr = m.iopage_base() + off;
        // Words that do not answer are left out, which makes the gaps in the listing.
        if (!m.read(addr, &v)) continue;
        char line[32];
        std::snprintf(line, sizeof line, "%" PRIo32 "/%06o ", addr, unsigned(v));
        out.push_back(line);
    }
    return out;
}
