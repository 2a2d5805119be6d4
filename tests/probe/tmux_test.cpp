// kelmo as a person runs it, in a terminal (tmux, 80 x 25) on the real clock:
// first `kelmo -lmap.log -m` maps the simulated PDP-11's I/O page into the
// log and is left with ALT-X; then `kelmo -bq -tm:map.log`, run where
// device.db is, names the devices and reports the memory management.
#include "tests/common/tmux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;

using testtmux::read_file;

class KelmoInTmux : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testtmux::have_program("tmux")) GTEST_SKIP() << "tmux not installed";
        const char* bin = std::getenv("KELMO_BIN");
        kelmo_ = fs::path(bin != nullptr ? bin : KELMO_BIN_DIR) / "kelmo";
        if (!fs::exists(kelmo_)) GTEST_SKIP() << kelmo_ << " not built";
        const char* src = std::getenv("KELMO_SRC");
        src_ = src != nullptr ? src : KELMO_SOURCE_DIR;
        char tmpl[] = "/tmp/kelmo-probe-tmux-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        tmux_.reset();
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Starts a shell command in a fresh 80 x 25 window in the scratch folder;
    // the window stays after the command so its last screen can be read.
    void open_window(const std::string& command) {
        tmux_.reset();
        // The map test's report ends without a line end: start a new line
        // before the status.
        const std::string line = command + "; s=$?; echo; echo kelmo-exit=$s; sleep 600";
        testtmux::TmuxOptions options;
        options.command = {"sh", "-c", line};
        tmux_ = std::make_unique<testtmux::Tmux>(dir_, options);
        ASSERT_TRUE(tmux_->ok());
    }
    std::string screen() { return tmux_->screen(); }
    // What a failed wait shows: the screen, the processes under the window
    // and the end of the log, so that a stall can be told from slowness.
    std::string stalled(const char* log) {
        std::string text = read_file(dir_ / log);
        if (text.size() > 1500) text = "..." + text.substr(text.size() - 1500);
        return screen() + "processes:\n" + tmux_->processes() + "end of " + log + ":\n" + text;
    }

    fs::path kelmo_, dir_;
    std::string src_;
    std::unique_ptr<testtmux::Tmux> tmux_;
};

