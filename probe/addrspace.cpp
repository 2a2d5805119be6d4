// Address-space size and memory-management probe.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "console/emu_ops.h"
#include "console/odt.h"
#include "console/odt_ops.h"
#include "console/state.h"
#include "console/terminal.h"
#include "probe/probe.h"

namespace {

bool no_status_word(const OdtRow& row) {
    return !row.status_word_at_top;
}

struct SpaceSize {
    int16_t bits;
    uint32_t status_word;  // physical address of the processor status word
    const char* label;
};

// Tried in this order; the first whose status word opens is the size.
const SpaceSize kSizes[] = {
    {22, 017777776, "22 Bit"},
    {18, 0777776, "18 Bit"},
    {16, 0177776, "16 Bit"},
};

// The answer after the first "/" of the first len characters of line, or
// nullptr when those hold no "/".
const char* answer_after_slash(const char* line, size_t len, size_t* answer_len) {
    const void* slash = std::memchr(line, '/', len);
    if (slash == nullptr) return nullptr;
    const char* answer = static_cast<const char*>(slash) + 1;
    *answer_len = len - size_t(answer - line);
    return answer;
}

// Whether ODT showed the same contents for "RS/" (the line being received)
// as for the status word's address (the last completed line).  The line
// being received is taken only as far as it has been received this time:
// its buffer may still hold the rest of an older, longer line behind it.
bool status_answers_agree() {
    size_t rs_len = 0, psw_len = 0;
    const char* rs = answer_after_slash(cur_line, line_len, &rs_len);
    const char* psw = answer_after_slash(prev_line, std::strlen(prev_line), &psw_len);
    return rs != nullptr && psw != nullptr && rs_len == psw_len &&
           std::memcmp(rs, psw, rs_len) == 0;
}

int16_t current_bits() {
    if (OptionFlags & OPT_16BIT) return 16;
    if (OptionFlags & OPT_18BIT) return 18;
    return 22;
}

// The width test of a page address register: a deposit of all ones is
// kept whole by a 22-bit register, as its low 12 bits by an 18-bit one.
constexpr uint16_t PAR_ALL_ONES = 0177777;
constexpr uint16_t PAR_18BIT_KEPT = 0007777;
// A page's descriptor bit that says the page was written to; the hardware
// clears it whenever the page's PAR is written, and only it can set it.
constexpr uint16_t PDR_WRITTEN = 0100;
constexpr int USER_PAGES = 8;

// Reads the word at addr into *value and closes it again: true when it
// opened.
bool read_word(uint32_t addr, uint16_t* value) {
    if (odt_read_words(addr, 1, value) != 1) return false;
    odt_prompt();
    return true;
}

// Deposits value at addr as typed at ODT (the read back tells whether it
// took).
void deposit_word(uint32_t addr, uint16_t value) {
    odt_deposit(addr, value, ODT_DEPOSIT_CLOSE);
}

// The size a user page address register's width gives, 18 or 22; 0 when
// the register did not open or kept something else.  The page taken is the
// first whose PDR (pdr, the pdrs that answered) does not say it was
// written, so that the cleared bit changes nothing; the register gets its
// own value back, checked by reading it.
int16_t bits_from_par_width(const uint16_t* pdr, int16_t pdrs) {
    int page = 0;
    for (int i = 0; i < pdrs && i < USER_PAGES; ++i) {
        if ((pdr[i] & PDR_WRITTEN) == 0) {
            page = i;
            break;
        }
    }
    const uint32_t par = iopage_base() + IOPAGE_UPAR + 2u * uint32_t(page);
    uint16_t original = 0;
    if (!read_word(par, &original)) return 0;

    int16_t bits = 0;
    deposit_word(par, PAR_ALL_ONES);
    uint16_t kept = 0;
    if (read_word(par, &kept)) {
        if (kept == PAR_ALL_ONES) bits = 22;
        if (kept == PAR_18BIT_KEPT) bits = 18;
    }

    // Put back, and read to see it took; once more when it did not.
    for (int tries = 0; tries < 2; ++tries) {
        deposit_word(par, original);
        if (read_word(par, &kept) && kept == original) return bits;
    }
    char line[64];
    std::snprintf(line, sizeof line, "%" PRIo32 " not restored to %06o", par, unsigned(original));
    win_print_line(term_win, line);
    win_put_char(term_win, '\r');
    return bits;
}

bool prompt_since(const void* arg) {
    return term_received != *static_cast<const uint32_t*>(arg) && term_last_received == '@';
}

// Opens the status word at addr and closes it again at once: true when it
// opened (its line, now prev_line, shows the contents and a blank).  The
// carriage return goes out as soon as the "/" is echoed, so an ODT that
// keeps silent on an address where nothing answers (the 11/03) answers it
// with "?" at once rather than being waited for; one that answers closes
// the location with it unchanged.
bool status_word_opens(uint32_t addr) {
    char text[16];
    std::snprintf(text, sizeof text, "%" PRIo32 "/", addr);
    if (odt_type(text) != ODT_DONE) return false;
    const uint32_t before = term_received;
    odt_put('\r');
    if (!odt_pump_until(prompt_since, &before, 10 * 3)) return false;
    odt_pump(1);  // the rest of an answer that came with a refusal
    const char* slash = std::strchr(prev_line, '/');
    return slash != nullptr && std::strchr(slash, ' ') != nullptr &&
           std::strchr(prev_line, '?') == nullptr;
}

// Whether a word answers at offset in the I/O page (closed again).
bool answers_in_iopage(uint16_t offset) {
    uint16_t value = 0;
    return read_word(iopage_base() + offset, &value);
}

}  // namespace

