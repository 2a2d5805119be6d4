// The console emulator's operations.
#include "console/emu_ops.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "console/chars.h"
#include "console/progress.h"
#include "console/state.h"
#include "console/status.h"
#include "console/terminal.h"
#include "screen/win.h"

namespace {

// An answer with its line end and fill: some thirty characters, far less
// than this at any speed a console runs at.
constexpr int16_t ANSWER_TICKS = 40;
constexpr uint16_t ENTRY = 0165144;
constexpr uint16_t VEC_BUS = 4;

EmuEntry last_entry{};
uint32_t entries = 0;

// Where the next plain "D" deposits: just after the last deposit; NONE
// when the next deposit loads its address first.
constexpr uint32_t NONE = 0xFFFFFFFF;
uint32_t deposit_next = NONE;

// The trap catcher's saved words, while it is in.
bool catcher_in = false;
uint16_t saved_words[EMU_CATCHER_WORDS];
uint16_t saved_vector[2];
uint16_t saved_sp = 0;
bool saved_sp_known = false;

bool octal_group(const char* s) {
    for (int i = 0; i < 6; ++i)
        if (s[i] < '0' || s[i] > '7') return false;
    return s[6] == ' ';
}

uint16_t group_value(const char* s) {
    uint16_t v = 0;
    for (int i = 0; i < 6; ++i)
        v = uint16_t(v << 3 | (s[i] - '0'));
    return v;
}

bool at_prompt_now() {
    const char p = emu_prompt();
    return line_len == 1 && cur_line[0] == p && term_last_received == uint8_t(p);
}

bool prompt_arrived(const void* arg) {
    return term_received != *static_cast<const uint32_t*>(arg) && at_prompt_now();
}

OdtResult why_unanswered() {
    if (progress_stopped()) return ODT_STOPPED;
    if (odt_line_gone()) return ODT_LINE_GONE;
    return ODT_NO_ANSWER;
}

// Types a command, each character once the one before is echoed
// (odt_type), and waits for the prompt that ends its answer.  A command
// whose echo went wrong is given up: odt_type's "?" abandons an argument
// (nothing is stored) or starts a pair that a carriage return then ends,
// and the console is brought back to a fresh prompt; nothing of it counts.
OdtResult command(const char* text) {
    const OdtResult typed = odt_type(text);
    if (typed != ODT_DONE) {
        deposit_next = NONE;
        if (typed != ODT_STOPPED) emu_ready();
        return typed;
    }
    const uint32_t sent = term_received;
    if (!odt_pump_until(prompt_arrived, &sent, ANSWER_TICKS)) return why_unanswered();
    return ODT_DONE;
}

}  // namespace

// ---- the capture's part --------------------------------------------------------------

bool emu_is_entry_line(const char* line, EmuEntry* e) {
    int p = int(std::strlen(line));
    uint16_t v[4];
    for (int k = 3; k >= 0; --k) {
        if (p < 7 || !octal_group(line + p - 7)) return false;
        v[k] = group_value(line + p - 7);
        p -= 7;
    }
    if (e != nullptr) *e = EmuEntry{v[0], v[1], v[2], v[3]};
    return true;
}

void emu_note_line(const char* line) {
    // "L addr" at the prompt (the user's or kelmo's) names the location
    // ALT-D and ALT-M start from, as "addr/" does at ODT.
    if (emu_active() && line[0] == emu_prompt() && line[1] == 'L' && line[2] == ' ') {
        uint32_t a = 0;
        if (odt_scan_octal32(line + 3, &a) > 0) term_set_last_addr(a & 0177777);
    }
    EmuEntry e;
    if (!emu_is_entry_line(line, &e)) return;
    last_entry = e;
    ++entries;
}

void emu_note_reset() {
    last_entry = EmuEntry{};
    entries = 0;
    deposit_next = NONE;
    catcher_in = false;
}

uint32_t emu_entries(EmuEntry* e) {
    if (e != nullptr) *e = last_entry;
    return entries;
}

// ---- the operations --------------------------------------------------------------------

bool emu_active() {
    const OdtRow* row = term_dialect();
    return row != nullptr && row->emulator_prompt != 0;
}

char emu_prompt() {
    const OdtRow* row = term_dialect();
    return row != nullptr && row->emulator_prompt != 0 ? row->emulator_prompt : '@';
}

OdtResult emu_ready() {
    odt_pump(0);
    if (at_prompt_now()) return ODT_DONE;
    deposit_next = NONE;
    // One carriage return ends a pair or an argument; a second one a pair
    // whose first character the first one became.
    for (int i = 0; i < 2; ++i) {
        const uint32_t before = term_received;
        odt_put(CH_CR);
        if (odt_pump_until(prompt_arrived, &before, ANSWER_TICKS)) return ODT_DONE;
        if (progress_stopped() || odt_line_gone()) break;
    }
    return why_unanswered();
}

OdtResult emu_load(uint32_t addr) {
    char text[16];
    std::snprintf(text, sizeof text, "L %" PRIo32 "\r", addr & 0177777);
    deposit_next = NONE;
    return command(text);
}

OdtResult emu_examine(uint16_t* addr, uint16_t* value) {
    const uint32_t seen = emu_entries();
    deposit_next = NONE;
    const OdtResult r = command("E ");
    if (r != ODT_DONE) return r;
    if (emu_entries() != seen) return ODT_REFUSED;  // entered again: a trap
    const char* e = std::strstr(prev_line, "E ");
    if (e == nullptr || !octal_group(e + 2) || !octal_group(e + 9)) return ODT_NO_ANSWER;
    *addr = group_value(e + 2);
    *value = group_value(e + 9);
    return ODT_DONE;
}

