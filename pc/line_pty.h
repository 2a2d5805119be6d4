// A COM port wired to a new pseudo-terminal ("pty").  Another program
// (picocom, minicom, screen, an emulator's console) attaches to the slave
// side, slave_path(); the master side is this end of the wire.
//
// The slave is put into raw mode and kept open here as well, so that a
// peer can detach and attach again as often as it likes: the master then
// never sees a hang-up, and polling it does not spin while nobody is
// attached.  Output the peer does not read is held by the kernel up to 2 KiB
// and dropped after that, as on a wire nobody listens to, so a peer that
// attaches later does not get a flood of old output.
//
// A pseudo-terminal has no speed, break or modem lines: set_line is
// recorded, set_break and set_modem_control do nothing, the modem inputs read
// CTS, DSR and DCD on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/line_backend.h"

class PtyLine : public LineBackend {
  public:
    // Creates the pseudo-terminal.  On failure returns nullptr and sets
    // *error.  Prints nothing; pc_open_line announces the slave path.
    static std::unique_ptr<PtyLine> open(std::string* error);
    ~PtyLine() override;
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    // The slave path, e.g. "/dev/pts/3".
    std::string name() const override { return slave_path_; }
    const std::string& slave_path() const { return slave_path_; }

    void set_line(const LineSettings& settings) override { settings_ = settings; }
    void set_break(bool) override {}
    void set_modem_control(bool, bool) override {}
    void transmit(uint8_t byte, uint64_t now_ns) override;
    bool receive(RxChar* out, uint64_t now_ns) override;
    int wait_fd() const override { return master_; }
    void advance(uint64_t now_ns) override;

    const LineSettings& settings() const { return settings_; }
    // True once the pseudo-terminal failed and the line is quiet.
    bool closed() const { return master_ < 0; }

  private:
    PtyLine(int master, int slave, std::string path)
        : master_(master), slave_(slave), slave_path_(std::move(path)) {}
    void flush_output();
    void lose(const std::string& why);

    int master_;
    int slave_;
    std::string slave_path_;
    LineSettings settings_;
    std::vector<uint8_t> in_;
    size_t in_pos_ = 0;
    std::string out_;
    size_t out_pos_ = 0;
};
