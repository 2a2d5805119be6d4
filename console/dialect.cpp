// The console ODT dialects kelmo knows.
#include "console/dialect.h"

#include <cstring>

// clang-format off
const OdtRow odt_dialects[ODT_DIALECT_COUNT] = {
    // The 11/23+ (KDF11): 18 address bits (17777776/ opens the status word
    // at any size), CR echoed, "?" at once on a missing address.
    {"ODT 11/23+", false, true, false, false, 18, true, true, nullptr, 0, 0, 0, {013000, 0}, true},
    // The 11/03 (LSI-11, KD11-F): LF CR after a line feed, silence on a
    // missing address, 16-bit addresses and no status word in the I/O page,
    // R7 steps to R0, "173000" at power-up.
    {"ODT 11/03", true, false, true, false, 16, false, false, "173000", 0, 0, 0, {013000, 0}, true},
    // No ODT: the console emulator of the M9312 ROM (11/04, 11/34 and kin)
    // with its "@" prompt and of the M9301 (11/05, 11/40) with "$"; their
    // line end is LF and 13 CR, and their addresses have 16 bits.
    {"M9312 console", false, false, false, false, 16, true, false, nullptr, '@', 0, 0, {013000, 0}, true},
    {"M9301 console", false, false, false, false, 16, true, false, nullptr, '$', 0, 0, {013000, 0}, true},
    // The 11/24 (KDF11-U, Unibus) and the 11/23 (KDF11-A) speak the
    // 11/23+'s dialogue; an 18-bit address space tells them from it, and
    // the 11/24's diagnostic ROM at 765000 tells it from the 11/23.  The
    // 11/24 shows its ROMs at 765000 and 773000 with no page control
    // register.
    {"ODT 11/24", false, true, false, false, 18, true, true, nullptr, 0, 18, 05000, {05000, 013000}, false},
    {"ODT 11/23", false, true, false, false, 18, true, true, nullptr, 0, 18, 0, {013000, 0}, true},
};
// clang-format on

const OdtRow* odt_dialect_default() {
    return &odt_dialects[0];
}

const OdtRow* odt_dialect_find(bool (*has)(const OdtRow& row)) {
    for (const OdtRow& row : odt_dialects)
        if (has(row)) return &row;
    return nullptr;
}

const OdtRow* odt_dialect_by_power_up(const char* line) {
    for (const OdtRow& row : odt_dialects)
        if (row.power_up_line != nullptr && std::strcmp(row.power_up_line, line) == 0) return &row;
    return nullptr;
}

const OdtRow* odt_dialect_by_emulator_prompt(char c) {
    for (const OdtRow& row : odt_dialects)
        if (row.emulator_prompt != 0 && row.emulator_prompt == c) return &row;
    return nullptr;
}

bool odt_dialect_same_dialogue(const OdtRow& a, const OdtRow& b) {
    return a.lf_answered_lf_cr == b.lf_answered_lf_cr && a.cr_echoed == b.cr_echoed &&
           a.silent_on_missing == b.silent_on_missing &&
           a.reopens_while_open == b.reopens_while_open && a.address_bits == b.address_bits &&
           a.status_word_at_top == b.status_word_at_top && a.r7_steps_to_rs == b.r7_steps_to_rs &&
           a.emulator_prompt == b.emulator_prompt;
}

const OdtRow* odt_dialect_by_space(const OdtRow* row, int bits, bool (*answers)(uint16_t offset)) {
    if (row == nullptr) return nullptr;
    const OdtRow* plain = nullptr;
    const OdtRow* base = row;  // the row the dialogue alone tells
    for (const OdtRow& r : odt_dialects) {
        if (!odt_dialect_same_dialogue(r, *row)) continue;
        if (r.space_bits == 0 && base->space_bits != 0) base = &r;
        if (r.space_bits == 0 || r.space_bits != bits) continue;
        if (r.marker == 0) {
            if (plain == nullptr) plain = &r;
        } else if (answers(r.marker)) {
            return &r;
        }
    }
    return plain != nullptr ? plain : base;
}
