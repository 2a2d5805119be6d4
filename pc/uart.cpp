#include "pc/uart.h"

#include <algorithm>

namespace {

constexpr uint64_t kNever = UINT64_MAX;
constexpr uint64_t kModemSampleNs = 1000000;  // modem inputs are looked at once a millisecond
constexpr int kTriggerLevels[4] = {1, 4, 8, 14};
// Holding: how long after the line's last character the next one still
// counts as following it; and a stream (characters back to back while the
// transmitter sends nothing, longer than any answer of the far end to what
// was sent) is taken a batch at a time, at most every kBatchNs (23
// characters at 115200 baud), which spares the host a wake-up per few
// characters.  Answers come as fast as they arrive.
constexpr uint64_t kCatchUpNs = 5000000;
constexpr uint64_t kBatchNs = 2000000;
constexpr uint32_t kStreamChars = 64;
// Holding, once kRunChars characters have come back to back since the last
// one sent (a long answer), the line is looked at again only after up to
// four character times, at most kRunPauseNs: what came meanwhile is taken
// in one go at the line's rate, a wake-up per few characters instead of one
// per character.  Echoes and short answers are taken as they arrive; a
// stream (kStreamChars in a row) is taken in batches, as below.
constexpr uint32_t kRunChars = 4;
constexpr uint64_t kRunPauseNs = 400000;

}  // namespace

Uart::Uart(uint16_t base, uint8_t irq, UartChip chip, LineBackend* backend, UartCounters counters)
    : base_(base), irq_(irq), chip_(chip), backend_(backend), counters_(counters) {
    update_char_time();
}

void Uart::note_activity() {
    if (counters_.activity) ++*counters_.activity;
}

void Uart::reset(uint64_t now_ns) {
    dll_ = 12;  // 9600 baud
    dlm_ = 0;
    ier_ = 0;
    lcr_ = 0x03;  // 8 data bits, no parity, 1 stop bit
    mcr_ = 0;
    scr_ = 0;
    fcr_ = 0;
    fifo_on_ = false;
    update_char_time();
    rx_head_ = rx_count_ = 0;
    last_rbr_ = 0;
    lsr_errors_ = 0;
    rsr_busy_ = false;
    rx_run_ = 0;
    rx_pause_until_ns_ = 0;
    rx_activity_ns_ = now_ns;
    timeout_ = false;
    tx_head_ = tx_count_ = 0;
    tsr_busy_ = false;
    tsr_handed_ = false;
    thre_pending_ = false;
    uint8_t levels = backend_ ? uint8_t(backend_->modem_status() & 0xF0) : 0;
    msr_ = levels;
    next_modem_sample_ns_ = now_ns + kModemSampleNs;
    if (backend_) {
        reported_ = settings();
        reported_valid_ = true;
        backend_->set_line(reported_);
        reported_break_ = false;
        backend_->set_break(false);
        reported_dtr_ = reported_rts_ = false;
        backend_->set_modem_control(false, false);
    }
}

LineSettings Uart::settings() const {
    LineSettings s;
    s.divisor = divisor();
    s.baud = s.divisor ? 115200u / s.divisor : 0;
    s.data_bits = uint8_t(5 + (lcr_ & LCR_WORD_LENGTH));
    if (!(lcr_ & LCR_PARITY_ON))
        s.parity = 'N';
    else if (lcr_ & LCR_STICK)
        s.parity = (lcr_ & LCR_EVEN) ? 'S' : 'M';  // even + stick = parity bit always 0
    else
        s.parity = (lcr_ & LCR_EVEN) ? 'E' : 'O';
    s.stop_bits = (lcr_ & LCR_TWO_STOP) ? 2 : 1;
    return s;
}

// The character time is asked for on every step; it changes only with the
// divisor and LCR, so it is kept and worked out again when they are written.
void Uart::update_char_time() {
    char_time_ns_ = settings().char_time_ns();
}

int Uart::rx_trigger() const {
    return fifo_on_ ? kTriggerLevels[fcr_ >> 6] : 1;
}

// ---- interrupt sources -----------------------------------------------------

