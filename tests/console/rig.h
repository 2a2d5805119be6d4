// Test rig for the console: a fresh stand-in PC on the virtual clock with
// COM1 idle and COM2 wired to a peer (a ScriptedLine or the simulated
// PDP-11), headless screen and keyboard, and a scratch directory as the
// current directory so console.ini and kelmo.log belong to the test alone.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/line_backend.h"
#include "pc/line_script.h"
#include "pc/machine.h"

// Wraps another far end and lets the test watch every byte the UART sends
// (and act on it, for instance press a key at a chosen moment).
class TapLine : public LineBackend {
  public:
    using Hook = std::function<void(uint8_t byte)>;
    explicit TapLine(std::unique_ptr<LineBackend> inner) : inner_(std::move(inner)) {}

    std::string name() const override { return inner_->name(); }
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
        inner_->transmit(byte, now_ns);
        if (hook_) hook_(byte);
    }
    bool receive(RxChar* out, uint64_t now_ns) override {
        const bool got = inner_->receive(out, now_ns);
        if (got) received_.push_back(char(out->value));
        return got;
    }
    int wait_fd() const override { return inner_->wait_fd(); }
    uint64_t next_event_ns() const override { return inner_->next_event_ns(); }
    void advance(uint64_t now_ns) override { inner_->advance(now_ns); }

    void set_hook(Hook h) { hook_ = std::move(h); }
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
};

class SimLine;

struct RigOptions {
    std::string console_ini;        // written to console.ini when not empty
    bool sim = false;               // COM2 = simulated PDP-11 (else a ScriptedLine)
    std::string sim_options;        // options of the simulated PDP-11
    bool com2 = true;               // wire COM2 at all
    uint32_t start_tick = 1000;     // virtual clock start
    bool stdout_on_screen = false;  // standard output lands at the BIOS cursor
    UartChip com2_chip = UartChip::U16550A;

    RigOptions& ini(std::string text) {
        console_ini = std::move(text);
        return *this;
    }
    RigOptions& pdp11(std::string options = "") {
        sim = true;
        sim_options = std::move(options);
        return *this;
    }
    RigOptions& screen_stdout() {
        stdout_on_screen = true;
        return *this;
    }
    RigOptions& no_com2() {
        com2 = false;
        return *this;
    }
    RigOptions& com2_uart(UartChip chip) {
        com2_chip = chip;
        return *this;
    }
};

// One machine and one console per test.
class ConsoleRig : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the machine (COM1 an idle ScriptedLine, COM2 per options).
    void boot(const RigOptions& options = {});
    // boot + console_start; expects the key loop to be due (-1).
    void start(const RigOptions& options = {});

    // Text of screen row (0..24) of page 0, trailing blanks removed.
    static std::string row(int screen_row);
    // Row r of term_win's interior (0..17).
    static std::string term_row(int r) { return row(3 + r); }
    // All of term_win's rows joined by '\n', trailing empty rows dropped.
    static std::string term_text();

    // Feeds bytes from the far end and drains them with odt_pump.
    void receive(const std::string& bytes);
    // Drains for about the given number of ticks of machine time.
    static void drain_ticks(int ticks);

    // Pushes key codes into the BIOS buffer (expects room).
    static void keys(std::initializer_list<uint16_t> codes);
    static void type(const std::string& text);  // printable characters

    // Contents of a file in the scratch directory ("" when missing).
    std::string file(const std::string& name) const;
    void write_file(const std::string& name, const std::string& text) const;

    ScriptedLine* peer = nullptr;  // COM2 when it is a ScriptedLine
    TapLine* tap = nullptr;        // COM2 when it is the simulated PDP-11 ...
    SimLine* sim = nullptr;        // ... and the simulated PDP-11 behind the tap
    std::filesystem::path dir;
    std::filesystem::path old_dir;
};

// The log's text after its header; checks the header's form.  Each header in
// the file is replaced by "<open>".
std::string log_body(const std::string& file_text);
