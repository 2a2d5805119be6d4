// The transfer program of data/xfer.lst on the simulated PDP-11, driven over
// the line as kelmo drives it: the bootstrap typed in through ODT and
// started with G, the region below it dumped, the transfer program loaded
// and started, every request answered, and at the end the region and the
// bootstrap's words put back, so that memory is as it was found except
// for the words written.  Run at two addresses (the program is
// position-independent) and on each processor model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/common/tmux.h"
#include "tests/pdp11/sim_wire.h"
#include "tests/pdp11/xfer_image.h"

namespace {

using namespace xfer;

// framlet's conversion of the listing and the listing's symbols; false
// (with the reason) when framlet is not built or fails.
bool load_image(Image* img, std::string* why) {
    const std::string framlet = testtmux::programs_dir() + "/framlet";
    if (!std::filesystem::exists(framlet)) {
        *why = "framlet is not built";
        return false;
    }
    const std::filesystem::path lst = source_dir() / "data" / "xfer.lst";
    img->listing = testtmux::read_file(lst);
    int status = -1;
    img->converted = testtmux::run({framlet, lst.string(), "-l"}, &status);
    if (status != 0) {
        *why = "framlet failed: " + img->converted;
        return false;
    }
    img->words = parse_load_lines(img->converted);
    img->sym = parse_symbols(img->listing);
    return true;
}

// The processor models the program must run on.  A model whose option the
// simulator does not take yet is skipped.
struct Mode {
    const char* name;
    const char* options;
};
const Mode kModes[] = {{"full", ""}, {"only1120", "isa=1120"}};

struct Case {
    Mode mode;
    uint16_t base;  // where XFER goes
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.mode.name << " at " << oct(c.base);
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return std::string(info.param.mode.name) + "_at_" + oct(info.param.base);
}

std::vector<Case> all_cases() {
    std::vector<Case> out;
    for (const Mode& m : kModes)
        for (uint16_t base : {uint16_t(0156000), uint16_t(0070000)})
            out.push_back({m, base});
    return out;
}

// One machine with kelmo's side of the dialogue.
class Session {
  public:
    Session(const Image& img, const std::string& options, uint16_t base)
        : img_(img), wire_(options, 38400), m_(wire_.sim.machine()), base_(base) {}

    uint16_t at(const char* name) const {
        return uint16_t(img_.at(name) - img_.at("XFER") + base_);
    }
    uint16_t region_bytes() const { return img_.at("XFREG"); }
    SimWire& wire() { return wire_; }
    Pdp11Machine& machine() { return m_; }

    uint16_t peek(uint16_t addr) const {
        uint16_t w = 0;
        m_.read(m_.unmapped(addr), &w);
        return w;
    }

    // Deposits the bootstrap's words through ODT, reading the old ones on
    // the way, and reads them back.
    void type_bootstrap() {
        for (const auto& [a, w] : img_.relocated(base_, img_.at("XFBOOT"), img_.at("XFTOP"))) {
            const std::string opened = wire_.type(oct(a) + "/");
            ASSERT_EQ(opened.size(), oct(a).size() + 8) << opened;
            old_boot_[a] = uint16_t(std::stoul(opened.substr(oct(a).size() + 1, 6), nullptr, 8));
            wire_.type(oct(w) + "\r");
            ASSERT_EQ(peek(a), w) << oct(a);
        }
    }
    void restore_bootstrap() {
        for (const auto& [a, w] : old_boot_) {
            wire_.type(oct(a) + "/");
            wire_.type(oct(w) + "\r");
        }
    }
    const std::map<uint16_t, uint16_t>& old_boot() const { return old_boot_; }