// The highest-priority enabled source, as IIR bits 0-3 report it.
uint8_t Uart::pending_source() const {
    if ((ier_ & IER_LINE_STATUS) && (lsr_errors_ & LSR_ERRORS)) return IIR_LINE_STATUS;
    if (ier_ & IER_RX_DATA) {
        if (rx_count_ > 0 && rx_count_ >= rx_trigger()) return IIR_RX_DATA;
        if (timeout_) return IIR_TIMEOUT;
    }
    if ((ier_ & IER_THRE) && thre_pending_) return IIR_THRE;
    if ((ier_ & IER_MODEM_STATUS) && (msr_ & MSR_DELTAS)) return IIR_MODEM_STATUS;
    return IIR_NONE;
}

uint8_t Uart::peek_iir() const {
    return uint8_t(pending_source() | (fifo_on_ ? IIR_FIFOS_ON : 0));
}

bool Uart::irq_output() const {
    return (mcr_ & MCR_OUT2) && !loopback() && pending_source() != IIR_NONE;
}

uint8_t Uart::peek_lsr() const {
    uint8_t v = lsr_errors_;
    if (rx_count_ > 0) v |= LSR_DATA_READY;
    if (tx_count_ == 0) v |= LSR_THRE;
    if (tx_count_ == 0 && !tsr_busy_) v |= LSR_TEMT;
    if (fifo_on_) {
        for (int i = 0; i < rx_count_; ++i)
            if (rx_[(rx_head_ + i) % FIFO_SIZE].errors) v |= LSR_FIFO_ERROR;
    }
    return v;
}

// ---- register access -------------------------------------------------------

uint8_t Uart::read(unsigned offset, uint64_t now_ns) {
    switch (offset & 7) {
        case REG_DATA:
            if (lcr_ & LCR_DLAB) return dll_;
            if (rx_count_ > 0) {
                last_rbr_ = rx_[rx_head_].value;
                pop_rx(now_ns);
            }
            // An empty receiver reads back the last character again.
            return last_rbr_;
        case REG_IER:
            return (lcr_ & LCR_DLAB) ? dlm_ : ier_;
        case REG_IIR: {
            uint8_t source = pending_source();
            // Reading IIR while THR empty is the reported source clears it.
            if (source == IIR_THRE) {
                thre_pending_ = false;
                note_activity();
            }
            return uint8_t(source | (fifo_on_ ? IIR_FIFOS_ON : 0));
        }
        case REG_LCR:
            return lcr_;
        case REG_MCR:
            return mcr_;
        case REG_LSR: {
            lsr_looked_ = true;
            uint8_t v = peek_lsr();
            // Reading LSR clears the error and break bits; in FIFO mode the
            // errors of the character at the top of the FIFO are now reported.
            if (lsr_errors_ || (v & LSR_FIFO_ERROR)) note_activity();
            lsr_errors_ = 0;
            if (rx_count_ > 0) rx_[rx_head_].errors = 0;
            return v;
        }
        case REG_MSR: {
            sample_modem();
            uint8_t v = msr_;
            if (msr_ & MSR_DELTAS) note_activity();
            msr_ &= uint8_t(~MSR_DELTAS);
            return v;
        }
        default:
            return scr_;
    }
}

void Uart::write(unsigned offset, uint8_t value, uint64_t now_ns) {
    switch (offset & 7) {
        case REG_DATA:
            if (lcr_ & LCR_DLAB) {
                dll_ = value;
                update_char_time();
                return;
            }
            thre_pending_ = false;
            if (tx_count_ < tx_capacity()) {
                tx_[(tx_head_ + tx_count_) % FIFO_SIZE] = value;
                ++tx_count_;
            } else if (!fifo_on_) {
                tx_[tx_head_] = value;  // THR still full: the earlier character is lost
            }                           // a full transmit FIFO drops the character
            start_tx(now_ns);
            return;
        case REG_IER:
            if (lcr_ & LCR_DLAB) {
                dlm_ = value;
                update_char_time();
                return;
            } else {
                uint8_t old = ier_;
                ier_ = value & 0x0F;
                // Enabling the THR-empty interrupt while THR is empty raises it.
                if (!(old & IER_THRE) && (ier_ & IER_THRE) && tx_count_ == 0) thre_pending_ = true;
            }
            return;
        case REG_IIR: {  // FCR
            if (chip_ != UartChip::U16550A) return;
            bool enable = value & FCR_ENABLE;
            if (enable != fifo_on_) {
                // Switching the FIFOs on or off empties both of them.
                clear_rx();
                clear_tx();
                fifo_on_ = enable;
            }
            if (!enable) return;  // the other bits are only taken with bit 0 set
            if (value & FCR_CLEAR_RX) clear_rx();
            if (value & FCR_CLEAR_TX) clear_tx();
            fcr_ = value & FCR_TRIGGER;
            return;
        }
        case REG_LCR: {
            uint8_t old = lcr_;
            lcr_ = value;
            update_char_time();
            if ((old ^ value) & LCR_BREAK) report_break();
            // The backend hears of a new speed or format once the divisor latch
            // is closed again, so the half-written divisor of a set-up sequence
            // never reaches it.
            if (!(value & LCR_DLAB)) report_line();
            return;
        }
        case REG_MCR: {
            uint8_t old = mcr_;
            mcr_ = value & 0x1F;
            report_modem_control();
            if ((old ^ mcr_) & MCR_LOOPBACK) report_break();
            if ((old ^ mcr_) & (MCR_LOOPBACK | 0x0F)) sample_modem();
            return;
        }
        case REG_SCR:
            scr_ = value;
            return;
        default:
            return;  // LSR and MSR are read-only
    }
}

