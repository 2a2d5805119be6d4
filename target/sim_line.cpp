/*
 * Plays the far end of a serial line with the simulated machine behind it. Bytes from the UART go
 * to the ODT model or, with the fast option, are collected into a block-read request; either way
 * the answer is queued in out_ with the time it was produced. receive then releases the queue at
 * the pace of the line settings.
 */
#include "target/sim_line.h"

#include <algorithm>

#include "target/sim_backend.h"

namespace {
constexpr uint8_t FAST_REQUEST = 0x13;
constexpr int FAST_GROUP = 10;
}  // namespace

SimLine::SimLine(const SimOptions& options)
    : options_(options), machine_(options.bits, options.mmu), odt_(&machine_) {
    std::string power_up;
    odt_.halt_sequence(&power_up);
    send(power_up, 0);
}

void SimLine::send(const std::string& bytes, uint64_t now_ns) {
    for (char c : bytes)
        out_.push_back(OutChar{uint8_t(c), now_ns});
}

void SimLine::set_break(bool on) {
    // Acts on the change from off to on; a repeated "on" does nothing. A half-received fast
    // request is dropped, so later bytes reach ODT again.
    if (on && !break_on_) {
        std::string answer;
        odt_.on_break(&answer);
        request_left_ = 0;
        send(answer, now_ns_);
    }
    break_on_ = on;
}

// Asking for the same address again continues the transfer: the first request for 01000 sends
// bytes 01000 to 01011, the second 01012 to 01023.
void SimLine::fast_request(uint16_t addr, uint64_t now_ns) {
    uint16_t from = have_previous_ && addr == previous_addr_ ? continue_addr_ : addr;
    have_previous_ = true;
    previous_addr_ = addr;
    continue_addr_ = uint16_t(from + FAST_GROUP);
    std::string bytes;
    for (int i = 0; i < FAST_GROUP; ++i) {
        uint16_t a = uint16_t(from + i);
        // Remains when nothing answers at the address, so the group still has its full length,
        // with 0377 bytes.
        uint16_t word = 0177777;
        machine_.read(machine_.unmapped(uint16_t(a & ~1u)), &word);
        bytes += char((a & 1) ? word >> 8 : word & 0377);
    }
    send(bytes, now_ns);
}

void SimLine::transmit(uint8_t byte, uint64_t now_ns) {
    note_time(now_ns);
    if (break_on_) return;
    if (request_left_ > 0) {
        // The address comes high byte first: 0x02, 0x00 gives 01000.
        request_addr_ = uint16_t(request_addr_ << 8 | byte);
        if (--request_left_ == 0) fast_request(request_addr_, now_ns);
        return;
    }
    // Tested after the address bytes, so a 0x13 inside an address doesn't start a new request.
    if (options_.fast && byte == FAST_REQUEST) {
        request_left_ = 2;
        request_addr_ = 0;
        return;
    }
    std::string answer;
    odt_.input(byte, &answer);
    send(answer, now_ns);
}

uint64_t SimLine::next_event_ns() const {
    if (out_.empty()) return UINT64_MAX;
    return std::max(out_.front().produced_ns, line_free_ns_);
}

bool SimLine::receive(RxChar* out, uint64_t now_ns) {
    note_time(now_ns);
    if (out_.empty()) return false;
    uint64_t start = next_event_ns();
    if (start > now_ns) return false;
    // Counted from the start time, not from now_ns, so a late poll doesn't slow the characters
    // queued behind this one.
    line_free_ns_ = start + settings_.char_time_ns();
    uint8_t mask = uint8_t((1u << settings_.data_bits) - 1);
    out->value = out_.front().value & mask;
    out->errors = 0;
    out_.pop_front();
    return true;
}

std::unique_ptr<LineBackend> target_make_sim(const std::string& options, std::string* error) {
    SimOptions o;
    if (!target_parse_options(options, &o, error)) return nullptr;
    return std::make_unique<SimLine>(o);
}
