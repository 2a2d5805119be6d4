#include "pdp11/odt_dialects.h"

const OdtDialectRow kOdtDialects[ODT_DIALECT_ROWS] = {
    // The 11/23+ (KDF11): 18-bit ODT addresses, 760000-777776 the I/O page
    // (so 17777776/ opens the status word whatever the machine's size).
    {OdtDialect::Kdf11, "kdf11", "an 11/23+", nullptr, "\r\n", true, false, false, false, 0777777,
     true, true, true, false, 0, 0, false, false},
    // The 11/03 (KD11-F): power-up shows 173000, LF CR after a line feed,
    // silence on a missing address, 16-bit even addresses, no status word
    // in the I/O page (only RS), R7 steps to R0 and a line feed closes RS.
    {OdtDialect::Kd11, "kd11", "an 11/03", "\r\n173000\r\n@", "\n\r", false, true, true, false,
     0177776, false, false, false, true, 16, 0, false, false},
    // No microcode's: every address as typed, and an open command while a
    // location is open opens the new one.
    {OdtDialect::Lenient, "lenient", "a lenient ODT", nullptr, "\r\n", false, false, false, true,
     0xFFFFFFFFu, false, true, true, false, 0, 0, false, false},
    // No ODT at all: the console emulator of the M9312 ROM (an 11/04 or
    // 11/34) with its "@" prompt, and of the M9301 (an 11/05 or 11/40) with
    // "$"; 16-bit addresses.
    {OdtDialect::M9312, "m9312", "an 11/04 with the M9312 console emulator", nullptr, "\n", false,
     false, false, false, 0177777, false, true, false, false, 16, '@', false, false},
    {OdtDialect::M9301, "m9301", "an 11/05 with the M9301 console emulator", nullptr, "\n", false,
     false, false, false, 0177777, false, true, false, false, 16, '$', false, false},
    // An 11/73 (KDJ11-B): its boot ROM's menu at power-up; behind it, after
    // a BREAK, an ODT of the 11/23+'s kind with 22-bit addresses.
    {OdtDialect::Kdj11b, "kdj11b", "an 11/73 (KDJ11-B)",
     "\r\n\r\nCommands are Help, Boot, List, Setup, Map and Test.\r\n"
     "Type a command then press the RETURN key: ",
     "\r\n", true, false, false, false, 017777777, false, true, true, false, 22, 0, true, false},
    // An 11/24 (KDF11-U): the 11/23+'s ODT with 18-bit addresses on a
    // Unibus machine, its ROMs at 765000 and 773000 without a PCR.
    {OdtDialect::Kdf11u, "kdf11u", "an 11/24 (KDF11-U)", nullptr, "\r\n", true, false, false, false,
     0777777, true, true, true, false, 18, 0, false, true},
};

const OdtDialectRow& odt_dialect_row(OdtDialect id) {
    for (const OdtDialectRow& row : kOdtDialects)
        if (row.id == id) return row;
    return kOdtDialects[0];
}

const OdtDialectRow* odt_dialect_by_option(const std::string& name) {
    for (const OdtDialectRow& row : kOdtDialects)
        if (name == row.option) return &row;
    return nullptr;
}

std::string odt_dialect_options() {
    std::string text;
    for (int i = 0; i < ODT_DIALECT_ROWS; ++i) {
        if (i > 0) text += i == ODT_DIALECT_ROWS - 1 ? " or " : ", ";
        text += kOdtDialects[i].option;
    }
    return text;
}