    // Sends text at the line's rate as the host loop does, waking whenever
    // the machine has something due, and returns everything answered.
    std::string send(const std::string& text) {
        std::string got;
        RxChar c;
        uint64_t& now = wire_.now;
        const uint64_t ct = wire_.char_time();
        for (char ch : text) {
            wire_.sim.transmit(uint8_t(ch), now);
            const uint64_t next_char = now + ct;
            for (;;) {
                const uint64_t next = wire_.sim.next_event_ns();
                now = std::min(std::max(now, next), next_char);
                wire_.sim.advance(now);
                while (wire_.sim.receive(&c, now))
                    got += char(c.value);
                if (now == next_char) break;
            }
        }
        return got + wire_.drain();
    }

    // As send, and once `after` characters have been answered, c is sent
    // too (a character time after the text at the earliest).
    std::string send_interrupting(const std::string& text, size_t after, char c) {
        std::string got = send(text.substr(0, text.size() - 1));
        RxChar rx;
        uint64_t& now = wire_.now;
        wire_.sim.transmit(uint8_t(text.back()), now);
        bool sent = false;
        for (uint64_t quiet = now;;) {
            const uint64_t next = wire_.sim.next_event_ns();
            if (next == UINT64_MAX || next - quiet > 40 * wire_.char_time()) break;
            now = std::max(now, next);
            wire_.sim.advance(now);
            while (wire_.sim.receive(&rx, now)) {
                got += char(rx.value);
                quiet = now;
            }
            if (!sent && got.size() >= after) {
                wire_.sim.transmit(uint8_t(c), now);
                sent = true;
            }
        }
        return got;
    }
    uint8_t next_seq() { return ++seq_; }

    // ---- the bootstrap ----------------------------------------------------
    std::string command(int nibble, const std::string& then = "") {
        return send(std::string("~") + kNibble[nibble] + then);
    }
    // The dump: the region's bytes; false when the answer is not a dump.
    bool dump(std::vector<uint8_t>* bytes, std::string* why) {
        const std::string got = command(1);
        const size_t n = region_bytes();
        if (got.size() != 1 + 2 * n + 5 || got[0] != '!' || got[1 + 2 * n] != '=') {
            *why = "not a dump: " + got.substr(0, 40) + "... (" + std::to_string(got.size()) +
                   " characters)";
            return false;
        }
        bytes->clear();
        for (size_t i = 0; i < n; ++i) {
            const int b = pdp_byte7(got, 1 + 2 * i);
            if (b < 0) {
                *why = "bad character in the dump";
                return false;
            }
            bytes->push_back(uint8_t(b));
        }
        const int lo = pdp_byte7(got, 2 + 2 * n), hi = pdp_byte7(got, 4 + 2 * n);
        if (lo < 0 || hi < 0 || uint16_t(lo | hi << 8) != check_of(*bytes)) {
            *why = "the dump's check is wrong";
            return false;
        }
        return true;
    }
    // The load of bytes from XFER; returns the answer.
    std::string load(const std::vector<uint8_t>& bytes, uint16_t count) {
        std::string text = host_word7(count);
        for (uint8_t b : bytes)
            text += host_byte7(b);
        return command(2, text);
    }
    static std::string check_answer(const std::vector<uint8_t>& bytes) {
        const uint16_t c = check_of(bytes);
        std::string s = "=";
        for (uint8_t b : {uint8_t(c), uint8_t(c >> 8)}) {
            s += char(0100 + (b >> 4));
            s += char(0100 + (b & 15));
        }
        return s;
    }
    // The transfer program's bytes: its code words from XFER up.
    std::vector<uint8_t> program_bytes() const {
        std::vector<uint16_t> w;
        for (const auto& [a, v] : img_.relocated(base_, img_.at("XFER"), img_.at("XFBUF")))
            w.push_back(v);
        return words_le(w);
    }

    // ---- frames -----------------------------------------------------------
    bool binary = false;
    // Sends a request and decodes the one frame that answers it.
    Frame request(uint8_t type, const std::vector<uint8_t>& payload, int check_delta = 0,
                  int header_delta = 0) {
        const uint8_t s = ++seq_;
        const std::string got =
            send(host_frame(binary, type, s, payload, check_delta, header_delta));
        Frame f;
        std::string why;
        EXPECT_TRUE(pdp_frame(got, binary, &f, &why)) << why;
        EXPECT_TRUE(f.check_ok) << char(f.type);
        EXPECT_EQ(f.seq, s) << char(f.type);
        EXPECT_EQ(f.rest, "") << char(f.type);
        return f;
    }

