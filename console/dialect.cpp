// The console ODT dialects kelmo knows.
#include "console/dialect.h"

#include <cstring>

const OdtRow odt_dialects[ODT_DIALECT_COUNT] = {
    // The 11/23+ (KDF11): 18 address bits (17777776/ opens the status word
    // at any size), CR echoed, "?" at once on a missing address.
    {"ODT 11/23+", false, true, false, false, 18, true, true, nullptr, 0},
    // The 11/03 (LSI-11, KD11-F): LF CR after a line feed, silence on a
    // missing address, 16-bit addresses and no status word in the I/O page,
    // R7 steps to R0, "173000" at power-up.
    {"ODT 11/03", true, false, true, false, 16, false, false, "173000", 0},
    // No ODT: the console emulator of the M9312 ROM (11/04, 11/34 and kin)
    // with its "@" prompt and of the M9301 (11/05, 11/40) with "$"; their
    // line end is LF and 13 CR, and their addresses have 16 bits.
    {"M9312 console", false, false, false, false, 16, true, false, nullptr, '@'},
    {"M9301 console", false, false, false, false, 16, true, false, nullptr, '$'},
};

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
