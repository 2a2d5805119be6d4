#include "tests/console/rig.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "console/console.h"
#include "console/terminal.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "target/sim_backend.h"
#include "target/sim_line.h"

void ConsoleRig::SetUp() {
    console_reset();
    old_dir = std::filesystem::current_path();
    char tmpl[] = "/tmp/kelmo-console-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::filesystem::current_path(dir);
}

void ConsoleRig::TearDown() {
    console_reset();
    pc_video_stdout_to_screen(false);
    std::filesystem::current_path(old_dir);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

void ConsoleRig::boot(const RigOptions& options) {
    if (!options.console_ini.empty()) write_file("console.ini", options.console_ini);
    PcConfig cfg;
    cfg.clock = ClockMode::Virtual;
    cfg.start_tick = options.start_tick;
    cfg.chip[1] = options.com2_chip;
    cfg.com[0] = std::make_unique<ScriptedLine>();
    peer = nullptr;
    tap = nullptr;
    sim = nullptr;
    if (options.com2) {
        if (options.sim) {
            std::string error;
            auto made = target_make_sim(options.sim_options, &error);
            ASSERT_NE(made, nullptr) << error;
            sim = dynamic_cast<SimLine*>(made.get());
            ASSERT_NE(sim, nullptr);
            auto t = std::make_unique<TapLine>(std::move(made));
            tap = t.get();
            cfg.com[1] = std::move(t);
        } else {
            auto s = std::make_unique<ScriptedLine>();
            peer = s.get();
            cfg.com[1] = std::move(s);
        }
    }
    pc_reset(std::move(cfg));
    pc_video_install(false);
    pc_video_stdout_to_screen(options.stdout_on_screen);
    pc_keyboard_install(false);
}

void ConsoleRig::start(const RigOptions& options) {
    boot(options);
    char name[] = "kelmo";
    char* argv[] = {name, nullptr};
    ASSERT_EQ(console_start(1, argv), -1);
    ASSERT_NE(term_win, nullptr);
}

std::string ConsoleRig::row(int screen_row) {
    std::string s = pc_video_row_text(0, screen_row);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

std::string ConsoleRig::term_text() {
    std::vector<std::string> rows;
    for (int r = 0; r < 18; ++r)
        rows.push_back(term_row(r));
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    std::string out;
    for (size_t i = 0; i < rows.size(); ++i)
        out += (i ? "\n" : "") + rows[i];
    return out;
}

void ConsoleRig::receive(const std::string& bytes) {
    peer->feed(bytes);
    odt_pump(1);
}

void ConsoleRig::drain_ticks(int ticks) {
    const uint32_t start = pc_ticks();
    while (pc_ticks() - start < uint32_t(ticks))
        odt_pump(1);
}

void ConsoleRig::keys(std::initializer_list<uint16_t> codes) {
    for (uint16_t c : codes)
        ASSERT_TRUE(pc_keyboard_push(c));
}

void ConsoleRig::type(const std::string& text) {
    for (char c : text)
        ASSERT_TRUE(pc_keyboard_push(uint16_t(uint8_t(c))));
}

std::string ConsoleRig::file(const std::string& name) const {
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void ConsoleRig::write_file(const std::string& name, const std::string& text) const {
    std::ofstream out(dir / name, std::ios::binary);
    out << text;
}

std::string log_body(const std::string& text) {
    static const std::regex header(
        "\r\n\r\npdp11\\.log opened (Mon|Tue|Wed|Thu|Fri|Sat|Sun) "
        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 0-3][0-9] "
        "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\r\n\r\n");
    return std::regex_replace(text, header, "<open>");
}
