// The address-space and MMU probe (-t, -ta) on the simulated PDP-11 and on
// scripted peers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "console/odt.h"
#include "console/terminal.h"
#include "kelmo/console.h"
#include "probe/probe.h"
#include "probe_rig.h"

namespace {

bool has_line_ending_with(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0;
    });
}

struct SpaceCase {
    const char* sim;
    const char* label;
    bool mmu_exists;
    int mmu_says;       // 0: no "MMU says" line
    uint8_t size_bits;  // OPT_16BIT / OPT_18BIT / 0 afterwards
};

class AddressSpace : public ProbeRig, public ::testing::WithParamInterface<SpaceCase> {};

TEST_P(AddressSpace, LabelMmuAndFinalSize) {
    const SpaceCase& c = GetParam();
    boot_sim(c.sim);
    ASSERT_EQ(start({"-lprobe.log", "-ta"}), -1);
    EXPECT_EQ(OptionFlags & (OPT_16BIT | OPT_18BIT), c.size_bits);
    EXPECT_EQ(OptionFlags & OPT_SIZE_FIXED, 0);
    console_stop();

    const std::vector<std::string> lines = log_lines(read_file("probe.log"));
    // The label is printed on the line ODT's prompt left open in the log.
    EXPECT_TRUE(has_line_ending_with(lines, c.label)) << read_file("probe.log");
    EXPECT_FALSE(has_line_ending_with(lines, " - NOT verified"));
    EXPECT_EQ(has_line_ending_with(lines, "MMU exists"), c.mmu_exists);
    const bool says = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("MMU says") != std::string::npos;
    });
    if (c.mmu_says == 0) {
        EXPECT_FALSE(says);
    } else {
        EXPECT_TRUE(has_line_ending_with(
            lines, "MMU says " + std::to_string(c.mmu_says) + " Bit address space"));
    }
}

// Without memory management no user PDR answers, which the probe takes for
// a 16-bit machine; with it, what a user PAR keeps of a deposit tells 18
// from 22 bits.  The status word of each size is told apart on a far end
// that refuses addresses beyond the machine's bits (the lenient ODT).  The
// 11/23+'s ODT keeps 18 address bits, so 17777776 would open the status
// word whatever the size: its probe starts at 18 bits and the memory
// management tells 22; the 11/03's has no status word in the I/O page and
// RS alone answers.
INSTANTIATE_TEST_SUITE_P(
    Sim, AddressSpace,
    ::testing::Values(SpaceCase{"odt=lenient,bits=22,mmu=1", "22 Bit", true, 0, 0},
                      // The 11/23+'s own memory management: 22 bits without
                      // D space, told by the width of its PARs.
                      SpaceCase{"odt=lenient,bits=22,dspace=0", "22 Bit", true, 0, 0},
                      SpaceCase{"odt=lenient,bits=22,mmu=0", "22 Bit", false, 16, OPT_16BIT},
                      SpaceCase{"odt=lenient,bits=18,mmu=1", "18 Bit", true, 0, OPT_18BIT},
                      SpaceCase{"odt=lenient,bits=18,mmu=0", "18 Bit", false, 16, OPT_16BIT},
                      SpaceCase{"odt=lenient,bits=16,mmu=0", "16 Bit", false, 0, OPT_16BIT},
                      SpaceCase{"odt=kdf11,bits=22,mmu=1", "18 Bit", true, 22, 0},
                      SpaceCase{"odt=kdf11,bits=22,dspace=0", "18 Bit", true, 22, 0},
                      SpaceCase{"odt=kdf11,bits=18,mmu=1", "18 Bit", true, 0, OPT_18BIT},
                      SpaceCase{"odt=kdf11,bits=22,mmu=0", "18 Bit", false, 16, OPT_16BIT},
                      SpaceCase{"odt=kd11", "No MMU", false, 0, OPT_16BIT}));

class Probe : public ProbeRig {};