  private:
    const Image& img_;
    SimWire wire_;
    Pdp11Machine& m_;
    uint16_t base_;
    uint8_t seq_ = 0100;
    std::map<uint16_t, uint16_t> old_boot_;
};

class target_xfer : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        std::string why;
        if (!load_image(&img_, &why)) GTEST_SKIP() << why;
        SimOptions o;
        std::string error;
        if (!target_parse_options(GetParam().mode.options, &o, &error))
            GTEST_SKIP() << "the simulator does not take " << GetParam().mode.options << ": "
                         << error;
    }
    Image img_;
};

TEST(target_xfer_listing, AreaAndSymbols) {
    Image img;
    std::string why;
    if (!load_image(&img, &why)) GTEST_SKIP() << why;
    for (const char* s :
         {"XFER", "XFBUF", "XFSTK", "XFBOOT", "XFBCMD", "XFTOP", "XFBUFW", "XFREG", "XFJKEY"})
        ASSERT_TRUE(img.sym.count(s)) << s;
    EXPECT_EQ(img.at("XFER"), 0156000);
    EXPECT_LE(img.at("XFTOP"), 0160000);
    EXPECT_LE(img.at("XFTOP") - img.at("XFER"), 1024);
    EXPECT_EQ(img.at("XFREG"), img.at("XFBOOT") - img.at("XFER"));
    EXPECT_LT(img.at("XFER"), img.at("XFBUF"));
    // XFBUF holds an address and a count; a write's words go where they belong.
    EXPECT_EQ(img.at("XFSTK") - img.at("XFBUF"), 4);
    EXPECT_EQ(img.at("XFBUFW"), 125);
    EXPECT_LT(img.at("XFSTK"), img.at("XFBOOT"));
    EXPECT_LT(img.at("XFBOOT"), img.at("XFBCMD"));
    EXPECT_LT(img.at("XFBCMD"), img.at("XFTOP"));
    // Words below XFBUF and from XFBOOT to XFTOP, none between.
    for (const auto& [a, w] : img.words)
        EXPECT_TRUE(a < img.at("XFBUF") || (a >= img.at("XFBOOT") && a < img.at("XFTOP"))) << a;
    EXPECT_EQ(img.words.rbegin()->first, img.at("XFTOP") - 2);
    // The go line is the bootstrap's entry.
    char go[16];
    std::snprintf(go, sizeof go, "!%06o", unsigned(img.at("XFBOOT")));
    EXPECT_EQ(img.converted.substr(img.converted.rfind('\n') + 1), go);
}

