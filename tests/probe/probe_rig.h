// Test rig for the probes and the command line: a fresh stand-in PC on the
// virtual clock with COM2 wired to the simulated PDP-11 (watched through a
// tap) or to a scripted ODT peer, headless screen and keyboard, and a
// scratch directory as the current directory.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lines/line_script.h"
#include "probe_fixture.h"
#include "tests/common/console_rig.h"

// A small console ODT for the scripted peer: echoes what is typed, answers
// "text/" from a table (contents without the blank; a missing entry is
// refused with "?"), CR with a new prompt, a value before CR as stored.
struct ScriptedOdt {
    std::map<std::string, std::string> answers;  // typed text before "/" -> contents
    std::string typed;
    bool open = false;

    void attach(ScriptedLine* line);
};

class ProbeRig : public ScratchDirTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Machine with COM2 = simulated PDP-11 ("bits=22,mmu=1" etc.).  A baud
    // rate other than 0 goes into console.ini with the interrupt line (0 =
    // polled): the console's line speed and mode.
    void boot_sim(const std::string& sim_options, unsigned baud = 0, int irq = 3);
    // Machine with COM2 = the scripted ODT.
    void boot_scripted(unsigned baud = 0, int irq = 3);

    // console_start with the given options (program name added); the key
    // loop is not run.  Returns the status (-1 = the key loop is due).
    int start(const std::vector<std::string>& args);
    // console_run: start, then the key loop with ALT-X already typed, then
    // shut-down.  Standard output is captured into *out when given.
    int run(const std::vector<std::string>& args, std::string* out = nullptr);
    // console_start with standard output captured.
    int start_capturing(const std::vector<std::string>& args, std::string* out);

    // Rows of term_win's interior, trailing blanks removed, joined by '\n'.
    static std::string window_text() { return rig_window_text(); }
    // A file of the scratch directory ("" when missing).
    std::string read_file(const std::string& name) const {
        return rig_read_file(dir_ + "/" + name);
    }
    // Copies the repository's data/device.db into the scratch directory.
    void copy_device_db();

    // Machine time per stand-in call (the virtual clock's step).
    uint64_t step_ns = 10000;

    TapLine* tap = nullptr;        // COM2 when it is the simulated PDP-11
    ScriptedLine* peer = nullptr;  // COM2 when it is the scripted ODT
    ScriptedOdt odt;

  private:
    RigArgs args_;
};

// The log's lines (CR LF separated) with the open headers left out.
std::vector<std::string> log_lines(const std::string& log);

// Every answering word of the simulated PDP-11's I/O page as "addr/contents "
// lines the scan lists, for a machine of that many bits, with or without MMU
// (and D space, on 22 bits).
std::vector<std::string> sim_iopage_listing(int bits, bool mmu, bool dspace = true);
