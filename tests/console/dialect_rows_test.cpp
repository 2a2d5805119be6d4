// The two tables of ODT dialects, kelmo's (console/dialect.h) and the
// simulated PDP-11's (pdp11/odt_dialects.h), say the same of every dialect
// both know, so that what kelmo expects of a dialect is what the machine it
// is tested on does.  Each of kelmo's rows has its row on the machine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/dialect.h"
#include "pdp11/odt_dialects.h"
#include "pdp11/pdp11_machine.h"

namespace {

struct Pair {
    const char* console_name;
    OdtDialect sim;
};
const Pair kPairs[] = {
    {"ODT 11/23+", OdtDialect::Kdf11},
    {"ODT 11/03", OdtDialect::Kd11},
    {"M9312 console", OdtDialect::M9312},
    {"M9301 console", OdtDialect::M9301},
    {"ODT 11/24", OdtDialect::Kdf11u},
    // The 11/23 is the 11/23+'s dialogue on an 18-bit machine (bits=18).
    {"ODT 11/23", OdtDialect::Kdf11},
};

// The address bits a mask of the machine's ODT keeps.
int mask_bits(uint32_t mask) {
    int bits = 0;
    while (bits < 32 && (mask >> bits) != 0)
        ++bits;
    return bits;
}

TEST(DialectRows, EveryConsoleRowHasItsMachineRow) {
    ASSERT_EQ(std::size(kPairs), size_t(ODT_DIALECT_COUNT));
    for (int i = 0; i < ODT_DIALECT_COUNT; ++i)
        EXPECT_STREQ(odt_dialects[i].name, kPairs[i].console_name) << i;
}

TEST(DialectRows, BothTablesSayTheSameOfEachDialect) {
    for (const Pair& p : kPairs) {
        SCOPED_TRACE(p.console_name);
        const OdtRow* c = nullptr;
        for (const OdtRow& row : odt_dialects)
            if (std::strcmp(row.name, p.console_name) == 0) c = &row;
        ASSERT_NE(c, nullptr);
        const OdtDialectRow& s = odt_dialect_row(p.sim);
        EXPECT_EQ(c->lf_answered_lf_cr, std::string(s.line_feed_end) == "\n\r");
        EXPECT_EQ(c->cr_echoed, s.cr_echoed);
        EXPECT_EQ(c->silent_on_missing, s.silent_on_missing);
        EXPECT_EQ(c->reopens_while_open, s.reopens_while_open);
        EXPECT_EQ(c->address_bits, mask_bits(s.address_mask));
        EXPECT_EQ(c->status_word_at_top, s.has_status_word);
        EXPECT_EQ(c->r7_steps_to_rs, s.r7_steps_to_rs);
        EXPECT_EQ(c->emulator_prompt, s.emulator_prompt);
        EXPECT_EQ(!c->rom_pcr, s.fixed_rom_windows);
        if (c->power_up_line == nullptr) {
            EXPECT_EQ(s.power_up, nullptr) << "both show the PC";
        } else {
            ASSERT_NE(s.power_up, nullptr);
            EXPECT_EQ(std::string(s.power_up), std::string("\r\n") + c->power_up_line + "\r\n@");
        }
    }
}

// One default, the 11/23+, on both sides.
TEST(DialectRows, TheDefaultIsTheElevenTwentyThreePlusOnBothSides) {
    EXPECT_STREQ(odt_dialect_default()->name, "ODT 11/23+");
    EXPECT_EQ(SimOptions().odt, OdtDialect::Kdf11);
}

// The detection finds each row by its own cue, and no two rows share one
// (the rows the address space tells apart share their dialogue's).
TEST(DialectRows, EachCueNamesOneRow) {
    int lf_cr = 0, cr_echo = 0;
    for (const OdtRow& row : odt_dialects) {
        if (row.space_bits != 0) continue;
        lf_cr += row.lf_answered_lf_cr;
        cr_echo += row.cr_echoed;
        if (row.power_up_line != nullptr) {
            EXPECT_EQ(odt_dialect_by_power_up(row.power_up_line), &row);
        }
    }
    EXPECT_LE(lf_cr, 1);
    EXPECT_LE(cr_echo, 1);
    EXPECT_EQ(odt_dialect_by_power_up("001000"), nullptr) << "a PC names no dialect";
}

// After the address-space probe: which row the size and the 11/24's ROM
// word name, from the row the dialogue told (or one an earlier probe did).
bool rom_answers(uint16_t offset) {
    return offset == 05000;
}
bool nothing_answers(uint16_t) {
    return false;
}

TEST(DialectRows, TheSizeAndTheRomWordNameTheKdf11Rows) {
    struct Case {
        const char* from;
        int bits;
        bool (*answers)(uint16_t);
        const char* named;
    };
    const Case cases[] = {
        {"ODT 11/23+", 22, rom_answers, "ODT 11/23+"},
        {"ODT 11/23+", 18, rom_answers, "ODT 11/24"},
        {"ODT 11/23+", 18, nothing_answers, "ODT 11/23"},
        {"ODT 11/23+", 16, rom_answers, "ODT 11/23+"},
        // Probed again: the row follows what the probe finds now.
        {"ODT 11/24", 18, nothing_answers, "ODT 11/23"},
        {"ODT 11/24", 22, rom_answers, "ODT 11/23+"},
        {"ODT 11/23", 18, rom_answers, "ODT 11/24"},
        // Other dialogues have no such rows.
        {"ODT 11/03", 16, rom_answers, "ODT 11/03"},
        {"ODT 11/03", 18, rom_answers, "ODT 11/03"},
        {"M9312 console", 18, rom_answers, "M9312 console"},
    };
    for (const Case& c : cases) {
        const OdtRow* from = nullptr;
        for (const OdtRow& row : odt_dialects)
            if (std::strcmp(row.name, c.from) == 0) from = &row;
        ASSERT_NE(from, nullptr) << c.from;
        const OdtRow* named = odt_dialect_by_space(from, c.bits, c.answers);
        ASSERT_NE(named, nullptr);
        EXPECT_STREQ(named->name, c.named) << c.from << " at " << c.bits << " bits";
    }
    EXPECT_EQ(odt_dialect_by_space(nullptr, 18, rom_answers), nullptr);
}

}  // namespace
