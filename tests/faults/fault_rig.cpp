#include "tests/faults/fault_rig.h"

#include <unistd.h>

#include <fstream>
#include <ostream>
#include <sstream>

#include "console/console.h"
#include "console/terminal.h"
#include "pc/keyboard.h"
#include "pc/line_script.h"
#include "pc/machine.h"
#include "pc/uart.h"
#include "pc/video.h"
#include "target/sim_backend.h"

std::ostream& operator<<(std::ostream& os, const PortState& s) {
    return os << "vector " << std::hex << s.vector.seg << ":" << s.vector.off << " ier "
              << int(s.ier) << " mcr " << int(s.mcr) << " pic " << int(s.pic_mask) << std::dec;
}

std::string port_ini(unsigned baud, int irq) {
    return "port 1\nirq " + std::to_string(irq) + "\nbaud " + std::to_string(baud) + ",N,8,1\n";
}

void FaultRig::SetUp() {
    console_reset();
    old_dir = std::filesystem::current_path();
    char tmpl[] = "/tmp/kelmo-faults-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::filesystem::current_path(dir);
}

void FaultRig::TearDown() {
    console_reset();
    std::filesystem::current_path(old_dir);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

void FaultRig::boot(std::unique_ptr<LineBackend> far_end, const std::string& ini,
                    uint64_t step_ns) {
    if (!ini.empty()) write_file("console.ini", ini);
    PcConfig cfg;
    cfg.clock = ClockMode::Virtual;
    cfg.start_tick = 1000;
    cfg.step_ns = step_ns;
    cfg.com[0] = std::make_unique<ScriptedLine>();
    cfg.com[1] = std::move(far_end);
    pc_reset(std::move(cfg));
    pc_video_install(false);
    pc_keyboard_install(false);
    before = port_state();
}

CutLine* FaultRig::boot_sim(const std::string& sim_options, const std::string& ini,
                            uint64_t step_ns) {
    std::string error;
    auto sim = target_make_sim(sim_options, &error);
    EXPECT_NE(sim, nullptr) << error;
    auto cut = std::make_unique<CutLine>(std::move(sim));
    CutLine* c = cut.get();
    boot(std::move(cut), ini, step_ns);
    return c;
}

NoiseLine* FaultRig::boot_noisy_sim(const std::string& sim_options, const std::string& ini,
                                    uint64_t step_ns) {
    std::string error;
    auto sim = target_make_sim(sim_options, &error);
    EXPECT_NE(sim, nullptr) << error;
    auto noise = std::make_unique<NoiseLine>(std::move(sim));
    NoiseLine* n = noise.get();
    boot(std::move(noise), ini, step_ns);
    return n;
}

int FaultRig::start(const std::vector<std::string>& args) {
    args_.assign(1, "kelmo");
    args_.insert(args_.end(), args.begin(), args.end());
    argv_.clear();
    for (std::string& a : args_)
        argv_.push_back(a.data());
    argv_.push_back(nullptr);
    return console_start(int(args_.size()), argv_.data());
}

void FaultRig::stop_and_check_restored() {
    EXPECT_EQ(console_stop(), 0);
    int row = -1, col = -1;
    pc_video_cursor(0, &row, &col);
    EXPECT_EQ(row, 24);
    EXPECT_EQ(port_state(), before);
}

void FaultRig::type_to_target(const std::string& text, int ticks) {
    for (char c : text) {
        console_handle_key(uint16_t(uint8_t(c)));
        odt_pump(1);  // the key loop drains between keys
    }
    odt_pump(int16_t(ticks));
}

void FaultRig::push_keys(const std::string& text) {
    for (char c : text)
        ASSERT_TRUE(pc_keyboard_push(c == '\r' ? 0x1C0D : uint16_t(uint8_t(c))));
}

PortState FaultRig::port_state() {
    REGS r{};
    SREGS s{};
    r.h.ah = 0x35;
    r.h.al = 0x0B;
    int86x(0x21, &r, &r, &s);
    Uart* u = pc_uart(1);
    return PortState{FarPtr{s.es, r.x.bx}, u->ier(), u->mcr(), uint8_t(inp(0x21))};
}

std::string FaultRig::window() {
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

std::vector<std::string> FaultRig::last_rows(size_t count) {
    std::vector<std::string> rows;
    std::istringstream in(window());
    for (std::string row; std::getline(in, row);)
        rows.push_back(row);
    if (rows.size() > count) rows.erase(rows.begin(), rows.end() - long(count));
    return rows;
}

std::vector<std::string> FaultRig::log_lines(const std::string& name) const {
    const std::string text = read_file(name);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 2;
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        if (line.empty() || line.rfind("pdp11.log opened ", 0) == 0) continue;
        lines.push_back(line);
    }
    return lines;
}

std::string FaultRig::read_file(const std::string& name) const {
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void FaultRig::write_file(const std::string& name, const std::string& text) const {
    std::ofstream out(dir / name, std::ios::binary);
    out << text;
}

uint32_t FaultRig::ticks_since_ns(uint64_t t_ns) {
    const uint64_t ns = pc_now_ns() - t_ns;
    return uint32_t((unsigned __int128)ns * 1193182u / (65536ull * 1000000000ull));
}

::testing::AssertionResult window_in_log(const std::string& window,
                                         const std::vector<std::string>& log) {
    std::string text;
    for (const std::string& l : log)
        text += l;
    size_t at = 0;
    std::istringstream rows(window);
    for (std::string row; std::getline(rows, row);) {
        if (row.empty()) continue;
        const size_t found = text.find(row, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure()
                   << "window row \"" << row << "\" not in the log after position " << at;
        at = found + row.size();
    }
    return ::testing::AssertionSuccess();
}
