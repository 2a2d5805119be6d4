// The sim: option string.
#include <gtest/gtest.h>

#include "pdp11/sim_backend.h"
#include "pdp11/sim_line.h"

namespace {

// Feeds option strings to the simulator's parser and checks the settings that come out. Most cases
// go through target_make_sim and cast the backend to SimLine, so that the parsed options can be
// compared with the machine and console built from them; the instruction set and noise cases call
// target_parse_options directly. Settings depend on each other: the address width and console
// dialect decide whether memory management and D space are fitted. Refused strings must give a
// null backend and a message naming the option at fault.
TEST(target_options, GoodOptionStrings) {
    struct Case {
        const char* text;
        int bits;
        bool mmu, fast;
    };
    // A later setting replaces an earlier one and empty items are skipped, so "bits=18,,bits=22,"
    // means 22 bits. Memory management defaults to on, except with 16 bits, where it is off
    // without being named.
    for (Case c :
         {Case{"", 22, true, false}, Case{"bits=18", 18, true, false},
          Case{"bits=16", 16, false, false}, Case{"bits=16,mmu=0", 16, false, false},
          Case{"bits=22,mmu=0,fast=1", 22, false, true}, Case{"fast=1,bits=18", 18, true, true},
          Case{"bits=18,,bits=22,", 22, true, false}, Case{"mmu=1", 22, true, false}}) {
        std::string error;
        std::unique_ptr<LineBackend> b = target_make_sim(c.text, &error);
        // Stops the test before the null pointer would be used below.
        ASSERT_NE(b, nullptr) << c.text << ": " << error;
        auto* sim = dynamic_cast<SimLine*>(b.get());
        ASSERT_NE(sim, nullptr);
        EXPECT_EQ(sim->options().bits, c.bits) << c.text;
        EXPECT_EQ(sim->options().mmu, c.mmu) << c.text;
        EXPECT_EQ(sim->options().fast, c.fast) << c.text;
        // The machine is asked as well, since the parsed option alone would not show that it
        // reached the hardware model.
        EXPECT_EQ(sim->machine().mmu(), c.mmu) << c.text;
        EXPECT_EQ(b->name(), "sim");
    }
}

// D space is fitted only on 22 bits with memory management, and dspace=0
// takes it away there.
TEST(target_options, DspaceOnlyOnTwentyTwoBitsWithMmu) {
    struct Case {
        const char* text;
        bool dspace;
    };
    // Asking for D space where it cannot be fitted is no error: "bits=18,dspace=1" is accepted and
    // leaves it off, whereas "bits=16,mmu=1" is refused further down.
    for (Case c : {Case{"", true}, Case{"dspace=0", false}, Case{"dspace=0,dspace=1", true},
                   Case{"bits=18", false}, Case{"bits=18,dspace=1", false},
                   Case{"mmu=0,dspace=1", false}, Case{"bits=16", false}}) {
        std::string error;
        std::unique_ptr<LineBackend> b = target_make_sim(c.text, &error);
        ASSERT_NE(b, nullptr) << c.text << ": " << error;
        EXPECT_EQ(dynamic_cast<SimLine*>(b.get())->machine().dspace(), c.dspace) << c.text;
    }
}

TEST(target_options, OdtDialect) {
    struct Case {
        const char* text;
        OdtDialect odt;
        int bits;
    };
    // The kd11 dialect brings the default width down from 22 to 16 bits; the other dialects leave
    // it alone.
    for (Case c :
         {Case{"", OdtDialect::Kdf11, 22}, Case{"odt=kdf11", OdtDialect::Kdf11, 22},
          Case{"odt=kdf11,bits=18", OdtDialect::Kdf11, 18},
          Case{"odt=lenient", OdtDialect::Lenient, 22}, Case{"odt=kd11", OdtDialect::Kd11, 16},
          Case{"odt=kd11,bits=16", OdtDialect::Kd11, 16}}) {
        std::string error;
        std::unique_ptr<LineBackend> b = target_make_sim(c.text, &error);
        ASSERT_NE(b, nullptr) << c.text << ": " << error;
        auto* sim = dynamic_cast<SimLine*>(b.get());
        ASSERT_NE(sim, nullptr);
        EXPECT_EQ(sim->odt().dialect(), c.odt) << c.text;
        EXPECT_EQ(sim->machine().bits(), c.bits) << c.text;
        // Choosing this dialect must also remove memory management, though no case names mmu.
        if (c.odt == OdtDialect::Kd11) {
            EXPECT_FALSE(sim->machine().mmu()) << c.text;
        }
    }
}

TEST(target_options, InstructionSetAndNoise) {
    struct Case {
        const char* text;
        InstructionSet isa;
        uint32_t noise;
        uint64_t start;
    };
    // Taken from a default SimOptions, so changing the default start value does not break these
    // cases.
    const uint64_t first = SimOptions{}.noise_start;
    // A noise of 0 means off and also cancels an earlier value. The long start value is the
    // largest that 64 bits hold; one more is refused in the test below.
    for (Case c : {Case{"", InstructionSet::Kdf11, 0, first},
                   Case{"isa=1120", InstructionSet::Pdp1120, 0, first},
                   Case{"isa=1120,isa=kdf11", InstructionSet::Kdf11, 0, first},
                   Case{"noise=2", InstructionSet::Kdf11, 2, first},
                   Case{"noise=1000,noisestart=18446744073709551615,isa=1120",
                        InstructionSet::Pdp1120, 1000, UINT64_MAX},
                   Case{"noise=50,noise=0", InstructionSet::Kdf11, 0, first}}) {
        SimOptions o;
        std::string error;
        ASSERT_TRUE(target_parse_options(c.text, &o, &error)) << c.text << ": " << error;
        EXPECT_EQ(o.isa, c.isa) << c.text;
        EXPECT_EQ(o.noise_n, c.noise) << c.text;
        EXPECT_EQ(o.noise_start, c.start) << c.text;
    }
}

TEST(target_options, BadOptionsGiveNullAndAMessageNamingThem) {
    struct Case {
        const char* text;
        const char* mentions;
    };
    // Keys are case-sensitive and blanks are not trimmed. Numbers must be complete and in range:
    // "noise=2x" fails on its tail and 99999999999 does not fit in 32 bits. For conflicting pairs
    // the text names the option to be blamed, such as mmu=1 with 16 bits.
    for (Case c : {Case{"bits=20", "bits=20"},
                   Case{"bits=", "bits="},
                   Case{"bits", "bits"},
                   Case{"mmu=2", "mmu=2"},
                   Case{"dspace=x", "dspace=x"},
                   Case{"fast=yes", "fast=yes"},
                   Case{"speed=9600", "speed=9600"},
                   Case{"bits=16,mmu=1", "mmu=1"},
                   Case{"BITS=22", "BITS=22"},
                   Case{" bits=22", " bits=22"},
                   Case{"odt=kd12", "odt=kd12"},
                   Case{"odt=kd11,bits=22", "odt=kd11"},
                   Case{"odt=kd11,mmu=1", "mmu=1"},
                   Case{"isa=1103", "isa=1103"},
                   Case{"isa=", "isa="},
                   Case{"noise=1", "noise=1"},
                   Case{"noise=-5", "noise=-5"},
                   Case{"noise=2x", "noise=2x"},
                   Case{"noise=99999999999", "noise=99999999999"},
                   Case{"noisestart=", "noisestart="},
                   Case{"noisestart=18446744073709551616", "noisestart=18446744073709551616"}}) {
        std::string error;
        EXPECT_EQ(target_make_sim(c.text, &error), nullptr) << c.text;
        // Looks for the option anywhere in the message, which leaves the rest of the wording free
        // to change.
        EXPECT_NE(error.find(c.mentions), std::string::npos) << c.text << " -> " << error;
    }
    // The error pointer is optional: a bad string must still return null without writing through
    // it.
    EXPECT_EQ(target_make_sim("bits=19", nullptr), nullptr);  // no message wanted
}

}  // namespace