// ---- receiver ----------------------------------------------------------------

void Uart::clear_rx() {
    rx_head_ = rx_count_ = 0;
    timeout_ = false;
}

void Uart::clear_tx() {
    if (tx_count_ > 0) thre_pending_ = true;
    tx_head_ = tx_count_ = 0;
}

void Uart::pop_rx(uint64_t now_ns) {
    rx_head_ = (rx_head_ + 1) % FIFO_SIZE;
    --rx_count_;
    if (rx_count_ > 0) lsr_errors_ |= rx_[rx_head_].errors;
    rx_activity_ns_ = now_ns;
    timeout_ = false;
    note_activity();
    if (counters_.taken) ++*counters_.taken;
    // The character that waited for room goes in now.
    if (hold_when_full_ && rsr_busy_ && rsr_done_ns_ <= now_ns) {
        rsr_busy_ = false;
        rx_line_free_ns_ = rsr_done_ns_;
        rx_line_used_ = true;
        receive_char(rsr_, now_ns);
    }
}

void Uart::receive_char(Slot c, uint64_t t) {
    if (rx_count_ < rx_capacity()) {
        rx_[(rx_head_ + rx_count_) % FIFO_SIZE] = c;
        ++rx_count_;
        if (rx_count_ == 1) lsr_errors_ |= c.errors;
    } else if (fifo_on_) {
        lsr_errors_ |= LSR_OVERRUN;  // full FIFO: the new character is lost
    } else {
        rx_[rx_head_] = c;  // RBR not read in time: the new character replaces it
        lsr_errors_ |= uint8_t(LSR_OVERRUN | c.errors);
    }
    rx_activity_ns_ = t;
    timeout_ = false;
    note_activity();
}

bool Uart::wants_rx() const {
    return backend_ && !rsr_busy_ && !loopback() && char_time() > 0;
}

bool Uart::waits_for_rx() const {
    return wants_rx() && rx_pause_until_ns_ == 0;
}

// Holding (real clock): a character shifted in completely while the buffer
// is full waits in the shift register until the program makes room.
bool Uart::rx_held() const {
    return hold_when_full_ && rsr_busy_ && rx_count_ >= rx_capacity();
}

// ---- transmitter ---------------------------------------------------------------

void Uart::start_tx(uint64_t t) {
    if (tsr_busy_ || tx_count_ == 0) return;
    tsr_ = tx_[tx_head_];
    tx_head_ = (tx_head_ + 1) % FIFO_SIZE;
    --tx_count_;
    tsr_busy_ = true;
    lsr_looked_ = false;
    rx_run_ = 0;  // what comes now may be the answer to this
    rx_pause_until_ns_ = 0;
    uint64_t ct = char_time();
    tsr_done_ns_ = ct ? t + ct : kNever;
    // A far end with a line of its own gets the character now; a stopped
    // baud clock sends nothing until it runs.
    tsr_handed_ = ct && backend_ && backend_->sends_on_its_own_line() && !loopback();
    if (tsr_handed_) hand_over(t);
    if (tx_count_ == 0) thre_pending_ = true;
    note_activity();
}

