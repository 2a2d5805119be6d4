// The RXV21 floppy disk controller with its two RX02 drives, driven by
// small programs on the simulated processor as a driver written from the
// controller's manual drives it: the command, each parameter when TR asks
// for it, DONE by interrupt.  Images, errors, DMA addresses, status words
// and the drive's timing, on the virtual clock.
#include "pdp11/rxv21.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pdp11/disk_rig.h"

namespace {

using namespace asm11;

constexpr uint16_t RX2CS = 0177170, RX2DB = 0177172;
constexpr uint16_t FILL = 0, EMPTY = 2, WRITE = 4, READ = 6, SET_DENSITY = 010, STATUS = 012,
                   WRITE_DELETED = 014, ERROR_CODE = 016;
constexpr uint16_t UNIT1 = 020, DD = 0400, IE = 0100, GO = 1;
constexpr uint16_t CS_ERROR = 0100000, CS_DONE = 040;
constexpr uint16_t PROGRAM = 02000, OUT = 03000, BUF = 010000, BUF2 = 020000, ERRWORDS = 030000;
constexpr size_t RX02_IMAGE = 512512, RX01_IMAGE = 256256;

struct Result {
    uint16_t cs;
    uint16_t es;
    uint64_t ns;  // machine time from the start to the halt
};

// At PROGRAM: one function of the controller.  RX2CS = cs | IE | GO; each
// parameter is written when TR is set; DONE's interrupt (264) leaves for
// OUT, which keeps RX2CS in R4 and RX2DB in R5 and halts.
Result rx(DiskRig& rig, uint16_t cs, const std::vector<uint16_t>& params) {
    Asm a = DiskRig::driver_start(PROGRAM, 0264, OUT);
    a.op(MOV, IMM(uint16_t(cs | IE | GO)), ABS(RX2CS));
    for (uint16_t p : params) {
        int tr = a.label();
        a.bind(tr);
        a.op(TSTB, ABS(RX2CS));
        a.branch(BPL, tr);
        a.op(MOV, IMM(p), ABS(RX2DB));
    }
    DiskRig::driver_wait(a, OUT);
    a.op(MOV, ABS(RX2CS), R(4));
    a.op(MOV, ABS(RX2DB), R(5));
    a.op(HALT);
    const uint64_t ns = rig.run_program(a, PROGRAM);
    return Result{rig.machine->reg(4), rig.machine->reg(5), ns};
}

// The four words of read error code.
std::vector<uint16_t> error_words(DiskRig& rig, uint16_t unit_density) {
    rx(rig, uint16_t(ERROR_CODE | unit_density), {ERRWORDS});
    std::vector<uint16_t> w;
    for (int i = 0; i < 4; ++i)
        w.push_back(rig.word(ERRWORDS + 2 * i));
    return w;
}

uint8_t pattern(size_t i) {
    return uint8_t(i * 7 + 3);
}

// A sector written from memory reaches the image at its place (track,
// sector 1-26, in order) and reads back into memory, on RX02 and RX01
// media on either drive.
TEST(rxv21, SectorsGoToTheirPlaceInTheImageAndComeBack) {
    struct Case {
        const char* name;
        int unit;
        size_t image;
        int track, sector;
    };
    const Case cases[] = {
        {"RX02 drive 0", 0, RX02_IMAGE, 5, 7},
        {"RX02 drive 1, last sector", 1, RX02_IMAGE, 76, 26},
        {"RX01 drive 0", 0, RX01_IMAGE, 0, 1},
        {"RX01 drive 1", 1, RX01_IMAGE, 40, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiskRig rig;
        const std::string file = rig.image("disk.img", c.image);
        ASSERT_TRUE(rig.boot("rx" + std::to_string(c.unit) + "=" + file));
        const bool dd = c.image == RX02_IMAGE;
        const uint16_t words = dd ? 128 : 64;
        const uint16_t sel = uint16_t((c.unit ? UNIT1 : 0) | (dd ? DD : 0));
        for (uint16_t i = 0; i < words; ++i)
            rig.set_word(BUF + 2 * i, uint16_t(pattern(2 * i) | pattern(2 * i + 1) << 8));
        EXPECT_EQ(rx(rig, uint16_t(FILL | sel), {words, BUF}).cs & CS_ERROR, 0);
        const Result w = rx(rig, uint16_t(WRITE | sel), {uint16_t(c.sector), uint16_t(c.track)});
        EXPECT_EQ(w.cs & (CS_ERROR | CS_DONE), CS_DONE);
        const std::vector<uint8_t> img = rig.file("disk.img");
        ASSERT_EQ(img.size(), c.image);
        const size_t at = (size_t(c.track) * 26 + size_t(c.sector - 1)) * words * 2;
        size_t wrong = 0, other = 0;
        for (size_t i = 0; i < img.size(); ++i) {
            if (i >= at && i < at + words * 2u)
                wrong += img[i] != pattern(i - at);
            else
                other += img[i] != 0;
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(other, 0u);
        // Clear the buffer with a short fill (the rest is zeros), then read.
        EXPECT_EQ(rx(rig, uint16_t(FILL | sel), {1, BUF2}).cs & CS_ERROR, 0);
        const Result r = rx(rig, uint16_t(READ | sel), {uint16_t(c.sector), uint16_t(c.track)});
        EXPECT_EQ(r.cs & CS_ERROR, 0);
        EXPECT_EQ(r.es & 0240, dd ? 0240 : 0200) << "drive ready, medium density";
        EXPECT_EQ(rx(rig, uint16_t(EMPTY | sel), {words, BUF2}).cs & CS_ERROR, 0);
        for (uint16_t i = 0; i < words; ++i)
            ASSERT_EQ(rig.word(BUF2 + 2 * i), rig.word(BUF + 2 * i)) << "word " << i;
        EXPECT_EQ(rig.word(BUF2 + 2 * words), BUF2 + 2 * words) << "nothing beyond the count";
    }
}

// Each failure ends with DONE and ERROR, the status bits and the
// definitive error code of the controller's manual.
TEST(rxv21, FailuresGiveErrorStatusAndErrorCode) {
    struct Case {
        const char* name;
        const char* options;  // %s is the image
        size_t image;
        uint16_t cs;
        std::vector<uint16_t> params;
        uint16_t es_bits;  // RX2ES bits expected set (of 07777)
        uint8_t code;
    };
    const Case cases[] = {
        {"word count beyond a sector", "rx0=%s", RX02_IMAGE, FILL | DD, {129, BUF}, 02000, 0230},
        {"single density word count", "rx0=%s", RX02_IMAGE, EMPTY, {65, BUF}, 02000, 0230},
        {"track 77", "rx0=%s", RX02_IMAGE, READ | DD, {1, 77}, 0, 0040},
        {"sector 0", "rx0=%s", RX02_IMAGE, READ | DD, {0, 3}, 0, 0070},
        {"sector 27", "rx0=%s", RX02_IMAGE, WRITE | DD, {27, 3}, 0, 0070},
        {"double density on RX01 media", "rx0=%s", RX01_IMAGE, READ | DD, {1, 3}, 020, 0240},
        {"single density on RX02 media", "rx0=%s", RX02_IMAGE, WRITE, {1, 3}, 020, 0240},
        {"no medium in drive 1", "rx0=%s", RX02_IMAGE, READ | DD | UNIT1, {1, 3}, 0400, 0070},
        {"data CRC", "rx0=%s,rx0bad=10/5", RX02_IMAGE, READ | DD, {5, 10}, 01, 0200},
        {"header not found", "rx0=%s,rx0bad=hnf:10/5", RX02_IMAGE, READ | DD, {5, 10}, 0, 0070},
        {"write on a bad header",
         "rx0=%s,rx0bad=crc:1/1+hnf:10/5",
         RX02_IMAGE,
         WRITE | DD,
         {5, 10},
         0,
         0070},
        {"read-only drive", "rx0=%s,rx0ro=1", RX02_IMAGE, WRITE | DD, {5, 10}, 0, 0},
        {"set density without the key", "rx0=%s", RX02_IMAGE, SET_DENSITY, {0110}, 0, 0250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiskRig rig;
        const std::string file = rig.image("disk.img", c.image, pattern);
        std::string options = c.options;
        options.replace(options.find("%s"), 2, file);
        ASSERT_TRUE(rig.boot(options));
        const Result r = rx(rig, c.cs, c.params);
        EXPECT_EQ(r.cs & (CS_ERROR | CS_DONE), CS_ERROR | CS_DONE);
        EXPECT_EQ(r.es & 06421, c.es_bits);
        EXPECT_EQ(error_words(rig, c.cs & (DD | UNIT1))[0] & 0377, c.code);
        EXPECT_EQ(rig.changed("disk.img", pattern), 0u) << "the image is unchanged";
    }
}

// DMA: bus address bits 17-16 come from RX2CS bits 13-12; an address
// where no memory answers ends the transfer with NXM.
TEST(rxv21, DmaTakesTheExtendedAddressAndReportsNonExistentMemory) {
    DiskRig rig;
    ASSERT_TRUE(rig.boot("bits=22"));
    for (uint16_t i = 0; i < 4; ++i)
        rig.set_word(0600000 + 2 * i, uint16_t(0111 * (i + 1)));
    EXPECT_EQ(rx(rig, FILL | DD | 030000, {4, 0}).cs & CS_ERROR, 0);
    EXPECT_EQ(rx(rig, EMPTY | DD | 020000, {4, 0100}).cs & CS_ERROR, 0);
    for (uint16_t i = 0; i < 4; ++i)
        EXPECT_EQ(rig.word(0400100 + 2 * i), 0111 * (i + 1));
    EXPECT_EQ(rig.word(0100), 0100) << "not the low 64 KB";

    // An 18-bit machine's memory ends at 760000, where its I/O page is.
    DiskRig small;
    ASSERT_TRUE(small.boot("bits=18"));
    const Result r = rx(small, EMPTY | DD | 030000, {2, 0170000});
    EXPECT_EQ(r.cs & CS_ERROR, CS_ERROR);
    EXPECT_EQ(r.es & 04000, 04000);
}

// Read status and read error code tell the drives as they are.
TEST(rxv21, StatusAndErrorCodeWordsShowTheDrives) {
    DiskRig rig;
    const std::string rx02 = rig.image("a.img", RX02_IMAGE), rx01 = rig.image("b.img", RX01_IMAGE);
    ASSERT_TRUE(rig.boot("rx0=" + rx02 + ",rx1=" + rx01));
    EXPECT_EQ(rx(rig, STATUS, {}).es & 0777, 0240) << "drive 0: ready, double density";
    EXPECT_EQ(rx(rig, STATUS | UNIT1, {}).es & 0777, 0600) << "drive 1: ready, single";
    rx(rig, READ | DD, {4, 3});
    rx(rig, READ | UNIT1, {9, 12});
    const std::vector<uint16_t> w = error_words(rig, UNIT1);
    EXPECT_EQ(w[1], 3 | 12 << 8) << "tracks of drives 0 and 1";
    EXPECT_EQ(w[2], 12 | 9 << 8) << "track and sector of the last access";
    EXPECT_EQ(w[3] & 0377, 0100 | 1) << "drive 0 double density, unit 1";

    DiskRig empty;
    ASSERT_TRUE(empty.boot(""));
    EXPECT_EQ(rx(empty, STATUS | DD, {}).es & 0340, 0) << "no medium: not ready";
    EXPECT_EQ(empty.reg16(RX2CS) & 04040, 04040) << "DONE, an RX02 system";
}

// Write deleted data marks the sector; a read then shows the mark.
TEST(rxv21, DeletedDataMarkShowsOnRead) {
    DiskRig rig;
    ASSERT_TRUE(rig.boot("rx0=" + rig.image("a.img", RX02_IMAGE)));
    rx(rig, WRITE_DELETED | DD, {2, 2});
    EXPECT_EQ(rx(rig, READ | DD, {2, 2}).es & 0100, 0100);
    rx(rig, WRITE | DD, {2, 2});
    EXPECT_EQ(rx(rig, READ | DD, {2, 2}).es & 0100, 0);
}

// Set media density formats the whole medium anew at the other density:
// the image becomes a whole one of that density, all zeros.
TEST(rxv21, SetMediaDensityMakesTheImageAWholeOneOfThatDensity) {
    DiskRig rig;
    ASSERT_TRUE(rig.boot("rx1=" + rig.image("a.img", RX01_IMAGE, pattern)));
    const Result r = rx(rig, SET_DENSITY | DD | UNIT1, {0111});
    EXPECT_EQ(r.cs & CS_ERROR, 0);
    // Every one of the 77 tracks takes a revolution.
    EXPECT_GE(r.ns, 77 * Rxv21::REVOLUTION_NS);
    const std::vector<uint8_t> img = rig.file("a.img");
    ASSERT_EQ(img.size(), RX02_IMAGE);
    size_t nonzero = 0;
    for (uint8_t b : img)
        nonzero += b != 0;
    EXPECT_EQ(nonzero, 0u);
    EXPECT_EQ(rx(rig, STATUS | UNIT1, {}).es & 0040, 0040) << "double density now";
}

// A sector is there when it passes under the head: reading the same
// sector twice takes a revolution, the next sector a sector's time; a
// track further away adds its steps and the head's settling.
TEST(rxv21, TimingFollowsTheDrivesRotationAndSteps) {
    DiskRig rig;
    ASSERT_TRUE(rig.boot("rx0=" + rig.image("a.img", RX02_IMAGE)));
    rx(rig, READ | DD, {5, 1});
    const uint64_t same = rx(rig, READ | DD, {5, 1}).ns;
    const uint64_t next = rx(rig, READ | DD, {7, 1}).ns;
    const uint64_t sector = Rxv21::REVOLUTION_NS / 26;
    EXPECT_GT(same, Rxv21::REVOLUTION_NS - sector);
    EXPECT_LT(same, Rxv21::REVOLUTION_NS + sector);
    EXPECT_GT(next, 2 * sector - sector / 10);
    EXPECT_LT(next, 2 * sector + sector / 10);
    const uint64_t far = rx(rig, READ | DD, {7, 41}).ns;
    EXPECT_GE(far, 40 * Rxv21::STEP_NS + Rxv21::SETTLE_NS);
    EXPECT_LT(far, 40 * Rxv21::STEP_NS + Rxv21::SETTLE_NS + Rxv21::REVOLUTION_NS);
}

// The images a drive takes, and what is refused at start.
TEST(rxv21, ImagesAreCheckedAtStart) {
    struct Case {
        const char* name;
        long size;  // -1: no file
        const char* extra;
        bool ok;
        const char* message;  // in the error or the notice
    };
    const Case cases[] = {
        {"RX02", 512512, "", true, ""},
        {"RX01", 256256, "", true, ""},
        {"RX02 without track 0", 505856, "", true, "has no track 0"},
        {"RX01 without track 0", 252928, "", true, "has no track 0"},
        {"wrong size", 512000, "", false, "is 512000 bytes; an RX02 image has 512512"},
        {"missing file", -1, "", false, "rx0: cannot open"},
        {"bad sector out of range", 512512, ",rx0bad=77/1", false, "bad sector '77/1'"},
        {"sector 0", 512512, ",rx0bad=5/0", false, "bad sector '5/0'"},
        {"read-only flag", 512512, ",rx0ro=2", false, "rx0ro=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiskRig rig;
        const std::string file =
            c.size < 0 ? rig.path("none.img") : rig.image("a.img", size_t(c.size));
        std::string error;
        std::vector<std::string> notices;
        EXPECT_EQ(rig.boot("rx0=" + file + c.extra, &error, &notices), c.ok) << error;
        const std::string said = c.ok ? (notices.empty() ? "" : notices[0]) : error;
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
    }
}

// An image without track 0 holds tracks 1-76: its first bytes are track
// 1's; track 0 reads as zeros and is not written.
TEST(rxv21, ImageWithoutTrackZeroStartsAtTrackOne) {
    DiskRig rig;
    ASSERT_TRUE(rig.boot("rx0=" + rig.image("a.img", 505856, pattern)));
    rx(rig, READ | DD, {1, 1});
    rx(rig, EMPTY | DD, {128, BUF});
    EXPECT_EQ(rig.word(BUF), pattern(0) | pattern(1) << 8);
    rx(rig, READ | DD, {1, 0});
    rx(rig, EMPTY | DD, {128, BUF});
    EXPECT_EQ(rig.word(BUF), 0);
    EXPECT_EQ(rx(rig, WRITE | DD, {1, 0}).cs & CS_ERROR, CS_ERROR);
}

// INIT and bus init start the controller's initialisation: DONE clears,
// comes back with initialise done, and drive 0's track 1 sector 1 in the
// buffer.
TEST(rxv21, InitialiseReadsTrackOneSectorOne) {
    DiskRig rig;
    ASSERT_TRUE(rig.boot("rx0=" + rig.image("a.img", RX02_IMAGE, pattern)));
    rx(rig, READ | DD, {3, 50});
    rig.set_reg16(RX2CS, 040000);
    EXPECT_EQ(rig.reg16(RX2CS) & CS_DONE, 0);
    rig.idle_until(rig.machine->time_ns() + 2000000000ull);
    EXPECT_EQ(rig.reg16(RX2CS) & CS_DONE, CS_DONE);
    EXPECT_EQ(rig.reg16(RX2DB) & 04, 04) << "initialise done";
    rx(rig, EMPTY | DD, {1, BUF});
    EXPECT_EQ(rig.word(BUF), pattern(26 * 256) | pattern(26 * 256 + 1) << 8);
}

}  // namespace