// The PAR width test leaves every page register as it found it.
TEST_F(Probe, PageRegistersReadAsBeforeAfterTheWidthTest) {
    for (const char* sim : {"bits=22", "bits=22,dspace=0", "bits=18"}) {
        console_reset();
        boot_sim(sim);
        ASSERT_EQ(start({}), -1);
        const uint32_t updr = std::string(sim) == "bits=18" ? 0777600 : 017777600;
        const uint32_t upar = updr + 040;
        uint16_t before[16] = {}, after[16] = {};
        ASSERT_EQ(odt_read_words(updr, 8, before), 8) << sim;
        ASSERT_EQ(odt_read_words(upar, 8, before + 8), 8) << sim;
        ASSERT_EQ(probe_address_space(), 0) << sim;
        // All ones went into user PAR 0, and its own value after them (at
        // its 18-bit address on a 22-bit machine too: the 11/23+'s ODT
        // keeps 18 address bits, so the probe found 18 before the PARs).
        char deposit[32];
        std::snprintf(deposit, sizeof deposit, "%" PRIo32 "/177777\r", upar & 0777777);
        EXPECT_NE(tap->sent().find(deposit), std::string::npos) << sim;
        ASSERT_EQ(odt_read_words(updr, 8, after), 8) << sim;
        ASSERT_EQ(odt_read_words(upar, 8, after + 8), 8) << sim;
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(after[i], before[i]) << sim << " register " << i;
    }
}

// A console ODT over a table of words, for machines the simulated PDP-11
// does not build: an 11/23+ on an 18-bit backplane, whose ODT drops the
// address bits above 18 (17777776 opens the status word there) and whose
// PARs keep 12 bits.  LF answers with the next address in six digits.
class WordOdt : public ProbeRig {
  protected:
    std::map<uint32_t, uint16_t> words;  // address (18 bits) -> contents
    std::map<uint32_t, uint16_t> keeps;  // bits a deposit changes, where not all
    std::vector<std::pair<uint32_t, uint16_t>> deposits;
    size_t deposits_taken = SIZE_MAX;  // deposits after this many are ignored

    void boot_18bit_kdf11(uint16_t par_bits) {
        words[0777776] = 0340;
        for (uint32_t i = 0; i < 8; ++i) {
            words[0777600 + 2 * i] = 077406;
            words[0777640 + 2 * i] = uint16_t(02000 + 0200 * i);
            keeps[0777640 + 2 * i] = par_bits;
        }
        words[0777600] |= 0100;  // page 0 was written to
        boot_scripted();
        peer->set_responder([this](uint8_t byte, ScriptedLine& l) { respond(char(byte), l); });
    }

  private:
    std::string typed_;
    bool open_ = false;
    uint32_t at_ = 0;

    static std::string six(uint32_t v) {
        char b[16];
        std::snprintf(b, sizeof b, "%06" PRIo32, v & 0777777);
        return b;
    }
    void refuse(ScriptedLine& l) {
        open_ = false;
        typed_.clear();
        l.feed("?\r\n@");
    }
    void open_at(uint32_t a, ScriptedLine& l) {
        auto it = words.find(a & 0777777);
        if (it == words.end()) return refuse(l);
        open_ = true;
        at_ = a & 0777777;
        typed_.clear();
        l.feed(six(it->second) + " ");
    }
    void store() {
        if (typed_.empty()) return;
        const uint16_t v = uint16_t(std::strtoul(typed_.c_str(), nullptr, 8));
        typed_.clear();
        deposits.emplace_back(at_, v);
        if (deposits.size() > deposits_taken) return;
        const uint16_t k = keeps.count(at_) ? keeps[at_] : 0177777;
        words[at_] = uint16_t((words[at_] & ~k) | (v & k));
    }
    void respond(char c, ScriptedLine& l) {
        if (c == '\r') {
            if (open_) store();
            open_ = false;
            typed_.clear();
            l.feed("\r\n@");
        } else if (c == '\n') {
            if (!open_) return refuse(l);
            store();
            l.feed("\r\n" + six(at_ + 2) + "/");
            open_at(at_ + 2, l);
        } else if (c == '/') {
            l.feed("/");
            if (typed_ == "RS") return open_at(0777776, l);
            open_at(uint32_t(std::strtoul(typed_.c_str(), nullptr, 8)), l);
        } else if (c >= '0' && c <= '7') {
            typed_ += c;
            l.feed(std::string(1, c));
        } else if (c == 'R' || c == 'S') {
            typed_ += c;
            l.feed(std::string(1, c));
        } else if (c >= ' ' && c < 127) {
            l.feed(std::string(1, c));
            refuse(l);
        }
    }
};

