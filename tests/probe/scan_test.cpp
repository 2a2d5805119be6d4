// Scans (-m, -mr, -mrom), the device test (-td) and the map test of a
// captured scan, on the simulated PDP-11 and on a scripted peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/terminal.h"
#include "kelmo/console.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pdp11/pdp11_machine.h"
#include "probe/probe.h"
#include "probe_rig.h"
#include "screen/win.h"

namespace {

constexpr unsigned FAST = 38400;  // console line speed for the long scans

// The log lines holding a "/" (the scan's listing), in order.
std::vector<std::string> listed(const std::string& log) {
    std::vector<std::string> out;
    for (const std::string& l : log_lines(log))
        if (l.find('/') != std::string::npos) out.push_back(l);
    return out;
}

std::vector<std::string> lines_starting(const std::string& log, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : log_lines(log)) {
        size_t at = l.find(prefix);
        if (at != std::string::npos) out.push_back(l.substr(at));
    }
    return out;
}

// The 256 words of the ROM window for a page pair, as the scan lists them.
std::vector<std::string> rom_listing(uint32_t base, int low_page, int high_page) {
    std::vector<std::string> out;
    for (int i = 0; i < 256; ++i) {
        const int page = i < 128 ? low_page : high_page;
        char line[32];
        std::snprintf(line, sizeof line, "%" PRIo32 "/%06o ", base + 013000 + 2 * i,
                      unsigned(page * 01000 + (i & 0177)));
        out.push_back(line);
    }
    return out;
}

// What the scan lists for memory words first..last of the simulated
// machine: the first address as typed, the others as ODT shows them when
// stepping (six digits).
std::vector<std::string> memory_listing(int bits, uint32_t first, uint32_t last) {
    Pdp11Machine m(bits, bits != 16);
    std::vector<std::string> out;
    for (uint32_t a = first; a <= last; a += 2) {
        uint16_t v = 0;
        EXPECT_TRUE(m.read(a, &v));
        char line[32];
        std::snprintf(line, sizeof line, a == first ? "%" PRIo32 "/%06o " : "%06" PRIo32 "/%06o ",
                      a, unsigned(v));
        out.push_back(line);
    }
    return out;
}

struct Machine {
    const char* sim;
    int bits;
    bool mmu;
};

class IoPageMap : public ProbeRig, public ::testing::WithParamInterface<Machine> {};

