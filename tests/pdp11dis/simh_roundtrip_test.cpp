// DEC's notation against SIMH's pdp11: every first word from 000000 to
// 177777, with fixed operand words, is written in DEC's notation, deposited
// back through SIMH's symbolic deposit and examined; every instruction must
// give back the same words.  And SIMH's own disassembly (examine -m) must
// find an instruction exactly where this one does.  Skipped where SIMH's
// pdp11 is not installed.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "pdp11dis/pdp11dis.h"
#include "tests/pdp11dis/simh_session.h"

namespace {

// The run each first word is shown in: at 001000, followed by these words.
constexpr uint16_t kAddr = 01000;
constexpr uint16_t kOperand1 = 01234;
constexpr uint16_t kOperand2 = 02346;

std::string octal(uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06o", v);
    return buf;
}

// Floating operands in mode 0 with register 6 or 7: FP11 has accumulators
// AC0-AC5 only.  SIMH shows them as "?6" and deposits nothing for them.
bool names_a_seventh_accumulator(uint16_t word) {
    const int16_t row = dis_decode_extra(word);
    if (row < 0) return false;
    const uint16_t kind = dis_extra_table[row].kind;
    const bool floating = kind == DIS_XK_FLOAT || kind == DIS_XK_FSRC_AC || kind == DIS_XK_AC_FDST;
    return floating && (word & 070) == 0 && (word & 7) >= 6;
}

// The words SIMH left at 001000-001004 after each "==== word" marker, and
// whether it said anything else (a refused deposit).
struct Deposit {
    std::vector<uint16_t> words;
    bool refused = false;
};

std::map<uint16_t, Deposit> read_deposits(const std::vector<std::string>& lines) {
    std::map<uint16_t, Deposit> out;
    Deposit* cur = nullptr;
    for (const std::string& l : lines) {
        if (l == "==== end") break;  // what follows is SIMH's goodbye
        if (l.rfind("==== ", 0) == 0) {
            cur = &out[uint16_t(std::stoul(l.substr(5), nullptr, 8))];
            continue;
        }
        if (cur == nullptr) continue;
        unsigned addr = 0, value = 0;
        char tail = 0;
        if (std::sscanf(l.c_str(), "%o:\t%o%c", &addr, &value, &tail) == 2) {
            cur->words.push_back(uint16_t(value));
        } else if (!l.empty()) {
            cur->refused = true;
        }
    }
    return out;
}

TEST(pdp11dis_simh, every_instruction_deposits_back_to_its_words) {
    if (!simh_session::available()) GTEST_SKIP() << "SIMH's pdp11 is not installed";
    std::string script =
        "deposit 1002 " + octal(kOperand1) + "\ndeposit 1004 " + octal(kOperand2) + "\n";
    std::map<uint16_t, int16_t> taken;
    char text[DIS_LINE_SIZE];
    for (uint32_t w = 0; w <= 0xFFFF; ++w) {
        const uint16_t run[3] = {uint16_t(w), kOperand1, kOperand2};
        const int16_t n = dis_format_dec(text, run, 3, kAddr, 0, nullptr);
        if (!dis_is_instruction(run[0])) continue;
        taken[run[0]] = n;
        script += "echo ==== " + octal(run[0]) + "\n";
        script += "deposit 1000 0\ndeposit 1002 0\ndeposit 1004 0\n";
        script += "deposit -m 1000 " + simh_session::deposit_syntax(text) + "\n";
        script += "examine 1000-1004\n";
    }
    script += "echo ==== end\n";
    std::string error;
    const std::map<uint16_t, Deposit> deposits = read_deposits(simh_session::run(script, &error));
    ASSERT_EQ(error, "");
    ASSERT_EQ(deposits.size(), taken.size());

    int same = 0;
    std::vector<uint16_t> refused;
    for (const auto& [word, n] : taken) {
        const Deposit& d = deposits.at(word);
        ASSERT_EQ(d.words.size(), 3u) << octal(word);
        const uint16_t expected[3] = {word, kOperand1, kOperand2};
        if (d.refused) {
            refused.push_back(word);
            continue;
        }
        for (int16_t k = 0; k < n; ++k)
            ASSERT_EQ(d.words[k], expected[k]) << octal(word) << " word " << k;
        ++same;
    }
    // What SIMH refuses is exactly the floating mode 0 of registers 6 and 7.
    int seventh = 0;
    for (uint16_t word : refused)
        EXPECT_TRUE(names_a_seventh_accumulator(word)) << "refused: " << octal(word);
    for (uint32_t w = 0; w <= 0xFFFF; ++w)
        seventh += names_a_seventh_accumulator(uint16_t(w));
    EXPECT_EQ(int(refused.size()), seventh);
    EXPECT_EQ(seventh, 88);
    EXPECT_EQ(same, 63558);
    std::printf("%d of %zu instructions deposit back to their words; SIMH refuses %zu\n", same,
                taken.size(), refused.size());
}

TEST(pdp11dis_simh, simh_finds_an_instruction_where_this_one_does) {
    if (!simh_session::available()) GTEST_SKIP() << "SIMH's pdp11 is not installed";
    std::string script =
        "deposit 1002 " + octal(kOperand1) + "\ndeposit 1004 " + octal(kOperand2) + "\n";
    for (uint32_t w = 0; w <= 0xFFFF; ++w)
        script += "deposit 1000 " + octal(uint16_t(w)) + "\nexamine -m 1000\n";
    std::string error;
    const std::vector<std::string> lines = simh_session::run(script, &error);
    ASSERT_EQ(error, "");
    uint32_t w = 0;
    int simh_decodes = 0;
    for (const std::string& l : lines) {
        if (l.rfind("1000:\t", 0) != 0) continue;
        ASSERT_LE(w, 0xFFFFu);
        const std::string shown = l.substr(6);
        const bool simh_decoded = shown.find_first_not_of("01234567") != std::string::npos;
        simh_decodes += simh_decoded;
        // 000260 sets no condition code: SIMH calls it NOP, which is 000240.
        if (w != 0260) {
            EXPECT_EQ(dis_is_instruction(uint16_t(w)), simh_decoded)
                << octal(uint16_t(w)) << " " << shown;
        }
        ++w;
    }
    EXPECT_EQ(w, 0x10000u);
    EXPECT_EQ(simh_decodes, 63647);
}

}  // namespace
