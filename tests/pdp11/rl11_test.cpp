// The RLV12 disk controller with its RL01/RL02 drives, driven by small
// programs on the simulated processor as a driver written from the
// controller's manual drives it: BA, DA, MP (and BAE), then the function
// into CS with CRDY clear, CRDY by interrupt.  Images, errors, 22-bit
// addresses, status and header words and the drive's timing, on the
// virtual clock.
#include "pdp11/rl11.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdp11/sim_backend.h"
#include "tests/pdp11/disk_rig.h"

namespace {

using namespace asm11;

constexpr uint16_t RLCS = 0174400, RLBA = 0174402, RLDA = 0174404, RLMP = 0174406, RLBAE = 0174410;
constexpr uint16_t NOP = 0, WRITE_CHECK = 2, GET_STATUS = 4, SEEK = 6, READ_HEADER = 010,
                   WRITE = 012, READ = 014, READ_NO_HEADER = 016;
constexpr uint16_t IE = 0100, CRDY = 0200, DRDY = 1, OPI = 02000, DCRC = 04000, HNF = 012000,
                   NXM = 020000, DE = 040000, CE = 0100000;
constexpr uint16_t PROGRAM = 02000, OUT = 03000, BUF = 010000, BUF2 = 040000;
constexpr size_t RL01 = 5242880, RL02 = 10485760;

struct Regs {
    uint16_t cs, ba, da, mp, mp2, mp3;  // MP read three times
    uint64_t ns;
};

struct Command {
    uint16_t function;
    int drive;
    uint16_t da;
    uint16_t mp = 0;
    uint16_t ba = BUF;
    int bae = -1;  // -1: BAE not written
};

// At PROGRAM: BA, DA, MP (and BAE), then CS = function | drive | IE with
// CRDY clear; the interrupt (160) leaves for OUT, which reads the
// registers into R0-R5 and halts.
Regs rl(DiskRig& rig, const Command& c) {
    Asm a = DiskRig::driver_start(PROGRAM, 0160, OUT);
    a.op(MOV, IMM(c.ba), ABS(RLBA));
    a.op(MOV, IMM(c.da), ABS(RLDA));
    a.op(MOV, IMM(c.mp), ABS(RLMP));
    if (c.bae >= 0) a.op(MOV, IMM(uint16_t(c.bae)), ABS(RLBAE));
    // CS bits 5-4 are BAE bits 1-0: the command carries them.
    const uint16_t ba1716 = c.bae >= 0 ? uint16_t((c.bae & 3) << 4) : 0;
    a.op(MOV, IMM(uint16_t(c.function | c.drive << 8 | IE | ba1716)), ABS(RLCS));
    DiskRig::driver_wait(a, OUT);
    a.op(MOV, ABS(RLCS), R(0));
    a.op(MOV, ABS(RLBA), R(1));
    a.op(MOV, ABS(RLDA), R(2));
    a.op(MOV, ABS(RLMP), R(3));
    a.op(MOV, ABS(RLMP), R(4));
    a.op(MOV, ABS(RLMP), R(5));
    a.op(HALT);
    const uint64_t ns = rig.run_program(a, PROGRAM);
    Pdp11Machine& m = *rig.machine;
    return Regs{m.reg(0), m.reg(1), m.reg(2), m.reg(3), m.reg(4), m.reg(5), ns};
}

// DA words.
uint16_t seek_da(int from, int to, int head) {
    const int diff = to > from ? to - from : from - to;
    return uint16_t(diff << 7 | head << 4 | (to > from ? 04 : 0) | 1);
}
uint16_t chs(int c, int h, int s) {
    return uint16_t(c << 7 | h << 6 | s);
}
constexpr uint16_t STATUS_DA = 03, STATUS_RESET_DA = 013;

uint8_t pattern(size_t i) {
    return uint8_t(i * 5 + 1);
}
uint16_t pattern_word(uint32_t i) {
    return uint16_t(0100000 ^ (i * 0421));
}

// Data written from memory lands at its cylinder, head and sector in the
// image (a partly written sector filled with zeros) and reads back; BA,
// DA and MP are left after the last word.
TEST(rl11, SectorsGoToTheirPlaceInTheImageAndComeBack) {
    struct Case {
        const char* name;
        size_t image;
        int drive, cylinder, head, sector;
        uint16_t words;
    };
    const Case cases[] = {
        {"RL02, three sectors, the last one partly", RL02, 0, 300, 1, 5, 300},
        {"RL01, the last sector of the disk", RL01, 3, 255, 1, 39, 128},
        {"RL02, one word", RL02, 1, 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiskRig rig;
        const std::string file = rig.image("disk.img", c.image);
        ASSERT_TRUE(rig.boot("rl" + std::to_string(c.drive) + "=" + file));
        for (uint32_t i = 0; i < c.words; ++i)
            rig.set_word(BUF + 2 * i, pattern_word(i));
        EXPECT_EQ(rl(rig, {SEEK, c.drive, seek_da(0, c.cylinder, c.head)}).cs & CE, 0);
        const uint16_t mp = uint16_t(-c.words);
        const Regs w = rl(rig, {WRITE, c.drive, chs(c.cylinder, c.head, c.sector), mp});
        EXPECT_EQ(w.cs & (CE | CRDY | DRDY), CRDY | DRDY);
        const int sectors = (c.words + 127) / 128;
        EXPECT_EQ(w.ba, uint16_t(BUF + 2 * c.words));
        EXPECT_EQ(w.da, chs(c.cylinder, c.head, c.sector + sectors));
        EXPECT_EQ(w.mp, 0);
        const std::vector<uint8_t> img = rig.file("disk.img");
        ASSERT_EQ(img.size(), c.image);
        const size_t at = ((size_t(c.cylinder) * 2 + size_t(c.head)) * 40 + size_t(c.sector)) * 256;
        size_t wrong = 0, other = 0;
        for (size_t i = 0; i < img.size(); ++i) {
            if (i >= at && i < at + 2u * c.words) {
                const uint16_t wd = pattern_word(uint32_t((i - at) / 2));
                wrong += img[i] != uint8_t((i - at) % 2 ? wd >> 8 : wd);
            } else {
                other += img[i] != 0;
            }
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(other, 0u) << "nothing else written";
        const Regs r = rl(rig, {READ, c.drive, chs(c.cylinder, c.head, c.sector), mp, BUF2});
        EXPECT_EQ(r.cs & CE, 0);
        for (uint32_t i = 0; i < c.words; ++i)
            ASSERT_EQ(rig.word(BUF2 + 2 * i), pattern_word(i)) << "word " << i;
        EXPECT_EQ(rig.word(BUF2 + 2 * c.words), BUF2 + 2 * c.words) << "nothing beyond";
        EXPECT_EQ(rl(rig, {WRITE_CHECK, c.drive, chs(c.cylinder, c.head, c.sector), mp}).cs & CE,
                  0);
    }
}

// Each failure's CS bits, and what it leaves of the image.
TEST(rl11, FailuresSetTheirErrorBits) {
    struct Case {
        const char* name;
        const char* options;  // %s: an RL02 image
        std::vector<Command> before;
        Command command;
        uint16_t cs;  // CS bits 15-10 and 0 expected
        uint16_t mp;  // MP after (the words not moved)
    };
    const uint16_t two = uint16_t(-256);
    const Case cases[] = {
        {"absent drive", "rl0=%s", {}, {GET_STATUS, 2, STATUS_DA}, CE | OPI, 0},
        {"absent drive read", "rl0=%s", {}, {READ, 1, chs(0, 0, 0), two}, CE | OPI, two},
        {"header of another cylinder",
         "rl0=%s",
         {},
         {READ, 0, chs(5, 0, 0), two},
         CE | HNF | DRDY,
         two},
        {"header of the other head",
         "rl0=%s",
         {},
         {WRITE, 0, chs(0, 1, 0), two},
         CE | HNF | DRDY,
         two},
        {"sector 40", "rl0=%s", {}, {READ, 0, chs(0, 0, 40), two}, CE | HNF | DRDY, two},
        {"past the track's end",
         "rl0=%s",
         {},
         {READ, 0, chs(0, 0, 39), two},
         CE | HNF | DRDY,
         uint16_t(-128)},
        {"data CRC", "rl0=%s,rl0bad=0/0/3", {}, {READ, 0, chs(0, 0, 2), two}, CE | DCRC | DRDY, 0},
        {"header not found",
         "rl0=%s,rl0bad=hnf:0/0/3",
         {},
         {READ, 0, chs(0, 0, 2), two},
         CE | HNF | DRDY,
         uint16_t(-128)},
        {"no header check reads past a bad header",
         "rl0=%s,rl0bad=hnf:0/0/3",
         {},
         {READ_NO_HEADER, 0, chs(0, 0, 2), two},
         DRDY,
         0},
        {"write lock", "rl0=%s,rl0ro=1", {}, {WRITE, 0, chs(0, 0, 0), two}, CE | DE | DRDY, two},
        {"non-existent memory",
         "rl0=%s",
         {},
         {READ, 0, chs(0, 0, 0), two, 0, 010},
         CE | NXM | DRDY,
         two},
        {"write check finds a difference",
         "rl0=%s",
         {},
         {WRITE_CHECK, 0, chs(0, 0, 0), two},
         CE | DCRC | DRDY,
         0},
        {"seek then the right header",
         "rl0=%s",
         {{SEEK, 0, seek_da(0, 77, 1)}},
         {READ, 0, chs(77, 1, 4), two},
         DRDY,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiskRig rig;
        const std::string file = rig.image("disk.img", RL02, pattern);
        std::string options = c.options;
        options.replace(options.find("%s"), 2, file);
        ASSERT_TRUE(rig.boot(options));
        for (const Command& b : c.before)
            rl(rig, b);
        const Regs r = rl(rig, c.command);
        EXPECT_EQ(r.cs & 0176201, c.cs | CRDY);
        EXPECT_EQ(r.mp, c.mp);
        EXPECT_EQ(rig.changed("disk.img", pattern), 0u) << "the image is unchanged";
    }
}

// The bus address extension: BAE bits 5-0 are address bits 21-16, bits
// 1-0 the same as CS bits 5-4; a transfer carries into them.
TEST(rl11, BusAddressExtensionReaches22BitAddresses) {
    DiskRig rig;
    ASSERT_TRUE(rig.boot("bits=22,rl0=" + rig.image("a.img", RL02, pattern)));
    // 256 words from 0577400 to 0600376: the carry reaches BAE.
    const Regs r = rl(rig, {READ, 0, chs(0, 0, 0), uint16_t(-256), 0177400, 02});
    EXPECT_EQ(r.cs & (CE | 060), 060) << "CS bits 5-4 after the carry";
    EXPECT_EQ(r.ba, 0000400);
    EXPECT_EQ(rig.reg16(RLBAE), 03);
    EXPECT_EQ(rig.word(0577400), pattern(0) | pattern(1) << 8);
    EXPECT_EQ(rig.word(0600376), pattern(510) | pattern(511) << 8);
    EXPECT_EQ(rig.word(0177400), 0177400) << "not the low 64 KB";
    // CS bits 5-4 written show in BAE.
    rig.set_reg16(RLCS, 0240);
    EXPECT_EQ(rig.reg16(RLBAE), 02);
    // Bit 2 of BAE: 1 MB up, where this machine has no memory.
    EXPECT_EQ(rl(rig, {READ, 0, chs(0, 0, 0), uint16_t(-1), 0, 04}).cs & NXM, NXM);
}

// Get status: the drive's type, state, write lock and head, volume check
// until a reset; read header: the next header's three words.
TEST(rl11, StatusAndHeaderWords) {
    DiskRig rig;
    ASSERT_TRUE(rig.boot("rl0=" + rig.image("a.img", RL02) + ",rl1=" + rig.image("b.img", RL01) +
                         ",rl1ro=1"));
    EXPECT_EQ(rl(rig, {GET_STATUS, 0, STATUS_DA}).mp, 01235) << "volume check after power-up";
    EXPECT_EQ(rl(rig, {GET_STATUS, 0, STATUS_RESET_DA}).mp, 0235) << "RL02, heads locked on";
    EXPECT_EQ(rl(rig, {GET_STATUS, 1, STATUS_RESET_DA}).mp, 020035) << "RL01, write locked";
    rl(rig, {SEEK, 0, seek_da(0, 300, 1)});
    EXPECT_EQ(rl(rig, {GET_STATUS, 0, STATUS_DA}).mp & 0100, 0100) << "head 1";
    const Regs h = rl(rig, {READ_HEADER, 0, 0});
    EXPECT_EQ(h.mp & 0177700, chs(300, 1, 0));
    EXPECT_LT(h.mp & 077, 40);
    EXPECT_EQ(h.mp2, 0);
    EXPECT_NE(h.mp3, h.mp) << "the CRC word";
    // A write to the write-locked drive: write gate error, then reset.
    EXPECT_EQ(rl(rig, {WRITE, 1, chs(0, 0, 0), uint16_t(-1)}).cs & (CE | DE), CE | DE);
    EXPECT_EQ(rl(rig, {GET_STATUS, 1, STATUS_DA}).mp & 022000, 022000);
    EXPECT_EQ(rl(rig, {GET_STATUS, 1, STATUS_RESET_DA}).cs & DE, 0);
}

// The drive's mechanics on machine time: the same sector again takes a
// revolution; a seek keeps the drive not ready for longer the further it
// goes, and a read sent meanwhile waits for it.
TEST(rl11, TimingFollowsRotationAndSeeks) {
    DiskRig rig;
    ASSERT_TRUE(rig.boot("rl0=" + rig.image("a.img", RL02)));
    const uint64_t sector = Rl11::REVOLUTION_NS / 40;
    rl(rig, {READ, 0, chs(0, 0, 9), uint16_t(-128)});
    const uint64_t again = rl(rig, {READ, 0, chs(0, 0, 9), uint16_t(-128)}).ns;
    EXPECT_GT(again, Rl11::REVOLUTION_NS - sector);
    EXPECT_LT(again, Rl11::REVOLUTION_NS + sector);
    // The rest of the track as it passes: sector 10 is under the heads
    // by the time the command is given, so 11-39 after a sector's wait.
    const uint64_t rest = rl(rig, {READ, 0, chs(0, 0, 11), uint16_t(-29 * 128)}).ns;
    EXPECT_GT(rest, 30 * sector - sector / 2);
    EXPECT_LT(rest, 30 * sector + sector / 2);

    const Regs s = rl(rig, {SEEK, 0, seek_da(0, 511, 0)});
    EXPECT_EQ(s.cs & (CRDY | DRDY), CRDY) << "controller ready, the drive still seeking";
    EXPECT_LT(s.ns, sector);
    const uint64_t after_full = rl(rig, {READ, 0, chs(511, 0, 0), uint16_t(-1)}).ns;
    EXPECT_GE(after_full, Rl11::SEEK_FULL_NS - s.ns - sector);
    rl(rig, {SEEK, 0, seek_da(511, 510, 0)});
    const uint64_t after_one = rl(rig, {READ, 0, chs(510, 0, 0), uint16_t(-1)}).ns;
    EXPECT_GE(after_one, Rl11::SEEK_ONE_NS - sector);
    EXPECT_LT(after_one, Rl11::SEEK_ONE_NS + Rl11::REVOLUTION_NS + sector);
}

// The images a drive takes, and what is refused at start.
TEST(rl11, ImagesAreCheckedAtStart) {
    struct Case {
        const char* name;
        long size;  // -1: no file
        const char* extra;
        bool ok;
        const char* message;
    };
    const Case cases[] = {
        {"RL01", long(RL01), "", true, ""},
        {"RL02", long(RL02), ",rl2ro=1,rl2bad=511/1/39+hnf:3/0/0", true, ""},
        {"wrong size", 5000000, "", false, "is 5000000 bytes; an RL01 image has 5242880"},
        {"missing file", -1, "", false, "rl2: cannot open"},
        {"bad sector beyond an RL01", long(RL01), ",rl2bad=300/0/0", false, "cylinder 300"},
        {"sector 40", long(RL02), ",rl2bad=3/0/40", false, "bad sector '3/0/40'"},
        {"head 2", long(RL02), ",rl2bad=3/2/4", false, "bad sector '3/2/4'"},
        {"drive 4", long(RL02), ",rl4=x", false, "unknown sim option 'rl4=x'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiskRig rig;
        const std::string file =
            c.size < 0 ? rig.path("none.img") : rig.image("a.img", size_t(c.size));
        std::string error;
        EXPECT_EQ(rig.boot("rl2=" + file + c.extra, &error), c.ok) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// Bus init: the controller ready, its registers cleared; the drives stay
// where their heads are.
TEST(rl11, BusInitClearsTheController) {
    DiskRig rig;
    ASSERT_TRUE(rig.boot("rl0=" + rig.image("a.img", RL02)));
    rl(rig, {SEEK, 0, seek_da(0, 20, 1)});
    rl(rig, {READ, 0, chs(20, 1, 0), uint16_t(-1), 0, 010});
    rig.machine->bus_init();
    EXPECT_EQ(rig.reg16(RLCS) & 0177776, CRDY);
    EXPECT_EQ(rig.reg16(RLBAE), 0);
    EXPECT_EQ(rl(rig, {READ_HEADER, 0, 0}).mp & 0177700, chs(20, 1, 0));
}

}  // namespace

namespace {

// The "sim" line backend opens the images when it is made: a missing or
// wrongly sized one is refused there, with the message.
TEST(rl11, TheSimBackendRefusesABadImageAtStart) {
    DiskRig rig;
    std::string error;
    EXPECT_EQ(target_make_sim("rl1=" + rig.path("none.img"), &error), nullptr);
    EXPECT_NE(error.find("rl1: cannot open"), std::string::npos) << error;
    EXPECT_EQ(target_make_sim("rx1=" + rig.image("a.img", 1000), &error), nullptr);
    EXPECT_NE(error.find("rx1: "), std::string::npos) << error;
    EXPECT_NE(target_make_sim("rl0=" + rig.image("b.img", 5242880), &error), nullptr);
}

}  // namespace
