// Test rig for the console: a fresh stand-in PC on the virtual clock with
// COM1 idle and COM2 wired to a peer (a ScriptedLine or the simulated
// PDP-11), headless screen and keyboard, and a scratch directory as the
// current directory so console.ini and kelmo.log belong to the test alone.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lines/line_script.h"
#include "pc/machine.h"
#include "tests/common/console_rig.h"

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
    static std::string row(int screen_row) { return rig_screen_row(screen_row); }
    // Row r of term_win's interior (0..17).
    static std::string term_row(int r) { return row(3 + r); }
    // All of term_win's rows joined by '\n', trailing empty rows dropped.
    static std::string term_text() { return rig_window_text(); }

    // start with the simulated PDP-11 (sim options) on COM2, its power-up
    // text drained to ODT's prompt and what was sent so far forgotten.
    void start_at_odt(const RigOptions& options);
    // The simulated PDP-11's word at a physical address.
    uint16_t sim_word(uint32_t addr) const;
    // Writes a file and runs ALT-U with its name typed.
    int16_t upload_file(const std::string& text, const std::string& name = "cmd.txt");
    static bool window_has(const std::string& text) {
        return term_text().find(text) != std::string::npos;
    }

    // Feeds bytes from the far end and drains them with odt_pump.
    void receive(const std::string& bytes);
    // Drains for about the given number of ticks of machine time.
    static void drain_ticks(int ticks);

    // Pushes key codes into the BIOS buffer (expects room).
    static void keys(std::initializer_list<uint16_t> codes);
    static void type(const std::string& text);  // printable characters

    // Contents of a file in the scratch directory ("" when missing).
    std::string file(const std::string& name) const { return rig_read_file(dir / name); }
    void write_file(const std::string& name, const std::string& text) const {
        rig_write_file(dir / name, text);
    }

    ScriptedLine* peer = nullptr;  // COM2 when it is a ScriptedLine
    TapLine* tap = nullptr;        // COM2 when it is the simulated PDP-11 ...
    SimLine* sim = nullptr;        // ... and the simulated PDP-11 behind the tap
    std::filesystem::path dir;

  private:
    RigScratch scratch_;
};

// The log's text after its header; checks the header's form.  Each header in
// the file is replaced by "<open>".
std::string log_body(const std::string& file_text);
