// A COM port wired to a new pseudo-terminal ("pty").  Another program
// (picocom, minicom, screen, an emulator's console) attaches to the slave
// side, slave_path(); the master side is this end of the wire.
//
// The slave is put into raw mode and kept open here as well, so that a
// peer can detach and attach again as often as it likes: the master then
// never sees a hang-up, and polling it does not spin while nobody is
// attached.
//
// Output is paced (lines/line_pacer.h): one character per character time of
// the UART's settings, each in a write of its own, also after the host ran
// the machine late.  The kernel holds up to 2 KiB the peer has not read;
// beyond that output waits here, so a peer that is slow for a while (a busy
// host, a terminal program that is scrolling) loses nothing.  Only when the
// peer has read nothing for kPeerGoneNs of machine time is it taken as gone:
// what waits is dropped, and so is further output while nothing is read, as
// on a wire nobody listens to; a peer that attaches later gets at most the
// 2 KiB of old output, and what comes after it in order.
//
// A pseudo-terminal has no speed, break or modem lines: set_line sets the
// pace, set_break and set_modem_control do nothing, the modem inputs read
// CTS, DSR and DCD on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lines/line_backend.h"
#include "lines/line_pacer.h"

class PtyLine : public LineBackend {
  public:
    // Creates the pseudo-terminal.  On failure returns nullptr and sets
    // *error.  Prints nothing; line_open announces the slave path.
    static std::unique_ptr<PtyLine> open(std::string* error);
    ~PtyLine() override;
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    // The slave path, e.g. "/dev/pts/3".
    std::string name() const override { return slave_path_; }
    std::string far_end() const override { return "pty " + slave_path_; }
    const std::string& slave_path() const { return slave_path_; }

    // Unread output the kernel holds for the peer before output waits here.
    static constexpr int kUnreadLimit = 2048;
    // Machine time without the peer reading anything after which it is
    // taken as gone.
    static constexpr uint64_t kPeerGoneNs = 5000000000ull;
    // While output waits for the peer, it is looked at again this often.
    static constexpr uint64_t kRetryNs = 2000000;

    void set_line(const LineSettings& settings) override;
    void set_break(bool) override {}
    void set_modem_control(bool, bool) override {}
    void transmit(uint8_t byte, uint64_t now_ns) override;
    bool receive(RxChar* out, uint64_t now_ns) override;
    int wait_fd() const override { return master_; }
    uint64_t next_event_ns() const override;
    void advance(uint64_t now_ns) override;

    const LineSettings& settings() const { return settings_; }
    // True once the pseudo-terminal failed and the line is quiet.
    bool closed() const { return master_ < 0; }
    // Characters waiting here to be written.
    size_t output_pending() const { return pacer_.size(); }
    // Characters written so far, each in a write of its own, and the
    // machine time of the last write.
    uint64_t chars_written() const { return pacer_.chars_sent(); }
    uint64_t last_write_ns() const { return pacer_.last_sent_ns(); }

  private:
    PtyLine(int master, int slave, std::string path)
        : master_(master), slave_(slave), slave_path_(std::move(path)) {}
    // Writes what is due at now_ns, as far as the peer takes it.
    void pump(uint64_t now_ns);
    void lose(const std::string& why);

    int master_;
    int slave_;
    std::string slave_path_;
    LineSettings settings_;
    std::vector<uint8_t> in_;
    size_t in_pos_ = 0;
    LinePacer pacer_;
    bool waiting_ = false;  // output due, the peer has not made room
    uint64_t waiting_since_ns_ = 0;
    bool peer_gone_ = false;  // nothing read for kPeerGoneNs: output is dropped
};
