// Every command on both real console ODTs (the 11/23+'s and the 11/03's),
// each after every state a user or an earlier command can leave ODT in,
// at full speed and on the one-character receiver at 9600 baud: every
// word stored where it belongs, every word and register shown is the one
// asked for, and nothing the user left half typed is stored.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "console/logfile.h"
#include "console/odt.h"
#include "console/state.h"
#include "console/status.h"
#include "console/terminal.h"
#include "kelmo/commands.h"
#include "kelmo/console.h"
#include "kelmo/options.h"
#include "kelmo/upload.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pdp11/sim_line.h"
#include "probe/maptest.h"
#include "probe/probe.h"
#include "tests/console/rig.h"

namespace {

struct Dialect {
    const char* sim;           // sim options
    const char* name;          // what odt_dialect_name says once it is known
    bool lsi;                  // the 11/03: 16 bits, no status word in the I/O page
    int bits;                  // the machine's address bits (memory management above 16)
    const char* tag;           // in the test's name
    bool rom_windows = false;  // the 11/24's ROMs at 765000 and 773000, no PCR
};
const Dialect kKdf11{"odt=kdf11", "ODT 11/23+", false, 22, "Kdf11"};
const Dialect kKd11{"odt=kd11", "ODT 11/03", true, 16, "Kd11"};
// The 11/24: the 11/23+'s ODT on an 18-bit Unibus machine.
const Dialect kKdf11u{"odt=kdf11u", "ODT 11/24", false, 18, "Kdf11u", true};
// The 11/23+'s ODT on the smaller machines, for the probes: on 18 bits,
// without the 11/24's ROM, the probe names an 11/23.
const Dialect kKdf11Bits18{"odt=kdf11,bits=18", "ODT 11/23", false, 18, "Kdf11Bits18"};
const Dialect kKdf11Bits16{"odt=kdf11,bits=16", "ODT 11/23+", false, 16, "Kdf11Bits16"};
const Dialect* const kDialectsTried[] = {&kKdf11, &kKd11, &kKdf11Bits18, &kKdf11Bits16, &kKdf11u};

// What was left before the command.
enum class Left {
    Prompt,       // ODT at a fresh prompt
    UserOpen,     // the user opened 1000 and left it open
    HalfValue,    // ... and typed a value into it without LF or CR
    HalfAddress,  // the user typed digits at the prompt
    ScanOpen,     // a scan left its last location open
    UploadError,  // an upload ended on an address that did not answer
    NoAnswer,     // the user opened an address where nothing answers
};
const Left kLefts[] = {Left::Prompt,   Left::UserOpen,    Left::HalfValue, Left::HalfAddress,
                       Left::ScanOpen, Left::UploadError, Left::NoAnswer};

enum class Cmd {
    Regs,
    Dump,
    Macro,
    Upload,
    SizeProbe,
    FullTest,
    ScanPage,
    ScanRange,
    Rom,
    MapChain
};
const Cmd kCmds[] = {Cmd::Regs,     Cmd::Dump,     Cmd::Macro,     Cmd::Upload, Cmd::SizeProbe,
                     Cmd::FullTest, Cmd::ScanPage, Cmd::ScanRange, Cmd::Rom,    Cmd::MapChain};

const char* left_name(Left l) {
    switch (l) {
        case Left::Prompt:
            return "Prompt";
        case Left::UserOpen:
            return "UserOpen";
        case Left::HalfValue:
            return "HalfValue";
        case Left::HalfAddress:
            return "HalfAddress";
        case Left::ScanOpen:
            return "ScanOpen";
        case Left::UploadError:
            return "UploadError";
        case Left::NoAnswer:
            return "NoAnswer";
    }
    return "?";
}

const char* cmd_name(Cmd c) {
    switch (c) {
        case Cmd::Regs:
            return "AltR";
        case Cmd::Dump:
            return "AltD";
        case Cmd::Macro:
            return "AltM";
        case Cmd::Upload:
            return "AltU";
        case Cmd::SizeProbe:
            return "ta";
        case Cmd::FullTest:
            return "t";
        case Cmd::ScanPage:
            return "m";
        case Cmd::ScanRange:
            return "mr";
        case Cmd::Rom:
            return "mrom";
        case Cmd::MapChain:
            return "MapChain";
    }
    return "?";
}

// Registers set before each case, none equal to a memory word near them.
const uint16_t kRegs[9] = {070001, 070102, 070203, 070304, 070405, 070506, 070606, 070710, 0344};

// The command-line options after start-up, as kelmo runs them.
void run_options(std::vector<std::string> args) {
    std::vector<char*> argv;
    static char name[] = "kelmo";
    argv.push_back(name);
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    console_second_pass(int(argv.size() - 1), argv.data());
}

using Case = std::tuple<int, bool, Left, Cmd>;  // kDialectsTried[i], slow console, left, command

// The rig with the case's log open.
class LoggedRig : public ConsoleRig {
  protected:
    // What the log holds so far; the log then starts again empty.
    std::string log_text() {
        log_close();
        const std::string body = file("case.log");
        std::filesystem::remove(dir / "case.log");
        log_open("case.log");
        return body;
    }
};

class OdtDialects : public LoggedRig, public ::testing::WithParamInterface<Case> {
  protected:
    const Dialect& dialect() const { return *kDialectsTried[std::get<0>(GetParam())]; }
    bool slow() const { return std::get<1>(GetParam()); }

