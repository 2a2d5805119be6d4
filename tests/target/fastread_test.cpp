// The responder for kelmo's fast block read as a PDP-11 program,
// data/fastread.lst: framlet converts the listing, vostix disassembles what
// framlet made into the instructions the listing's source names (branch
// and call targets on their labels), and the program, run on the simulated
// PDP-11, answers fast reads as kelmo -f expects.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/tmux.h"
#include "tests/target/sim_wire.h"

namespace {

std::filesystem::path source_dir() {
    const char* src = std::getenv("KELMO_SRC");
    return src ? src : KELMO_SOURCE_DIR;
}

// One code line of the listing: its address and its source text.
struct CodeLine {
    uint16_t addr;
    std::string label, mnemonic, operands;
};

// The code lines of a TAB-separated MACRO-11 listing (address at column
// 8, source after the code fields).
std::vector<CodeLine> code_lines(const std::string& listing) {
    std::vector<CodeLine> out;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 23 || line[7] != '\t' || line[14] != '\t' || line[8] < '0' ||
            line[8] > '7')
            continue;
        CodeLine c;
        c.addr = uint16_t(std::strtoul(line.c_str() + 8, nullptr, 8));
        size_t at = 15;
        while (at < line.size() &&
               (line[at] != '\t' ||
                (at + 1 < line.size() && line[at + 1] >= '0' && line[at + 1] <= '7')))
            ++at;
        std::string src = line.substr(at);
        while (!src.empty() && src[0] == '\t')
            src.erase(0, 1);
        src = src.substr(0, src.find(';'));
        std::istringstream words(src);
        std::string w;
        words >> w;
        if (!w.empty() && w.back() == ':') {
            c.label = w.substr(0, w.size() - 1);
            words >> w;
        }
        c.mnemonic = w;
        words >> c.operands;
        out.push_back(c);
    }
    return out;
}

// framlet's address/value lines as words; the first line is framlet's
// message.
std::map<uint16_t, uint16_t> load_lines(const std::string& converted) {
    std::map<uint16_t, uint16_t> words;
    std::istringstream in(converted);
    std::string line;
    uint16_t addr = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] < '0' || line[0] > '7') continue;
        size_t slash = line.find('/');
        if (slash != std::string::npos && slash < line.find(' ')) {
            addr = uint16_t(std::strtoul(line.c_str(), nullptr, 8));
            words[addr] = uint16_t(std::strtoul(line.c_str() + slash + 1, nullptr, 8));
        } else {
            words[addr] = uint16_t(std::strtoul(line.c_str(), nullptr, 8));
        }
        addr = uint16_t(addr + 2);
    }
    return words;
}

class target_fastread : public ::testing::Test {
  protected:
    void SetUp() override {
        framlet_ = testtmux::programs_dir() + "/framlet";
        if (!std::filesystem::exists(framlet_)) GTEST_SKIP() << "framlet is not built";
        listing_path_ = source_dir() / "data" / "fastread.lst";
        listing_ = testtmux::read_file(listing_path_);
        ASSERT_FALSE(listing_.empty()) << listing_path_;
        int status = -1;
        converted_ = testtmux::run({framlet_, listing_path_.string(), "-l"}, &status);
        ASSERT_EQ(status, 0) << converted_;
    }

    std::string framlet_;
    std::filesystem::path listing_path_;
    std::string listing_, converted_;
};

