// Test rig for the probes and the command line: a fresh stand-in PC on the
// virtual clock with COM2 wired to the simulated PDP-11 (watched through a
// tap) or to a scripted ODT peer, headless screen and keyboard, and a
// scratch directory as the current directory.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pc/line_backend.h"
#include "pc/line_script.h"
#include "probe_fixture.h"

// Wraps the simulated PDP-11 and records every byte the UART sends; a hook
// can act on each one (press a key at a chosen moment).
class TapLine : public LineBackend {
  public:
    using Hook = std::function<void(uint8_t byte)>;
    explicit TapLine(std::unique_ptr<LineBackend> inner) : inner_(std::move(inner)) {}

    std::string name() const override { return inner_->name(); }
    void set_line(const LineSettings& s) override {
        settings_ = s;
        inner_->set_line(s);
    }
    void set_break(bool on) override { inner_->set_break(on); }
    void set_modem_control(bool dtr, bool rts) override { inner_->set_modem_control(dtr, rts); }
    uint8_t modem_status() override { return inner_->modem_status(); }
    void transmit(uint8_t byte, uint64_t now_ns) override {
        sent_.push_back(char(byte));
        inner_->transmit(byte, now_ns);
        if (hook_) hook_(byte);
    }
    bool receive(RxChar* out, uint64_t now_ns) override {
        const bool got = inner_->receive(out, now_ns);
        if (got) ++received_;
        return got;
    }
    int wait_fd() const override { return inner_->wait_fd(); }
    uint64_t next_event_ns() const override { return inner_->next_event_ns(); }
    void advance(uint64_t now_ns) override { inner_->advance(now_ns); }

    void set_hook(Hook h) { hook_ = std::move(h); }
    const std::string& sent() const { return sent_; }
    size_t received() const { return received_; }
    const LineSettings& settings() const { return settings_; }

  private:
    std::unique_ptr<LineBackend> inner_;
    std::string sent_;
    size_t received_ = 0;
    LineSettings settings_;
    Hook hook_;
};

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
    static std::string window_text();
    // A file of the scratch directory ("" when missing).
    std::string read_file(const std::string& name) const;
    // Copies the repository's data/device.db into the scratch directory.
    void copy_device_db();

    // Machine time per stand-in call (the virtual clock's step).
    uint64_t step_ns = 10000;

    TapLine* tap = nullptr;        // COM2 when it is the simulated PDP-11
    ScriptedLine* peer = nullptr;  // COM2 when it is the scripted ODT
    ScriptedOdt odt;

  private:
    std::vector<std::string> args_;
    std::vector<char*> argv_;
    char** make_argv(const std::vector<std::string>& args);
};

// The log's lines (CR LF separated) with the open headers left out.
std::vector<std::string> log_lines(const std::string& log);

// Every answering word of the simulated PDP-11's I/O page as "addr/contents "
// lines the scan lists, for a machine of that many bits, with or without MMU.
std::vector<std::string> sim_iopage_listing(int bits, bool mmu);