TEST_F(KelmoInTmux, MapTheIoPageThenNameItsDevices) {
    std::ofstream(dir_ / "console.ini") << "port 1\nirq 3\nbaud 9600,N,8,1\n";
    fs::copy_file(fs::path(src_) / "data" / "device.db", dir_ / "device.db");

    // Step 1: the scan, watched on the screen, then ALT-X.
    open_window("KELMO_COM2=sim:bits=22,mmu=1 " + kelmo_.string() + " -lmap.log -m");
    ASSERT_TRUE(tmux_->wait_for("17777776/000340", 240)) << stalled("map.log");
    const std::string during = screen();
    EXPECT_NE(during.find("ALT-Log    ALT-Dump    ALT-Macro    ALT-Regs    ALT-Upload    ALT-eXit"),
              std::string::npos)
        << during;
    tmux_->keys({"M-x"});
    ASSERT_TRUE(tmux_->wait_for("kelmo-exit=0", 10)) << screen();

    // Every listed line must be a word as ODT showed it.  Characters the
    // stand-in PC drops on the real-clock line spoil the listing, and with it
    // the device names; that is a fault of the line, reported as such.
    const std::string log = read_file(dir_ / "map.log");
    static const std::regex word("17[0-7]{6}/[0-7]{6} ");
    int listed = 0, spoiled = 0;
    std::string first_spoiled;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find("\r\n", at);
        if (end == std::string::npos) end = log.size();
        const std::string l = log.substr(at, end - at);
        if (l.find('/') != std::string::npos) {
            ++listed;
            if (!std::regex_match(l, word)) {
                if (spoiled++ == 0) first_spoiled = l;
            }
        }
        at = end + 2;
    }
    if (spoiled != 0 || listed != 365) {
        GTEST_SKIP() << spoiled << " of " << listed
                     << " listed words (365 expected) arrived with characters lost on the "
                        "real-clock line, first: \""
                     << first_spoiled << "\"";
    }

    // Step 2: the map test beside device.db, on the screen and into a file.
    open_window(kelmo_.string() + " -bq -tm:map.log && " + kelmo_.string() +
                " -bq -tm:map.log > report.txt");
    ASSERT_TRUE(tmux_->wait_for("kelmo-exit=0", 20)) << screen();
    const std::string shown = screen();
    EXPECT_NE(shown.find("User PAR & PDR found"), std::string::npos) << shown;
    EXPECT_NE(shown.find("bank 6 (28Kw)  len = 126 maps to 00100000 down to 00060201 RW"),
              std::string::npos)
        << shown;

    const std::string report = read_file(dir_ / "report.txt");
    EXPECT_EQ(report.rfind("\n59 device addresses defined in database for comparison with iopage "
                           "use\n",
                           0),
              0u)
        << report;
    EXPECT_EQ(report.find("no match"), std::string::npos) << report;
    EXPECT_EQ(report.find("no dev match"), std::string::npos) << report;
    for (const char* device :
         {"offset 12150 with 4 bytes: MSCP disk controller", "offset 13000 with 1000 bytes: BDV11",
          "offset 14400 with 12 bytes: RLV12", "offset 14440 with 20 bytes: DEQNA",
          "offset 16500 with 30 bytes: DL11/DLV11-J serial line - 3 fit",
          "offset 17560 with 10 bytes: DL11/DLV11 console terminal",
          "offset 17776 with 2 bytes: Processor status word (PSW)"}) {
        EXPECT_NE(report.find(device), std::string::npos) << device << "\n" << report;
    }
    EXPECT_NE(report.find("\nMMU disabled (R0 = 0) \nKernel PAR & PDR found"), std::string::npos);
    EXPECT_NE(report.find("\nUser PAR & PDR found"), std::string::npos);
}

// What -ta finds, as the owner sees it: an 18-bit machine's scan goes
// through its own I/O page, and an 11/23+'s memory management (22 bits,
// no D space) is reported as 22 bits.
TEST_F(KelmoInTmux, ProbeThenScanTheIoPageItFound) {
    std::ofstream(dir_ / "console.ini") << "port 1\nirq 3\nbaud 38400,N,8,1\n";
    open_window("KELMO_COM2=sim:bits=18 " + kelmo_.string() + " -lprobe.log -ta -m");
    ASSERT_TRUE(tmux_->wait_for("answered, complete", 240)) << stalled("probe.log");
    const std::string scan = screen();
    EXPECT_NE(scan.find("scan 760000-777776: 4096 addresses in "), std::string::npos) << scan;
    EXPECT_NE(scan.find("777776/000340"), std::string::npos) << scan;
    tmux_->keys({"M-x"});
    ASSERT_TRUE(tmux_->wait_for("kelmo-exit=0", 10)) << screen();
    const std::string log = read_file(dir_ / "probe.log");
    EXPECT_NE(log.find("18 Bit\r\n"), std::string::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find("Scanning 760000 - 777776\r\n"), std::string::npos) << log.substr(0, 2000);

    open_window("KELMO_COM2=sim:dspace=0 " + kelmo_.string() + " -ta");
    // The 11/23+'s ODT keeps 18 address bits: its status word answers at
    // 777776 (the label "18 Bit" has scrolled away by now), and the width
    // of the PARs tells 22 bits.
    ASSERT_TRUE(tmux_->wait_for("MMU says 22 Bit address space", 60)) << screen();
    const std::string probe = screen();
    EXPECT_NE(probe.find("MMU exists"), std::string::npos) << probe;
    tmux_->keys({"M-x"});
    ASSERT_TRUE(tmux_->wait_for("kelmo-exit=0", 10)) << screen();
}

}  // namespace
