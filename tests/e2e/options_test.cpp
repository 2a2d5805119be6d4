// kelmo's command line as the guide gives it: the help, the address-space
// probe on machines of each size, a scan of the top of the I/O page into a
// log and the map test reading that log back beside data/device.db, the
// boot ROM window through the page control register, a memory range, and a
// whole-page scan stopped with ESC.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "tests/e2e/session.h"

namespace e2e {
namespace {

TEST_F(Session, HelpAndBanner) {
    start(kGuideHelp, false);
    ASSERT_TRUE(tmux->wait_lines({
        "usage: kelmo [-{a,b,d,l,m,n,t}]",
        "-a#   set address space size in bits: {22,18,16}",
        "-b%c  set bus where %c must u->unibus or q->qbus",
        "-d    ALT-M in DEC's notation: MUL #12,R1  SOB R1,776  BR 1020  .WORD 000010",
        "-l<logfile> override default 'kelmo.log' log name",
        "-m map iopage usage, list all valid addresses",
        "-mrom[:PCR] dump ROM region only, option PCR for 11/23+",
        "     [:ALL] for all of 11/23+ rom, or octal PCR value of 256 word dump",
        "-mr###:### scan memory range specified in octal per above",
        "-nv   no verify: uploads are not read back (reading has side effects)",
        "-nl   no transfer program: uploads and saves go through ODT",
        "-t run full io page test, combines -ta and -td below",
        "-ta test for size of address space (look for MMU regs)",
        "-td test for devices at known locations and display",
        "-tm:<filename> loads iopage map file (see -m) and tests per -t",
        "Tamsery PDP11 ODT Interface Version: Beta 2",
    })) << tmux->screen();
    finish(0);
    EXPECT_EQ(tmux->screen().find("ALT-eXit"), std::string::npos) << "-h opened the terminal";
}

// -ta on the machine kelmo is wired to (22 bits with memory management).
class Options : public WiredSession {};

TEST_P(Options, AddressSpaceProbe) {
    start(kelmo("-ta"));
    // The 11/23+'s ODT keeps 18 address bits: the status word answers at
    // 777776, the memory management tells 22 bits.
    ASSERT_TRUE(tmux->wait_for("\n18 Bit\n", 20)) << tmux->screen();
    ASSERT_TRUE(tmux->wait_for("\nMMU exists\n", 20)) << tmux->screen();
    ASSERT_TRUE(tmux->wait_for("\nMMU says 22 Bit address space\n", 20)) << tmux->screen();
    EXPECT_EQ(tmux->screen().find("NOT verified"), std::string::npos) << tmux->screen();
    leave();
}

// On an 11/03: a scan leaves its last location open; ALT-R then shows the
// registers, not memory, and an upload stores every word and verifies it.
TEST_F(Session, Lsi11RegistersAndUploadAfterAScan) {
    std::ofstream(*scratch / "up.txt") << "2000/1\n2\n3\n4\n";
    start("KELMO_COM2=sim:odt=kd11 kelmo -a16 -mr1000:1020");
    ASSERT_TRUE(tmux->wait_for("001020/", 40)) << tmux->screen();
    tmux->keys({"M-r"});
    ASSERT_TRUE(tmux->wait_lines({"R6/001000", "R7/001000", "@RS/000340"}, 30)) << tmux->screen();
    EXPECT_EQ(tmux->screen().find("R0/012737"), std::string::npos) << tmux->screen();
    tmux->keys({"M-u"});
    ASSERT_TRUE(tmux->wait_for("command file name:", 20)) << tmux->screen();
    tmux->type("up.txt");
    tmux->keys({"Enter"});
    ASSERT_TRUE(tmux->wait_for("4 words stored and verified", 40)) << tmux->screen();
    tmux->type("2006/");
    ASSERT_TRUE(tmux->wait_for("@2006/000004", 20)) << tmux->screen();
    tmux->keys({"Enter"});
    leave();
}

// -l before -mr: the listing of the top of the I/O page goes into the log,
// which the map test then reads back where device.db is.
TEST_P(Options, ScanIntoLogAndMapTestReadsItBack) {
    std::string scan = kGuideMapScan;
    if (wiring == Wiring::Pty) scan = kelmo(scan.substr(std::string("kelmo ").size()));
    start(scan);
    const std::string log = wait_file(*scratch / "map.log", "17777776/000340", 40);
    ASSERT_NE(log.find("17777776/000340"), std::string::npos) << "scan did not end:\n" << log;
    ASSERT_TRUE(tmux->wait_lines({"17777676/000000", "17777776/000340"})) << tmux->screen();
    leave();

    // Every answering word of 17777500-17777776 (pdp11/README.md), each once,
    // in order: PCR, display, switches, line clock, console, MMR0-2, the user
    // PDRs and PARs, the status word.
    std::vector<std::string> expect = {"17777520/000400", "17777522/000000", "17777524/000000",
                                       "17777546/000200", "17777560/000000", "17777562/000000",
                                       "17777564/000200", "17777566/000000", "17777572/000000",
                                       "17777574/000000", "17777576/000000"};
    const char* pdr[] = {"077406", "077406", "077406", "077406",
                         "077402", "077402", "000416", "000000"};
    const char* par[] = {"002000", "002200", "002400", "002600",
                         "003000", "003200", "001000", "000000"};
    char line[32];
    for (int space = 0; space < 2; ++space)  // I then D
        for (int i = 0; i < 8; ++i) {
            std::snprintf(line, sizeof line, "%08o/%s", 017777600 + 020 * space + 2 * i, pdr[i]);
            expect.push_back(line);
        }
    for (int space = 0; space < 2; ++space)
        for (int i = 0; i < 8; ++i) {
            std::snprintf(line, sizeof line, "%08o/%s", 017777640 + 020 * space + 2 * i, par[i]);
            expect.push_back(line);
        }
    expect.push_back("17777776/000340");
    std::vector<std::string> listed;
    for (const std::string& l : split_lines(log))
        if (l.size() >= 15 && l[8] == '/') listed.push_back(l.substr(0, 15));
    EXPECT_TRUE(list_diff(expect, listed).empty())
        << "listing in the log: " << list_diff(expect, listed);

    start(kGuideMapTest, false);
    finish(0);
    const std::string out = tmux->screen();
    for (const char* name :
         {"BDV11 page control register", "KW11-L/KPV11 line clock", "DL11/DLV11 console terminal",
          "MMU MMR0-MMR2", "MMU user I-space PDR 0-7", "MMU user D-space PAR 0-7",
          "Processor status word"})
        EXPECT_NE(out.find(name), std::string::npos) << "-tm names no " << name << ":\n" << out;
    EXPECT_NE(out.find("offset 17560 with 10 bytes: DL11/DLV11 console terminal"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("MMU disabled (R0 = 0)"), std::string::npos) << out;
    EXPECT_NE(out.find("User PAR & PDR found"), std::string::npos) << out;
}

// -mrom:1402 selects ROM pages 2 and 3: word w of the window reads
// 002000 + w in its lower half and 003000 + w - 128 in its upper half.
TEST_P(Options, RomWindowThroughThePageControlRegister) {
    std::string rom = kGuideRom;
    if (wiring == Wiring::Pty) rom = kelmo(rom.substr(std::string("kelmo ").size()));
    start(rom);
    const std::string log = wait_file(*scratch / "rom.log", "17773776/003177", 60);
    ASSERT_NE(log.find("17773776/003177"), std::string::npos) << "ROM scan did not end:\n" << log;
    leave();
    std::vector<std::string> expect, listed;
    char line[32];
    for (int w = 0; w < 256; ++w) {
        std::snprintf(line, sizeof line, "%08o/%06o", 017773000 + 2 * w,
                      w < 128 ? 02000 + w : 03000 + w - 128);
        expect.push_back(line);
    }
    for (const std::string& l : split_lines(log))
        if (l.size() >= 15 && l.compare(0, 4, "1777") == 0 && l[8] == '/')
            listed.push_back(l.substr(0, 15));
    EXPECT_TRUE(list_diff(expect, listed).empty())
        << "listing in the log: " << list_diff(expect, listed);
}

TEST_P(Options, MemoryRange) {
    std::string range = kGuideRange;
    if (wiring == Wiring::Pty) range = kelmo(range.substr(std::string("kelmo ").size()));
    start(range);
    ASSERT_TRUE(tmux->wait_lines({"001052/005201", "001054/000207", "001056/000777"}, 20))
        << tmux->screen();
    leave();
}

INSTANTIATE_TEST_SUITE_P(Wired, Options, ::testing::Values(Wiring::Builtin, Wiring::Pty),
                         wiring_name);

// -ta on simulated machines of each size (KELMO_COM2=sim:...).
struct SizeCase {
    const char* name;
    const char* command;
    const char* label;
    bool mmu;
    const char* mmu_says;  // "" when the MMU agrees with the label
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.command;
}

class AddressSpaces : public Session, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(AddressSpaces, ProbeNamesTheSize) {
    const SizeCase& c = GetParam();
    start(c.command);
    ASSERT_TRUE(tmux->wait_for(std::string("\n") + c.label + "\n", 20)) << tmux->screen();
    if (c.mmu) {
        ASSERT_TRUE(tmux->wait_for("\nMMU exists\n", 20)) << tmux->screen();
    }
    if (*c.mmu_says) {
        ASSERT_TRUE(tmux->wait_for(c.mmu_says, 20)) << tmux->screen();
    }
    tmux->type("RS/");  // the probe has ended: the terminal is the user's again
    ASSERT_TRUE(tmux->wait_for("@RS/000340")) << tmux->screen();
    tmux->keys({"Enter"});
    const std::string s = tmux->screen();
    if (!c.mmu) {
        EXPECT_EQ(s.find("MMU exists"), std::string::npos) << s;
    }
    if (!*c.mmu_says) {
        EXPECT_EQ(s.find("MMU says"), std::string::npos) << s;
    }
    leave();
}

INSTANTIATE_TEST_SUITE_P(
    Sim, AddressSpaces,
    ::testing::Values(SizeCase{"Bits18", kGuideAddressSpace18, "18 Bit", true, ""},
                      SizeCase{"Lsi11", "KELMO_COM2=sim:odt=kd11 kelmo -ta", "16 Bit", false, ""},
                      SizeCase{"Bits16", "KELMO_COM2=sim:bits=16,odt=lenient kelmo -ta", "16 Bit",
                               false, ""},
                      SizeCase{"Bits22NoMmu", "KELMO_COM2=sim:bits=22,mmu=0 kelmo -ta", "18 Bit",
                               false, "MMU says 16 Bit address space"}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// -m lists the whole I/O page; ESC at the PC ends the scan and the terminal
// goes on.
TEST_F(Session, WholePageScanStopsAtEsc) {
    start(kelmo("-m"));
    ASSERT_TRUE(tmux->wait_for("Scanning 17760000 - 17777776", 20)) << tmux->screen();
    tmux->keys({"Escape"});
    // The scan takes a lone ESC at once; a key within a second of it would
    // still make an ALT combination while the scan has not looked, so the
    // address is typed after that second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    tmux->type("1000/");
    ASSERT_TRUE(tmux->wait_for("1000/012737", 20)) << "scan not ended by ESC:\n" << tmux->screen();
    tmux->keys({"Enter"});
    leave();
}

// The register blocks of the simulated 22-bit machine with memory
// management (pdp11/README.md): every word of them answers.
struct Block {
    uint16_t offset;
    uint16_t bytes;
    const char* device;  // how device.db names it
};
const Block kIoPage22[] = {
    {012100, 2, "Memory CSR (MS11/MSV11 parity or ECC memory)"},
    {012150, 4, "MSCP disk controller (UDA50/KDA50/RQDX3) IP and SA"},
    {012300, 020, "MMU kernel I-space PDR 0-7"},
    {012320, 020, "MMU kernel D-space PDR 0-7"},
    {012340, 020, "MMU kernel I-space PAR 0-7"},
    {012360, 020, "MMU kernel D-space PAR 0-7"},
    {012516, 2, "MMU MMR3"},
    {012520, 4, "TS11/TSV05 tape controller"},
    {013000, 01000, "BDV11/MXV11 boot ROM window"},
    {014400, 012, "RLV12 disk controller (RL01/RL02)"},
    {014440, 020, "DEQNA/DELQA Ethernet controller"},
    {016500, 010, "DL11/DLV11-J serial line"},
    {016510, 010, "DL11/DLV11-J serial line"},
    {016520, 010, "DL11/DLV11-J serial line"},
    {017170, 4, "RX11/RX211/RXV21 floppy disk controller"},
    {017520, 2, "BDV11 page control register (PCR)"},
    {017522, 2, "BDV11 display register"},
    {017524, 2, "BDV11 configuration switches"},
    {017546, 2, "KW11-L/KPV11 line clock"},
    {017560, 010, "DL11/DLV11 console terminal"},
    {017572, 6, "MMU MMR0-MMR2"},
    {017600, 020, "MMU user I-space PDR 0-7"},
    {017620, 020, "MMU user D-space PDR 0-7"},
    {017640, 020, "MMU user I-space PAR 0-7"},
    {017660, 020, "MMU user D-space PAR 0-7"},
    {017776, 2, "Processor status word (PSW)"},
};

// -m over the whole I/O page into a log, as the map test wants it.  At
// 2400 baud the characters alone take minutes, so this run sets the line to
// 38400 baud with console.ini.
TEST_F(Session, WholeIoPageMappedAndNamed) {
    write_file(*scratch / "console.ini", "port 1\nbaud 38400\nirq 3\n");
    start(kelmo("-lmap.log -m"));
    const std::string log = wait_file(*scratch / "map.log", "17777776/", 60);
    ASSERT_NE(log.find("17777776/"), std::string::npos) << "the scan did not reach the end";
    leave();

    std::vector<std::string> expect, listed;
    for (const Block& b : kIoPage22)
        for (uint16_t i = 0; i < b.bytes; i += 2) {
            char addr[16];
            std::snprintf(addr, sizeof addr, "%08o/", 017760000u + b.offset + i);
            expect.push_back(addr);
        }
    for (const std::string& l : split_lines(log))
        if (l.find('/') != std::string::npos && l.compare(0, 1, "1") == 0)
            listed.push_back(l.substr(0, l.find('/') + 1));
    EXPECT_TRUE(list_diff(expect, listed).empty())
        << "answering addresses in the log: " << list_diff(expect, listed);

    ASSERT_EQ(shell(std::string(kGuideMapTest) + " > maptest.txt"), 0) << tmux->screen();
    const std::string out = read_file(*scratch / "maptest.txt");
    for (const Block& b : kIoPage22)
        EXPECT_NE(out.find(b.device), std::string::npos) << "-tm names no " << b.device << ":\n"
                                                         << out;
    EXPECT_NE(out.find("Kernel PAR & PDR found"), std::string::npos) << out;
    EXPECT_NE(out.find("User PAR & PDR found"), std::string::npos) << out;
    EXPECT_EQ(out.find("no match"), std::string::npos) << out;
}

// On an 11/03, whose ODT says nothing to an address where nothing answers
// until the next character: the top of the I/O page scanned into a log
// lists every answering word and no other, and ODT is at its prompt
// afterwards (not waiting on an address, nothing left open).
TEST_F(Session, Lsi11ScanListsWhatAnswersAndEndsAtThePrompt) {
    write_file(*scratch / "console.ini", "port 1\nbaud 38400\nirq 3\n");
    start("KELMO_COM2=sim:odt=kd11 kelmo -a16 -lscan.log -mr176000:177776");
    ASSERT_TRUE(tmux->wait_for("scan 176000-177776: 512 addresses in ", 120)) << tmux->screen();
    // The scan read the prompt itself: the status word opens on the line
    // after its summary, without an "@" before it.
    tmux->type("RS/");
    ASSERT_TRUE(tmux->wait_for("\nRS/000340", 20)) << tmux->screen();
    tmux->keys({"Enter"});
    leave();

    // The blocks of that range a 16-bit machine has: no memory management,
    // and the 11/03's ODT has no address for the status word.
    std::vector<std::string> expect, listed;
    for (const Block& b : kIoPage22) {
        if (b.offset < 016000 || std::string(b.device).rfind("MMU", 0) == 0 || b.offset == 017776)
            continue;
        for (uint16_t i = 0; i < b.bytes; i += 2) {
            char addr[16];
            std::snprintf(addr, sizeof addr, "%06o/", 0160000u + b.offset + i);
            expect.push_back(addr);
        }
    }
    for (const std::string& l : split_lines(read_file(*scratch / "scan.log")))
        if (l.find('/') != std::string::npos && l.compare(0, 2, "17") == 0)
            listed.push_back(l.substr(0, l.find('/') + 1));
    EXPECT_TRUE(list_diff(expect, listed).empty())
        << "answering addresses in the log: " << list_diff(expect, listed);
}

}  // namespace
}  // namespace e2e