int16_t emu_read_block(uint16_t* dest, int16_t nbytes, uint32_t addr, OdtResult* why) {
    OdtResult r = emu_ready();
    if (r == ODT_DONE) r = emu_load(addr);
    int16_t done = 0;
    while (r == ODT_DONE && done <= nbytes - 2) {
        if (progress_stopped()) {
            r = ODT_STOPPED;
            break;
        }
        uint16_t shown = 0;
        r = emu_examine(&shown, &dest[done / 2]);
        // A repeated E the console did not take as one shows another word.
        if (r == ODT_DONE && shown != uint16_t(addr + uint32_t(done))) r = ODT_NO_ANSWER;
        if (r == ODT_DONE) done = int16_t(done + 2);
    }
    if (why != nullptr) *why = r;
    return done;
}

OdtResult emu_deposit(uint32_t addr, uint16_t value) {
    const uint32_t a = addr & 0177777;
    if (deposit_next != a) {
        const OdtResult ready = emu_ready();
        if (ready != ODT_DONE) return ready;
        const OdtResult loaded = emu_load(a);
        if (loaded != ODT_DONE) return loaded;
    }
    const uint32_t seen = emu_entries();
    char text[16];
    std::snprintf(text, sizeof text, "D %" PRIo16 "\r", value);
    deposit_next = NONE;
    const OdtResult r = command(text);
    if (r != ODT_DONE) return r;
    if (emu_entries() != seen) return ODT_REFUSED;
    deposit_next = (a + 2) & 0177777;
    return ODT_DONE;
}

void emu_forget() {
    deposit_next = NONE;
}

OdtResult emu_start(uint32_t addr) {
    OdtResult r = emu_ready();
    if (r == ODT_DONE) r = emu_load(addr);
    if (r != ODT_DONE) return r;
    deposit_next = NONE;
    return odt_type("S\r");
}

namespace {

// Deposits words from addr on, one load and repeated D.
OdtResult deposit_run(uint32_t addr, const uint16_t* words, int n) {
    emu_forget();
    for (int i = 0; i < n; ++i) {
        const OdtResult r = emu_deposit(addr + 2u * uint32_t(i), words[i]);
        if (r != ODT_DONE) return r;
    }
    return ODT_DONE;
}

// Starts the four words at 506 that load the stack pointer with sp and jump
// to the entry, and waits for the entry line that shows it.
OdtResult set_stack_pointer(uint16_t sp) {
    const uint16_t stub[4] = {012706, sp, 000137, ENTRY};
    OdtResult r = deposit_run(EMU_CATCHER + 6, stub, 4);
    if (r != ODT_DONE) return r;
    const uint32_t seen = emu_entries();
    r = emu_start(EMU_CATCHER + 6);
    if (r != ODT_DONE) return r;
    const uint32_t before = term_received;
    odt_pump_until(prompt_arrived, &before, ANSWER_TICKS);
    EmuEntry e;
    if (emu_entries(&e) == seen || e.sp != sp) return ODT_NO_ANSWER;
    return ODT_DONE;
}

}  // namespace

OdtResult emu_catcher_install() {
    if (catcher_in) return ODT_DONE;
    EmuEntry e;
    saved_sp_known = emu_entries(&e) > 0;
    saved_sp = e.sp;
    OdtResult r = ODT_DONE;
    if (emu_read_block(saved_vector, 4, VEC_BUS, &r) != 4) return r;
    if (emu_read_block(saved_words, 2 * EMU_CATCHER_WORDS, EMU_CATCHER_SAVED, &r) !=
        2 * EMU_CATCHER_WORDS)
        return r;
    // CMP (SP)+,(SP)+ drops the trap's PC and PSW; JMP @#165144.
    const uint16_t catcher[3] = {022626, 000137, ENTRY};
    const uint16_t vector[2] = {EMU_CATCHER, 0340};
    r = deposit_run(EMU_CATCHER, catcher, 3);
    if (r == ODT_DONE) r = deposit_run(VEC_BUS, vector, 2);
    catcher_in = true;  // what was changed is put back from here on
    if (r == ODT_DONE) r = set_stack_pointer(EMU_CATCHER);
    return r;
}

OdtResult emu_catcher_remove() {
    if (!catcher_in) return ODT_DONE;
    OdtResult r = ODT_DONE;
    if (saved_sp_known) r = set_stack_pointer(saved_sp);
    const OdtResult words = deposit_run(EMU_CATCHER_SAVED, saved_words, EMU_CATCHER_WORDS);
    const OdtResult vector = deposit_run(VEC_BUS, saved_vector, 2);
    catcher_in = false;
    if (r == ODT_DONE) r = words;
    if (r == ODT_DONE) r = vector;
    return r;
}

void emu_show_registers() {
    win_print_line(term_win, "Registers:");
    EmuEntry e;
    if (emu_entries(&e) == 0) {
        win_print_line(term_win, "no entry line of the console emulator seen yet");
    } else {
        char line[80];
        std::snprintf(line, sizeof line,
                      "R0 %06" PRIo16 "  R4 %06" PRIo16 "  SP %06" PRIo16 "  R5 %06" PRIo16, e.r0,
                      e.r4, e.sp, e.r5);
        win_print_line(term_win, line);
    }
    win_print_line(term_win, "(the last entry line of the console emulator; R1-R3, the PC and");
    win_print_line(term_win, "the PSW cannot be read from this console)");
    status_message("console emulator: only R0, R4, SP and R5 of its entry line can be shown");
    win_put_char(term_win, CH_CR);
    win_put_char(term_win, uint8_t(emu_prompt()));
}
