// Scaffolding shared by the in-process console tests: a stand-in PC on the
// virtual clock with COM1 idle and COM2 wired to the far end a test builds,
// headless screen and keyboard; a tap that watches COM2's traffic; a scratch
// directory as the current directory; console_start with a vector of
// arguments; the window's text and the log's lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lines/line_backend.h"
#include "pc/machine.h"

// Wraps another far end and lets the test watch every byte the UART sends
// (and act on it, for instance press a key at a chosen moment).
class TapLine : public LineBackend {
  public:
    using Hook = std::function<void(uint8_t byte)>;
    explicit TapLine(std::unique_ptr<LineBackend> inner) : inner_(std::move(inner)) {}

    std::string name() const override { return inner_->name(); }
    std::string far_end() const override { return inner_->far_end(); }
    void set_line(const LineSettings& s) override {
        settings_ = s;
        inner_->set_line(s);
    }
    void set_break(bool on) override {
        if (on) ++breaks_;
        inner_->set_break(on);
    }
    void set_modem_control(bool dtr, bool rts) override { inner_->set_modem_control(dtr, rts); }
    uint8_t modem_status() override { return inner_->modem_status(); }
    void transmit(uint8_t byte, uint64_t now_ns) override {
        sent_.push_back(char(byte));
        if (!lose_ || !lose_(byte)) inner_->transmit(byte, now_ns);
        if (hook_) hook_(byte);
    }
    bool receive(RxChar* out, uint64_t now_ns) override {
        while (inner_->receive(out, now_ns)) {
            if (lose_received_ && lose_received_(out->value)) continue;
            if (change_received_) change_received_(&out->value);
            received_.push_back(char(out->value));
            return true;
        }
        return false;
    }
    int wait_fd() const override { return inner_->wait_fd(); }
    uint64_t next_event_ns() const override { return inner_->next_event_ns(); }
    void advance(uint64_t now_ns) override { inner_->advance(now_ns); }

    void set_hook(Hook h) { hook_ = std::move(h); }
    // A byte for which lose returns true is sent but never reaches the far
    // end, as on a line that dropped it.
    void set_lose(std::function<bool(uint8_t byte)> lose) { lose_ = std::move(lose); }
    // The same for what the far end sends: a byte for which lose returns
    // true never arrives.
    void set_lose_received(std::function<bool(uint8_t byte)> lose) {
        lose_received_ = std::move(lose);
    }
    // change may alter what the far end sent before it arrives.
    void set_change_received(std::function<void(uint8_t* byte)> change) {
        change_received_ = std::move(change);
    }
    const std::string& sent() const { return sent_; }
    std::string take_sent() {
        std::string s;
        s.swap(sent_);
        return s;
    }
    const std::string& received() const { return received_; }
    const LineSettings& settings() const { return settings_; }
    int breaks() const { return breaks_; }

  private:
    std::unique_ptr<LineBackend> inner_;
    std::string sent_, received_;
    LineSettings settings_;
    int breaks_ = 0;
    Hook hook_;
    std::function<bool(uint8_t)> lose_, lose_received_;
    std::function<void(uint8_t*)> change_received_;
};

// How rig_boot builds the machine.
struct RigMachine {
    uint32_t start_tick = 1000;  // virtual clock start
    uint64_t step_ns = 10000;    // machine time per stand-in call
    UartChip com2_chip = UartChip::U16550A;
    bool stdout_on_screen = false;  // standard output lands at the BIOS cursor
};

// console.ini for COM2 at a speed; irq 0 = polled.
std::string rig_port_ini(unsigned baud, int irq);

// A fresh stand-in PC: virtual clock, COM1 an idle ScriptedLine, COM2 = com2
// (none when null), video and keyboard installed headless.
void rig_boot(std::unique_ptr<LineBackend> com2, const RigMachine& machine = {});

// A scratch directory made current; leave() goes back and removes it.
struct RigScratch {
    std::filesystem::path dir, old_dir;
    // Creates /tmp/<prefix>XXXXXX and enters it; false on failure.
    bool enter(const std::string& prefix);
    void leave();
};

// console_start with the arguments, the program name "kelmo" added; the
// argument strings live until the next call.
class RigArgs {
  public:
    int start(const std::vector<std::string>& args);

  private:
    std::vector<std::string> args_;
    std::vector<char*> argv_;
};

// Text of screen row (0..24) of page 0, trailing blanks removed.
std::string rig_screen_row(int screen_row);
// term_win's interior rows joined by '\n', trailing blanks and empty rows at
// the end removed.
std::string rig_window_text();

// A file's contents ("" when missing) and a file written whole.
std::string rig_read_file(const std::filesystem::path& p);
void rig_write_file(const std::filesystem::path& p, const std::string& text);

// The log's lines (CR LF separated) with its open headers left out; with
// trim, trailing blanks are removed and empty lines dropped.
std::vector<std::string> rig_log_lines(const std::string& log, bool trim);
