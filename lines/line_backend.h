// The far end of a COM port's wire.
//
// The UART model (pc/uart) owns the timing of the line: it hands a character
// to the backend when the character has been shifted out completely (or,
// for a backend whose own hardware shifts it out, when it starts), and it
// asks the backend for the next character whenever its receiver is idle,
// then takes one character time to shift it in (none for a backend whose
// own hardware has received it).  A backend therefore only sees bytes, the
// line settings, break and the modem lines, as the far end of a real serial
// line would.
//
// Backends: host serial device, TCP client, pseudo-terminal and the test
// script (lines/), and the simulated PDP-11 (pdp11/).
#pragma once

#include <cstdint>
#include <string>

// Line settings as programmed into the UART.  baud is 115200 / divisor
// (0 while the divisor is 0).
struct LineSettings {
    uint32_t baud = 0;
    uint16_t divisor = 0;
    uint8_t data_bits = 8;  // 5..8
    char parity = 'N';      // 'N', 'O', 'E', 'M' (stick 1), 'S' (stick 0)
    uint8_t stop_bits = 1;  // 1 or 2 (1.5 for 5-bit words is reported as 2)

    // Bits on the wire for one character: start + data + parity + stop.
    unsigned bits_per_char() const {
        return 1u + data_bits + (parity == 'N' ? 0u : 1u) + stop_bits;
    }
    // Time of one character in nanoseconds (0 when baud is 0).
    uint64_t char_time_ns() const {
        return baud ? uint64_t(bits_per_char()) * 1000000000ull / baud : 0;
    }
    friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// A received character with the line-status error bits that came with it
// (LSR bit 2 parity, bit 3 framing, bit 4 break; overrun is the UART's own).
struct RxChar {
    uint8_t value = 0;
    uint8_t errors = 0;
};

// Modem status inputs, in the MSR's upper-nibble positions.
enum : uint8_t {
    MODEM_CTS = 0x10,
    MODEM_DSR = 0x20,
    MODEM_RI = 0x40,
    MODEM_DCD = 0x80,
};

class LineBackend {
  public:
    virtual ~LineBackend() = default;

    // Short description for messages, e.g. "sim", "/dev/ttyUSB0".
    virtual std::string name() const = 0;
    // What the far end is, for the console's status row: "/dev/ttyUSB0",
    // "pty /dev/pts/7", "tcp 10.1.2.3:2001".
    virtual std::string far_end() const { return name(); }

    // While the far end has gone away (a device unplugged, a pty whose other
    // end closed): what to tell the user, such as "device /dev/ttyUSB0 gone;
    // waiting for it to come back".  "" while the line works.
    virtual std::string gone_text() const { return ""; }

    // The UART's speed or format changed.
    virtual void set_line(const LineSettings& settings) = 0;
    // LCR bit 6 changed: a break condition starts (true) or ends.
    virtual void set_break(bool on) = 0;
    // MCR DTR/RTS changed.
    virtual void set_modem_control(bool dtr, bool rts) = 0;
    // CTS/DSR/RI/DCD as MODEM_* bits.  A backend without modem lines reports
    // CTS, DSR and DCD asserted.
    virtual uint8_t modem_status() { return MODEM_CTS | MODEM_DSR | MODEM_DCD; }

    // A character has left the UART's transmitter completely at now_ns (or
    // starts to leave it, see sends_on_its_own_line).
    virtual void transmit(uint8_t byte, uint64_t now_ns) = 0;
    // True for a far end whose own hardware puts each character on the wire
    // at the line's rate (a host serial device): the UART hands it over as
    // it starts to shift it out, so it does not reach the wire one
    // character time late, behind the device's own character time.
    virtual bool sends_on_its_own_line() const { return false; }
    // The same for what comes in: the far end's own hardware has taken each
    // character off the wire before the host gets it, so the UART has it
    // complete at once; characters that come together still follow one
    // another a character time apart, as the wire carried them.
    virtual bool receives_on_its_own_line() const { return false; }
    // The receiver is idle at now_ns: the next character that has arrived
    // from the far end, if any.  Returns false when none is there yet.
    virtual bool receive(RxChar* out, uint64_t now_ns) = 0;

    // Host file descriptor to wait on for incoming data while the machine is
    // idle, or -1 (the machine then wakes on its own schedule).
    virtual int wait_fd() const { return -1; }
    // The idle machine has waited on wait_fd(): readable says whether data
    // (or a hang-up) was there when it woke.  A backend may leave its
    // descriptor unread until then, the wait being the look it needs.
    virtual void note_wait(bool /*readable*/) {}
    // Earliest machine time (ns) at which the backend will have something to
    // deliver or do without outside input, or UINT64_MAX.
    virtual uint64_t next_event_ns() const { return UINT64_MAX; }
    // Called on every machine step; lets a backend move its own time along.
    virtual void advance(uint64_t /*now_ns*/) {}
};
