// An 8250 / 16550A UART as the PC's COM ports carry it.
//
// Registers at base + 0 .. base + 7:
//
//   +0  read: RBR receive buffer          write: THR transmit holding
//       (DLAB = 1: divisor latch low byte, read and write)
//   +1  IER interrupt enable: bit 0 received data, bit 1 THR empty,
//       bit 2 line status, bit 3 modem status
//       (DLAB = 1: divisor latch high byte)
//   +2  read: IIR identification           write: FCR FIFO control (16550A)
//       IIR bit 0 = 1 no interrupt pending; bits 1-3 the source:
//       011 line status, 010 received data, 110 character time-out,
//       001 THR empty, 000 modem status (highest priority first);
//       bits 6-7 both set while the FIFOs are on.
//       FCR bit 0 FIFOs on, bit 1 clear receive FIFO, bit 2 clear transmit
//       FIFO, bits 6-7 receive trigger level 1, 4, 8, 14.
//   +3  LCR line control: bits 0-1 word length 5..8, bit 2 two stop bits,
//       bit 3 parity on, bit 4 even, bit 5 stick, bit 6 break, bit 7 DLAB
//   +4  MCR modem control: bit 0 DTR, bit 1 RTS, bit 2 OUT1, bit 3 OUT2,
//       bit 4 loopback
//   +5  LSR line status: bit 0 data ready, 1 overrun, 2 parity, 3 framing,
//       4 break, 5 THR empty, 6 transmitter empty, 7 error in receive FIFO
//   +6  MSR modem status: bits 0-3 delta CTS, delta DSR, RI trailing edge,
//       delta DCD; bits 4-7 CTS, DSR, RI, DCD
//   +7  SCR scratch
//
// Timing: a character written to THR moves into the transmit shift
// register at once when that is free and leaves the chip one character time
// later (start + data + parity + stop bits at 115200 / divisor baud); only
// then is it handed to the backend, unless the backend puts it on a wire of
// its own at the line's rate (a host serial device): that one gets it as it
// starts to shift out.  The receiver asks the backend for the
// next character whenever it is idle and takes one character time to shift
// it in.  A divisor of 0 stops the baud clock: nothing moves on the line.
//
// Interrupt output: the chip's INTRPT pin is the highest-priority enabled
// source; on a PC it reaches the IRQ line only while MCR OUT2 is set.  In
// loopback mode the chip forces its modem outputs (OUT2 among them)
// inactive, so a PC sees no interrupts from a UART in loopback, while IIR
// still reports the sources.
#pragma once

#include <cstdint>

#include "lines/line_backend.h"

enum class UartChip {
    U8250,    // no FIFOs (IIR bits 6-7 always 0)
    U16550A,  // 16-byte FIFOs
};

// The counters of the machine a UART sits in, handed to it when it is
// made; the UART bumps them and never looks further.  A null pointer is a
// counter nobody keeps.
struct UartCounters {
    // Every change the program could notice: a character into or out of
    // the receiver or the transmitter, a time-out, a modem input that
    // changed, a status bit that a read cleared.
    uint64_t* activity = nullptr;
    // Every received character the program took off the chip (RBR read).
    uint64_t* taken = nullptr;
};