// The status word answers at its 22-bit address, but the PARs keep 12 bits:
// the MMU report says 18 bits.  Page 0 was written to, so page 1's PAR is
// the one tried (writing a PAR clears its page's written bit), and it gets
// its value back.
TEST_F(WordOdt, TwelveBitParsOverruleTheStatusWord) {
    boot_18bit_kdf11(07777);
    ASSERT_EQ(start({"-lprobe.log", "-ta"}), -1);
    EXPECT_EQ(OptionFlags & (OPT_16BIT | OPT_18BIT), OPT_18BIT);
    console_stop();
    const std::vector<std::string> lines = log_lines(read_file("probe.log"));
    EXPECT_TRUE(has_line_ending_with(lines, "22 Bit")) << read_file("probe.log");
    EXPECT_TRUE(has_line_ending_with(lines, "MMU exists"));
    EXPECT_TRUE(has_line_ending_with(lines, "MMU says 18 Bit address space"));
    const std::vector<std::pair<uint32_t, uint16_t>> want = {{0777642, 0177777}, {0777642, 02200}};
    EXPECT_EQ(deposits, want);
    EXPECT_EQ(words[0777642], 02200);
    EXPECT_EQ(words[0777600], 077506);  // as found
}

TEST_F(WordOdt, SixteenBitParsKeepTwentyTwoBits) {
    boot_18bit_kdf11(0177777);
    ASSERT_EQ(start({"-lprobe.log", "-ta"}), -1);
    EXPECT_EQ(OptionFlags & (OPT_16BIT | OPT_18BIT), 0);
    console_stop();
    const std::string log = read_file("probe.log");
    EXPECT_NE(log.find("MMU exists"), std::string::npos) << log;
    EXPECT_EQ(log.find("MMU says"), std::string::npos) << log;
    EXPECT_EQ(words[0777642], 02200);
}

// A PAR that takes the test's deposit and then no other: the probe says so
// and names the value the register had.
TEST_F(WordOdt, ParThatCannotBePutBackIsReported) {
    deposits_taken = 1;
    boot_18bit_kdf11(07777);
    ASSERT_EQ(start({}), -1);
    EXPECT_EQ(probe_address_space(), 0);
    EXPECT_EQ(deposits.size(), 3u);  // the test, and two tries to put it back
    EXPECT_NE(window_text().find("17777642 not restored to 002200"), std::string::npos)
        << window_text();
}

TEST_F(Probe, ResultOfTheProbeItself) {
    boot_sim("bits=18,mmu=1");
    ASSERT_EQ(start({}), -1);
    EXPECT_EQ(probe_address_space(), 0);
    EXPECT_EQ(iopage_base(), 0760000u);
    // A second run in the same session: the line buffers now hold longer,
    // older lines behind the new ones, which must not spoil the check.
    EXPECT_EQ(probe_address_space(), 0);
    EXPECT_EQ(window_text().find("NOT verified"), std::string::npos) << window_text();
}

// -t is -ta, which -a makes unneeded, and then -td.
TEST_F(Probe, SizeFixedByOptionLeavesOnlyTheDeviceTest) {
    copy_device_db();
    boot_sim("bits=22,mmu=1");
    ASSERT_EQ(start({"-a18", "-t"}), -1);
    EXPECT_EQ(tap->sent().find("RS/"), std::string::npos) << "no probe of the size";
    EXPECT_EQ(OptionFlags & (OPT_16BIT | OPT_18BIT | OPT_SIZE_FIXED), OPT_18BIT | OPT_SIZE_FIXED);
    EXPECT_NE(tap->sent().find("760000/"), std::string::npos);
}

TEST_F(Probe, FullTestProbesWhenTheSizeIsNotFixed) {
    copy_device_db();
    boot_sim("bits=18,mmu=1");
    ASSERT_EQ(start({"-t"}), -1);
    EXPECT_NE(tap->sent().find("RS/"), std::string::npos);
    EXPECT_GT(tap->sent().find("760000/"), tap->sent().find("RS/")) << "the device test's scan";
    EXPECT_EQ(OptionFlags & (OPT_16BIT | OPT_18BIT), OPT_18BIT);
}

// An 11/03 whose power-up text kelmo did not see (it was halted long
// before): its ODT keeps silent at the three status word addresses, and
// each is answered at once by the carriage return that follows its "/",
// instead of being waited out.
TEST_F(Probe, ElevenOhThreeNotYetKnownIsNotWaitedFor) {
    boot_sim("odt=kd11");
    ASSERT_EQ(start({}), -1);
    for (int i = 0; i < 5; ++i)
        odt_pump(2);
    term_dialect_seen(nullptr);
    const uint32_t t0 = pc_ticks();
    EXPECT_EQ(probe_address_space(), 0);
    const uint32_t spent = pc_ticks() - t0;
    EXPECT_NE(window_text().find("16 Bit"), std::string::npos) << window_text();
    EXPECT_LE(spent, 30u) << "three silent addresses and RS";
}

