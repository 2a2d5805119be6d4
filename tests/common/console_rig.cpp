#include "tests/common/console_rig.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "kelmo/console.h"
#include "lines/line_script.h"
#include "pc/keyboard.h"
#include "pc/video.h"

std::string rig_port_ini(unsigned baud, int irq) {
    return "port 1\nirq " + std::to_string(irq) + "\nbaud " + std::to_string(baud) + ",N,8,1\n";
}

void rig_boot(std::unique_ptr<LineBackend> com2, const RigMachine& machine) {
    PcConfig cfg;
    cfg.clock = ClockMode::Virtual;
    cfg.start_tick = machine.start_tick;
    cfg.step_ns = machine.step_ns;
    cfg.chip[1] = machine.com2_chip;
    cfg.com[0] = std::make_unique<ScriptedLine>();
    cfg.com[1] = std::move(com2);
    // The configuration owns both lines and is moved away here; cfg must not be used afterwards.
    pc_reset(std::move(cfg));
    pc_video_install(false);
    pc_video_stdout_to_screen(machine.stdout_on_screen);
    pc_keyboard_install(false);
}

bool RigScratch::enter(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "XXXXXX";
    // mkdtemp writes the final name over the X's in tmpl. dir is set after it succeeds, so leave()
    // does nothing when no directory was made.
    if (mkdtemp(tmpl.data()) == nullptr) return false;
    old_dir = std::filesystem::current_path();
    dir = tmpl;
    std::filesystem::current_path(dir);
    return true;
}

void RigScratch::leave() {
    if (dir.empty()) return;
    std::error_code ec;
    // Goes back first, so the directory being removed is no longer the current one. The error_code
    // forms keep a failure from throwing during cleanup, and the cleared dir makes a second call
    // harmless.
    std::filesystem::current_path(old_dir, ec);
    std::filesystem::remove_all(dir, ec);
    dir.clear();
}

int RigArgs::start(const std::vector<std::string>& args) {
    args_.assign(1, "kelmo");
    args_.insert(args_.end(), args.begin(), args.end());
    argv_.clear();
    // Pointers are taken once args_ is complete, since growing the vector could move the strings
    // and leave them dangling. The closing null isn't counted in argc.
    for (std::string& a : args_)
        argv_.push_back(a.data());
    argv_.push_back(nullptr);
    return console_start(int(args_.size()), argv_.data());
}

std::string rig_screen_row(int screen_row) {
    std::string s = pc_video_row_text(0, screen_row);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

std::string rig_window_text() {
    std::vector<std::string> rows;
    for (int r = 0; r < 18; ++r)
        rows.push_back(rig_screen_row(3 + r));
    // Drops empty rows at the bottom alone; rows "a", "", "b" followed by blanks give "a\n\nb".
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    std::string out;
    for (size_t i = 0; i < rows.size(); ++i)
        out += (i ? "\n" : "") + rows[i];
    return out;
}

std::string rig_read_file(const std::filesystem::path& p) {
    // Binary mode keeps the CR LF pairs that rig_log_lines splits on.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void rig_write_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

std::vector<std::string> rig_log_lines(const std::string& log, bool trim) {
    std::vector<std::string> lines;
    size_t at = 0;
    // Without trim the text after the last CR LF counts as a line even when empty: "a\r\n" gives
    // "a" and "", with trim just "a".
    while (trim ? at < log.size() : at <= log.size()) {
        size_t end = log.find("\r\n", at);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(at, end - at);
        at = end + 2;
        if (trim) {
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            if (line.empty()) continue;
        }
        // rfind from position 0 matches at the start of the line alone, so a line with this text
        // further in is kept.
        if (line.rfind("pdp11.log opened ", 0) != 0) lines.push_back(line);
    }
    return lines;
}