TEST_F(target_fastread, VostixDisassemblesWhatTheListingSays) {
    const std::string vostix = testtmux::programs_dir() + "/vostix";
    if (!std::filesystem::exists(vostix)) GTEST_SKIP() << "vostix is not built";
    // vostix takes framlet's lines without its message line.
    std::string dump = converted_.substr(converted_.find("\n1") + 1);
    const std::filesystem::path dump_path =
        std::filesystem::temp_directory_path() / ("fastread_" + std::to_string(getpid()) + ".txt");
    std::ofstream(dump_path) << dump;
    int status = -1;
    const std::string out = testtmux::run({vostix, dump_path.string()}, &status);
    std::filesystem::remove(dump_path);
    ASSERT_EQ(status, 0) << out;

    const std::vector<CodeLine> code = code_lines(listing_);
    std::map<std::string, uint16_t> labels;
    for (const CodeLine& c : code)
        if (!c.label.empty()) labels[c.label] = c.addr;
    std::map<uint16_t, std::string> shown;  // address -> vostix's line
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (line.size() > 19 && line[0] == '0')
            shown[uint16_t(std::strtoul(line.c_str(), nullptr, 8))] = line;
    ASSERT_EQ(shown.size(), code.size()) << out;
    for (const CodeLine& c : code) {
        ASSERT_TRUE(shown.count(c.addr)) << std::oct << c.addr << "\n" << out;
        std::istringstream f(shown[c.addr]);
        std::string addr, word, mnemonic;
        f >> addr >> word >> mnemonic;
        // BLO is the assembler's other name of BCS.
        EXPECT_EQ(mnemonic, c.mnemonic == "BLO" ? "BCS" : c.mnemonic) << shown[c.addr];
        // Branches and calls reach the label the source names.
        const std::string target = c.operands.substr(c.operands.find(',') + 1);
        if (labels.count(target) && c.mnemonic != "SOB") {
            char want[16];
            std::snprintf(want, sizeof want, "=>%o", unsigned(labels[target]));
            std::string got = shown[c.addr];
            got.erase(std::remove(got.begin(), got.end(), ' '), got.end());
            EXPECT_NE(got.find(want), std::string::npos) << shown[c.addr] << " for " << target;
        }
        if (c.mnemonic == "SOB") {
            uint16_t w = uint16_t(std::strtoul(word.c_str(), nullptr, 8));
            EXPECT_EQ(uint16_t(c.addr + 2 - 2 * (w & 077)), labels[target]) << shown[c.addr];
        }
    }
}

TEST_F(target_fastread, AnswersFastReadsOnTheSimulatedMachine) {
    SimWire wire("");
    Pdp11Machine& m = wire.sim.machine();
    const std::map<uint16_t, uint16_t> words = load_lines(converted_);
    ASSERT_EQ(words.begin()->first, 0157000);
    // The listing's .END START gives the go line.
    EXPECT_EQ(converted_.substr(converted_.size() - 8), "\n!157000") << converted_;
    for (const auto& [a, w] : words)
        m.write(a, w);
    ASSERT_EQ(wire.type("157000G"), "157000G");

    auto request = [&](uint16_t addr) {
        return wire.type(std::string{char(0x13), char(addr >> 8), char(addr & 0377)});
    };
    auto bytes = [&](uint16_t addr, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) {
            uint16_t a = uint16_t(addr + i), w = 0177777;
            m.read(m.unmapped(uint16_t(a & ~1u)), &w);
            s += char((a & 1) ? w >> 8 : w & 0377);
        }
        return s;
    };
    // One 40-byte read: four requests for the same address; then the same
    // read again gets the same words.
    std::string first;
    for (int i = 0; i < 4; ++i)
        first += request(001000);
    EXPECT_EQ(first, bytes(001000, 40));
    std::string again;
    for (int i = 0; i < 4; ++i)
        again += request(001000);
    EXPECT_EQ(again, first);
    EXPECT_EQ(request(004001), bytes(004001, 10));  // any address, odd too
    // Missing words (160000 has nothing) come as 0377 bytes; its own code
    // reads as it is.
    EXPECT_EQ(request(0160000), std::string(10, '\xff'));
    EXPECT_EQ(request(0157000), bytes(0157000, 10));
    // Anything else is echoed, a carriage return with a line feed.
    EXPECT_EQ(wire.type("1000/\r"), "1000/\r\n");
    EXPECT_TRUE(wire.sim.odt().running());
    const std::string halted = wire.send_break();
    EXPECT_EQ(halted.substr(0, 4), "\r\n15") << halted;
}

}  // namespace