TEST_F(Probe, SizeFixedStillProbedByTa) {
    boot_sim("bits=22,mmu=1");
    ASSERT_EQ(start({"-a16", "-ta"}), -1);
    EXPECT_EQ(OptionFlags & (OPT_16BIT | OPT_18BIT | OPT_SIZE_FIXED), OPT_SIZE_FIXED);
}

TEST_F(Probe, NothingAnswersAnyStatusWord) {
    boot_scripted();  // refuses every address
    ASSERT_EQ(start({"-a18"}), -1);
    EXPECT_EQ(probe_address_space(), 1);
    EXPECT_NE(window_text().find("\nCan't identify Address Space"), std::string::npos)
        << window_text();
    EXPECT_EQ(OptionFlags & (OPT_16BIT | OPT_18BIT), OPT_18BIT);  // unchanged
    const std::string sent = peer->sent();
    EXPECT_NE(sent.find("17777776/"), std::string::npos);
    EXPECT_NE(sent.find("777776/"), std::string::npos);
    EXPECT_NE(sent.find("177776/"), std::string::npos);
    // RS is tried last (an 11/03 opens it though no status word answers);
    // refused here, so the size stays unknown.
    EXPECT_GT(sent.find("R"), sent.find("177776/"));
}

TEST_F(Probe, SilentLineGivesNoOutputAndKeepsTheSize) {
    boot_scripted();
    peer->set_responder(nullptr);  // nothing ever answers
    ASSERT_EQ(start({}), -1);
    for (int i = 0; i < 10; ++i)
        odt_pump(2);  // the power-up banner
    peer->take_sent();
    const std::string before = window_text();
    EXPECT_EQ(probe_address_space(), 1);
    EXPECT_EQ(peer->sent(), "\r");  // only the prompt request
    EXPECT_EQ(window_text(), before);
    EXPECT_EQ(OptionFlags & (OPT_16BIT | OPT_18BIT), 0);
}

TEST_F(Probe, StatusRegisterDisagreesSoNotVerifiedAndNoMmuCount) {
    boot_scripted();
    odt.answers = {{"777776", "000340"}, {"RS", "000000"}};
    ASSERT_EQ(start({}), -1);
    EXPECT_EQ(probe_address_space(), 1);
    EXPECT_NE(window_text().find("18 Bit - NOT verified"), std::string::npos) << window_text();
    EXPECT_EQ(peer->sent().find("777600/"), std::string::npos);  // no MMU count
    EXPECT_EQ(OptionFlags & (OPT_16BIT | OPT_18BIT), OPT_18BIT);
}

TEST_F(Probe, StatusRegisterAgreesOnAScriptedPeer) {
    boot_scripted();
    odt.answers = {{"17777776", "000340"}, {"RS", "000340"}};
    ASSERT_EQ(start({}), -1);
    EXPECT_EQ(probe_address_space(), 0);
    const std::string w = window_text();
    EXPECT_NE(w.find("22 Bit"), std::string::npos) << w;
    EXPECT_EQ(w.find("NOT verified"), std::string::npos) << w;
    // No user PDR answers: the MMU count says 16 bits.
    EXPECT_NE(w.find("MMU says 16 Bit address space"), std::string::npos) << w;
    EXPECT_EQ(OptionFlags & (OPT_16BIT | OPT_18BIT), OPT_16BIT);
    // The 18 and 16-bit status words were not tried after 22 bits opened.
    EXPECT_EQ(peer->sent().find("\r777776/"), std::string::npos);
}

TEST_F(Probe, SetSpaceBits) {
    OptionFlags = OPT_SIZE_FIXED | OPT_16BIT;
    EXPECT_EQ(probe_set_space_bits(20), 1);
    EXPECT_EQ(OptionFlags, OPT_SIZE_FIXED | OPT_16BIT);
    EXPECT_EQ(probe_set_space_bits(18), 0);
    EXPECT_EQ(OptionFlags, OPT_SIZE_FIXED | OPT_18BIT);
    EXPECT_EQ(iopage_base(), 0760000u);
    EXPECT_EQ(probe_set_space_bits(22), 0);
    EXPECT_EQ(OptionFlags, OPT_SIZE_FIXED);
    EXPECT_EQ(iopage_base(), 017760000u);
    EXPECT_EQ(probe_set_space_bits(16), 0);
    EXPECT_EQ(iopage_base(), 0160000u);
    OptionFlags = 0;
}

}  // namespace