TEST_P(target_xfer, WholeSession) {
    Session s(img_, GetParam().mode.options, GetParam().base);
    Pdp11Machine& m = s.machine();
    const std::vector<uint16_t> before(m.memory_words(), m.memory_words() + m.memory_bytes() / 2);
    std::set<uint16_t> written;

    ASSERT_NO_FATAL_FAILURE(s.type_bootstrap());
    // G starts the bootstrap: it says so with "!".
    const std::string go = s.wire().type(oct(s.at("XFBOOT")) + "G");
    ASSERT_EQ(go.substr(go.size() - 1), "!") << go;

    // The dump sends the region as it was.
    std::vector<uint8_t> old_region;
    std::string why;
    ASSERT_TRUE(s.dump(&old_region, &why)) << why;
    for (size_t i = 0; i < old_region.size(); i += 2) {
        const uint16_t a = uint16_t(s.at("XFER") + i);
        ASSERT_EQ(old_region[i] | old_region[i + 1] << 8, before[a / 2]) << oct(a);
    }
    // Characters before a ~ are ignored; an odd count and one above the
    // region are not taken; a ~ abandons a load half-way.
    EXPECT_EQ(s.send("AB`"), "");
    EXPECT_EQ(s.load({}, 3), "?");
    EXPECT_EQ(s.load({}, uint16_t(s.region_bytes() + 2)), "?");
    EXPECT_EQ(s.command(2, host_word7(2) + "A"), "");
    const std::vector<uint8_t> program = s.program_bytes();
    EXPECT_EQ(s.load(program, uint16_t(program.size())), Session::check_answer(program));
    EXPECT_EQ(s.load({}, 0), Session::check_answer({}));
    // Bit 7 (parity) is dropped: a ~ and a command nibble with it set.
    const std::string parity_dump = s.send("\xfe\xc1");
    EXPECT_EQ(parity_dump.size(), 1 + 2 * size_t(s.region_bytes()) + 5);
    EXPECT_EQ(parity_dump.substr(0, 1), "!");
    // A dump now shows the program in place.
    std::vector<uint8_t> region;
    ASSERT_TRUE(s.dump(&region, &why)) << why;
    EXPECT_TRUE(std::equal(program.begin(), program.end(), region.begin()));

    // The jump needs its key: without it, or with a wrong one, the
    // bootstrap waits for a command again.
    EXPECT_EQ(s.command(3, host_key(0)), "");
    EXPECT_EQ(s.command(3, host_key(img_.at("XFJKEY") ^ 1)), "");
    EXPECT_EQ(s.load({}, 0), Session::check_answer({}));
    // The jump: the transfer program says hello in the 7-bit encoding, SEQ 0.
    Frame hello;
    const std::string started = s.command(3, host_key(img_.at("XFJKEY")));
    ASSERT_TRUE(pdp_frame(started, false, &hello, &why)) << why << ": " << started;
    EXPECT_TRUE(hello.check_ok);
    EXPECT_EQ(hello.type, 'K');
    EXPECT_EQ(hello.seq, 0);
    ASSERT_EQ(hello.payload.size(), 8u);
    EXPECT_EQ(hello.word(0), 1);
    EXPECT_EQ(hello.word(1), s.at("XFER"));
    EXPECT_EQ(hello.word(2), img_.at("XFBUFW"));
    EXPECT_EQ(hello.word(3), 1);

    // Hello again, on request.
    Frame f = s.request('H', {});
    EXPECT_EQ(f.type, 'K');
    EXPECT_EQ(f.payload, hello.payload);

    // The 7-bit encoding drops bit 7 too, SYNC included.
    std::string with_parity = host_frame(false, 'H', 077, {});
    for (char& c : with_parity)
        c = char(c | 0200);
    ASSERT_TRUE(pdp_frame(s.send(with_parity), false, &f, &why)) << why;
    EXPECT_EQ(f.type, 'K');
    EXPECT_EQ(f.seq, 077);

    // A frame cut short by a SYNC is dropped; the new one is answered.
    s.send(std::string(1, char(SYNC)) + host_byte7('H'));
    f = s.request('H', {});
    EXPECT_EQ(f.type, 'K');

    // The link test echoes every byte the binary encoding sends raw.
    f = s.request('T', {});
    EXPECT_EQ(f.type, 'A');
    EXPECT_TRUE(f.payload.empty());
    std::string all;
    for (int b = 1; b < 256; ++b)
        if (!escaped(uint8_t(b))) all += char(b);
    EXPECT_EQ(s.send(all), all);

    // Requests that do not fit: N 2; a wrong check: N 1 (writes below).
    const uint16_t scratch = 040000;
    struct Bad {
        uint8_t type;
        std::vector<uint8_t> payload;
        int check_delta;
        uint8_t reason;
    };
    const std::vector<Bad> bad = {
        {'Z', {}, 0, 2},                      // unknown type
        {'H', {1}, 0, 2},                     // hello with a payload
        {'B', {2}, 0, 2},                     // no such encoding
        {'W', words_le({scratch}), 0, 2},     // a write without data
        {'W', {0, 0100, 1}, 0, 2},            // odd length
        {'E', words_le({scratch, 1}), 0, 2},  // examine: a read now
        {'C', words_le({scratch}), 0, 2},     // checksum without count
        {'R', words_le({scratch, 0}), 0, 2},  // read nothing
        {'Q', {0}, 0, 2},                     // quit with a payload
    };
    for (const Bad& b : bad) {
        f = s.request(b.type, b.payload, b.check_delta);
        EXPECT_EQ(f.type, 'N') << char(b.type);
        EXPECT_EQ(f.payload, std::vector<uint8_t>{b.reason}) << char(b.type);
    }
    EXPECT_EQ(s.peek(scratch), before[scratch / 2]);

    // A write in the 7-bit encoding.
    f = s.request('W', words_le({scratch, 0123456, 0177777}));
    EXPECT_EQ(f.type, 'A');
    EXPECT_EQ(s.peek(scratch), 0123456);
    EXPECT_EQ(s.peek(scratch + 2), 0177777);
    written.insert({scratch, scratch + 2});

    // To binary: the answer comes in the old encoding.
    f = s.request('B', {0});
    EXPECT_EQ(f.type, 'A');
    s.binary = true;
    f = s.request('H', {});
    EXPECT_EQ(f.type, 'K');
    EXPECT_EQ(f.word(3), 0);

    // Words whose bytes the binary encoding escapes (on the line: 0, 021,
    // 023, 0175-0177, which are these bytes 040 up), both ways.  A wrong
    // header check stores nothing.  A wrong check at the end is answered
    // with N 1 (the words went to the places the header named); the resend
    // stores them right.
    const std::vector<uint16_t> data = {0x5E5D, 0xF3F1, 0x00FF, 0xDD5F, 0xE0E0,
                                        0x5F5E, 0x2313, 0x3D7E, 0xFFFE, 0x0021};
    std::vector<uint16_t> w = {uint16_t(scratch + 0100)};
    w.insert(w.end(), data.begin(), data.end());
    f = s.request('W', words_le(w), 0, 1);
    EXPECT_EQ(f.type, 'N');
    EXPECT_EQ(f.payload, std::vector<uint8_t>{1});
    for (size_t i = 0; i < data.size(); ++i)
        EXPECT_EQ(s.peek(uint16_t(scratch + 0100 + 2 * i)), before[(scratch + 0100) / 2 + i]);
    f = s.request('W', words_le(w), 0400);
    EXPECT_EQ(f.type, 'N');
    EXPECT_EQ(f.payload, std::vector<uint8_t>{1});
    f = s.request('W', words_le(w));
    EXPECT_EQ(f.type, 'A');
    for (size_t i = 0; i < data.size(); ++i) {
        EXPECT_EQ(s.peek(uint16_t(scratch + 0100 + 2 * i)), data[i]) << i;
        written.insert(uint16_t(scratch + 0100 + 2 * i));
    }
    // The longest write, and one of 255 bytes (an odd count of data bytes,
    // the most LEN can say).
    std::vector<uint16_t> longest = {uint16_t(scratch + 01000)};
    for (int i = 0; i < img_.at("XFBUFW"); ++i)
        longest.push_back(uint16_t(0175000 + i * 0401));
    f = s.request('W', words_le(longest));
    EXPECT_EQ(f.type, 'A');
    for (int i = 0; i < img_.at("XFBUFW"); ++i) {
        EXPECT_EQ(s.peek(uint16_t(scratch + 01000 + 2 * i)), longest[size_t(i) + 1]) << i;
        written.insert(uint16_t(scratch + 01000 + 2 * i));
    }
    longest[0] = scratch + 02000;
    std::vector<uint8_t> odd = words_le(longest);
    odd.push_back(1);
    f = s.request('W', odd);
    EXPECT_EQ(f.type, 'N');
    EXPECT_EQ(f.payload, std::vector<uint8_t>{2});
    EXPECT_EQ(s.peek(scratch + 02000), before[(scratch + 02000) / 2]);

    // A short read: one D frame, the address, then the words.
    f = s.request('R', words_le({uint16_t(scratch + 0100), uint16_t(data.size())}));
    EXPECT_EQ(f.type, 'D');
    ASSERT_EQ(f.payload.size(), 2 + 2 * data.size());
    EXPECT_EQ(f.word(0), scratch + 0100);
    for (size_t i = 0; i < data.size(); ++i)
        EXPECT_EQ(f.word(i + 1), data[i]) << i;

    // Read: D frames of 126 words one after the other, the last one what is
    // left, with the request's SEQ.
    {
        const uint8_t seq = s.next_seq();
        std::string got = s.send(host_frame(true, 'R', seq, words_le({0, 300})));
        uint16_t at = 0;
        for (uint16_t k : {126, 126, 48}) {
            Frame d;
            ASSERT_TRUE(pdp_frame(got, true, &d, &why)) << why;
            EXPECT_TRUE(d.check_ok);
            EXPECT_EQ(d.type, 'D');
            EXPECT_EQ(d.seq, seq);
            ASSERT_EQ(d.payload.size(), 2u + 2 * k);
            EXPECT_EQ(d.word(0), at);
            for (uint16_t i = 0; i < k; ++i)
                EXPECT_EQ(d.word(i + 1u), s.peek(uint16_t(at + 2 * i))) << oct(at + 2 * i);
            at = uint16_t(at + 2 * k);
            got = d.rest;
        }
        EXPECT_EQ(got, "");
        // A character that comes while a frame goes out ends the read after
        // that frame.
        got = s.send_interrupting(host_frame(true, 'R', s.next_seq(), words_le({0, 1000})), 20,
                                  char(SYNC));
        Frame d;
        ASSERT_TRUE(pdp_frame(got, true, &d, &why)) << why;
        EXPECT_EQ(d.payload.size(), 2u + 2 * 126);
        EXPECT_EQ(d.rest, "");
        // The program listens again.
        f = s.request('H', {});
        EXPECT_EQ(f.type, 'K');
    }

    // Checksums as words; a count of 0 gives 0.
    for (uint16_t count : {uint16_t(0), uint16_t(1), uint16_t(data.size()), uint16_t(010000)}) {
        const uint16_t from = count == 010000 ? 0 : uint16_t(scratch + 0100);
        f = s.request('C', words_le({from, count}));
        EXPECT_EQ(f.type, 'V');
        uint16_t c = 0;
        for (uint16_t i = 0; i < count; ++i)
            c = check_add(c, s.peek(uint16_t(from + 2 * i)));
        ASSERT_EQ(f.payload.size(), 2u);
        EXPECT_EQ(f.word(0), c) << count;
    }

    // Back to 7-bit, then quit to the bootstrap.
    f = s.request('B', {1});
    EXPECT_EQ(f.type, 'A');
    s.binary = false;
    f = s.request('Q', {});
    EXPECT_EQ(f.type, 'A');

    // The bootstrap loads the old contents back and halts; proceeding, it
    // waits for a command again.
    EXPECT_EQ(s.load(old_region, uint16_t(old_region.size())), Session::check_answer(old_region));
    const std::string halted = s.command(4);
    EXPECT_FALSE(s.wire().sim.odt().running()) << halted;
    EXPECT_NE(halted.find('@'), std::string::npos) << halted;
    s.wire().type("P");
    EXPECT_TRUE(s.wire().sim.odt().running());
    ASSERT_TRUE(s.dump(&region, &why)) << why;
    EXPECT_EQ(region, old_region);
    s.command(4);
    ASSERT_FALSE(s.wire().sim.odt().running());
    s.restore_bootstrap();

    // Memory is as it was but for the written words.
    for (uint32_t i = 0; i < before.size(); ++i) {
        const uint16_t a = uint16_t(2 * i);
        if (2 * i < 0160000 && written.count(a)) continue;
        ASSERT_EQ(m.memory_words()[i], before[i]) << "at " << oct(2 * i);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, target_xfer, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