// -l map.log -m lists every answering word of the I/O page into the log;
// -tm:map.log beside device.db then names every block for the Q-bus and
// reports the memory management found in the listing.
TEST_P(IoPageMap, ScanIntoLogThenMapTestNamesEveryDevice) {
    const Machine& m = GetParam();
    boot_sim(m.sim, FAST);
    ASSERT_EQ(run({"-a" + std::to_string(m.bits), "-lmap.log", "-m"}), 0);
    const std::string log = read_file("map.log");
    EXPECT_EQ(listed(log), sim_iopage_listing(m.bits, m.mmu));
    const std::string page = m.bits == 16 ? "160000" : m.bits == 18 ? "760000" : "17760000";
    const std::string last = m.bits == 16 ? "177776" : m.bits == 18 ? "777776" : "17777776";
    EXPECT_EQ(lines_starting(log, "Scanning"),
              std::vector<std::string>{"Scanning " + page + " - " + last});

    console_reset();
    copy_device_db();
    std::string out;
    EXPECT_EQ(start_capturing({"-bq", "-tm:map.log"}, &out), 0);
    EXPECT_EQ(
        out.rfind("\n59 device addresses defined in database for comparison with iopage use\n", 0),
        0u)
        << out;
    int named = 0;
    size_t at = 0;
    while ((at = out.find("\noffset ", at)) != std::string::npos) {
        const size_t end = out.find('\n', at + 1);
        const std::string line = out.substr(at + 1, end - at - 1);
        EXPECT_EQ(line.find("no match"), std::string::npos) << line;
        EXPECT_EQ(line.find("no dev match"), std::string::npos) << line;
        ++named;
        at = end;
    }
    EXPECT_GT(named, 10);
    // The top block, the status word, ends the listing and is named too.
    EXPECT_NE(out.find("\noffset 17776 with 2 bytes: Processor status word (PSW) "),
              std::string::npos);

    if (m.mmu) {
        const std::string kernel7 =
            m.bits == 22 ? "\nbank 7 (32Kw)  len = 128 maps to 17760000  up  to 17777777 RW"
                         : "\nbank 7 (32Kw)  len = 128 maps to 00760000  up  to 00777777 RW";
        EXPECT_NE(out.find("\nMMU disabled (R0 = 0) \nKernel PAR & PDR found"
                           "\nbank 0 ( 4Kw)  len = 128 maps to 00000000  up  to 00017777 RW"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(kernel7), std::string::npos) << out;
        EXPECT_NE(out.find("\nUser PAR & PDR found"
                           "\nbank 0 ( 4Kw)  len = 128 maps to 00200000  up  to 00217777 RW"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("\nbank 4 (20Kw)  len = 128 maps to 00300000  up  to 00317777 RDONLY"),
                  std::string::npos);
        EXPECT_NE(out.find("\nbank 6 (28Kw)  len = 126 maps to 00100000 down to 00060201 RW"),
                  std::string::npos);
        EXPECT_NE(out.find("\nbank 7 (32Kw)  len =   1 maps to 00000000  up  to 00000077 "
                           "Nonresident"),
                  std::string::npos);
    } else {
        EXPECT_EQ(out.find("MMU"), std::string::npos) << out;
        EXPECT_EQ(out.find("bank"), std::string::npos) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Sim, IoPageMap,
                         ::testing::Values(Machine{"bits=22,mmu=1", 22, true},
                                           Machine{"bits=22,mmu=0", 22, false},
                                           Machine{"bits=18,mmu=1", 18, true},
                                           Machine{"bits=16,mmu=0", 16, false}));

class Scan : public ProbeRig {};

TEST_F(Scan, RomWindowWithThePagesThePcrSelects) {
    boot_sim("bits=22,mmu=1", FAST);
    ASSERT_EQ(run({"-lrom.log", "-mrom", "-mrom:1402"}), 0);
    const std::string log = read_file("rom.log");
    std::vector<std::string> want = rom_listing(017760000, 0, 1);
    const std::vector<std::string> pages23 = rom_listing(017760000, 2, 3);
    want.insert(want.end(), pages23.begin(), pages23.end());
    // -mrom:1402 reads the PCR, writes it and puts it back afterwards: ODT
    // lines with a "/" as well.
    std::vector<std::string> got = listed(log);
    ASSERT_EQ(got.size(), want.size() + 3);
    EXPECT_EQ(got[256], "@17777520/000400 ");
    EXPECT_EQ(got[257], "@17777520/000400 1402");
    EXPECT_EQ(got.back(), "@17777520/001402 400");
    got.pop_back();
    got.erase(got.begin() + 256, got.begin() + 258);
    EXPECT_EQ(got, want);
    EXPECT_EQ(lines_starting(log, "Scanning"),
              std::vector<std::string>(2, "Scanning 17773000 - 17773776"));
}

TEST_F(Scan, RomRangeStaysForAPlainScan) {
    boot_sim("bits=16", FAST);
    ASSERT_EQ(run({"-a16", "-lrom.log", "-mrom", "-M"}), 0);
    const std::string log = read_file("rom.log");
    EXPECT_EQ(lines_starting(log, "Scanning"),
              std::vector<std::string>(2, "Scanning 173000 - 173776"));
    std::vector<std::string> want = rom_listing(0160000, 0, 1);
    const std::vector<std::string> again = want;
    want.insert(want.end(), again.begin(), again.end());
    EXPECT_EQ(listed(log), want);
}

TEST_F(Scan, RomAllSelectsEveryPagePairInTurn) {
    boot_sim("bits=18,mmu=1", FAST);
    ASSERT_EQ(run({"-a18", "-lrom.log", "-MROM:all"}), 0);
    const std::string log = read_file("rom.log");
    const std::vector<std::string> pcr = lines_starting(log, "PCR = ");
    ASSERT_EQ(pcr.size(), 8u) << log.substr(0, 3000);
    EXPECT_EQ(pcr[0], "PCR = 400 (octal) pages 0/1");
    EXPECT_EQ(pcr[1], "PCR = 1402 (octal) pages 2/3");
    EXPECT_EQ(pcr[7], "PCR = 7416 (octal) pages 14/15");
    EXPECT_EQ(lines_starting(log, "Scanning"),
              std::vector<std::string>(8, "Scanning 773000 - 773776"));
    // Each scan follows its PCR line and lists that pair's words; the last
    // one is the scan after the loop.
    std::vector<std::string> scans;
    for (const std::string& l : log_lines(log)) {
        if (l.find("PCR = ") != std::string::npos) scans.push_back("");
        if (l.rfind("773", 0) == 0 && !scans.empty()) scans.back() += l + "\n";
    }
    ASSERT_EQ(scans.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        std::string want;
        for (const std::string& l : rom_listing(0760000, 2 * i, 2 * i + 1))
            want += l + "\n";
        EXPECT_EQ(scans[i], want) << "pages " << 2 * i;
    }
}

TEST_F(Scan, RejectedFirstPcrWriteScansTheWindowOnce) {
    boot_scripted(FAST);  // refuses every address
    ASSERT_EQ(run({"-lrom.log", "-mrom:ALL"}), 0);
    const std::string log = read_file("rom.log");
    EXPECT_EQ(lines_starting(log, "error setting PCR"),
              std::vector<std::string>{"error setting PCR"});
    EXPECT_TRUE(lines_starting(log, "PCR = ").empty());
    EXPECT_EQ(lines_starting(log, "Scanning"),
              std::vector<std::string>{"Scanning 17773000 - 17773776"});
}

TEST_F(Scan, RangeStaysInForceForTheNextScan) {
    boot_sim("bits=22,mmu=1", FAST);
    ASSERT_EQ(run({"-lr.log", "-mR1000:2000", "-m"}), 0);
    const std::string log = read_file("r.log");
    EXPECT_EQ(lines_starting(log, "Scanning"), std::vector<std::string>(2, "Scanning 1000 - 2000"));
    // Opened with the address as typed, then stepped: ODT's six digits.
    std::vector<std::string> want = memory_listing(22, 01000, 02000);
    const std::vector<std::string> twice = want;
    want.insert(want.end(), twice.begin(), twice.end());
    EXPECT_EQ(listed(log), want);
}

// KW11-L at 546, nothing at 550-556, the console's four registers from 560.
// The 11/23+ refuses an address where nothing answers at once; the 11/03
// says nothing until the next character, which goes out at the address's
// "/": the line feed that steps on where the word answered, and that ODT
// refuses where nothing did (the refused character after the last one).
TEST_F(Scan, OpensOnceAndStepsWhileWordsAnswer) {
    const struct {
        const char* sim;
        std::vector<std::string> args;
        const char* sent;
    } cases[] = {
        {"bits=22,mmu=1",
         {"-mr17777544:17777566"},
         "17777544/17777546/\n17777552/17777554/17777556/17777560/\n\n\n\r"},
        {"odt=kd11",
         {"-a16", "-mr177544:177566"},
         "177544/\n177546/\n\n177552/\n177554/\n177556/\n177560/\n\n\n?"},
    };
    for (const auto& c : cases) {
        console_reset();
        boot_sim(c.sim, FAST);
        ASSERT_EQ(start(c.args), -1) << c.sim;
        EXPECT_EQ(tap->sent(), c.sent) << c.sim;
    }
}

// A silent target echoes nothing: each address is given up at its first
// digit, with the refused character instead of the rest, and typed once
// more; it costs no more than the 25 reads per address an answer may take.
TEST_F(Scan, SilentTargetCostsNoMoreThanAnAnswersReads) {
    boot_scripted();
    peer->set_responder(nullptr);
    const uint32_t t0 = pc_ticks();
    ASSERT_EQ(start({"-mr1000:1002"}), -1);
    const uint32_t spent = pc_ticks() - t0;
    EXPECT_LE(spent, 54u) << "two addresses, the drain before and after";
    EXPECT_EQ(peer->sent(), "1?1?1?1?");
}

// A scan option that cannot be done as written is refused with status 1
// before the port is opened: a number that is not octal all through, a
// range that runs backwards (also one a later half range makes), a -mr
// without a range.
TEST_F(Scan, ScanThatCannotBeDoneIsRefusedBeforeAnythingIsSent) {
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"-mr1009:1020"}, "kelmo: bad octal number in -mr1009:1020: '1009'\n"},
        {{"-mrabc:def"}, "kelmo: bad octal number in -mrabc:def: 'abc'\n"},
        {{"-mr1000:20x"}, "kelmo: bad octal number in -mr1000:20x: '20x'\n"},
        {{"-mrom:x17"}, "kelmo: bad octal number in -mrom:x17: 'x17'\n"},
        {{"-mrom:"}, "kelmo: bad octal number in -mrom:: ''\n"},
        {{"-mr2000:1000"}, "kelmo: -mr2000:1000: the range runs backwards, 2000 - 1000\n"},
        {{"-mr1000"}, "kelmo: -mr1000: no range; give -mr<from>:<to> in octal\n"},
        {{"-mr1000:"}, "kelmo: -mr1000:: no end address; give -mr<from>:<to> in octal\n"},
        {{"-mr:"}, "kelmo: -mr:: no start address; give -mr<from>:<to> in octal\n"},
        {{"-mr:1000"}, "kelmo: -mr:1000: no start address; give -mr<from>:<to> in octal\n"},
        {{"-mr17777770:20000010"},
         "kelmo: -mr17777770:20000010: 20000010 is beyond the 22-bit address space\n"},
        {{"-a18", "-mr777000:1000000"},
         "kelmo: -mr777000:1000000: 1000000 is beyond the 18-bit address space\n"},
        {{"-ta", "-mr1000:2000", "-mR"}, "kelmo: -mR: no range; give -mr<from>:<to> in octal\n"},
    };
    for (const auto& c : cases) {
        console_reset();
        boot_sim("bits=22,mmu=1", FAST);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(start(c.args), 1) << c.err;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(tap->sent(), "") << c.err;
        EXPECT_EQ(term_win, nullptr) << c.err;
    }
}

