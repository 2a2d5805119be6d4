// kelmo's command line: both passes, every option and failure row.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kelmo/console.h"
#include "console/logfile.h"
#include "probe/maptest.h"
#include "probe/report.h"
#include "probe_rig.h"

namespace {

const char* const kHelp =
    "\nusage: kelmo [-{a,b,d,l,m,n,t}]\n"
    "-a#   set address space size in bits: {22,18,16}\n"
    "-b%c  set bus where %c must u->unibus or q->qbus\n"
    "-d    ALT-M in DEC's notation: MUL #12,R1  SOB R1,776  BR 1020  .WORD 000010\n"
    "-l<logfile> override default 'kelmo.log' log name\n"
    "-m map iopage usage, list all valid addresses\n"
    "-mrom[:PCR] dump ROM region only, option PCR for 11/23+\n"
    "     [:ALL] for all of 11/23+ rom, or octal PCR value of 256 word dump\n"
    "-mr###:### scan memory range specified in octal per above\n"
    "-nv   no verify: uploads are not read back (reading has side effects)\n"
    "-nl   no transfer program: uploads and saves go through ODT\n"
    "-t run full io page test, combines -ta and -td below\n"
    "-ta test for size of address space (look for MMU regs)\n"
    "-td test for devices at known locations and display\n"
    "-tm:<filename> loads iopage map file (see -m) and tests per -t\n"
    "Tamsery PDP11 ODT Interface Version: Beta 2\n";

constexpr uint8_t ALL_OPTIONS = 0xFF;

class Options : public ProbeRig {};

TEST_F(Options, HelpTextByteForByteBeforeAnythingElse) {
    for (const char* h : {"-h", "-H", "-help"}) {
        console_reset();
        boot_sim("bits=22,mmu=1");
        // A console.ini that would move the port: it is never read.
        write_file("console.ini", "irq 4\n");
        std::string out;
        EXPECT_EQ(run({"-bu", h, "-bx", "-a20"}, &out), 0) << h;
        EXPECT_EQ(out, kHelp) << h;
        EXPECT_EQ(term_win, nullptr);
        EXPECT_EQ(console_port.irq, 0);
        EXPECT_EQ(tap->sent(), "");
    }
}

struct FirstPassCase {
    std::vector<std::string> args;
    int status;       // -1: start-up went on
    const char* err;  // standard error of the first pass
    uint8_t flags;    // OptionFlags afterwards
};

class FirstPass : public ProbeRig, public ::testing::WithParamInterface<FirstPassCase> {};

TEST_P(FirstPass, StatusMessageAndFlags) {
    const FirstPassCase& c = GetParam();
    boot_scripted();
    std::string out;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(start_capturing(c.args, &out), c.status);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(OptionFlags & ALL_OPTIONS, c.flags);
    if (c.status >= 0) {
        // Errors go to standard error, named and ended.
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(term_win, nullptr);
        EXPECT_EQ(peer->sent(), "");  // the port was never opened
    } else {
        // Start-up went on: only the key bar (printed at the cursor) follows.
        EXPECT_NE(term_win, nullptr);
        EXPECT_EQ(out.find('\n'), std::string::npos) << out;
    }
}

const char* const kBusError = "kelmo: abort, must be -bu or -bq\n";
const char* const kSizeError = "kelmo: error is -a##, ## must be: 16, 18, or 22\n";
constexpr uint8_t FIXED = OPT_SIZE_FIXED;

INSTANTIATE_TEST_SUITE_P(
    Rows, FirstPass,
    ::testing::Values(
        FirstPassCase{{"-bu"}, -1, "", OPT_UNIBUS}, FirstPassCase{{"-bU"}, -1, "", OPT_UNIBUS},
        FirstPassCase{{"-BU", "-bq"}, -1, "", 0}, FirstPassCase{{"-bu", "-BQ"}, -1, "", 0},
        FirstPassCase{{"-bq", "-bu"}, -1, "", OPT_UNIBUS},
        // A bad bus ends the program before later options are looked at.
        FirstPassCase{{"-bx", "-h"}, 1, kBusError, 0},
        FirstPassCase{{"-bu", "-b"}, 1, kBusError, OPT_UNIBUS},
        FirstPassCase{{"-a16"}, -1, "", OPT_16BIT | FIXED},
        FirstPassCase{{"-a18"}, -1, "", OPT_18BIT | FIXED}, FirstPassCase{{"-a22"}, -1, "", FIXED},
        FirstPassCase{{"-A18bits"}, -1, "", OPT_18BIT | FIXED},
        FirstPassCase{{"-a16", "-a22"}, -1, "", FIXED}, FirstPassCase{{"-a20"}, 1, kSizeError, 0},
        FirstPassCase{{"-a"}, 1, kSizeError, 0}, FirstPassCase{{"-a1"}, 1, kSizeError, 0},
        FirstPassCase{{"-a20", "-h"}, 1, kSizeError, 0},
        // Once a size is fixed, a later bad -a is no error and changes nothing.
        FirstPassCase{{"-a18", "-a20"}, -1, "", OPT_18BIT | FIXED},
        FirstPassCase{{"-f"}, -1, "", OPT_FAST_READ},
        FirstPassCase{{"-Fast"}, -1, "", OPT_FAST_READ},
        // Arguments that match nothing are ignored, in both passes.
        FirstPassCase{{"x", "-", "--", "-z", "b", "-x18"}, -1, "", 0}));

TEST_F(Options, MapTestEndsBeforeConsoleIniAndLaterOptions) {
    boot_scripted();
    write_file("console.ini", "irq 4\n");
    write_file("device.db", "U,17560,10,console (Unibus)\nB,17776,2,PSW\n");
    write_file("map.log",
               "17777560/000000 \n17777562/000000 \n17777564/000200 \n"
               "17777566/000000 \n17777776/000340 \n");
    const std::string want =
        "\n2 device addresses defined in database for comparison with iopage use\n"
        "\noffset 17560 with 10 bytes: console (Unibus) "
        "\noffset 17776 with 2 bytes: PSW ";
    for (const char* arg : {"-tm:map.log", "-tMxmap.log"}) {
        console_reset();
        std::string out;
        EXPECT_EQ(start_capturing({"-bu", arg, "-bx", "-h"}, &out), 0) << arg;
        EXPECT_EQ(out, want) << arg;
        EXPECT_EQ(console_port.irq, 0);  // console.ini was not read
        EXPECT_EQ(term_win, nullptr);
    }
    EXPECT_EQ(peer->sent(), "");

    // The bus comes from the options before -tm: on the Q-bus the Unibus
    // console does not fit.
    console_reset();
    std::string out;
    EXPECT_EQ(start_capturing({"-tm:map.log", "-bu"}, &out), 0);
    EXPECT_NE(out.find("\noffset 17560 with 10 bytes - no match"), std::string::npos) << out;
}

// What a probe run left (the device table, the MMU registers of a map log)
// is gone after console_reset, as in a fresh program.
TEST_F(Options, ConsoleResetForgetsTheProbesOfAnEarlierRun) {
    boot_scripted();
    write_file("device.db", "B,17572,6,MMR0-2\nB,17776,2,PSW\n");
    write_file("map.log", "17777572/000001 \n17777574/000000 \n17777576/000000 \n");
    std::string out;
    ASSERT_EQ(start_capturing({"-tm:map.log"}, &out), 0);
    ASSERT_EQ(db_count, 2);
    ASSERT_EQ(mmu_snapshot.mmr_count, 3);

    console_reset();
    EXPECT_EQ(db_count, 0);
    for (const DeviceEntry& e : db_entries)
        EXPECT_EQ(e.description, nullptr);
    const MmuSnapshot fresh{};
    EXPECT_EQ(std::memcmp(&mmu_snapshot, &fresh, sizeof fresh), 0);
}

TEST_F(Options, MapTestWithoutAFileNameFails) {
    boot_scripted();
    std::string out;
    // A map test that cannot run is a failure of the program: status 1.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(start_capturing({"-tm"}, &out), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kelmo: Failed to open map log file: : No such file or directory\n");
    console_reset();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(start_capturing({"-tm:absent.log"}, &out), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kelmo: Failed to open map log file: absent.log: No such file or directory\n");
    EXPECT_EQ(out, "");
}

TEST_F(Options, LogOptionNamesTheFileAltLReopens) {
    boot_scripted();
    ASSERT_EQ(start({"-Lsession.log"}), -1);
    EXPECT_EQ(log_is_open(), 1);
    EXPECT_STREQ(log_name, "session.log");
    console_handle_key(KEY_ALT_L);  // closes
    console_handle_key(KEY_ALT_L);  // opens session.log again
    EXPECT_EQ(log_is_open(), 1);
    console_stop();
    const std::string log = read_file("session.log");
    EXPECT_NE(log.find("pdp11.log opened"), log.rfind("pdp11.log opened"));  // two headers
    EXPECT_EQ(read_file("kelmo.log"), "");
}

TEST_F(Options, LogThatCannotBeOpenedKeepsTheDefaultName) {
    boot_scripted();
    ASSERT_EQ(start({"-l/nonexistent-dir/x.log", "-l"}), -1);
    EXPECT_EQ(log_is_open(), 0);
    EXPECT_STREQ(log_name, "kelmo.log");
    console_handle_key(KEY_ALT_L);
    EXPECT_EQ(log_is_open(), 1);
    console_stop();
    EXPECT_NE(read_file("kelmo.log"), "");
}

TEST_F(Options, SecondLogOptionLeavesTheOpenLogAndItsName) {
    boot_scripted();
    ASSERT_EQ(start({"-lfirst.log", "-lsecond.log"}), -1);
    EXPECT_STREQ(log_name, "first.log");
    console_stop();
    EXPECT_NE(read_file("first.log"), "");
    EXPECT_EQ(read_file("second.log"), "");
}

TEST_F(Options, TestOptionsByThirdCharacter) {
    boot_sim("bits=18,mmu=1");
    ASSERT_EQ(start({"-tx", "-t1", "-tz"}), -1);  // nothing runs
    EXPECT_EQ(tap->sent(), "");

    console_reset();
    boot_sim("bits=18,mmu=1");
    ASSERT_EQ(start({"-lta.log", "-TA"}), -1);
    console_stop();
    EXPECT_NE(read_file("ta.log").find("18 Bit"), std::string::npos);
    EXPECT_EQ(OptionFlags & OPT_18BIT, OPT_18BIT);
}

}  // namespace