class Uart {
  public:
    // Register offsets.
    enum : uint8_t {
        REG_DATA = 0,  // RBR / THR / DLL
        REG_IER = 1,   // IER / DLM
        REG_IIR = 2,   // IIR (read) / FCR (write)
        REG_LCR = 3,
        REG_MCR = 4,
        REG_LSR = 5,
        REG_MSR = 6,
        REG_SCR = 7,
    };
    // IER bits.
    enum : uint8_t {
        IER_RX_DATA = 0x01,
        IER_THRE = 0x02,
        IER_LINE_STATUS = 0x04,
        IER_MODEM_STATUS = 0x08,
    };
    // IIR values (bits 0-3).
    enum : uint8_t {
        IIR_NONE = 0x01,
        IIR_LINE_STATUS = 0x06,
        IIR_RX_DATA = 0x04,
        IIR_TIMEOUT = 0x0C,
        IIR_THRE = 0x02,
        IIR_MODEM_STATUS = 0x00,
        IIR_FIFOS_ON = 0xC0,
    };
    // FCR bits.
    enum : uint8_t {
        FCR_ENABLE = 0x01,
        FCR_CLEAR_RX = 0x02,
        FCR_CLEAR_TX = 0x04,
        FCR_TRIGGER = 0xC0,
    };
    // LCR bits.
    enum : uint8_t {
        LCR_WORD_LENGTH = 0x03,
        LCR_TWO_STOP = 0x04,
        LCR_PARITY_ON = 0x08,
        LCR_EVEN = 0x10,
        LCR_STICK = 0x20,
        LCR_BREAK = 0x40,
        LCR_DLAB = 0x80,
    };
    // MCR bits.
    enum : uint8_t {
        MCR_DTR = 0x01,
        MCR_RTS = 0x02,
        MCR_OUT1 = 0x04,
        MCR_OUT2 = 0x08,
        MCR_LOOPBACK = 0x10,
    };
    // LSR bits.
    enum : uint8_t {
        LSR_DATA_READY = 0x01,
        LSR_OVERRUN = 0x02,
        LSR_PARITY = 0x04,
        LSR_FRAMING = 0x08,
        LSR_BREAK = 0x10,
        LSR_THRE = 0x20,
        LSR_TEMT = 0x40,
        LSR_FIFO_ERROR = 0x80,
        LSR_ERRORS = LSR_OVERRUN | LSR_PARITY | LSR_FRAMING | LSR_BREAK,
    };
    // MSR delta bits (the levels are the MODEM_* bits of line_backend.h).
    enum : uint8_t {
        MSR_DCTS = 0x01,
        MSR_DDSR = 0x02,
        MSR_TERI = 0x04,
        MSR_DDCD = 0x08,
        MSR_DELTAS = 0x0F,
    };

    static constexpr int FIFO_SIZE = 16;

    // backend may be null (a UART with nothing on its wire).  irq is the
    // line the machine connects irq_output() to; counters are bumped as
    // UartCounters says.
    Uart(uint16_t base, uint8_t irq, UartChip chip, LineBackend* backend,
         UartCounters counters = {});

    // Power-up state as the BIOS leaves it: 9600 baud, 8 data bits, no
    // parity, 1 stop bit; IER, MCR and FCR 0; both FIFOs empty.  The backend
    // is told the line settings, break off and DTR/RTS off.
    void reset(uint64_t now_ns);

    // Register access at base + offset (0..7), at machine time now_ns.
    uint8_t read(unsigned offset, uint64_t now_ns);
    void write(unsigned offset, uint8_t value, uint64_t now_ns);

    // Moves the line along to now_ns: finished characters leave or arrive,
    // the receiver asks the backend for the next one, time-outs expire,
    // modem inputs are sampled (at most once a millisecond).
    void advance(uint64_t now_ns);

    // Earliest machine time at which the UART's state changes by itself
    // (a character finishes, a time-out expires), or UINT64_MAX.
    uint64_t next_event_ns() const;
    // True while the receiver would take a character from the backend, so
    // an idle machine waits on the backend's descriptor.
    bool wants_rx() const;
    // The same, and the line is to be looked at now (not in a pause between
    // characters of a run), so an idle machine wakes when data comes.
    bool waits_for_rx() const;
    // A received character waits in the shift register for room (holding).
    bool rx_held() const;

    // With the real clock the host may run the machine late, so that a
    // character would complete before the program had its chance to read
    // the one before.  Holding keeps a character that has been shifted in
    // while the receive buffer (or FIFO) is full in the shift register
    // until the program makes room, and the receiver takes no further one
    // meanwhile; the far ends (host devices, TCP, the simulated PDP-11) keep
    // what they have not delivered, so nothing is lost, and the line runs
    // at its rate while the program keeps up.  The virtual clock has no such
    // lateness and keeps the chip's exact timing, overruns included.
    void set_hold_when_full(bool hold) { hold_when_full_ = hold; }

    // The IRQ line as the PC sees it: INTRPT gated by OUT2 (and off in
    // loopback).
    bool irq_output() const;

