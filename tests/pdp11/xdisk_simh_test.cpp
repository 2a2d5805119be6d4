// The disk driver part of data/xdisk.lst on the simulated PDP-11 and on
// SIMH's pdp11 (an 11/23+ with an RXV21 and an RLV12), disk images
// attached: each case fills in the command block, calls the driver's
// functions as the go request does (JSR PC, the function in R3), halts,
// and compares what the driver answered, the buffer it filled and the
// image file it wrote.  The caller raises the priority to 7 first and keeps
// the PS it ends with, and the vectors the background read borrows hold
// marks: both must be as they were after the driver's last call.  SIMH's
// runs are skipped where pdp11 is not on the PATH, and the simulated
// machine's where it has no such controller.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/tmux.h"
#include "tests/pdp11/disk_rig.h"
#include "tests/pdp11/reference_machine.h"
#include "tests/pdp11/xfer_image.h"

namespace {

using xfer::oct;
using xfer::source_dir;

constexpr uint16_t BUF = 040000;    // the buffer the cases name
constexpr uint16_t ANSWERS = 0700;  // R0 of each call, one word a call
constexpr uint16_t CALLER = 01000;
constexpr uint16_t PS_AT = 0776;  // the PS after the last call
constexpr uint16_t PS_START = 0340;

// Vector words the background read takes for its time, with marks.
const std::map<uint16_t, uint16_t> kVectors = {{0264, 0123456}, {0266, 0154321}, {0100, 0112233},
                                               {0102, 0132211}, {034, 0145670},  {036, 0076543}};

// A word of the image: its byte offset, so that every word differs.
uint16_t pattern(uint32_t offset) {
    return uint16_t((offset / 2) * 7 + 3);
}

std::vector<uint8_t> image(uint32_t bytes) {
    std::vector<uint8_t> out(bytes);
    for (uint32_t i = 0; i < bytes; i += 2) {
        out[i] = uint8_t(pattern(i));
        out[i + 1] = uint8_t(pattern(i) >> 8);
    }
    return out;
}

struct Call {
    bool rl;
    uint16_t fn;
};

struct Case {
    const char* name;
    const char* device;  // "ry" or "rl"
    const char* unit_setup;
    const char* model_drive;  // the simulated machine's option naming the image
    uint32_t image_bytes;
    std::map<std::string, uint16_t> block;  // command block words by label
    std::vector<uint16_t> list;             // RX: DKLIST
    std::vector<Call> calls;
    std::vector<uint16_t> answers;  // R0 of each call, masked by answer_mask
    uint16_t answer_mask;
    uint32_t from, words;  // the image's words BUF should hold (RX: physical order)
    bool writes;           // BUF is filled first with the inverted image words
};

struct SimhRun {
    std::map<uint32_t, uint16_t> mem;
    std::vector<uint8_t> file;
    std::string out;
};

std::map<std::string, uint16_t> symbols() {
    return xfer::parse_symbols(testtmux::read_file(source_dir() / "data" / "xdisk.lst"));
}

// What a case puts into memory: the driver's words (framlet's conversion
// of the listing), the command block, the sector list, the buffer to write
// and at CALLER the calls, each answer stored, then a HALT.
std::map<uint16_t, uint16_t> case_memory(const Case& c) {
    const std::map<std::string, uint16_t> sym = symbols();
    int status = -1;
    const std::string conv =
        testtmux::run({testtmux::programs_dir() + "/framlet",
                       (source_dir() / "data" / "xdisk.lst").string(), "-l", "-n"},
                      &status);
    std::map<uint16_t, uint16_t> m = xfer::parse_load_lines(conv);
    for (const auto& [name, w] : c.block)
        m[sym.at(name)] = w;
    for (size_t i = 0; i < c.list.size(); ++i)
        m[uint16_t(sym.at("DKLIST") + 2 * i)] = c.list[i];
    if (c.writes)
        for (uint32_t w = 0; w < c.words; ++w)
            m[uint16_t(BUF + 2 * w)] = uint16_t(~pattern((c.from + w) * 2));
    for (const auto& [a, w] : kVectors)
        m[a] = w;
    uint16_t at = CALLER;
    for (uint16_t w : {uint16_t(012737), PS_START, uint16_t(0177776)}) {  // MOV #340,@#PS
        m[at] = w;
        at = uint16_t(at + 2);
    }
    for (size_t i = 0; i < c.calls.size(); ++i) {
        const uint16_t entry = uint16_t(sym.at("DKDRV") + (c.calls[i].rl ? 2 : 0));
        for (uint16_t w : {uint16_t(012703), c.calls[i].fn, uint16_t(004737), entry,
                           uint16_t(010037), uint16_t(ANSWERS + 2 * i)}) {
            m[at] = w;
            at = uint16_t(at + 2);
        }
    }
    for (uint16_t w : {uint16_t(013737), uint16_t(0177776), PS_AT}) {  // MOV @#PS,@#PS_AT
        m[at] = w;
        at = uint16_t(at + 2);
    }
    m[at] = 0;
    return m;
}

SimhRun run_case(const Case& c) {
    SimhRun result;
    const std::string dir = std::filesystem::temp_directory_path() /
                            ("kelmo_xdisk_" + std::to_string(getpid()) + "_" + c.name);
    std::filesystem::create_directories(dir);
    const std::string img = dir + "/disk.img", script = dir + "/run.sim";
    const std::vector<uint8_t> bytes = image(c.image_bytes);
    std::ofstream(img, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::ostringstream s;
    s << "set cpu 11/23+\nset cpu 256k\nset rx disabled\nset ry enabled\nset rl enabled\n";
    s << c.unit_setup << "\nattach " << c.device << "0 " << img << "\n";
    for (const auto& [a, w] : case_memory(c))
        s << "deposit " << oct(a) << " " << oct(w) << "\n";
    s << "deposit sp 776\ndeposit pc " << oct(CALLER) << "\ngo\n";
    s << "examine " << oct(ANSWERS) << "-" << oct(ANSWERS + 2 * c.calls.size() - 2) << "\n";
    s << "examine " << oct(PS_AT) << "\n";
    for (const auto& [a, w] : kVectors)
        s << "examine " << oct(a) << "\n";
    if (c.words > 0) s << "examine " << oct(BUF) << "-" << oct(BUF + 2 * c.words - 2) << "\n";
    s << "detach " << c.device << "0\nquit\n";
    std::ofstream(script) << s.str();
    result.out = testtmux::run({"sh", "-c", "cd " + dir + " && pdp11 run.sim </dev/null 2>&1"});
    std::istringstream in(result.out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(":\t");
        if (colon == std::string::npos || colon == 0 ||
            line.substr(0, colon).find_first_not_of("01234567") != std::string::npos)
            continue;
        result.mem[uint32_t(std::stoul(line.substr(0, colon), nullptr, 8))] =
            uint16_t(std::stoul(line.substr(colon + 2), nullptr, 8));
    }
    const std::string back = testtmux::read_file(img);
    result.file.assign(back.begin(), back.end());
    std::filesystem::remove_all(dir);
    return result;
}

std::vector<uint16_t> every_other(int n) {
    std::vector<uint16_t> out;
    for (int pass = 1; pass <= 2; ++pass)
        for (int s = pass; s <= n; s += 2)
            out.push_back(uint16_t(s));
    return out;
}

constexpr uint32_t RX02 = 77 * 26 * 256, RX01 = 77 * 26 * 128, RL02 = 512 * 2 * 40 * 256;
constexpr uint16_t RL_DA_C10_H1 = (10 << 7) | (1 << 6);

const Case kCases[] = {
    {"rx02_track",
     "ry",
     "set ry0 double",
     "rx0",
     RX02,
     {{"DKUNIT", 0400}, {"DKDA", 5}, {"DKBA", BUF}, {"DKWC", 128}, {"DKN", 26}},
     every_other(26),
     {{false, 0}},
     {0},
     0177777,
     5 * 26 * 128,
     26 * 128,
     false},
    {"rx01_track",
     "ry",
     "set ry0 single",
     "rx0",
     RX01,
     {{"DKUNIT", 0}, {"DKDA", 76}, {"DKBA", BUF}, {"DKWC", 64}, {"DKN", 26}},
     every_other(26),
     {{false, 0}},
     {0},
     0177777,
     76 * 26 * 64,
     26 * 64,
     false},
    {"rx02_write",
     "ry",
     "set ry0 double",
     "rx0",
     RX02,
     {{"DKUNIT", 0400}, {"DKDA", 40}, {"DKBA", BUF}, {"DKWC", 128}, {"DKN", 26}},
     every_other(26),
     {{false, 1}},
     {0},
     0177777,
     40 * 26 * 128,
     26 * 128,
     true},
    // The background read: started, answered at once, then waited for; a
    // second wait answers the same.  A start sent twice reads no more.
    {"rx02_background",
     "ry",
     "set ry0 double",
     "rx0",
     RX02,
     {{"DKUNIT", 0400}, {"DKDA", 17}, {"DKBA", BUF}, {"DKWC", 128}, {"DKN", 26}},
     every_other(26),
     {{false, 3}, {false, 3}, {false, 4}, {false, 4}},
     {0, 0, 0, 0},
     0177777,
     17 * 26 * 128,
     26 * 128,
     false},
    {"rx01_background",
     "ry",
     "set ry0 single",
     "rx0",
     RX01,
     {{"DKUNIT", 0}, {"DKDA", 1}, {"DKBA", BUF}, {"DKWC", 64}, {"DKN", 26}},
     every_other(26),
     {{false, 3}, {false, 4}},
     {0, 0},
     0177777,
     1 * 26 * 64,
     26 * 64,
     false},
    // Every sector fails (no track 77): the wait counts them all.
    {"rx02_background_fails",
     "ry",
     "set ry0 double",
     "rx0",
     RX02,
     {{"DKUNIT", 0400}, {"DKDA", 77}, {"DKBA", BUF}, {"DKWC", 128}, {"DKN", 26}},
     every_other(26),
     {{false, 3}, {false, 4}},
     {0, 26},
     0177777,
     0,
     0,
     false},
    {"rx02_status",
     "ry",
     "set ry0 double",
     "rx0",
     RX02,
     {{"DKUNIT", 0400}},
     {},
     {{false, 2}},
     {0240},
     0100240,
     0,
     0,
     false},
    {"rl02_track",
     "rl",
     "set rl0 rl02",
     "rl0",
     RL02,
     {{"DKUNIT", 0}, {"DKDA", RL_DA_C10_H1}, {"DKBA", BUF}, {"DKWC", 5120}},
     {},
     {{true, 0}},
     {0},
     0100000,
     (10 * 2 + 1) * 40 * 128,
     5120,
     false},
    {"rl02_background",
     "rl",
     "set rl0 rl02",
     "rl0",
     RL02,
     {{"DKUNIT", 0}, {"DKDA", RL_DA_C10_H1}, {"DKBA", BUF}, {"DKWC", 5120}},
     {},
     {{true, 4}, {true, 5}},
     {0, 0},
     0100000,
     (10 * 2 + 1) * 40 * 128,
     5120,
     false},
    {"rl02_write_check",
     "rl",
     "set rl0 rl02",
     "rl0",
     RL02,
     {{"DKUNIT", 0}, {"DKDA", RL_DA_C10_H1 | 3}, {"DKBA", BUF}, {"DKWC", 1024}},
     {},
     {{true, 1}, {true, 3}, {true, 2}},
     {0, 0, 0},
     0100000,
     (10 * 2 + 1) * 40 * 128 + 3 * 128,
     1024,
     true},
};

// The same calls on the simulated PDP-11: the driver's words, the block
// and the caller deposited, run until the caller halts.
SimhRun run_model(const Case& c, bool* skipped) {
    SimhRun result;
    DiskRig rig;
    const std::vector<uint8_t> bytes = image(c.image_bytes);
    const std::string img = rig.image("disk.img", bytes.size(), [&](size_t i) { return bytes[i]; });
    std::string error;
    *skipped = !rig.boot(std::string(c.model_drive) + "=" + img, &error);
    if (*skipped) {
        result.out = error;
        return result;
    }
    for (const auto& [a, w] : case_memory(c))
        rig.set_word(a, w);
    rig.machine->set_reg(6, 0776);
    if (!rig.run(CALLER)) result.out = "the driver did not come back";
    for (size_t i = 0; i < c.calls.size(); ++i)
        result.mem[ANSWERS + 2 * uint32_t(i)] = rig.word(ANSWERS + 2 * uint32_t(i));
    for (uint32_t w = 0; w < c.words; ++w)
        result.mem[BUF + 2 * w] = rig.word(BUF + 2 * w);
    result.mem[PS_AT] = rig.word(PS_AT);
    for (const auto& [a, w] : kVectors)
        result.mem[a] = rig.word(a);
    rig.machine.reset();  // the image file closed
    const std::vector<uint8_t> back = rig.file("disk.img");
    result.file = back;
    return result;
}

void check(const Case& c, const SimhRun& r) {
    for (size_t i = 0; i < c.answers.size(); ++i) {
        ASSERT_TRUE(r.mem.count(ANSWERS + 2 * i)) << r.out;
        EXPECT_EQ(r.mem.at(ANSWERS + 2 * i) & c.answer_mask, c.answers[i]) << "call " << i << "\n"
                                                                           << r.out;
    }
    ASSERT_TRUE(r.mem.count(PS_AT)) << r.out;
    EXPECT_EQ(r.mem.at(PS_AT) & 0340, PS_START) << "the priority as found";
    for (const auto& [a, w] : kVectors) {
        ASSERT_TRUE(r.mem.count(a)) << r.out;
        EXPECT_EQ(r.mem.at(a), w) << "vector word " << oct(a);
    }
    ASSERT_EQ(r.file.size(), c.image_bytes);
    for (uint32_t w = 0; w < c.words; ++w) {
        const uint32_t off = (c.from + w) * 2;
        const uint16_t want = c.writes ? uint16_t(~pattern(off)) : pattern(off);
        ASSERT_TRUE(r.mem.count(BUF + 2 * w)) << r.out;
        ASSERT_EQ(r.mem.at(BUF + 2 * w), want) << "buffer word " << w;
        if (c.writes) {
            ASSERT_EQ(uint16_t(r.file[off] | r.file[off + 1] << 8), want) << "image word " << w;
        }
    }
    if (c.writes) {  // nothing written but the sectors named
        const std::vector<uint8_t> before = image(c.image_bytes);
        size_t changed = 0;
        for (size_t i = 0; i < before.size(); ++i)
            changed += before[i] != r.file[i];
        EXPECT_LE(changed, size_t(c.words) * 2);
    }
}

class target_xdisk : public ::testing::TestWithParam<Case> {};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(target_xdisk, DriverMovesTheSectorsOnTheSimulatedMachine) {
    bool skipped = false;
    const SimhRun r = run_model(GetParam(), &skipped);
    if (skipped) GTEST_SKIP() << "the simulated machine has no such drive: " << r.out;
    check(GetParam(), r);
}

TEST_P(target_xdisk, DriverMovesTheSectorsOnSimh) {
    if (!ref_simh_available()) GTEST_SKIP() << "SIMH's pdp11 is not on the PATH";
    check(GetParam(), run_case(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Cases, target_xdisk, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
