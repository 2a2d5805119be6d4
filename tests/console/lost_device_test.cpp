// The console's device goes away and comes back: a pty reached through a
// link named like a USB adapter, its far end closed and the link removed,
// then a new pty and the link made again.  The console runs on the virtual
// clock; the far ends are real pseudo-terminals, read with bounded waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "console/progress.h"
#include "console/status.h"
#include "console/terminal.h"
#include "host/report.h"
#include "kelmo/console.h"
#include "lines/line_serial.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "tests/common/console_rig.h"
#include "tests/console/rig.h"

namespace {

// The far end of a pty: the master, and the slave's name.
struct FarEnd {
    int master = -1;
    std::string slave;
    FarEnd() {
        int slave_fd = -1;
        char name[64] = "";
        if (openpty(&master, &slave_fd, name, nullptr, nullptr) != 0) return;
        ::close(slave_fd);  // the console opens it by name
        slave = name;
    }
    ~FarEnd() { close(); }
    void close() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    // What the console sent, waiting up to 5 s for want bytes.
    std::string read(size_t want) const {
        std::string got;
        char buf[64];
        for (int i = 0; i < 50 && got.size() < want; ++i) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) got.append(buf, size_t(n));
        }
        return got;
    }
};

// text as the status row shows it: cut at its 80 columns, no trailing blank.
// A text as the status row shows it: whole when it fits, else cut after
// its last word that fits, with " ..." (the window has it whole).
std::string on_row(const std::string& text) {
    if (text.size() <= 80) return text;
    const size_t cut = text.rfind(' ', 76);
    return text.substr(0, cut) + " ...";
}

class ConsoleLostDevice : public ConsoleRig {
  protected:
    void TearDown() override {
        host_error_screen(false);
        ConsoleRig::TearDown();
    }
};

TEST_F(ConsoleLostDevice, PtyLinkRemovedAndMadeAgain) {
    const std::string link = (dir / "ttyUSB-pdp11").string();
    auto first = std::make_unique<FarEnd>();
    ASSERT_FALSE(first->slave.empty());
    ASSERT_EQ(symlink(first->slave.c_str(), link.c_str()), 0);
    std::string error;
    auto line = SerialLine::open(link, &error);
    ASSERT_NE(line, nullptr) << error;
    write_file("console.ini", "baud 9600,E,7\n");
    RigMachine machine;
    rig_boot(std::move(line), machine);
    char name[] = "kelmo";
    char* argv[] = {name, nullptr};
    ASSERT_EQ(console_start(1, argv), -1);
    testing::internal::CaptureStderr();  // what the screen's end writes out
    host_error_screen(true);             // the screen is drawn: notices wait for the window
    console_handle_key('1');
    EXPECT_EQ(first->read(1), "1");

    // The far end goes: the row and the window say so, once.
    first->close();
    drain_ticks(4);
    status_show_notices();
    const std::string lost = "device " + link + " gone (hung up); waiting for it to come back";
    EXPECT_EQ(row(23), on_row(lost));
    EXPECT_TRUE(window_has(lost.substr(0, 60))) << term_text();
    status_show();
    EXPECT_NE(row(23).find("(gone)"), std::string::npos) << row(23);

    // Every command and every key fails at once with that cause.
    const std::string cause = "device " + link + " gone; waiting for it to come back";
    for (uint16_t key : {uint16_t(KEY_ALT_R), uint16_t(KEY_ALT_D), uint16_t(KEY_ALT_M),
                         uint16_t(KEY_ALT_U), uint16_t('1')}) {
        SCOPED_TRACE(key);
        status_show();
        const uint32_t t0 = pc_ticks();
        console_handle_key(key);
        EXPECT_LE(pc_ticks() - t0, 1u);
        EXPECT_EQ(row(23), on_row(cause));
    }
    EXPECT_EQ(term_text().find("no answer"), std::string::npos) << term_text();
    EXPECT_EQ(term_text().find("Registers"), std::string::npos) << term_text();

    // Removed and made again, to a new pty: taken back with the settings.
    ASSERT_EQ(unlink(link.c_str()), 0);
    drain_ticks(40);
    FarEnd second;
    ASSERT_EQ(symlink(second.slave.c_str(), link.c_str()), 0);
    drain_ticks(60);
    status_show_notices();
    const std::string back = "device " + link + " is back: 9600 7E1, locked";
    EXPECT_EQ(row(23), on_row(back));
    EXPECT_TRUE(window_has(back.substr(0, 60))) << term_text();
    // (A pty keeps its speed but not always its word format: the speed
    // shows that the settings were set again.)
    termios t{};
    ASSERT_EQ(tcgetattr(second.master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    console_handle_key('2');
    EXPECT_EQ(second.read(1), "2");
    // Locked again: another program's lock is refused.
    const int other = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other >= 0) {
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
    }

    EXPECT_EQ(console_stop(), 0);
    host_error_screen(false);
    testing::internal::GetCapturedStderr();
    unlink(link.c_str());
}

// A command running when the device goes ends at once with that cause,
// not after its waits for an answer.
TEST_F(ConsoleLostDevice, CommandRunningWhenTheDeviceGoesEndsAtOnce) {
    const std::string link = (dir / "ttyUSB-pdp11").string();
    FarEnd far;
    ASSERT_EQ(symlink(far.slave.c_str(), link.c_str()), 0);
    std::string error;
    auto line = SerialLine::open(link, &error);
    ASSERT_NE(line, nullptr) << error;
    RigMachine machine;
    rig_boot(std::move(line), machine);
    char name[] = "kelmo";
    char* argv[] = {name, nullptr};
    ASSERT_EQ(console_start(1, argv), -1);
    testing::internal::CaptureStderr();
    host_error_screen(true);
    far.close();  // gone before ALT-R's first answer
    const uint32_t t0 = pc_ticks();
    console_handle_key(KEY_ALT_R);
    EXPECT_LE(pc_ticks() - t0, 18u) << "within a second of machine time";
    EXPECT_EQ(row(23), on_row("device " + link + " gone; waiting for it to come back"));
    EXPECT_EQ(console_stop(), 0);
    host_error_screen(false);
    testing::internal::GetCapturedStderr();
    unlink(link.c_str());
}

}  // namespace