// A range of one word is no reversal.
TEST_F(Scan, OneWordRange) {
    boot_sim("bits=16", FAST);
    ASSERT_EQ(run({"-lr.log", "-mr1000:1004", "-mr1002:1002"}), 0);
    EXPECT_EQ(lines_starting(read_file("r.log"), "Scanning"),
              (std::vector<std::string>{"Scanning 1000 - 1004", "Scanning 1002 - 1002"}));
}

// Where ODT does not go where the scan meant, nothing of it is listed.
struct ReachCase {
    const char* name;
    const char* sim;
    std::vector<std::string> args;
    std::vector<std::string> listing;  // the log's lines with a "/"
    const char* message;               // in the log
};

const ReachCase reach_cases[] = {
    // The 11/23+ keeps 18 address bits: 1001000 is 1000 to it.
    {"TypedAddressCut",
     "bits=22,mmu=1",
     {"-mr1001000:1001006"},
     {},
     "ODT shows 001000 for 01001000: beyond what this ODT reaches"},
    // Its line feed from the top of 18 bits goes to 0, not to 1000000.
    {"SteppedAddressWraps",
     "bits=22,mmu=1",
     {"-mr777770:1000002"},
     {"777776/000340 "},
     "ODT shows 000000 for 01000000: beyond what this ODT reaches"},
    // The 11/03's ODT means 16 bits: the rest of the range is cut off.
    {"RangeCutToTheSpaceInForce",
     "odt=kd11",
     {"-mr177560:200002"},
     {"177560/000000 ", "177562/000000 ", "177564/000200 ", "177566/000000 "},
     "scan cut to 177560-177776: 200002 is beyond the 16-bit address space"},
};

