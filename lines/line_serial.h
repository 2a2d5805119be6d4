// A COM port wired to a host serial device (/dev/ttyUSB0, /dev/ttyS0,
// /dev/serial/by-id/...).
//
// The device is opened read/write, non-blocking and without becoming the
// controlling terminal, then locked (flock and TIOCEXCL) so that no other
// program shares the line.  Its settings are saved at open and put back when
// the backend is destroyed, and also at exit and on SIGINT/SIGTERM/SIGHUP
// through host/restore.h.
//
// What the UART is given maps onto the device:
//   divisor          -> the nearest standard speed; a speed that no standard
//                       rate comes within 2% of is set exactly (BOTHER)
//   LCR word length  -> CS5..CS8
//   LCR parity       -> none, odd, even, mark/space (CMSPAR)
//   LCR stop bits    -> CSTOPB
//   LCR bit 6        -> TIOCSBRK / TIOCCBRK
//   MCR DTR, RTS     -> TIOCMBIS / TIOCMBIC
//   MSR CTS/DSR/RI/DCD <- TIOCMGET (read every 10 ms of machine time); a
//                       device without modem lines reports CTS, DSR, DCD on
// Parity and framing errors and breaks the device reports are marked by the
// kernel (PARMRK) and arrive with the character as LSR error bits.  The
// kernel marks parity and framing errors alike, so a marked character counts
// as a parity error while parity is on and as a framing error otherwise; a
// marked NUL counts as a break.
//
// Nothing here blocks: input is read when the UART asks for a character,
// output goes through a small queue that is written as the device takes it.
// A device that disappears (hang-up, I/O error, USB adapter unplugged) is
// reported once on standard error and the line goes quiet: it delivers
// nothing, takes characters without sending them, and wait_fd() is -1.
// The path is tried again once a second of machine time (less often for a
// device that keeps going away); when the device is back (the adapter
// plugged in again) that is reported, it is locked and set up with the
// current line settings, break and modem lines, and the line works again.
// A pseudo-terminal slave (a socat or emulator pty) is not looked for again:
// its number is soon handed to an unrelated terminal window.  One reached
// through a link of its own (socat's link=, a name like a USB adapter's) is,
// once the link has been made again: the link then names the new pty, where
// the old number alone might name somebody's terminal.
//
// The loss and the return are reported as "device PATH gone (why); waiting
// for it to come back" and "device PATH is back: 9600 8N1, locked".
#pragma once

#include <termios.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lines/line_backend.h"

// Takes one character from device input read with the kernel's error marks
// (PARMRK): c, 0xFF 0xFF (a real 0xFF), 0xFF 0x00 c (c with a parity or
// framing error, counted as parity while parity_on), 0xFF 0x00 0x00 (a
// break).  Returns the number of bytes taken from p[0..n), or 0 when they
// are empty or hold only the start of a mark.
size_t serial_decode_marked(const uint8_t* p, size_t n, bool parity_on, RxChar* out);

class SerialLine : public LineBackend {
  public:
    // Whether a device that disappeared is looked for again.
    enum class Reattach {
        UnlessPty,  // yes, unless it was a pseudo-terminal slave
        Always,     // a pseudo-terminal slave too (tests stand one in for a device)
    };
    // Opens and locks the device at path and puts it into raw mode (8N1,
    // speed left as found).  On failure returns nullptr and sets *error to
    // a reason such as "cannot open /dev/ttyUSB0: No such file or directory",
    // "/tmp/x is not a serial device" or "/dev/ttyUSB0 is in use by another
    // program"; nothing of the device is changed then.
    static std::unique_ptr<SerialLine> open(const std::string& path, std::string* error,
                                            Reattach reattach = Reattach::UnlessPty);
    ~SerialLine() override;
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    std::string name() const override { return path_; }
    std::string far_end() const override { return fd_ < 0 ? path_ + " (gone)" : path_; }
    std::string gone_text() const override;
    void set_line(const LineSettings& settings) override;
    void set_break(bool on) override;
    void set_modem_control(bool dtr, bool rts) override;
    uint8_t modem_status() override { return modem_in_; }
    void transmit(uint8_t byte, uint64_t now_ns) override;
    bool sends_on_its_own_line() const override { return true; }
    bool receives_on_its_own_line() const override { return true; }
    bool receive(RxChar* out, uint64_t now_ns) override;
    int wait_fd() const override { return fd_; }
    void note_wait(bool readable) override;
    void advance(uint64_t now_ns) override;

    // True while the device has disappeared and the line is quiet.
    bool gone() const { return fd_ < 0; }
    // The speed last asked of the device in set_line (0 before).
    uint32_t device_baud() const { return device_baud_; }
    // Bytes waiting in the output queue.
    size_t output_pending() const { return out_.size() - out_pos_; }

    // What restore puts back: the device's settings as found.  Public only
    // so that the restore routine (a plain function) can reach it.
    struct Saved {
        int fd = -1;
        termios tio{};
        // Set once the routine ran from the table (exit path); the table
        // slot may serve another device after that.
        volatile sig_atomic_t done = 0;
    };

  private:
    explicit SerialLine(std::string path);
    // Takes the opened device: registers the restore, raw mode.  On failure
    // puts it back, closes it and sets *error.
    bool attach(int fd, const termios& original, std::string* error);
    // Puts the device back as found and closes it.
    void release();
    void try_reattach();
    // Reads what the device has into the input buffer; false when nothing
    // more is there.
    bool fill();
    uint64_t retry_ns() const;
    // Decodes one character (with its PARMRK marks) from the input buffer.
    bool decode(RxChar* out);
    void flush_output();
    void refresh_modem_status();
    // The device has gone: report it once and go quiet.
    void lose(const std::string& why);

    std::string path_;
    int fd_ = -1;
    Saved saved_;
    int restore_handle_ = -1;
    LineSettings settings_;
    bool have_settings_ = false;
    uint32_t device_baud_ = 0;
    bool break_on_ = false;
    bool reattach_ = true;
    // A pseudo-terminal reached through a link: looked for again only once
    // the link is another one than at attach (removed and made again).
    bool pty_link_ = false;
    struct StatMark {
        unsigned long ino = 0;
        long ctime_s = 0, ctime_ns = 0;
        friend bool operator==(const StatMark&, const StatMark&) = default;
    };
    StatMark link_mark_;
    bool link_is_new() const;
    // Notes the link as it is now (at attach).
    void mark_link();
    bool have_modem_control_ = false;
    bool dtr_ = false, rts_ = false;
    uint64_t last_now_ns_ = 0;
    uint64_t next_read_ns_ = 0;  // after a read that found nothing: when to read again
    bool waited_empty_ = false;  // the idle wait found nothing to read
    uint64_t next_reattach_ns_ = 0;
    uint64_t reattach_interval_ns_ = 1000000000;  // grows for a flapping device
    uint64_t reattached_at_ns_ = 0;
    bool reattached_ = false;
    uint8_t modem_in_ = MODEM_CTS | MODEM_DSR | MODEM_DCD;
    uint64_t next_modem_poll_ns_ = 0;
    std::vector<uint8_t> in_;
    size_t in_pos_ = 0;
    std::string out_;
    size_t out_pos_ = 0;
    bool drop_reported_ = false;
};
