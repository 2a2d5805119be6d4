#include "pdp11/sim_line.h"

#include <algorithm>

#include "host/report.h"
#include "pdp11/sim_backend.h"

namespace {
constexpr uint8_t FAST_REQUEST = 0x13;
constexpr int FAST_GROUP = 10;
constexpr int FAST_GROUPS_PER_READ = 4;  // kelmo reads 40 bytes, one address four times
}  // namespace

std::string SimLine::far_end() const {
    return "built-in simulated PDP-11 (" + std::to_string(options_.bits) + "-bit" +
           (options_.mmu && options_.bits != 16 ? ", MMU)" : ")");
}

SimLine::SimLine(const SimOptions& options)
    : options_(options),
      machine_(options, this),
      odt_(&machine_, options.odt, options.odt_missing),
      emu_(&machine_, odt_dialect_row(options.odt)),
      emulator_(odt_dialect_row(options.odt).emulator_prompt != 0),
      noise_in_(options.noise_n, options.noise_start, 1),
      noise_out_(options.noise_n, options.noise_start, 2) {
    std::string power_up;
    if (emulator_)
        emu_.power_up(&power_up);
    else
        odt_.power_up(&power_up);
    send(power_up, 0);
}

void SimLine::queue(uint8_t c, uint64_t produced_ns, bool from_program) {
    const uint64_t start = std::max(produced_ns, wire_end_ns_);
    wire_end_ns_ = start + settings_.char_time_ns();
    out_.push_back(OutChar{c, produced_ns, start, from_program, false});
}

void SimLine::send(const std::string& bytes, uint64_t now_ns) {
    for (char c : bytes)
        queue(uint8_t(c), now_ns, false);
}

void SimLine::console_send(uint8_t c, uint64_t at_ns) {
    queue(c, at_ns, true);
    // The line takes it at its start on the wire, in machine time, while a
    // few of the program's characters wait for the UART; past that the
    // transmitter stays busy until the UART takes it (nobody listens).
    if (scheduled_ >= kMaxScheduled) return;
    ++scheduled_;
    out_.back().scheduled = true;
    machine_.console_line_takes_at(out_.back().start_ns);
}

void SimLine::set_line(const LineSettings& settings) {
    settings_ = settings;
    // What waits is sent at the new rate.
    wire_end_ns_ = line_free_ns_;
    for (OutChar& c : out_) {
        c.start_ns = std::max(c.produced_ns, wire_end_ns_);
        wire_end_ns_ = c.start_ns + settings_.char_time_ns();
    }
}

void SimLine::took(const OutChar& c) {
    if (!c.from_program) return;
    if (c.scheduled)
        --scheduled_;
    else
        machine_.console_line_took();
}

void SimLine::run_machine(uint64_t now_ns, bool again) {
    note_time(now_ns);
    // transmit and receive run it only for a new time: in one step of the
    // host the UART asks for characters and hands them over several times,
    // and while the processor is behind each would run a further slice.
    // advance runs it again at the same time, as a host catching it up does.
    if (now_ns <= ran_to_ns_ && !again) return;
    ran_to_ns_ = std::max(ran_to_ns_, now_ns);
    const bool halted = machine_.run_until(now_ns);
    if (!halted) return;
    machine_.console_drop_typed();  // what the program did not read is gone with it
    std::string answer;
    if (!emulator_)
        odt_.on_halt(&answer);
    else if (machine_.cpu().take_rom_entry())
        emu_.enter(&answer);
    else
        emu_.on_halt();
    send(answer, machine_.time_ns());
}

void SimLine::discard_pending() {
    while (!out_.empty()) {
        const OutChar c = out_.front();
        out_.pop_front();
        took(c);
    }
    wire_end_ns_ = line_free_ns_;
}

void SimLine::set_break(bool on) {
    // No ODT behind the console emulator: a BREAK is a character's worth of
    // nothing to it.
    if (on && !break_on_ && !emulator_) {
        std::string answer;
        odt_.on_break(&answer);
        machine_.console_drop_typed();
        request_left_ = 0;
        send(answer, now_ns_);
    }
    break_on_ = on;
}

