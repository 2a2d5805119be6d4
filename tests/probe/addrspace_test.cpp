// The address-space and MMU probe (-t, -ta) on the simulated PDP-11 and on
// scripted peers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "console/console.h"
#include "console/terminal.h"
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
// a 16-bit machine; with it, 8 registers mean 18 bits and 16 mean 22.
INSTANTIATE_TEST_SUITE_P(
    Sim, AddressSpace,
    ::testing::Values(SpaceCase{"bits=22,mmu=1", "22 Bit", true, 0, 0},
                      SpaceCase{"bits=22,mmu=0", "22 Bit", false, 16, OPT_16BIT},
                      SpaceCase{"bits=18,mmu=1", "18 Bit", true, 0, OPT_18BIT},
                      SpaceCase{"bits=18,mmu=0", "18 Bit", false, 16, OPT_16BIT},
                      SpaceCase{"bits=16,mmu=0", "16 Bit", false, 0, OPT_16BIT}));

class Probe : public ProbeRig {};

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

TEST_F(Probe, SizeFixedByOptionMakesFullTestSilent) {
    boot_sim("bits=22,mmu=1");
    ASSERT_EQ(start({"-a18", "-t"}), -1);
    EXPECT_EQ(tap->sent(), "");
    EXPECT_EQ(OptionFlags & (OPT_16BIT | OPT_18BIT | OPT_SIZE_FIXED), OPT_18BIT | OPT_SIZE_FIXED);
    EXPECT_EQ(window_text(), "");
}

TEST_F(Probe, FullTestProbesWhenTheSizeIsNotFixed) {
    boot_sim("bits=18,mmu=1");
    ASSERT_EQ(start({"-t"}), -1);
    EXPECT_NE(tap->sent(), "");
    EXPECT_EQ(OptionFlags & (OPT_16BIT | OPT_18BIT), OPT_18BIT);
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
    EXPECT_EQ(sent.find("RS/"), std::string::npos);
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
