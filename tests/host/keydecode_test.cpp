// Byte sequences of xterm-like terminals, tmux and the Linux console and the
// BIOS key codes they must become.
#include "host/keydecode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
    const char* name;
    std::string bytes;
    std::vector<uint16_t> keys;
};

const Case kCases[] = {
    // ALT combinations: ESC prefix (tmux, xterm metaSendsEscape) and Meta bytes
    {"esc_x_is_alt_x", "\x1bx", {0x2D00}},
    {"esc_X_is_alt_x", "\x1bX", {0x2D00}},
    {"esc_l_is_alt_l", "\x1bl", {0x2600}},
    {"esc_d_is_alt_d",
     "\x1b"
     "d",
     {0x2000}},
    {"esc_m_is_alt_m", "\x1bm", {0x3200}},
    {"esc_r_is_alt_r", "\x1br", {0x1300}},
    {"esc_u_is_alt_u", "\x1bu", {0x1600}},
    {"esc_c_is_alt_c",
     "\x1b"
     "c",
     {0x2E00}},
    {"esc_O_alone_is_alt_o", "\x1bO", {0x1800}},
    {"esc_1_is_alt_1",
     "\x1b"
     "1",
     {0x7800}},
    {"esc_0_is_alt_0",
     "\x1b"
     "0",
     {0x8100}},
    {"meta_byte_x", "\xf8", {0x2D00}},
    {"meta_byte_a_before_ascii", "\xe1z", {0x1E00, 0x2C7A}},
    // control keys
    {"ctrl_b", "\x02", {0x3002}},
    {"ctrl_a", "\x01", {0x1E01}},
    {"ctrl_c_is_a_key", "\x03", {0x2E03}},
    {"ctrl_z_is_a_key", "\x1a", {0x2C1A}},
    {"enter", "\r", {0x1C0D}},
    {"line_feed_is_ctrl_j", "\n", {0x240A}},
    {"backspace_del", "\x7f", {0x0E08}},
    {"backspace_ctrl_h", "\x08", {0x0E08}},
    {"tab", "\t", {0x0F09}},
    {"shift_tab", "\x1b[Z", {0x0F00}},
    {"ctrl_at", std::string("\0", 1), {0x0300}},
    {"ctrl_backslash", "\x1c", {0x2B1C}},
    {"lone_esc", "\x1b", {0x011B}},
    {"esc_esc", "\x1b\x1b", {0x011B, 0x011B}},
    {"esc_then_space", "\x1b ", {0x011B, 0x3920}},
    // printable characters with their scan codes
    {"letters", "aZ", {0x1E61, 0x2C5A}},
    {"digits", "10", {0x0231, 0x0B30}},
    {"punctuation", "/@:", {0x352F, 0x0340, 0x273A}},
    {"space", " ", {0x3920}},
    {"tilde_and_brackets", "~[]", {0x297E, 0x1A5B, 0x1B5D}},
    // function keys
    {"f1_ss3", "\x1bOP", {0x3B00}},
    {"f4_ss3", "\x1bOS", {0x3E00}},
    {"f1_csi_tilde", "\x1b[11~", {0x3B00}},
    {"f5", "\x1b[15~", {0x3F00}},
    {"f6", "\x1b[17~", {0x4000}},
    {"f8", "\x1b[19~", {0x4200}},
    {"f10", "\x1b[21~", {0x4400}},
    {"f11", "\x1b[23~", {0x8500}},
    {"shift_f1", "\x1b[1;2P", {0x5400}},
    {"ctrl_f5", "\x1b[15;5~", {0x6200}},
    {"alt_f10", "\x1b[21;3~", {0x7100}},
    {"linux_console_f1", "\x1b[[A", {0x3B00}},
    {"linux_console_f5", "\x1b[[E", {0x3F00}},
    // cursor and editing keys
    {"up", "\x1b[A", {0x4800}},
    {"down", "\x1b[B", {0x5000}},
    {"right", "\x1b[C", {0x4D00}},
    {"left", "\x1b[D", {0x4B00}},
    {"up_application_mode", "\x1bOA", {0x4800}},
    {"home_csi_h", "\x1b[H", {0x4700}},
    {"end_csi_f", "\x1b[F", {0x4F00}},
    {"home_tilde", "\x1b[1~", {0x4700}},
    {"end_tilde", "\x1b[4~", {0x4F00}},
    {"insert", "\x1b[2~", {0x5200}},
    {"delete", "\x1b[3~", {0x5300}},
    {"page_up", "\x1b[5~", {0x4900}},
    {"page_down", "\x1b[6~", {0x5100}},
    {"ctrl_left", "\x1b[1;5D", {0x7300}},
    {"ctrl_page_up", "\x1b[5;5~", {0x8400}},
    {"shift_page_up_is_alt_page_up", "\x1b[5;2~", {0x9900}},
    {"shift_page_down_is_alt_page_down", "\x1b[6;2~", {0xA100}},
    {"alt_page_up", "\x1b[5;3~", {0x9900}},
    {"alt_page_down", "\x1b[6;3~", {0xA100}},
    {"shift_up_is_up", "\x1b[1;2A", {0x4800}},
    {"keypad_enter", "\x1bOM", {0x1C0D}},
    // several keys in one read
    {"burst", "\x1b[Aa\x1bx\r", {0x4800, 0x1E61, 0x2D00, 0x1C0D}},
    // UTF-8 characters code page 437 has; others and unknown sequences dropped
    {"utf8_e_acute", "\xc3\xa9", {0x0082}},
    {"utf8_box_drawing", "\xe2\x95\x94", {0x00C9}},
    {"utf8_not_in_cp437", "\xe2\x82\xac", {}},
    {"mouse_report_dropped", "\x1b[<0;10;5M", {}},
    {"focus_event_dropped", "\x1b[I", {}},
    {"unknown_tilde_dropped", "\x1b[99~", {}},
    // incomplete sequences at the end: what was typed
    {"esc_bracket_alone", "\x1b[", {0x011B, 0x1A5B}},
    {"csi_cut_short", "\x1b[1", {0x011B, 0x1A5B, 0x0231}},
};