void Uart::hand_over(uint64_t t) {
    // During a break the line is held spacing: the character is shifted
    // out (it times the break) but the far end does not see it.
    if ((lcr_ & LCR_BREAK) || !backend_) return;
    uint8_t mask = uint8_t((1u << (5 + (lcr_ & LCR_WORD_LENGTH))) - 1);
    backend_->transmit(tsr_ & mask, t);
}

void Uart::finish_tx(uint64_t t) {
    tsr_busy_ = false;
    uint8_t mask = uint8_t((1u << (5 + (lcr_ & LCR_WORD_LENGTH))) - 1);
    bool brk = lcr_ & LCR_BREAK;
    if (loopback()) {
        // The shift register's output is wired to the receiver.
        receive_char(
            brk ? Slot{0, uint8_t(LSR_BREAK | LSR_FRAMING)} : Slot{uint8_t(tsr_ & mask), 0}, t);
    } else if (!tsr_handed_) {
        hand_over(t);
    }
    tsr_handed_ = false;
    note_activity();
    start_tx(t);
}

// ---- modem inputs ----------------------------------------------------------------

void Uart::sample_modem() {
    uint8_t levels;
    if (loopback()) {
        // Loopback: RTS -> CTS, DTR -> DSR, OUT1 -> RI, OUT2 -> DCD.
        levels = 0;
        if (mcr_ & MCR_RTS) levels |= MODEM_CTS;
        if (mcr_ & MCR_DTR) levels |= MODEM_DSR;
        if (mcr_ & MCR_OUT1) levels |= MODEM_RI;
        if (mcr_ & MCR_OUT2) levels |= MODEM_DCD;
    } else {
        levels = backend_ ? uint8_t(backend_->modem_status() & 0xF0) : 0;
    }
    set_modem_inputs(levels);
}

void Uart::set_modem_inputs(uint8_t levels) {
    uint8_t old = msr_ & 0xF0;
    uint8_t changed = old ^ levels;
    if (!changed) return;
    uint8_t deltas = 0;
    if (changed & MODEM_CTS) deltas |= MSR_DCTS;
    if (changed & MODEM_DSR) deltas |= MSR_DDSR;
    if ((old & MODEM_RI) && !(levels & MODEM_RI)) deltas |= MSR_TERI;
    if (changed & MODEM_DCD) deltas |= MSR_DDCD;
    msr_ = uint8_t(levels | (msr_ & MSR_DELTAS) | deltas);
    note_activity();
}

// ---- what the backend is told ----------------------------------------------------

void Uart::report_line() {
    if (!backend_) return;
    LineSettings s = settings();
    if (reported_valid_ && s == reported_) return;
    reported_ = s;
    reported_valid_ = true;
    backend_->set_line(s);
}

void Uart::report_break() {
    bool on = (lcr_ & LCR_BREAK) && !loopback();  // loopback holds the line marking
    if (on == reported_break_ || !backend_) return;
    reported_break_ = on;
    backend_->set_break(on);
}

void Uart::report_modem_control() {
    // Loopback forces the modem outputs inactive.
    bool dtr = (mcr_ & MCR_DTR) && !loopback();
    bool rts = (mcr_ & MCR_RTS) && !loopback();
    if ((dtr == reported_dtr_ && rts == reported_rts_) || !backend_) return;
    reported_dtr_ = dtr;
    reported_rts_ = rts;
    backend_->set_modem_control(dtr, rts);
}

// ---- time --------------------------------------------------------------------------

