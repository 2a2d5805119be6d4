// Disk images through the console on the simulated PDP-11 and the virtual
// clock: whole RX02 and RX01 disks and RL02 tracks read into image files
// and written back, bad sectors, write protection, drives and media that
// are not there, a stopped read resumed, a noisy line; and memory put back
// as it was found each time.
#include "console/xdisk.h"

#include <cstdio>
#include <string>
#include <vector>

#include "console/state.h"
#include "console/terminal.h"
#include "console/xfer.h"
#include "pdp11/memory_image.h"
#include "pdp11/sim_line.h"
#include "tests/console/rig.h"

namespace {

constexpr uint32_t RX02 = 512512, RX01 = 256256, RL02_TRACK = 40 * 256;

// An image whose every word differs from its neighbours, with the bytes
// the binary encoding escapes and zero runs in it.
std::string disk_image(uint32_t bytes, uint32_t salt) {
    std::string out(bytes, '\0');
    for (uint32_t i = 0; i + 1 < bytes; i += 2) {
        uint16_t w = uint16_t((i / 2) * 0421 + salt);
        if ((i / 2) % 11 == 0) w = 0;
        if ((i / 2) % 13 == 0) w = 0176175;
        out[i] = char(w & 0377);
        out[i + 1] = char(w >> 8);
    }
    return out;
}

class ConsoleDisk : public ConsoleRig {
  protected:
    void start_sim(const std::string& options) {
        start_at_odt(RigOptions().pdp11(options).ini("baud 115200\n"));
        xdisk_reset();
    }
    // The memory the driver and its buffers covered, and the transfer
    // program's area, hold their power-up words again.
    void expect_memory_put_back() {
        for (uint32_t a = 040000; a < 0160000; a += 2)
            ASSERT_EQ(sim_word(a), target_memory_word(a)) << std::oct << "at " << a;
        // The vectors a background read borrows for its time.
        for (uint32_t a : {034u, 036u, 0100u, 0102u, 0264u, 0266u})
            ASSERT_EQ(sim_word(a), target_memory_word(a)) << std::oct << "vector word " << a;
        EXPECT_FALSE(xfer_running());
        EXPECT_EQ(cur_line[0], '@') << term_text();
    }
};

TEST_F(ConsoleDisk, DriveNames) {
    struct Name {
        const char* text;
        bool ok;
        XdiskKind kind;
        int unit;
    };
    const Name names[] = {
        {"DL0", true, XDISK_RL, 0},   {"dl3", true, XDISK_RL, 3},  {"DY1", true, XDISK_RX02, 1},
        {"DX0", true, XDISK_RX01, 0}, {"DL4", false, XDISK_RL, 0}, {"DY2", false, XDISK_RL, 0},
        {"DU0", false, XDISK_RL, 0},  {"DL", false, XDISK_RL, 0},  {"DL00", false, XDISK_RL, 0}};
    for (const Name& n : names) {
        XdiskDrive d{};
        EXPECT_EQ(xdisk_parse_drive(n.text, &d), n.ok) << n.text;
        if (!n.ok) continue;
        EXPECT_EQ(d.kind, n.kind) << n.text;
        EXPECT_EQ(d.unit, n.unit) << n.text;
    }
}

// Whole disks: read, written to the second drive, read again from it: the
// same bytes every time.
struct WholeCase {
    const char* name;
    const char* drive0;
    const char* drive1;
    uint32_t bytes;
    const char* extra;  // more sim options
};
class ConsoleDiskWhole : public ConsoleDisk, public ::testing::WithParamInterface<WholeCase> {};

TEST_P(ConsoleDiskWhole, ReadWriteReadIsByteIdentical) {
    const WholeCase& c = GetParam();
    const std::string original = disk_image(c.bytes, 0123);
    write_file("a.dsk", original);
    write_file("b.dsk", std::string(c.bytes, '\0'));
    start_sim(std::string("rx0=a.dsk,rx1=b.dsk") + c.extra);
    XdiskDrive d0{}, d1{};
    ASSERT_TRUE(xdisk_parse_drive(c.drive0, &d0));
    ASSERT_TRUE(xdisk_parse_drive(c.drive1, &d1));
    ASSERT_EQ(xdisk_read(d0, "copy.dsk", false), XDISK_OK) << term_text();
    ASSERT_EQ(file("copy.dsk"), original);
    EXPECT_EQ(file("copy.dsk.bad"), "");
    const bool noisy = std::string(c.extra).find("noise") != std::string::npos;
    expect_memory_put_back();
    ASSERT_EQ(xdisk_write(d1, "copy.dsk", nullptr), XDISK_OK) << term_text();
    ASSERT_EQ(file("b.dsk"), original);
    ASSERT_EQ(xdisk_read(d1, "again.dsk", false), XDISK_OK) << term_text();
    EXPECT_EQ(file("again.dsk"), original);
    expect_memory_put_back();
    if (noisy) {
        EXPECT_GT(xfer_resends() + xdisk_retries(), 0u);
    }
}

const WholeCase whole_cases[] = {
    {"Rx02", "DY0", "DY1", RX02, ""},
    {"Rx01", "DX0", "DX1", RX01, ""},
    {"Rx02OnANoisyLine", "DY0", "DY1", RX02, ",noise=1000"},
};
INSTANTIATE_TEST_SUITE_P(Table, ConsoleDiskWhole, ::testing::ValuesIn(whole_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// RL drives: a range of tracks read and written back, and the drive type
// from the drive's status.
struct RlCase {
    const char* name;
    uint32_t bytes;
    const char* type;
};
class ConsoleDiskRl : public ConsoleDisk, public ::testing::WithParamInterface<RlCase> {};

TEST_P(ConsoleDiskRl, TracksReadAndWrittenBack) {
    const RlCase& c = GetParam();
    constexpr uint32_t kTracks = 6;
    const std::string original = disk_image(c.bytes, 0321);
    write_file("a.dsk", original);
    write_file("b.dsk", std::string(c.bytes, '\0'));
    start_sim("rl0=a.dsk,rl1=b.dsk");
    xdisk_limit_tracks(kTracks);
    XdiskDrive d0{}, d1{};
    ASSERT_TRUE(xdisk_parse_drive("DL0", &d0));
    ASSERT_TRUE(xdisk_parse_drive("DL1", &d1));
    ASSERT_EQ(xdisk_read(d0, "out.dsk", false), XDISK_OK) << term_text();
    EXPECT_EQ(file("out.dsk"), original.substr(0, kTracks * RL02_TRACK));
    EXPECT_TRUE(window_has(std::string("read-disk DL0 (") + c.type + ")")) << term_text();
    expect_memory_put_back();
    ASSERT_EQ(xdisk_write(d1, "a.dsk", nullptr), XDISK_OK) << term_text();
    const std::string b = file("b.dsk");
    EXPECT_EQ(b.substr(0, kTracks * RL02_TRACK), original.substr(0, kTracks * RL02_TRACK));
    EXPECT_EQ(b.substr(kTracks * RL02_TRACK), std::string(c.bytes - kTracks * RL02_TRACK, '\0'));
    expect_memory_put_back();
}

const RlCase rl_cases[] = {
    {"Rl02", 10485760, "RL02"},
    {"Rl01", 5242880, "RL01"},
};
INSTANTIATE_TEST_SUITE_P(Table, ConsoleDiskRl, ::testing::ValuesIn(rl_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleDisk, RlBadSectorsAreZerosAndListed) {
    const std::string original = disk_image(10485760, 0321);
    write_file("a.dsk", original);
    start_sim("rl0=a.dsk,rl0bad=1/0/5+hnf:2/1/39");
    xdisk_limit_tracks(6);
    XdiskDrive d{};
    ASSERT_TRUE(xdisk_parse_drive("DL0", &d));
    EXPECT_EQ(xdisk_read(d, "out.dsk", false), XDISK_INCOMPLETE) << term_text();
    std::string want = original.substr(0, 6 * RL02_TRACK);
    want.replace((2 * 40 + 5) * 256, 256, 256, '\0');
    want.replace((5 * 40 + 39) * 256, 256, 256, '\0');
    EXPECT_EQ(file("out.dsk"), want);
    const std::string bad = file("out.dsk.bad");
    EXPECT_NE(bad.find("cylinder 1 head 0 sector 5 block 42\n"), std::string::npos) << bad;
    EXPECT_NE(bad.find("cylinder 2 head 1 sector 39 block 119\n"), std::string::npos) << bad;
    EXPECT_EQ(xdisk_bad_sectors(), 2u);
    expect_memory_put_back();
}

// What cannot be done is said, and nothing is written or left behind.
struct RefusedCase {
    const char* name;
    const char* options;
    const char* drive;
    bool write;
    const char* said;
};
class ConsoleDiskRefused : public ConsoleDisk, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ConsoleDiskRefused, SaysWhyAndChangesNothing) {
    const RefusedCase& c = GetParam();
    write_file("a.dsk", disk_image(RX02, 0123));
    write_file("s.dsk", disk_image(RX01, 0456));
    write_file("b.dsk", std::string(RX02, '\0'));
    write_file("short.dsk", std::string(RX02 - 512, '\0'));
    if (std::string(c.options).find("rl") != std::string::npos) {
        write_file("l.dsk", std::string(10485760, '\0'));
        write_file("m.dsk", std::string(10485760, '\0'));
    }
    start_sim(c.options);
    XdiskDrive d{};
    ASSERT_TRUE(xdisk_parse_drive(c.drive, &d));
    const std::string target = d.kind == XDISK_RL ? "m.dsk" : "b.dsk";
    const std::string before = file(target);
    const char* image = std::string(c.name).find("Size") != std::string::npos ? "short.dsk"
                        : d.kind == XDISK_RL                                  ? "l.dsk"
                                                                              : "a.dsk";
    const int16_t r = c.write ? xdisk_write(d, image, nullptr) : xdisk_read(d, "out.dsk", false);
    EXPECT_EQ(r, XDISK_FAILED);
    EXPECT_TRUE(window_has(c.said)) << term_text();
    EXPECT_EQ(file(target), before);
    EXPECT_EQ(file("out.dsk"), "");
    expect_memory_put_back();
}

const RefusedCase refused_cases[] = {
    {"MissingDrive", "rx0=a.dsk", "DY1", false, "DY1: not ready"},
    {"SingleDensityDiskAsDy", "rx0=s.dsk", "DY0", false, "name the drive DX0"},
    {"DoubleDensityDiskAsDx", "rx0=a.dsk", "DX0", false, "name the drive DY0"},
    {"WriteProtected", "rx0=a.dsk,rx1=b.dsk,rx1ro=1", "DY1", true, "DY1 is write-protected"},
    {"WrongSize", "rx0=a.dsk,rx1=b.dsk", "DY1", true, "needs 512512"},
    {"MissingRlDrive", "rl0=l.dsk", "DL2", false, "DL2: no drive ready"},
    {"WriteLockedRl", "rl0=l.dsk,rl1=m.dsk,rl1ro=1", "DL1", true, "DL1 is write-protected"},
};
INSTANTIATE_TEST_SUITE_P(Table, ConsoleDiskRefused, ::testing::ValuesIn(refused_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Sectors the drive cannot read are zeros in the image and listed by place
// and block; the rest is the disk's.
TEST_F(ConsoleDisk, BadSectorsAreZerosAndListed) {
    const std::string original = disk_image(RX02, 0123);
    write_file("a.dsk", original);
    start_sim("rx0=a.dsk,rx0bad=1/3+hnf:2/26");
    xdisk_limit_tracks(4);
    XdiskDrive d{};
    ASSERT_TRUE(xdisk_parse_drive("DY0", &d));
    EXPECT_EQ(xdisk_read(d, "out.dsk", false), XDISK_INCOMPLETE) << term_text();
    std::string want = original.substr(0, 4 * 26 * 256);
    want.replace((1 * 26 + 2) * 256, 256, 256, '\0');
    want.replace((2 * 26 + 25) * 256, 256, 256, '\0');
    EXPECT_EQ(file("out.dsk"), want);
    const std::string bad = file("out.dsk.bad");
    EXPECT_NE(bad.find("track 1 sector 3 block 14\n"), std::string::npos) << bad;
    EXPECT_NE(bad.find("track 2 sector 26 block 38\n"), std::string::npos) << bad;
    EXPECT_EQ(xdisk_bad_sectors(), 2u);
    EXPECT_GT(xdisk_retries(), 0u);
    expect_memory_put_back();
}

// ESC stops a read and keeps what came; --resume goes on from the tracks
// the progress record names and ends with the whole image.
TEST_F(ConsoleDisk, StoppedReadResumes) {
    const std::string original = disk_image(RX02, 0123);
    write_file("a.dsk", original);
    start_sim("rx0=a.dsk");
    XdiskDrive d{};
    ASSERT_TRUE(xdisk_parse_drive("DY0", &d));
    keys({0x011B});
    EXPECT_EQ(xdisk_read(d, "out.dsk", false), XDISK_STOPPED) << term_text();
    EXPECT_EQ(file("out.dsk"), "");
    expect_memory_put_back();
    // As a read that broke off after 60 tracks leaves it.
    write_file("out.dsk.part", original.substr(0, 60 * 26 * 256));
    write_file("out.dsk.part.progress", "drive DY0\ntracks 60\n");
    ASSERT_EQ(xdisk_read(d, "out.dsk", true), XDISK_OK) << term_text();
    EXPECT_EQ(file("out.dsk"), original);
    EXPECT_EQ(file("out.dsk.part.progress"), "");
    expect_memory_put_back();
    // Nothing to resume for another drive.
    EXPECT_EQ(xdisk_read(d, "none.dsk", true), XDISK_FAILED);
    EXPECT_TRUE(window_has("nothing to resume")) << term_text();
}

}  // namespace