uint32_t iopage_base() {
    if (OptionFlags & OPT_16BIT) return 0160000;
    if (OptionFlags & OPT_18BIT) return 0760000;
    return 017760000;
}

int16_t probe_set_space_bits(int16_t bits) {
    switch (bits) {
        case 22:
            opt_set(OPT_16BIT | OPT_18BIT, false);
            return 0;
        case 18:
            opt_set(OPT_16BIT, false);
            opt_set(OPT_18BIT, true);
            return 0;
        case 16:
            opt_set(OPT_18BIT, false);
            opt_set(OPT_16BIT, true);
            return 0;
        default:
            return 1;
    }
}

int16_t probe_address_space() {
    bool verified = false;
    // What the target is still sending (the end of a halt message, say) is
    // shown first: if its line end came in the same drain as the answer to
    // the prompt's carriage return, the two line ends would leave cur_line
    // the buffer odt_prompt saved, and a talking target would look silent.
    // At a fresh prompt a carriage return asks for another; from any other
    // state odt_ready gets one without storing what the user left typed.
    odt_pump(1);
    const bool fresh = !term_line_stale && line_len == 1 && cur_line[0] == '@';
    if ((fresh ? odt_prompt() : odt_ready()) != 0) return 1;
    // Where the probe starts depends on the dialect, which the carriage
    // return's answer tells.  odt_ready types nothing when the prompt it
    // finds came late (a power-up text still arriving at the drain above):
    // then one carriage return more.
    if (!fresh && term_dialect() == nullptr && odt_prompt() != 0) return 1;
    if (emu_active()) {
        // No status word to open, no registers to read: L cuts every
        // address to 16 bits.
        win_print_line(term_win,
                       "-ta: this console emulator cannot tell the address space; -a/-b kept");
        return 1;
    }

    const SpaceSize* found = nullptr;
    const OdtRow* odt = term_dialect();
    // An ODT without the status word at the top of the I/O page (the
    // 11/03's) has its size told by RS alone.
    for (const SpaceSize& s : kSizes) {
        if (odt != nullptr && !odt->status_word_at_top) break;
        // An ODT that keeps fewer address bits (the 11/23+'s 18) would open
        // the status word at a wider size's address whatever the size, so
        // its probe starts at its own bits and the MMU count below tells
        // more.
        if (odt != nullptr && s.bits > odt->address_bits) continue;
        // A refused address normally leaves ODT at a fresh prompt; get one
        // when it did not, as every command wants.
        odt_ready();
        if (status_word_opens(s.status_word)) {
            found = &s;
            probe_set_space_bits(s.bits);
            break;
        }
    }
    if (found == nullptr) {
        // No status word answers at any size.  An ODT that still opens RS
        // is an 11/03's: a 16-bit machine without memory management.
        odt_ready();
        if (odt_command("RS/") == 0) {
            odt_prompt();
            term_dialect_seen(odt_dialect_find(no_status_word));
            probe_set_space_bits(16);
            win_print_line(term_win, "16 Bit");
            win_put_char(term_win, '\r');
            win_print_line(term_win, "No MMU");
            win_put_char(term_win, '\r');
            return 0;
        }
        win_print_line(term_win, "Can't identify Address Space");
        return 1;
    }

    char label[40];
    std::snprintf(label, sizeof label, "%s", found->label);
    if (odt_command("RS/") == 0) {
        verified = status_answers_agree();
        if (!verified)
            std::strncat(label, " - NOT verified", sizeof label - std::strlen(label) - 1);
        odt_prompt();
    }
    win_print_line(term_win, label);
    win_put_char(term_win, '\r');

    if (verified) {
        // The user I-space PDRs, and the D-space ones where they are fitted.
        uint16_t pdr[2 * USER_PAGES] = {};
        const int16_t answered = odt_read_words(iopage_base() + IOPAGE_UPDR, 2 * USER_PAGES, pdr);
        if (answered >= USER_PAGES) {
            win_print_line(term_win, "MMU exists");
            win_put_char(term_win, '\r');
        }
        const int16_t mmu_bits = answered <= 0 ? 16 : bits_from_par_width(pdr, answered);
        if (mmu_bits != 0 && mmu_bits != current_bits()) {
            probe_set_space_bits(mmu_bits);
            char line[40];
            std::snprintf(line, sizeof line, "MMU says %d Bit address space", int(mmu_bits));
            win_print_line(term_win, line);
        }
        // The size tells the 11/23 and the 11/24 from the 11/23+, whose
        // dialogue they speak; the 11/24's diagnostic ROM from each other.
        const OdtRow* named =
            odt_dialect_by_space(term_dialect(), current_bits(), answers_in_iopage);
        if (named != nullptr && named != term_dialect()) term_dialect_seen(named);
    }
    win_put_char(term_win, '\r');
    return verified ? 0 : 1;
}

int16_t probe_full_test() {
    if (OptionFlags & OPT_SIZE_FIXED) return 0;
    return probe_address_space();
}