void Uart::advance(uint64_t now_ns) {
    uint64_t ct = char_time();
    // A character that waited for a stopped baud clock starts now.
    if (tsr_busy_ && tsr_done_ns_ == kNever && ct) tsr_done_ns_ = now_ns + ct;
    if (rsr_busy_ && rsr_done_ns_ == kNever && ct) rsr_done_ns_ = now_ns + ct;

    // When the receiver became free to take the next character.  Holding,
    // a character that follows closely on the last one starts where that
    // one ended on the line, so a program that takes them late still gets
    // the line's full rate.
    uint64_t rx_from = now_ns;
    if (hold_when_full_ && rx_line_free_ns_ <= now_ns && now_ns - rx_line_free_ns_ <= kCatchUpNs)
        rx_from = rx_line_free_ns_;
    for (int guard = 0; guard < 4 * FIFO_SIZE; ++guard) {
        uint64_t tx_t = tsr_busy_ ? tsr_done_ns_ : kNever;
        uint64_t rx_t = rsr_busy_ && !rx_held() ? rsr_done_ns_ : kNever;
        if (!rsr_busy_ && wants_rx()) {
            RxChar c;
            // A far end with its own clock (the simulated PDP-11) has
            // nothing yet at a catch-up time before its character was made:
            // then the character starts now.
            bool got = backend_->receive(&c, rx_from);
            if (!got && rx_from < now_ns) {
                rx_from = now_ns;
                got = backend_->receive(&c, rx_from);
            }
            if (got) {
                uint8_t mask = uint8_t((1u << (5 + (lcr_ & LCR_WORD_LENGTH))) - 1);
                rsr_ = Slot{uint8_t(c.value & mask), c.errors};
                rsr_busy_ = true;
                // A far end with a line of its own delivers it complete: it
                // is there now, or a character time after the one before
                // when they came together.  Otherwise the receiver takes a
                // character time to shift it in.
                const uint64_t after_last = rx_line_used_ ? rx_line_free_ns_ + ct : 0;
                rsr_done_ns_ = backend_->receives_on_its_own_line() ? std::max(rx_from, after_last)
                                                                    : rx_from + ct;
                rx_run_ = rx_from == rx_line_free_ns_ ? rx_run_ + 1 : 0;
                rx_t = rx_held() ? kNever : rsr_done_ns_;
            }
        }
        if (std::min(tx_t, rx_t) > now_ns) break;
        if (tx_t <= rx_t) {
            finish_tx(tx_t);
        } else {
            rsr_busy_ = false;
            rx_line_free_ns_ = rx_t;
            rx_line_used_ = true;
            receive_char(rsr_, rx_t);
            if (hold_when_full_ && rx_run_ >= kRunChars && rx_run_ < kStreamChars)
                rx_pause_until_ns_ = std::max(now_ns, rx_t) + std::min(4 * ct, kRunPauseNs);
            // The next character follows this one on the line, unless the
            // machine runs so late (the host did not schedule it) that it
            // would complete in this same call as well: then it starts now.
            // A late machine thus sees the line pause instead of taking a
            // burst of characters at once and overrunning its receive
            // buffer; the far end keeps what it has not delivered.
            //
            // Holding, nothing can overrun: the line goes on at its rate,
            // the receiver shifting the next character in while the program
            // has not yet read this one, as the chip's two registers do.
            rx_from = hold_when_full_ || now_ns < rx_t + ct ? rx_t : now_ns;
        }
    }

    if (rx_pause_until_ns_ != 0 && now_ns >= rx_pause_until_ns_) rx_pause_until_ns_ = 0;

    // 16550A character time-out: characters wait in the FIFO and nothing
    // went in or out for four character times.
    if (fifo_on_ && rx_count_ > 0 && !timeout_ && ct && now_ns >= rx_activity_ns_ + 4 * ct) {
        timeout_ = true;
        note_activity();
    }

    if (now_ns >= next_modem_sample_ns_) {
        next_modem_sample_ns_ = now_ns + kModemSampleNs;
        sample_modem();
    }
}

uint64_t Uart::next_event_ns() const {
    uint64_t t = kNever;
    // The end of a character the backend has already is of no interest
    // unless another one waits to start or the program has looked at the
    // line status since it started (it may wait for the transmitter to
    // empty): the machine need not wake for it.
    if (tsr_busy_ && (!tsr_handed_ || tx_count_ > 0 || lsr_looked_)) t = std::min(t, tsr_done_ns_);
    uint64_t ct = char_time();
    if (rsr_busy_ && !rx_held()) {
        // A stream at a high rate is taken a batch at a time: holding keeps
        // what comes meanwhile, and the first character after a pause, and
        // an answer, is there at once.
        const bool batch = hold_when_full_ && rx_run_ >= kStreamChars && ct * 4 <= kBatchNs;
        t = std::min(t, rsr_done_ns_ + (batch ? kBatchNs : 0));
    }
    if (fifo_on_ && rx_count_ > 0 && !timeout_ && ct) t = std::min(t, rx_activity_ns_ + 4 * ct);
    if (rx_pause_until_ns_ != 0 && wants_rx()) t = std::min(t, rx_pause_until_ns_);
    return t;
}