    // ---- test access (no side effects) ----
    uint16_t base() const { return base_; }
    uint8_t irq() const { return irq_; }
    UartChip chip() const { return chip_; }
    LineBackend* backend() const { return backend_; }
    uint16_t divisor() const { return uint16_t(dlm_ << 8 | dll_); }
    uint8_t ier() const { return ier_; }
    uint8_t lcr() const { return lcr_; }
    uint8_t mcr() const { return mcr_; }
    uint8_t scratch() const { return scr_; }
    uint8_t peek_iir() const;
    uint8_t peek_lsr() const;
    uint8_t peek_msr() const { return msr_; }
    bool fifo_enabled() const { return fifo_on_; }
    int rx_trigger() const;                     // characters for the received-data interrupt
    int rx_count() const { return rx_count_; }  // characters held (RBR or FIFO)
    int tx_count() const { return tx_count_; }  // characters waiting in THR / FIFO
    bool tx_shifting() const { return tsr_busy_; }
    bool rx_shifting() const { return rsr_busy_; }
    bool loopback() const { return (mcr_ & MCR_LOOPBACK) != 0; }
    // The chip's INTRPT pin (before the OUT2 gate).
    bool interrupt_pending() const { return pending_source() != IIR_NONE; }
    LineSettings settings() const;

  private:
    struct Slot {
        uint8_t value;
        uint8_t errors;
    };

    uint8_t pending_source() const;
    int rx_capacity() const { return fifo_on_ ? FIFO_SIZE : 1; }
    int tx_capacity() const { return fifo_on_ ? FIFO_SIZE : 1; }
    uint64_t char_time() const { return char_time_ns_; }
    void update_char_time();
    void receive_char(Slot c, uint64_t t);
    void pop_rx(uint64_t now_ns);
    void start_tx(uint64_t t);
    void finish_tx(uint64_t t);
    void hand_over(uint64_t t);
    void sample_modem();
    void set_modem_inputs(uint8_t levels);
    void report_line();
    void report_break();
    void report_modem_control();
    void clear_rx();
    void clear_tx();
    void note_activity();

    uint16_t base_;
    uint8_t irq_;
    UartChip chip_;
    LineBackend* backend_;
    UartCounters counters_;

    uint8_t dll_ = 12, dlm_ = 0;
    uint64_t char_time_ns_ = 0;  // of the current divisor and LCR
    uint8_t ier_ = 0, lcr_ = 0x03, mcr_ = 0, scr_ = 0, fcr_ = 0;
    bool fifo_on_ = false;

    // Receiver: RBR (capacity 1) or the 16-byte FIFO, as a ring.
    bool hold_when_full_ = false;
    Slot rx_[FIFO_SIZE] = {};
    int rx_head_ = 0, rx_count_ = 0;
    uint8_t last_rbr_ = 0;
    uint8_t lsr_errors_ = 0;  // OE PE FE BI as LSR shows them, cleared by reading LSR
    bool rsr_busy_ = false;
    Slot rsr_ = {};
    uint64_t rsr_done_ns_ = 0;
    uint64_t rx_activity_ns_ = 0;     // last character into or out of the FIFO
    uint64_t rx_line_free_ns_ = 0;    // when the last character ended on the line
    bool rx_line_used_ = false;       // ... and whether one has
    uint32_t rx_run_ = 0;             // characters in a row that followed the last one directly
    uint64_t rx_pause_until_ns_ = 0;  // holding, in a run: the line is looked at again then
    bool timeout_ = false;

    // Transmitter: THR (capacity 1) or the 16-byte FIFO, and the shift register.
    uint8_t tx_[FIFO_SIZE] = {};
    int tx_head_ = 0, tx_count_ = 0;
    bool tsr_busy_ = false;
    uint8_t tsr_ = 0;
    uint64_t tsr_done_ns_ = 0;
    bool tsr_handed_ = false;    // the backend has the character already
    bool lsr_looked_ = false;    // LSR read since the character started
    bool thre_pending_ = false;  // THR-empty interrupt armed

    uint8_t msr_ = 0;
    uint64_t next_modem_sample_ns_ = 0;

    // What the backend was last told.
    LineSettings reported_;
    bool reported_valid_ = false;
    bool reported_break_ = false;
    bool reported_dtr_ = false, reported_rts_ = false;
};