    void boot_machine() {
        RigOptions o;
        std::string sim_options = dialect().sim;
        if (slow()) {
            o.ini(rig_port_ini(9600, 3));
            sim_options += ",slowrx=3";
        }
        start(o.pdp11(sim_options));
        drain_ticks(3);
        ASSERT_EQ(cur_line[0], '@');
        for (int r = 0; r < 9; ++r)
            sim->machine().set_reg(r, kRegs[r]);
        ASSERT_EQ(log_open("case.log"), 0);
    }

    void user_types(const std::string& text) {
        for (char c : text)
            console_handle_key(uint16_t(uint8_t(c)));
        drain_ticks(3);
    }
    void options(std::vector<std::string> args) { run_options(std::move(args)); }
    int16_t upload(const std::string& text) {
        write_file("up.txt", text);
        type("up.txt\r");
        return cmd_upload();
    }
    uint16_t word_at(uint32_t addr) {
        uint16_t w = 0;
        sim->machine().read(addr, &w);
        return w;
    }
    // The I/O page address of offset as the listing shows it.
    std::string io(uint32_t offset) const {
        char a[16];
        const uint32_t addr = io_phys(offset);
        std::snprintf(a, sizeof a, addr > 0777777 ? "%08" PRIo32 : "%06" PRIo32, addr);
        return a;
    }
    std::string listed(const std::string& addr, uint16_t value) const {
        char v[8];
        std::snprintf(v, sizeof v, "%06o", unsigned(value));
        return addr + "/" + v;
    }
    uint32_t io_phys(uint32_t offset) const {
        const int bits = dialect().bits;
        return (bits == 16 ? 0160000u : bits == 18 ? 0760000u : 017760000u) + offset;
    }