class ScanReach : public ProbeRig, public ::testing::WithParamInterface<ReachCase> {};

TEST_P(ScanReach, NothingListedFromWhereOdtWent) {
    const ReachCase& c = GetParam();
    boot_sim(c.sim, FAST);
    std::vector<std::string> args = {"-lr.log"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(run(args), 0);
    const std::string log = read_file("r.log");
    std::vector<std::string> got = listed(log);
    got.erase(std::remove_if(got.begin(), got.end(),
                             [](const std::string& l) { return l.find("ODT shows") == 0; }),
              got.end());
    EXPECT_EQ(got, c.listing) << log;
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
}

void PrintTo(const ReachCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Sim, ScanReach, ::testing::ValuesIn(reach_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// -mrom puts the page control register back as it found it.
TEST_F(Scan, RomPutsThePcrBack) {
    boot_sim("bits=22,mmu=1", FAST);
    ASSERT_EQ(run({"-lrom.log", "-mrom:1402", "-mr17777520:17777520"}), 0);
    const std::string log = read_file("rom.log");
    EXPECT_NE(log.find("PCR put back to 000400"), std::string::npos) << log.substr(0, 400);
    const std::vector<std::string> got = listed(log);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "17777520/000400 ");
}

// An 11/03 whose ODT answers "?" at once where nothing answers, rather than
// keeping silent: the scan sees that at the first such address and types
// on as for an 11/23+, listing the same and typing no address twice.
TEST_F(Scan, ElevenOhThreeThatRefusesAtOnce) {
    std::vector<std::string> listings[2];
    std::string sent[2];
    const char* sims[2] = {"odt=kd11", "odt=kd11,missing=refuse"};
    for (int i = 0; i < 2; ++i) {
        console_reset();
        boot_sim(sims[i], FAST);
        const std::string log = "r" + std::to_string(i) + ".log";
        ASSERT_EQ(run({"-l" + log, "-mr177540:177570"}), 0);
        listings[i] = listed(read_file(log));
        sent[i] = tap->sent();
    }
    EXPECT_EQ(listings[1], listings[0]);
    EXPECT_FALSE(listings[1].empty());
    // Each address typed once: 177540 and the addresses after a gap.
    for (const char* typed : {"177540/", "177550/", "177552/"})
        EXPECT_EQ(sent[1].find(typed), sent[1].rfind(typed)) << typed << "\n" << sent[1];
}

TEST_F(Scan, EscEndsTheScanAfterTheAddressInProgress) {
    // The lenient ODT: the status word is typed and listed as 17777776.
    boot_sim("bits=22,mmu=1,odt=lenient", FAST);
    int line_feeds = 0;
    tap->set_hook([&](uint8_t byte) {
        if (byte == '\n' && ++line_feeds == 3) pc_keyboard_push(0x011B);
    });
    ASSERT_EQ(run({"-les.log", "-mr1000:2000", "-ta"}), 0);
    const std::string log = read_file("es.log");
    std::vector<std::string> got = listed(log);
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(got[4].substr(0, 10), "@17777776/");  // the probe's first open
    got.resize(4);
    EXPECT_EQ(got, memory_listing(22, 01000, 01006));
    // What the target still sent was drained: the probe after it works.
    EXPECT_EQ(lines_starting(log, "22 Bit"), std::vector<std::string>{"22 Bit"});
    EXPECT_EQ(lines_starting(log, "NOT verified").size(), 0u);
}

// The row above the key bar shows the address and the share done while
// the scan runs, and one line with the count, the time and the outcome at
// its end.
TEST_F(Scan, ProgressAndSummaryOnTheRowAboveTheKeyBar) {
    boot_sim("bits=22,mmu=1", FAST);
    std::vector<std::string> rows;
    tap->set_hook([&](uint8_t byte) {
        if (byte == '\n') rows.push_back(rig_screen_row(win_status_row()));
    });
    // 1000-1776: 256 addresses; 17777500-17777776 after it, partly answering.
    ASSERT_EQ(start({"-mr1000:1776", "-mr17777500:17777776"}), -1);
    ASSERT_GE(rows.size(), 100u);
    bool seen_middle = false;
    for (const std::string& r : rows) {
        if (r.rfind("scan 00001", 0) == 0 && r.find("% done") != std::string::npos) {
            const int share = std::atoi(r.c_str() + r.find(", ") + 2);
            if (share > 20 && share < 80) seen_middle = true;
        }
    }
    EXPECT_TRUE(seen_middle) << rows[rows.size() / 4];
    const std::string end = rig_screen_row(win_status_row());
    EXPECT_EQ(end.rfind("scan 17777500-17777776: 96 addresses in ", 0), 0u) << end;
    EXPECT_NE(end.find(" answered, complete"), std::string::npos) << end;
}

TEST_F(Scan, AltXStopsTheScanAndEndsTheProgram) {
    boot_sim("bits=22,mmu=1", FAST);
    int line_feeds = 0;
    tap->set_hook([&](uint8_t byte) {
        if (byte == '\n' && ++line_feeds == 3) pc_keyboard_push(KEY_ALT_X);
    });
    // The second scan and the probe after the first are not run; the key
    // loop does not wait for a key.
    ASSERT_EQ(run({"-les.log", "-mr1000:2000", "-mr3000:3010", "-ta"}), 0);
    const std::string log = read_file("es.log");
    EXPECT_EQ(lines_starting(log, "Scanning"), std::vector<std::string>{"Scanning 1000 - 2000"});
    EXPECT_EQ(lines_starting(log, "22 Bit").size(), 0u);
    const std::string end = rig_screen_row(win_status_row());
    EXPECT_EQ(end.rfind("scan 1000-2000: 4 addresses in ", 0), 0u) << end;
    EXPECT_NE(end.find("stopped with ALT-X"), std::string::npos) << end;
}

TEST_F(Scan, DeviceTestNamesTheDevicesFromDeviceDb) {
    copy_device_db();
    boot_sim("bits=22,mmu=1", FAST);
    ASSERT_EQ(run({"-ltd.log", "-TD"}), 0);
    EXPECT_EQ(OptionFlags & OPT_QUIET_SCAN, 0);
    const std::string log = read_file("td.log");
    EXPECT_EQ(lines_starting(log, "59 device addresses"),
              std::vector<std::string>{
                  "59 device addresses defined in database for comparison with iopage use"});
    for (const std::string& l : log_lines(log))  // quiet: no listing
        EXPECT_EQ(l.rfind("177", 0), std::string::npos) << l;
    const std::vector<std::string> offsets = lines_starting(log, "offset ");
    ASSERT_FALSE(offsets.empty());
    for (const std::string& l : offsets) {
        EXPECT_EQ(l.find("no match"), std::string::npos) << l;
        EXPECT_EQ(l.find("no dev match"), std::string::npos) << l;
    }
    EXPECT_EQ(offsets.front(),
              "offset 12100 with 2 bytes: Memory CSR (MS11/MSV11 parity or ECC memory) - 1 fit");
    EXPECT_EQ(offsets.back(), "offset 17776 with 2 bytes: Processor status word (PSW) ");
    EXPECT_NE(std::find(offsets.begin(), offsets.end(),
                        "offset 16500 with 30 bytes: DL11/DLV11-J serial line - 3 fit"),
              offsets.end());
}

// Without a device table -td could only list "no match" for every run of
// the I/O page: it ends with status 1 before anything is scanned.
TEST_F(Scan, DeviceTestWithoutDeviceDbEndsBeforeTheScan) {
    const struct {
        const char* db;  // nullptr: no device.db
        const char* err;
    } cases[] = {
        {nullptr, "kelmo: -td: cannot open device.db: No such file or directory\n"},
        {"; nothing but comments\n", "kelmo: -TD: no valid definitions in device.db\n"},
    };
    for (const auto& c : cases) {
        console_reset();
        std::remove((dir_ + "/device.db").c_str());
        if (c.db != nullptr) write_file("device.db", c.db);
        boot_sim("bits=16", FAST);
        const std::string arg = c.db != nullptr ? "-TD" : "-td";
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run({"-A16", "-ltd.log", arg}), 1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(tap->sent(), "");
        EXPECT_EQ(read_file("td.log"), "") << "not even the log was opened";
    }
}

struct FollowCase {
    const char* sim;
    std::vector<std::string> args;
    std::vector<std::string> scanning;  // the "Scanning" lines, in order
    int listing_bits;                   // 0, or: the last scan lists that machine's I/O page
};

class ScanRangeFollows : public ProbeRig, public ::testing::WithParamInterface<FollowCase> {};

// A range no -mr or -mrom has set follows the size -t or -ta found, and so
// do -td and -mrom; a range set before stays in force for a later -m.
TEST_P(ScanRangeFollows, TheAddressSpaceTheProbeFound) {
    const FollowCase& c = GetParam();
    copy_device_db();  // -td needs its table
    boot_sim(c.sim, FAST);
    std::vector<std::string> args = {"-lf.log"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(run(args), 0);
    const std::string log = read_file("f.log");
    EXPECT_EQ(lines_starting(log, "Scanning"), c.scanning) << log.substr(0, 2000);
    if (c.listing_bits != 0) {
        const size_t at = log.rfind("Scanning");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(listed(log.substr(at)), sim_iopage_listing(c.listing_bits, c.listing_bits != 16));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sim, ScanRangeFollows,
    ::testing::Values(
        FollowCase{"bits=18", {"-ta", "-m"}, {"Scanning 760000 - 777776"}, 18},
        FollowCase{"bits=16", {"-ta", "-m"}, {"Scanning 160000 - 177776"}, 16},
        FollowCase{"bits=22", {"-ta", "-m"}, {"Scanning 17760000 - 17777776"}, 22},
        // -t is -ta and then -td.
        FollowCase{
            "bits=18", {"-t", "-m"}, {"Scanning 760000 - 777776", "Scanning 760000 - 777776"}, 18},
        FollowCase{"bits=18", {"-ta", "-td"}, {"Scanning 760000 - 777776"}, 0},
        FollowCase{"bits=18",
                   {"-ta", "-mrom", "-m"},
                   {"Scanning 773000 - 773776", "Scanning 773000 - 773776"},
                   0},
        FollowCase{"bits=18",
                   {"-mr1000:1020", "-ta", "-m"},
                   {"Scanning 1000 - 1020", "Scanning 1000 - 1020"},
                   0},
        // -a fixed the size, -ta still probes and the range follows it.
        FollowCase{"bits=18", {"-a22", "-ta", "-m"}, {"Scanning 760000 - 777776"}, 18}));

// After a scan, ALT-D dumps from the start of the range just scanned,
// not from 000000.
TEST_F(Scan, DumpAfterAScanStartsAtTheRange) {
    boot_sim("bits=22,mmu=1", FAST);
    ASSERT_EQ(start({"-mr1000:1004"}), -1);
    EXPECT_EQ(last_addr, 01000u);
    console_handle_key(KEY_ALT_D);
    // The window keeps the dump's last lines.
    const std::string window = rig_window_text();
    EXPECT_NE(window.find("\n00001046  "), std::string::npos) << window;
    EXPECT_EQ(window.find("\n00000046  "), std::string::npos) << window;
    EXPECT_EQ(last_addr, 01000u);
}

}  // namespace