void SimLine::fast_request(uint16_t addr, uint64_t now_ns) {
    bool go_on = have_previous_ && addr == previous_addr_ && groups_ < FAST_GROUPS_PER_READ;
    uint16_t from = go_on ? continue_addr_ : addr;
    groups_ = go_on ? groups_ + 1 : 1;
    have_previous_ = true;
    previous_addr_ = addr;
    continue_addr_ = uint16_t(from + FAST_GROUP);
    std::string bytes;
    for (int i = 0; i < FAST_GROUP; ++i) {
        uint16_t a = uint16_t(from + i);
        uint16_t word = 0177777;
        machine_.read(machine_.unmapped(uint16_t(a & ~1u)), &word);
        bytes += char((a & 1) ? word >> 8 : word & 0377);
    }
    send(bytes, now_ns);
}

void SimLine::transmit(uint8_t byte, uint64_t now_ns) {
    run_machine(now_ns);
    if (break_on_) return;
    if (!noise_in_.pass(&byte, data_mask())) return;  // lost on the line
    if (request_left_ > 0) {
        request_addr_ = uint16_t(request_addr_ << 8 | byte);
        if (--request_left_ == 0) fast_request(request_addr_, now_ns);
        return;
    }
    if (options_.fast && byte == FAST_REQUEST) {
        request_left_ = 2;
        request_addr_ = 0;
        return;
    }
    // While the processor runs, the program reads the console itself.
    if (machine_.running()) {
        to_program(byte, now_ns);
        return;
    }
    if (options_.slow_rx_ms > 0) {
        look_at_receiver(now_ns);  // a look that was due takes the waiting one first
        if (rx_full_) ++rx_lost_;
        rx_full_ = true;
        rx_char_ = byte;
        return;
    }
    to_odt(byte, now_ns);
}

void SimLine::to_odt(uint8_t byte, uint64_t now_ns) {
    // A character ODT's slow receiver kept until a G had started the program.
    if (machine_.running()) {
        to_program(byte, now_ns);
        return;
    }
    std::string answer;
    if (emulator_)
        emu_.input(byte, &answer);
    else
        odt_.input(byte, &answer);
    send(answer, now_ns);
}

void SimLine::to_program(uint8_t byte, uint64_t now_ns) {
    // Only a backlog of what the line brings in the machine's lag is kept;
    // past it the receiver overruns at once.
    if (machine_.console_typed() >= kMaxTyped) {
        machine_.console_receive(byte);
        return;
    }
    machine_.console_type(byte, now_ns, settings_.char_time_ns());
}

// ODT looks at the receiver on a fixed beat of slow_rx_ms.
void SimLine::look_at_receiver(uint64_t now_ns) {
    if (options_.slow_rx_ms <= 0) return;
    const uint64_t beat = uint64_t(options_.slow_rx_ms) * 1000000ull;
    if (now_ns < rx_look_ns_) return;
    rx_look_ns_ = (now_ns / beat + 1) * beat;
    if (!rx_full_) return;
    rx_full_ = false;
    to_odt(rx_char_, now_ns);
}

void SimLine::advance(uint64_t now_ns) {
    run_machine(now_ns, true);
    look_at_receiver(now_ns);
}

uint64_t SimLine::next_event_ns() const {
    uint64_t t = machine_.next_run_ns();
    // A running program may send its next character as soon as the line has
    // taken the one before: the line looks when that one has gone, to have
    // the next on the wire without a gap.
    if (machine_.running() && line_free_ns_ > now_ns_) t = std::min(t, line_free_ns_);
    if (rx_full_) t = std::min(t, rx_look_ns_);
    if (out_.empty()) return t;
    return std::min(t, std::max(out_.front().start_ns, line_free_ns_));
}

bool SimLine::receive(RxChar* out, uint64_t now_ns) {
    run_machine(now_ns);
    while (!out_.empty()) {
        const uint64_t start = std::max(out_.front().start_ns, line_free_ns_);
        if (start > now_ns) return false;
        line_free_ns_ = start + settings_.char_time_ns();
        const OutChar c = out_.front();
        out_.pop_front();
        took(c);
        uint8_t value = c.value & data_mask();
        // A byte lost on the line took its time on the wire all the same.
        if (!noise_out_.pass(&value, data_mask())) continue;
        out->value = value;
        out->errors = 0;
        return true;
    }
    return false;
}

std::unique_ptr<LineBackend> target_make_sim(const std::string& options, std::string* error) {
    SimOptions o;
    if (!target_parse_options(options, &o, error)) return nullptr;
    auto sim = std::make_unique<SimLine>(o);
    std::vector<std::string> notices;
    if (!sim->machine().attach_disks(o, error, &notices)) return nullptr;
    for (const std::string& n : notices)
        host_notice(n.c_str());
    return sim;
}
