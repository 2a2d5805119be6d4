/*
 * Runs the octal debugging dialogue on a halted machine, one character per input() call. Name and
 * number characters gather in typed_, and a command character (slash, LF, CR, G or P) consumes
 * them, acting on the location held in open_ and open_addr_. The last_ pair remembers the location
 * opened most recently, even after it is closed, so that a lone slash can reopen it. Failures end
 * in refuse(), which drops the open location and the typed text without storing. The dialect row
 * selects the variations, and G and P hand control to the processor until on_halt() or on_break()
 * brings the dialogue back.
 */
#include "pdp11/console_odt.h"

#include <cinttypes>
#include <cstdio>

namespace {

constexpr uint8_t CH_BS = 010;
constexpr uint8_t CH_LF = 012;
constexpr uint8_t CH_CR = 015;
constexpr uint8_t CH_DEL = 0177;

bool is_register_prefix(char c) {
    return c == 'R' || c == 'r' || c == '$';
}
bool is_octal_digit(char c) {
    return c >= '0' && c <= '7';
}

// Register number of a typed "Rn" or "RS", or -1.
int typed_register(const std::string& t) {
    if (t.size() != 2 || !is_register_prefix(t[0])) return -1;
    if (is_octal_digit(t[1])) return t[1] - '0';
    if (t[1] == 'S' || t[1] == 's') return REG_PS;
    return -1;
}

// Value of a typed octal number; false when t is not one or needs more
// than 32 bits.
bool typed_number(const std::string& t, uint64_t* value) {
    // Eleven octal digits can hold 33 bits, so the length check alone is not enough: 37777777777
    // passes, while 40000000000 is stopped by the UINT32_MAX test below.
    if (t.empty() || t.size() > 11) return false;
    uint64_t v = 0;
    for (char c : t) {
        if (!is_octal_digit(c)) return false;
        v = v * 8 + uint64_t(c - '0');
    }
    if (v > UINT32_MAX) return false;
    *value = v;
    return true;
}

void append_word(std::string* out, uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06" PRIo16, v);
    *out += buf;
}

// Addresses are shown in six digits, in eight above 777777.
void append_address(std::string* out, uint32_t a) {
    char buf[16];
    std::snprintf(buf, sizeof buf, a > 0777777 ? "%08" PRIo32 : "%06" PRIo32, a);
    *out += buf;
}

void append_register_name(std::string* out, int n) {
    *out += 'R';
    *out += n == REG_PS ? 'S' : char('0' + n);
}

}  // namespace

void ConsoleOdt::halt_sequence(std::string* out) const {
    *out += "\r\n";
    append_word(out, machine_->reg(7));
    *out += "\r\n@";
}

void ConsoleOdt::power_up(std::string* out) const {
    if (row_->power_up != nullptr)
        *out += row_->power_up;
    else
        halt_sequence(out);
}

uint32_t ConsoleOdt::odt_address(uint32_t typed) const {
    return typed & row_->address_mask;
}

bool ConsoleOdt::physical(uint32_t addr, uint32_t* phys) const {
    *phys = addr;
    // The offset within the I/O page is kept while its base is replaced: 777776 becomes
    // iopage_base() + 017776.
    if (row_->top_is_iopage && addr >= 0760000) *phys = machine_->iopage_base() + (addr - 0760000);
    // Without a status word in memory, its address counts as one that does not answer. RS still
    // opens, since open_register() does not come through here.
    if (!row_->has_status_word && *phys == machine_->iopage_base() + 017776) return false;
    return true;
}

void ConsoleOdt::refuse(std::string* out) {
    open_ = Open::None;
    typed_.clear();
    *out += "?\r\n@";
}

void ConsoleOdt::close_to_prompt(std::string* out) {
    open_ = Open::None;
    typed_.clear();
    *out += "\r\n@";
}

void ConsoleOdt::open_memory(uint32_t addr, std::string* out) {
    uint16_t v;
    uint32_t phys;
    // The mask is applied before the address is remembered, so reopening and stepping start from
    // the masked form.
    addr = odt_address(addr);
    if (!physical(addr, &phys) || !machine_->read(phys, &v)) {
        if (silent_on_missing_) {
            // Waits on the bus in silence; the next character is refused.
            open_ = Open::None;
            typed_.clear();
            // input() tests this flag before looking at the next character, which is swallowed
            // without echo and answered by refuse().
            no_answer_ = true;
            return;
        }
        refuse(out);
        return;
    }
    // Set only after the read succeeded, so a failed open leaves the previous last_kind_ and
    // last_addr_ for a lone slash.
    open_ = last_kind_ = Open::Memory;
    open_addr_ = last_addr_ = addr;
    typed_.clear();
    append_word(out, v);
    *out += ' ';
}

void ConsoleOdt::open_register(int n, std::string* out) {
    open_ = last_kind_ = Open::Register;
    open_addr_ = last_addr_ = uint32_t(n);
    typed_.clear();
    append_word(out, machine_->reg(n));
    *out += ' ';
}

bool ConsoleOdt::store_typed() {
    // Nothing typed counts as success without a write, which is how LF and CR leave a location's
    // contents alone.
    if (typed_.empty()) return true;
    uint64_t v;
    if (!typed_number(typed_, &v) || v > 0177777) return false;
    if (open_ == Open::Register) {
        machine_->set_reg(int(open_addr_), uint16_t(v));
        return true;
    }
    uint32_t phys;
    // open_addr_ holds the address as ODT shows it, so it has to be mapped to a physical one again
    // before the write.
    return physical(open_addr_, &phys) && machine_->write(phys, uint16_t(v));
}