class pc_screen_keys : public ::testing::TestWithParam<Case> {};

TEST_P(pc_screen_keys, BytesGiveKeyCodes) {
    const Case& c = GetParam();
    EXPECT_EQ(key_decode_all(c.bytes), c.keys);
}

INSTANTIATE_TEST_SUITE_P(pc_screen_table, pc_screen_keys, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every printable ASCII character keeps its character and gets a scan code.
TEST(pc_screen_keys_ascii, EveryPrintableHasItsCharacterAndAScanCode) {
    for (int c = 0x20; c < 0x7F; ++c) {
        uint16_t k = key_ascii_code(uint8_t(c));
        EXPECT_EQ(k & 0xFF, c) << c;
        EXPECT_NE(k >> 8, 0) << c;
    }
}

// Every ALT-letter has character 0 and the letter key's scan code.
TEST(pc_screen_keys_ascii, AltLetterSharesScanCodeWithLetter) {
    for (int c = 'a'; c <= 'z'; ++c) {
        EXPECT_EQ(key_alt_code(uint8_t(c)), key_ascii_code(uint8_t(c)) & 0xFF00) << char(c);
        EXPECT_EQ(key_alt_code(uint8_t(c)), key_alt_code(uint8_t(c - 32))) << char(c);
    }
}

TEST(pc_screen_keys_timing, LoneEscWaitsThenIsEsc) {
    KeyDecoder d;
    std::vector<uint16_t> out;
    d.feed(0x1B, 1000, &out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(d.deadline(), 1000 + KeyDecoder::kEscWaitNs);
    d.expire(1000 + KeyDecoder::kEscWaitNs - 1, &out);
    EXPECT_TRUE(out.empty());
    d.expire(1000 + KeyDecoder::kEscWaitNs, &out);
    EXPECT_EQ(out, std::vector<uint16_t>{0x011B});
    EXPECT_EQ(d.deadline(), UINT64_MAX);
}

TEST(pc_screen_keys_timing, SequenceSplitAcrossReadsWithinTheWait) {
    KeyDecoder d;
    std::vector<uint16_t> out;
    d.feed(0x1B, 0, &out);
    d.feed('[', 1'000'000, &out);
    d.expire(2'000'000, &out);
    d.feed('B', 3'000'000, &out);
    EXPECT_EQ(out, std::vector<uint16_t>{0x5000});
}

TEST(pc_screen_keys_timing, EscThenLetterAfterTheWaitIsTwoKeys) {
    KeyDecoder d;
    std::vector<uint16_t> out;
    d.feed(0x1B, 0, &out);
    d.expire(KeyDecoder::kEscWaitNs, &out);
    d.feed('x', KeyDecoder::kEscWaitNs + 1, &out);
    EXPECT_EQ(out, (std::vector<uint16_t>{0x011B, 0x2D78}));
}

// ESC and then a letter typed by a person, as on a terminal without an
// ALT key: within a second it is the ALT combination, after it the ESC key
// and the letter.
TEST(pc_screen_keys_timing, EscThenLetterWithinASecondIsAlt) {
    struct Case {
        uint64_t gap_ns;
        std::vector<uint16_t> keys;
    };
    const Case cases[] = {
        {0, {0x1300}},                      // ESC r in one read: ALT-R
        {60'000'000, {0x1300}},             // a quick second key
        {400'000'000, {0x1300}},            // a person's pace
        {999'000'000, {0x1300}},            // just inside the second
        {1'000'000'000, {0x011B, 0x1372}},  // the second is over: ESC, then r
        {3'000'000'000, {0x011B, 0x1372}},
    };
    for (const Case& c : cases) {
        KeyDecoder d;
        std::vector<uint16_t> out;
        const uint64_t t0 = 5'000'000'000;
        d.feed(0x1B, t0, &out);
        d.expire(t0 + c.gap_ns, &out);  // the terminal is looked at in between
        d.feed('r', t0 + c.gap_ns, &out);
        d.flush(&out);
        EXPECT_EQ(out, c.keys) << c.gap_ns;
    }
}

// lone_esc tells a program that only wants to know about ESC that one is
// waiting; flush makes it the ESC key at once.  Sequences and ALT
// combinations on their way are no lone ESC.
TEST(pc_screen_keys_timing, LoneEscIsToldAndTakenAtOnce) {
    struct Case {
        std::string bytes;
        bool lone;
    };
    const Case cases[] = {
        {"\x1b", true}, {"\x1b[", false},   {"\x1bO", false}, {"\x1bx", false},
        {"a", false},   {"\x1b\x1b", true},  // ESC ESC: the first is the ESC key, the second waits
    };
    for (const Case& c : cases) {
        KeyDecoder d;
        std::vector<uint16_t> out;
        for (char b : c.bytes)
            d.feed(uint8_t(b), 0, &out);
        EXPECT_EQ(d.lone_esc(), c.lone) << c.bytes.size();
    }
    KeyDecoder d;
    std::vector<uint16_t> out;
    d.feed(0x1B, 0, &out);
    d.flush(&out);
    EXPECT_EQ(out, std::vector<uint16_t>{0x011B});
    EXPECT_FALSE(d.waiting());
}

// A run of bytes that never ends a sequence cannot grow without bound.
TEST(pc_screen_keys_timing, OverlongSequenceIsDropped) {
    std::string s = "\x1b[";
    s += std::string(100, '1');
    s += "~x";
    std::vector<uint16_t> keys = key_decode_all(s);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.back(), 0x2D78);
}

}  // namespace
