// The simulated PDP-11 seen from its console line: a LineBackend that
// feeds every character the PC sends to console ODT (or to the fast
// block-read responder) and sends the answers back at the line's rate.
//
// Timing: the machine answers at once (a character is processed at the
// now_ns of transmit); its transmitter sends one character per character
// time of the line settings the UART was given, on its own schedule:
// character k starts at the later of the time it was produced and the end
// of character k-1.  receive() hands over a character once its start time
// has come, so the UART sees each one a full character time after the
// previous one.  With no speed set (baud 0) characters are available at once.
//
// Typed-ahead input is processed in order as it arrives; its answers queue
// behind the earlier ones.  Nothing is dropped.  A BREAK (set_break(true))
// halts a running program and is ODT's way back to the prompt; characters
// are not taken while the break condition lasts.
//
// While the processor runs, characters from the line go to the console
// DLV11 (the program), not to ODT: each reaches the receiver at its due
// machine time inside the run, one character time after the one before at
// the least (pdp11/pdp11_machine.h).  What the program writes to the
// transmit buffer goes out on the line; the transmitter is ready again when
// the line takes the character (its start on the wire), in machine time,
// while at most kMaxScheduled of its characters wait for the UART, else
// when the UART takes it.  The processor is run up to the time of every
// call (advance, transmit, receive), in slices; next_event_ns() is also the
// time the processor next wants to run, and while it runs the end of the
// character on the wire, when the program's next one is wanted.  When it
// halts by itself, ODT's halt sequence follows what the program sent.
//
// A noisy line (noise=N, pdp11/line_noise.h): each byte the UART sends
// (to ODT, the responder or the program) and each byte the machine sends
// passes a LineNoise of its own direction first; a lost byte of the
// machine's still takes its character time on the wire.  A break is not
// damaged.
//
// Fast block-read responder (fast=1): the byte 0x13 starts a request in
// every state (halted or running); the next two bytes are the high and low
// byte of a 16-bit program address and are neither echoed nor seen by ODT.
// The answer is ten bytes of memory from that address, low byte of each word
// first, reached with memory management off (160000-177777 is the I/O page);
// a word that does not answer gives 0377 bytes.  A request for the same
// address as the previous request continues with the next ten bytes, up to
// the four groups of one 40-byte read; the fifth starts there again, so a
// second read of the same address gets the same words.  Any other address
// starts there.  With fast=0, 0x13 is an ordinary control character, which
// ODT ignores.  This is a shortcut for tests; data/fastread.lst is the same
// responder as a program for the PDP-11 itself.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "lines/line_backend.h"
#include "pdp11/console_emu.h"
#include "pdp11/console_odt.h"
#include "pdp11/line_noise.h"
#include "pdp11/pdp11_machine.h"

class SimLine : public LineBackend, private ConsoleLine {
  public:
    explicit SimLine(const SimOptions& options);

    std::string name() const override { return "sim"; }
    std::string far_end() const override;
    void set_line(const LineSettings& settings) override;
    void set_break(bool on) override;
    void set_modem_control(bool, bool) override {}
    void transmit(uint8_t byte, uint64_t now_ns) override;
    bool receive(RxChar* out, uint64_t now_ns) override;
    uint64_t next_event_ns() const override;
    void advance(uint64_t now_ns) override;

    const SimOptions& options() const { return options_; }
    Pdp11Machine& machine() { return machine_; }
    const ConsoleOdt& odt() const { return odt_; }
    const ConsoleEmu& emulator() const { return emu_; }
    const LineSettings& settings() const { return settings_; }
    // The damage of a noisy line so far, each way.
    const LineNoise& noise_to_machine() const { return noise_in_; }
    const LineNoise& noise_from_machine() const { return noise_out_; }
    // Characters produced and not yet handed to the UART.
    size_t pending() const { return out_.size(); }
    // Drops them (the peer they were for has gone); the console's
    // transmitter counts its own as sent.
    void discard_pending();

  private:
    struct OutChar {
        uint8_t value;
        uint64_t produced_ns;
        uint64_t start_ns;  // when it starts on the wire, after those before it
        bool from_program;  // sent by the console DLV11's transmitter
        bool scheduled;     // the machine has the line take it at start_ns itself
    };
    // Program characters the machine has the line take by itself, at most
    // (the rest wait for the UART): more than a host's step carries at any
    // speed the line runs at.
    static constexpr int kMaxScheduled = 64;
    // Typed characters waiting for the running program, at most: more than
    // the line brings in the processor's greatest lag at 115200 baud.
    static constexpr size_t kMaxTyped = 4096;
    void queue(uint8_t c, uint64_t produced_ns, bool from_program);
    // The UART has taken c (or it was dropped).
    void took(const OutChar& c);
    void console_send(uint8_t c, uint64_t at_ns) override;
    // Runs the processor up to now_ns (with `again`, also when it was run
    // to that time already); a halt brings ODT's halt sequence.
    void run_machine(uint64_t now_ns, bool again = false);
    uint8_t data_mask() const { return uint8_t((1u << settings_.data_bits) - 1); }
    void note_time(uint64_t now_ns) {
        if (now_ns > now_ns_) now_ns_ = now_ns;
    }
    void send(const std::string& bytes, uint64_t now_ns);
    void fast_request(uint16_t addr, uint64_t now_ns);
    void to_odt(uint8_t byte, uint64_t now_ns);
    void to_program(uint8_t byte, uint64_t now_ns);
    void look_at_receiver(uint64_t now_ns);

    SimOptions options_;
    Pdp11Machine machine_;
    ConsoleOdt odt_;
    // The ROM's console emulator, which speaks instead of ODT on the rows
    // that have one.
    ConsoleEmu emu_;
    bool emulator_;
    LineSettings settings_;
    bool break_on_ = false;
    uint64_t now_ns_ = 0;        // latest machine time seen
    uint64_t ran_to_ns_ = 0;     // latest time the processor was run to
    uint64_t line_free_ns_ = 0;  // when the transmitter has finished its last character
    std::deque<OutChar> out_;
    uint64_t wire_end_ns_ = 0;  // when the last character of out_ has finished
    int scheduled_ = 0;         // characters of out_ the machine has the line take
    LineNoise noise_in_;        // what the UART sends the machine
    LineNoise noise_out_;       // what the machine sends the UART
    // The slow console's one-character receiver (slow_rx_ms > 0).
    bool rx_full_ = false;
    uint8_t rx_char_ = 0;
    uint64_t rx_look_ns_ = 0;  // when ODT next looks at it
    uint64_t rx_lost_ = 0;     // characters replaced before ODT saw them

  public:
    uint64_t rx_lost() const { return rx_lost_; }

  private:
    // Responder state: bytes of the request still expected (0 = none),
    // the address being assembled, the previous request and where it ended.
    int request_left_ = 0;
    uint16_t request_addr_ = 0;
    bool have_previous_ = false;
    uint16_t previous_addr_ = 0;
    uint16_t continue_addr_ = 0;
    int groups_ = 0;  // groups sent for previous_addr_
};