void ConsoleOdt::on_slash(std::string* out) {
    if (typed_.empty()) {
        if (last_kind_ == Open::Memory)
            open_memory(last_addr_, out);
        else if (last_kind_ == Open::Register)
            open_register(int(last_addr_), out);
        else
            refuse(out);
        return;
    }
    if (!row_->reopens_while_open && open_ != Open::None) {
        refuse(out);  // no open command while a location is open
        return;
    }
    // The register test comes first, but a bare digit never matches it: "R7/" opens the register
    // and "7/" opens memory address 7.
    int reg = typed_register(typed_);
    uint64_t addr;
    if (reg >= 0)
        open_register(reg, out);
    else if (typed_number(typed_, &addr))
        open_memory(uint32_t(addr), out);
    else
        refuse(out);
}

void ConsoleOdt::on_go(std::string* out) {
    // The word read into v is discarded; the read only proves that the start address answers. The
    // tests run left to right, so addr is not looked at unless typed_number() has set it.
    uint64_t addr;
    uint16_t v;
    // The PC holds a 16-bit program address; with memory management off it
    // reaches memory below 160000 and the I/O page above.
    if (!typed_number(typed_, &addr) || addr > 0177777 || (addr & 1) ||
        !machine_->read(machine_->unmapped(uint16_t(addr)), &v)) {
        refuse(out);
        return;
    }
    open_ = Open::None;
    typed_.clear();
    machine_->start(uint16_t(addr));
}

void ConsoleOdt::on_proceed(std::string* out) {
    if (!typed_.empty()) {
        refuse(out);
        return;
    }
    open_ = Open::None;
    machine_->proceed();
}

void ConsoleOdt::on_line_feed(std::string* out) {
    // The store comes before any output, so a bad value gets the refusal alone and the next
    // location is not opened.
    if (open_ == Open::None || !store_typed()) {
        refuse(out);
        return;
    }
    *out += row_->line_feed_end;
    if (row_->rs_line_feed_closes && open_ == Open::Register && open_addr_ == uint32_t(REG_PS)) {
        open_ = Open::None;
        typed_.clear();
        *out += '@';
        return;
    }
    if (open_ == Open::Register) {
        int n = int(open_addr_);
        // R3 steps to R4 and RS to R0; R7 goes to RS or straight to R0, as the dialect says.
        int next = n == 7 ? (row_->r7_steps_to_rs ? REG_PS : 0) : n == REG_PS ? 0 : n + 1;
        append_register_name(out, next);
        *out += '/';
        open_register(next, out);
        return;
    }
    // Masking makes the step wrap: under a 16-bit mask, 177776 + 2 gives 0. The new address is
    // printed before it is tried, so a refusal appears after its slash.
    uint32_t next = odt_address(open_addr_ + 2);
    append_address(out, next);
    *out += '/';
    open_memory(next, out);
}

void ConsoleOdt::on_return(std::string* out) {
    // The echo comes before any decision, so a refused CR is echoed too.
    if (row_->cr_echoed) *out += '\r';
    if (open_ == Open::None) {
        if (typed_.empty() && !row_->empty_cr_refused)
            close_to_prompt(out);
        else
            refuse(out);
        return;
    }
    if (!store_typed()) {
        refuse(out);
        return;
    }
    close_to_prompt(out);
}

void ConsoleOdt::input(uint8_t byte, std::string* out) {
    if (machine_->running()) return;
    char c = char(byte & 0177);
    if (menu_) {
        *out += c;
        if (c == CH_CR) *out += "\nType a command then press the RETURN key: ";
        return;
    }
    if (no_answer_) {
        no_answer_ = false;
        refuse(out);
        return;
    }
    switch (c) {
        case CH_DEL:
        case CH_BS:
            if (!typed_.empty()) {
                // Only typed_ shrinks; an open location stays open and its new value can be
                // retyped.
                typed_.pop_back();
                *out += "\b \b";
            }
            return;
        case CH_CR:
            on_return(out);
            return;
        case CH_LF:
            on_line_feed(out);
            return;
        case '/':
            *out += c;
            on_slash(out);
            return;
        case 'G':
        case 'g':
            *out += c;
            on_go(out);
            return;
        case 'P':
        case 'p':
            *out += c;
            on_proceed(out);
            return;
        default:
            break;
    }
    if (uint8_t(c) < 040) return;  // other control characters: ignored
    *out += c;
    bool take = false;
    if (is_register_prefix(c)) {
        // In dialects that do not reopen, a register prefix is refused here while a location is
        // open, before any slash arrives.
        take = typed_.empty() && (row_->reopens_while_open || open_ == Open::None);
    } else if (c == 'S' || c == 's') {
        take = typed_.size() == 1 && is_register_prefix(typed_[0]);
    } else if (is_octal_digit(c)) {
        bool after_prefix = typed_.size() == 1 && is_register_prefix(typed_[0]);
        // The first character tells a number from a name, because a number grows by digits only.
        // After "R1" another digit fits neither case and is refused, as is a twelfth digit of a
        // number.
        bool in_number = typed_.empty() || is_octal_digit(typed_[0]);
        take = after_prefix || (in_number && typed_.size() < 11);
    }
    if (take)
        typed_ += c;
    else
        refuse(out);
}

void ConsoleOdt::on_break(std::string* out) {
    // The machine is halted first, so the PC printed by on_halt() is the one it stopped at.
    machine_->halt();
    on_halt(out);
}

void ConsoleOdt::on_halt(std::string* out) {
    // This is the only place menu_ is cleared after construction. last_kind_ and last_addr_ are
    // kept, so a lone slash after the halt still reopens the earlier location.
    menu_ = false;
    open_ = Open::None;
    no_answer_ = false;
    typed_.clear();
    halt_sequence(out);
}