    void leave(Left l) {
        switch (l) {
            case Left::Prompt:
                break;
            case Left::UserOpen:
                user_types("1000/");
                break;
            case Left::HalfValue:
                user_types("1000/4321");
                break;
            case Left::HalfAddress:
                user_types("12");
                break;
            case Left::ScanOpen:
                options({"-mr1000:1020"});
                break;
            case Left::UploadError:
                EXPECT_NE(upload("2000/5\n6\n777700/7\n"), 0);
                EXPECT_NE(term_text().find("Upload error"), std::string::npos) << term_text();
                break;
            case Left::NoAnswer:
                user_types("760000/");
                break;
        }
        console_scan_range_setup();  // the range -m scans, as at start-up
    }
};

TEST_P(OdtDialects, CommandAfterLeftoverState) {
    const Left left = std::get<2>(GetParam());
    const Cmd cmd = std::get<3>(GetParam());
    boot_machine();
    // The scans run with the machine's size, as after -a or -ta; the size
    // probes find it themselves.
    if (cmd != Cmd::SizeProbe && cmd != Cmd::FullTest)
        probe_set_space_bits(int16_t(dialect().bits));
    leave(left);
    const uint16_t at_1000 = word_at(01000);
    const uint16_t at_2000 = word_at(02000);
    log_text();  // only what the command shows from here on
    // What the user's typing lost (keys go out as typed) is not the command's.
    const uint32_t lost_before = sim->rx_lost();

    switch (cmd) {
        case Cmd::Regs: {
            log_text();
            cmd_registers();
            const std::string shown = log_text();
            for (int r = 0; r < 9; ++r) {
                char want[16];
                if (r == 8)
                    std::snprintf(want, sizeof want, "RS/%06o", unsigned(kRegs[8]));
                else
                    std::snprintf(want, sizeof want, "R%d/%06o", r, unsigned(kRegs[r]));
                EXPECT_NE(shown.find(want), std::string::npos) << want << " in\n" << shown;
            }
            for (int r = 0; r < 9; ++r)
                EXPECT_EQ(sim->machine().reg(r), kRegs[r]) << "register " << r << " changed";
            break;
        }
        case Cmd::Dump:
        case Cmd::Macro: {
            last_addr = 04000;
            EXPECT_EQ(cmd == Cmd::Dump ? cmd_dump() : cmd_macro(), 40) << term_text();
            for (int i = 0; i < 20; ++i)
                EXPECT_EQ(block_buf[i], word_at(04000 + 2 * uint32_t(i))) << "word " << i;
            break;
        }
        case Cmd::Upload: {
            std::string file = "3000/";
            for (int i = 0; i < 12; ++i) {
                char w[16];
                std::snprintf(w, sizeof w, "%06o\n", unsigned(052000 + 0101 * i));
                file += w;
            }
            const uint16_t after = word_at(03000 + 24);
            EXPECT_EQ(upload(file), 0) << term_text();
            for (int i = 0; i < 12; ++i)
                EXPECT_EQ(word_at(03000 + 2 * uint32_t(i)), uint16_t(052000 + 0101 * i))
                    << "word " << i;
            EXPECT_EQ(word_at(03000 + 24), after) << "nothing beyond the file";
            EXPECT_NE(term_text().find("stored and verified"), std::string::npos) << term_text();
            break;
        }
        case Cmd::SizeProbe:
        case Cmd::FullTest: {
            options({cmd == Cmd::SizeProbe ? "-ta" : "-t"});
            const std::string shown = log_text();
            EXPECT_EQ(shown.find("Can't identify"), std::string::npos) << shown;
            EXPECT_EQ(shown.find("NOT verified"), std::string::npos) << shown;
            const int bits = dialect().bits;
            EXPECT_EQ(OptionFlags & (OPT_16BIT | OPT_18BIT), bits == 16   ? OPT_16BIT
                                                             : bits == 18 ? OPT_18BIT
                                                                          : 0);
            EXPECT_NE(shown.find(std::to_string(bits) + " Bit"), std::string::npos) << shown;
            EXPECT_EQ(shown.find("MMU exists") != std::string::npos, bits != 16) << shown;
            if (dialect().lsi) {
                EXPECT_NE(shown.find("16 Bit\r\nNo MMU"), std::string::npos) << shown;
            }
            EXPECT_STREQ(odt_dialect_name(), dialect().name);
            // A probe after it uses the size found.
            console_scan_range_setup();
            options({"-mr" + io(017560) + ":" + io(017566)});
            const std::string log = log_text();
            for (uint32_t off = 017560; off <= 017566; off += 2)
                EXPECT_NE(log.find(listed(io(off), word_at(io_phys(off)))), std::string::npos)
                    << io(off) << " in\n"
                    << log;
            break;
        }
        case Cmd::ScanPage:
        case Cmd::MapChain: {
            options({"-m"});
            const std::string log = log_text();
            for (uint32_t off : {017546u, 017560u, 017562u, 017564u, 017566u})
                EXPECT_NE(log.find(listed(io(off), word_at(io_phys(off)))), std::string::npos)
                    << io(off) << " in\n"
                    << log;
            // The status word is listed where it answers: not on the 11/03.
            EXPECT_EQ(log.find(io(017776) + "/") != std::string::npos, !dialect().lsi) << log;
            if (cmd == Cmd::MapChain) {
                log_close();
                std::ifstream db(std::string(KELMO_SOURCE_DIR) + "/data/device.db");
                ASSERT_TRUE(db) << "data/device.db";
                std::stringstream text;
                text << db.rdbuf();
                write_file("device.db", text.str());
                write_file("map.log", log);
                // The 11/24's devices are named as Unibus ones (-bu).
                if (dialect().rom_windows) opt_set(OPT_UNIBUS, true);
                ::testing::internal::CaptureStdout();
                const int16_t read = probe_map_test("map.log");
                const std::string report = ::testing::internal::GetCapturedStdout();
                EXPECT_GT(read, 0);
                // Every run of the listing is one device the table names,
                // whatever form of address the dialect showed it in.
                EXPECT_EQ(report.find("no match"), std::string::npos) << report;
                EXPECT_EQ(report.find("no dev match"), std::string::npos) << report;
                EXPECT_NE(report.find("\noffset 17560 with 10 bytes: "), std::string::npos)
                    << report;
                // The kernel's page registers, which the 11/03 has none of.
                EXPECT_EQ(mmu_snapshot.upar_count, dialect().bits == 16 ? 0 : 8);
            }
            break;
        }
        case Cmd::ScanRange: {
            options({"-mr4000:4020"});
            const std::string log = log_text();
            EXPECT_NE(log.find(listed("4000", word_at(04000))), std::string::npos) << log;
            for (uint32_t a = 04002; a <= 04020; a += 2) {
                char addr[16];
                std::snprintf(addr, sizeof addr, "%06" PRIo32, a);
                EXPECT_NE(log.find(listed(addr, word_at(a))), std::string::npos) << addr << log;
            }
            break;
        }
        case Cmd::Rom: {
            std::vector<uint32_t> offsets = {013002u, 013100u, 013776u};
            if (dialect().rom_windows) {
                // Once -ta has told the 11/24, -mrom reads both its windows.
                options({"-ta"});
                EXPECT_STREQ(odt_dialect_name(), dialect().name);
                log_text();
                offsets.insert(offsets.end(), {05000u, 05002u, 05776u});
            }
            options({"-mrom"});
            const std::string log = log_text();
            for (uint32_t off : offsets)
                EXPECT_NE(log.find(listed(io(off), word_at(io_phys(off)))), std::string::npos)
                    << io(off) << " in\n"
                    << log;
            break;
        }
    }
    if (cmd != Cmd::MapChain) {
        // Nothing the user left half typed was stored, nothing was changed.
        EXPECT_EQ(word_at(01000), left == Left::HalfValue ? 012737 : at_1000);
        if (cmd != Cmd::Upload) {
            EXPECT_EQ(word_at(02000), at_2000);
        }
        // ODT is at its prompt afterwards, as the capture shows.
        drain_ticks(2);
        EXPECT_EQ(cur_line[0], '@') << term_text();
        EXPECT_EQ(sim->rx_lost(), lost_before) << "characters lost on the slow console";
    }
    EXPECT_EQ(sim->machine().reg(1), kRegs[1]);
}

// Every combination on each real processor.  The 11/23+'s ODT on the 18-
// and 16-bit machines runs the probes after two of the states.  A scan of
// the whole I/O page takes a minute of processor time under the address
// sanitizer: that build runs the whole-page scans after the same two states
// and not on the slow console, whose scans the range and ROM cases cover.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kWholePageCut = true;
#else
constexpr bool kWholePageCut = false;
#endif
std::vector<Case> all_cases() {
    std::vector<Case> out;
    for (int d = 0; d < int(std::size(kDialectsTried)); ++d) {
        const bool smaller =
            kDialectsTried[d] == &kKdf11Bits18 || kDialectsTried[d] == &kKdf11Bits16;
        for (bool slow : {false, true})
            for (Left l : kLefts)
                for (Cmd c : kCmds) {
                    const bool two_states = l == Left::Prompt || l == Left::ScanOpen;
                    const bool whole_page = c == Cmd::ScanPage || c == Cmd::MapChain;
                    if (whole_page && kWholePageCut && (slow || !two_states)) continue;
                    const bool probe = c == Cmd::SizeProbe || c == Cmd::FullTest ||
                                       c == Cmd::ScanPage || c == Cmd::ScanRange || c == Cmd::Rom ||
                                       c == Cmd::MapChain;
                    if (smaller && (slow || !two_states || !probe)) continue;
                    out.emplace_back(d, slow, l, c);
                }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Table, OdtDialects, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) {
                             return std::string(kDialectsTried[std::get<0>(info.param)]->tag) +
                                    (std::get<1>(info.param) ? "Slow" : "") + "_" +
                                    left_name(std::get<2>(info.param)) + "_" +
                                    cmd_name(std::get<3>(info.param));
                         });

// ---- the KDF11 rows the address-space probe tells apart ----------------------------

// The 11/23+'s dialogue names the 11/23+ until -ta finds the size: on 18
// bits an 11/24 where its diagnostic ROM answers at 765000, else an 11/23.
// The name is on the status row and stays through the dialogue after; on
// the 11/24, -mrom reads both ROM windows and sets no page control
// register, and -bu -td names its Unibus devices, the ROMs among them.
struct Kdf11Row {
    const char* sim;
    const char* name;
    bool rom_windows;
    const char* tag;  // in the test's name
};
const Kdf11Row kKdf11Rows[] = {
    {"odt=kdf11", "ODT 11/23+", false, "Kdf11"},
    {"odt=kdf11,bits=18", "ODT 11/23", false, "Kdf11Bits18"},
    {"odt=kdf11u", "ODT 11/24", true, "Kdf11u"},
};

class Kdf11Rows : public LoggedRig, public ::testing::WithParamInterface<Kdf11Row> {
  protected:
    void boot_machine() {
        start(RigOptions().pdp11(GetParam().sim));
        drain_ticks(3);
        ASSERT_EQ(cur_line[0], '@');
        ASSERT_EQ(log_open("case.log"), 0);
    }
    static std::string status() {
        char text[128];
        status_text(text, sizeof text);
        return text;
    }
};

TEST_P(Kdf11Rows, NamedByTheSizeProbeAndKeptThroughTheDialogue) {
    boot_machine();
    run_options({"-ta"});
    EXPECT_STREQ(odt_dialect_name(), GetParam().name);
    EXPECT_NE(status().find(GetParam().name), std::string::npos) << status();
    // Line ends of the same dialogue do not undo it.
    for (char c : std::string("1000/\r\r"))
        console_handle_key(uint16_t(uint8_t(c)));
    drain_ticks(3);
    run_options({"-mr1000:1002"});
    EXPECT_STREQ(odt_dialect_name(), GetParam().name);
    EXPECT_NE(status().find(GetParam().name), std::string::npos) << status();
}

TEST_P(Kdf11Rows, RomOptionReadsTheMachinesWindows) {
    boot_machine();
    run_options({"-ta"});
    log_text();
    run_options({"-mrom:1402"});
    const std::string log = log_text();
    EXPECT_EQ(log.find("765000/") != std::string::npos, GetParam().rom_windows) << log;
    EXPECT_EQ(log.find("777520/") == std::string::npos, GetParam().rom_windows)
        << "the PCR set only where there is one\n"
        << log;
    EXPECT_EQ(log.find("no page control register") != std::string::npos, GetParam().rom_windows)
        << log;
    if (GetParam().rom_windows) {
        EXPECT_NE(log.find("765000/165000"), std::string::npos) << log;
        EXPECT_NE(log.find("765776/165776"), std::string::npos) << log;
        EXPECT_NE(log.find("773000/173000"), std::string::npos) << log;
        EXPECT_NE(log.find("773776/173776"), std::string::npos) << log;
        EXPECT_LT(log.find("765000/"), log.find("773000/")) << "the windows in address order";
    }
    // A later -m keeps the range -mrom set: its first window.
    run_options({"-m"});
    const std::string again = log_text();
    EXPECT_NE(again.find(GetParam().rom_windows ? "765000/" : "773000/"), std::string::npos)
        << again;
}

// The rows of Unibus machines.
class Kdf11UnibusRows : public Kdf11Rows {};

TEST_P(Kdf11UnibusRows, DeviceTestNamesTheUnibusDevices) {
    boot_machine();
    std::ifstream db(std::string(KELMO_SOURCE_DIR) + "/data/device.db");
    ASSERT_TRUE(db) << "data/device.db";
    std::stringstream text;
    text << db.rdbuf();
    write_file("device.db", text.str());
    std::vector<std::string> args = {"-bu", "-ta", "-td"};
    std::vector<char*> argv = {const_cast<char*>("kelmo")};
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(console_first_pass(int(argv.size() - 1), argv.data()), -1);
    console_second_pass(int(argv.size() - 1), argv.data());
    const std::string log = log_text();
    EXPECT_NE(log.find("M9312 diagnostic and console emulator ROM"), std::string::npos) << log;
    EXPECT_NE(log.find("M9312 boot ROMs"), std::string::npos) << log;
    EXPECT_EQ(log.find("BDV11"), std::string::npos) << log;
    EXPECT_EQ(log.find("DEQNA"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Rows, Kdf11Rows, ::testing::ValuesIn(kKdf11Rows),
                         [](const auto& info) { return std::string(info.param.tag); });
INSTANTIATE_TEST_SUITE_P(Rows, Kdf11UnibusRows, ::testing::Values(kKdf11Rows[2]),
                         [](const auto& info) { return std::string(info.param.tag); });

// ---- scans over addresses where nothing answers ----------------------------------

struct SilentScan {
    const char* name;
    const char* sim;  // sim options
    unsigned baud;    // console line speed (interrupt-driven)
    int bits;         // the size the scan runs with
    uint32_t first, last;
    int esc_at_lf;  // > 0: ESC is typed as that line feed goes out
    // The dialogue has not told the dialect yet: the first address where
    // nothing answers is waited out (its reads' bound, about 26 ticks),
    // and the scan takes the silence for the 11/03's from then on.
    bool unknown = false;
};

class ScanSilent : public ConsoleRig, public ::testing::WithParamInterface<SilentScan> {};

// What the scan lists for first..last of a fresh machine like the one
// scanned: each answering word as "addr/contents ", where a typed address
// and ODT's stepped one look the same; none for the 11/03's status word.
std::vector<std::string> expected_listing(const SilentScan& c, bool lsi) {
    std::string error;
    SimOptions o;
    EXPECT_TRUE(target_parse_options(c.sim, &o, &error)) << error;
    Pdp11Machine m(o, nullptr);
    std::vector<std::string> out;
    for (uint32_t a = c.first; a <= c.last; a += 2) {
        uint16_t v = 0;
        if (lsi && a == 0177776) continue;
        if (!m.read(a, &v)) continue;
        char line[32];
        std::snprintf(line, sizeof line,
                      a > 0777777 ? "%08" PRIo32 "/%06o " : "%06" PRIo32 "/%06o ", a, unsigned(v));
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> listing_of(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.find('/') != std::string::npos && l.find("Scanning") == std::string::npos)
            out.push_back(l);
    }
    return out;
}

// An address where nothing answers costs its characters on the line, not
// the reads an answer may take: on the 11/03, whose ODT says nothing until
// the next character, and on the 11/23+, which refuses at once; on the
// one-character receiver too.  The listing is what answers, the character
// that ends the silence stores nothing (the range scanned twice lists the
// same), and ODT is at its prompt afterwards, not waiting on an address.
TEST_P(ScanSilent, CostsItsCharactersAndListsWhatAnswers) {
    const SilentScan& c = GetParam();
    const bool lsi = std::string(c.sim).find("kd11") != std::string::npos;
    RigOptions o;
    o.ini(rig_port_ini(c.baud, 3));
    start(o.pdp11(c.sim));
    drain_ticks(3);
    ASSERT_EQ(probe_set_space_bits(int16_t(c.bits)), 0);
    ASSERT_EQ(log_open("scan.log"), 0);
    if (c.unknown) term_dialect_seen(nullptr);
    char range[40];
    std::snprintf(range, sizeof range, "-mr%" PRIo32 ":%" PRIo32, c.first, c.last);
    int line_feeds = 0;
    if (c.esc_at_lf > 0)
        tap->set_hook([&](uint8_t byte) {
            if (byte == '\n' && ++line_feeds == c.esc_at_lf) pc_keyboard_push(0x011B);
        });

    const uint32_t t0 = pc_ticks();
    run_options({range});
    const uint32_t spent = pc_ticks() - t0;
    tap->set_hook(nullptr);
    const uint32_t addresses = (c.last - c.first) / 2 + 1;
    // Waiting out the reads took three ticks and more for each silent
    // address; its characters take a fraction of one.
    EXPECT_LT(spent, addresses / 2 + 10 + (c.unknown ? 30 : 0)) << spent << " ticks";

    const std::vector<std::string> want = expected_listing(c, lsi);
    if (c.esc_at_lf == 0) {
        run_options({range});  // again: nothing was stored the first time
        log_close();
        std::vector<std::string> twice = want;
        twice.insert(twice.end(), want.begin(), want.end());
        EXPECT_EQ(listing_of(log_body(file("scan.log"))), twice);
    } else {
        log_close();
        // Stopped: what was listed is the start of the listing.
        const std::vector<std::string> got = listing_of(log_body(file("scan.log")));
        ASSERT_LE(got.size(), want.size());
        EXPECT_EQ(got, std::vector<std::string>(want.begin(), want.begin() + long(got.size())));
    }
    EXPECT_EQ(sim->rx_lost(), 0u) << "characters lost on the console";
    EXPECT_EQ(odt_ready(), 0) << term_text();
    EXPECT_EQ(cur_line[0], '@');
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScanSilent,
    ::testing::Values(
        // The KW11-L, the console's registers and the silence around them.
        SilentScan{"Kd11", "odt=kd11", 38400, 16, 0177500, 0177776, 0},
        SilentScan{"Kd11SlowConsole", "odt=kd11,slowrx=3", 9600, 16, 0177500, 0177600, 0},
        SilentScan{"Kd11NotYetKnown", "odt=kd11", 38400, 16, 0177500, 0177776, 0, true},
        // The last address answers: closed by the refused character.
        SilentScan{"Kd11EndsOnAnAnswer", "odt=kd11", 38400, 16, 0177540, 0177560, 0},
        // ESC as the line feed to 177562 goes out ahead of its answer.
        SilentScan{"Kd11StoppedSteppingAhead", "odt=kd11", 38400, 16, 0177540, 0177600, 2},
        SilentScan{"Kdf11Bits22", "odt=kdf11,bits=22", 38400, 22, 017777500, 017777776, 0},
        SilentScan{"Kdf11Bits18", "odt=kdf11,bits=18", 38400, 18, 0777500, 0777776, 0},
        SilentScan{"Kdf11Bits16", "odt=kdf11,bits=16", 38400, 16, 0177500, 0177776, 0},
        SilentScan{"Kdf11SlowConsole", "odt=kdf11,slowrx=3", 9600, 22, 017777500, 017777600, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
