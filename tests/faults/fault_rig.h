// Test rig for running the console through line faults: a fresh stand-in PC
// on the virtual clock with COM2 wired to a far end the test builds (most
// often the simulated PDP-11 behind a CutLine), headless screen and
// keyboard, a scratch directory as the current directory, and the state of
// COM2's hardware as it was before the console started, to check that shut-
// down puts it back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lines/line_backend.h"
#include "pc/dos.h"
#include "tests/common/console_rig.h"
#include "tests/faults/fault_lines.h"

// What the console changes on COM2's line and must put back: the IRQ 3
// vector (0x0B), the UART's IER and MCR, the master controller's mask.
struct PortState {
    FarPtr vector;
    uint8_t ier, mcr, pic_mask;
    friend bool operator==(const PortState&, const PortState&) = default;
};
std::ostream& operator<<(std::ostream& os, const PortState& s);

// console.ini for COM2 at a speed; irq 0 = polled.
inline std::string port_ini(unsigned baud, int irq) {
    return rig_port_ini(baud, irq);
}

class FaultRig : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Machine with COM1 idle and COM2 = far_end; console.ini written when
    // ini is not empty.  Records the port state before the console runs.
    void boot(std::unique_ptr<LineBackend> far_end, const std::string& ini,
              uint64_t step_ns = 50000);
    // boot with the simulated PDP-11 behind a CutLine (returned, owned by
    // the machine).
    CutLine* boot_sim(const std::string& sim_options, const std::string& ini,
                      uint64_t step_ns = 50000);

    // boot with the simulated PDP-11 behind a NoiseLine.
    NoiseLine* boot_noisy_sim(const std::string& sim_options, const std::string& ini,
                              uint64_t step_ns = 50000);

    // console_start with the arguments (program name added).
    int start(const std::vector<std::string>& args) { return args_.start(args); }
    // console_stop, then checks the screen cursor is on the bottom row and
    // COM2's hardware is as before the console started.
    void stop_and_check_restored();

    // Keys as typed at the console, each through console_handle_key and a
    // drain as the key loop makes, then a drain waiting up to `ticks`.
    static void type_to_target(const std::string& text, int ticks = 4);
    // Pushes key codes for a command that reads keys itself.
    static void push_keys(const std::string& text);

    static PortState port_state();
    // term_win's rows, trailing blanks and empty rows at the end removed.
    static std::string window() { return rig_window_text(); }
    // The last rows of the window (its bottom `count` non-empty rows).
    static std::vector<std::string> last_rows(size_t count);
    // The lines of a log file without its headers: CR LF separated lines,
    // trailing blanks removed, empty lines dropped.
    std::vector<std::string> log_lines(const std::string& name) const {
        return rig_log_lines(read_file(name), true);
    }
    std::string read_file(const std::string& name) const { return rig_read_file(dir / name); }
    void write_file(const std::string& name, const std::string& text) const {
        rig_write_file(dir / name, text);
    }

    // Machine time since t_ns, in whole BIOS clock ticks.
    static uint32_t ticks_since_ns(uint64_t t_ns);

    PortState before{};
    std::filesystem::path dir;

  private:
    RigScratch scratch_;
    RigArgs args_;
};

// Each non-empty window row appears in the log, in the same order: what the
// user saw is in the log.  The log is taken as one text without its line
// ends, since a line the console prints starts a fresh window row but
// continues the log line a target left unfinished.
::testing::AssertionResult window_in_log(const std::string& window,
                                         const std::vector<std::string>& log);
