#include "probe_rig.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "console/console.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "target/pdp11_machine.h"
#include "target/sim_backend.h"

void ScriptedOdt::attach(ScriptedLine* line) {
    line->set_responder([this](uint8_t byte, ScriptedLine& l) {
        const char c = char(byte);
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
    if (baud == 0) return;
    std::ofstream out(dir + "/console.ini", std::ios::binary);
    out << "port 1\nirq " << irq << "\nbaud " << baud << ",N,8,1\n";
}

void install(PcConfig cfg) {
    pc_reset(std::move(cfg));
    pc_video_install(false);
    pc_keyboard_install(false);
}

}  // namespace

void ProbeRig::boot_sim(const std::string& sim_options, unsigned baud, int irq) {
    write_console_ini(dir_, baud, irq);
    PcConfig cfg;
    cfg.clock = ClockMode::Virtual;
    cfg.start_tick = 1000;
    cfg.step_ns = step_ns;
    cfg.com[0] = std::make_unique<ScriptedLine>();
    std::string error;
    auto sim = target_make_sim(sim_options, &error);
    ASSERT_NE(sim, nullptr) << error;
    auto t = std::make_unique<TapLine>(std::move(sim));
    tap = t.get();
    peer = nullptr;
    cfg.com[1] = std::move(t);
    install(std::move(cfg));
}

void ProbeRig::boot_scripted(unsigned baud, int irq) {
    write_console_ini(dir_, baud, irq);
    PcConfig cfg;
    cfg.clock = ClockMode::Virtual;
    cfg.start_tick = 1000;
    cfg.step_ns = step_ns;
    cfg.com[0] = std::make_unique<ScriptedLine>();
    auto s = std::make_unique<ScriptedLine>();
    peer = s.get();
    tap = nullptr;
    odt.attach(peer);
    cfg.com[1] = std::move(s);
    install(std::move(cfg));
}

char** ProbeRig::make_argv(const std::vector<std::string>& args) {
    args_.clear();
    args_.push_back("kelmo");
    args_.insert(args_.end(), args.begin(), args.end());
    argv_.clear();
    for (std::string& a : args_)
        argv_.push_back(a.data());
    argv_.push_back(nullptr);
    return argv_.data();
}

int ProbeRig::start(const std::vector<std::string>& args) {
    char** argv = make_argv(args);
    return console_start(int(args_.size()), argv);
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
        if (status >= 0) return;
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

std::string ProbeRig::window_text() {
    std::vector<std::string> rows;
    for (int r = 0; r < 18; ++r) {
        std::string s = pc_video_row_text(0, 3 + r);
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        rows.push_back(s);
    }
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    std::string out;
    for (size_t i = 0; i < rows.size(); ++i)
        out += (i ? "\n" : "") + rows[i];
    return out;
}

std::string ProbeRig::read_file(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void ProbeRig::copy_device_db() {
    const char* src = std::getenv("KELMO_SRC");
    if (src == nullptr) src = KELMO_SOURCE_DIR;
    std::ifstream in(std::string(src) + "/data/device.db", std::ios::binary);
    ASSERT_TRUE(in) << "data/device.db";
    std::stringstream ss;
    ss << in.rdbuf();
    write_file("device.db", ss.str());
}

std::vector<std::string> log_lines(const std::string& log) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at <= log.size()) {
        size_t end = log.find("\r\n", at);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(at, end - at);
        if (line.rfind("pdp11.log opened ", 0) != 0) lines.push_back(line);
        at = end + 2;
    }
    return lines;
}

std::vector<std::string> sim_iopage_listing(int bits, bool mmu) {
    Pdp11Machine m(bits, mmu);
    std::vector<std::string> out;
    for (uint32_t off = 0; off <= 017776; off += 2) {
        uint16_t v;
        const uint32_t addr = m.iopage_base() + off;
        if (!m.read(addr, &v)) continue;
        char line[32];
        std::snprintf(line, sizeof line, "%" PRIo32 "/%06o ", addr, unsigned(v));
        out.push_back(line);
    }
    return out;
}
