// The host line backends on their own: a serial device (played by a
// pseudo-terminal pair), a TCP connection to a server the test runs, a new
// pseudo-terminal, and the choice between them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "host/restore.h"
#include "lines/line_pty.h"
#include "lines/line_serial.h"
#include "lines/line_tcp.h"
#include "lines/lines.h"
#include "tests/lines/host_fixtures.h"

namespace {

LineSettings line_settings(uint16_t divisor, uint8_t bits, char parity, uint8_t stop) {
    LineSettings s;
    s.divisor = divisor;
    s.baud = divisor ? 115200u / divisor : 0;
    s.data_bits = bits;
    s.parity = parity;
    s.stop_bits = stop;
    return s;
}

std::string all_byte_values() {
    std::string s;
    for (int i = 0; i < 256; ++i)
        s.push_back(char(i));
    return s;
}

size_t count_lines(const std::string& s) {
    return size_t(std::count(s.begin(), s.end(), '\n'));
}

// ---- host serial device ------------------------------------------------------

class pc_lines_serial : public testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        line = SerialLine::open(pty.slave_path(), &error);
        ASSERT_TRUE(line) << error;
    }
    // The pty master reads the termios of its slave side: what the device
    // driver holds.
    termios device() { return device_settings(pty.master()); }

    PtyPair pty;
    std::unique_ptr<SerialLine> line;
};

struct FormatCase {
    uint16_t divisor;
    uint8_t bits;
    char parity;
    uint8_t stop;
    speed_t speed;
    tcflag_t csize;
    tcflag_t parity_flags;
    bool two_stop;
};

TEST_F(pc_lines_serial, UartFormatBecomesDeviceTermios) {
    const FormatCase cases[] = {
        {12, 7, 'E', 1, B9600, CS7, PARENB, false},
        {1, 8, 'N', 1, B115200, CS8, 0, false},
        {384, 5, 'O', 2, B300, CS5, PARENB | PARODD, true},
        {96, 8, 'M', 1, B1200, CS8, PARENB | PARODD | CMSPAR, false},  // mark: stick 1
        {48, 6, 'S', 2, B2400, CS6, PARENB | CMSPAR, true},            // space: stick 0
        {1047, 8, 'N', 1, B110, CS8, 0, false},                        // 110.03 baud
        {3, 7, 'O', 1, B38400, CS7, PARENB | PARODD, false},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "divisor " << c.divisor << " " << int(c.bits) << c.parity << int(c.stop));
        line->set_line(line_settings(c.divisor, c.bits, c.parity, c.stop));
        termios t = device();
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & CSIZE, c.csize);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parity_flags);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
        // Still raw: no echo, editing, signals, translation or flow control.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP | BRKINT | IGNBRK | IGNPAR), 0u);
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    }
}

TEST_F(pc_lines_serial, SpeedWithoutStandardRateIsSetExactly) {
    line->set_line(line_settings(8, 8, 'N', 1));  // 14400: 9600 and 19200 are far off
    EXPECT_EQ(line->device_baud(), 14400u);
    termios t = device();
    EXPECT_EQ(t.c_cflag & CBAUD, tcflag_t(0010000)) << "BOTHER expected";
    line->set_line(line_settings(12, 8, 'N', 1));  // and back to a standard rate
    EXPECT_EQ(line->device_baud(), 9600u);
    t = device();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
}

TEST_F(pc_lines_serial, BytesPassBothWaysUnchanged) {
    const std::string values = all_byte_values();
    write_all(pty.master(), values);
    EXPECT_EQ(receive_bytes(*line, values.size()), values);

    for (char c : values)
        line->transmit(uint8_t(c), 0);
    EXPECT_EQ(read_bytes(pty.master(), values.size()), values);
    EXPECT_EQ(line->output_pending(), 0u);
}

TEST_F(pc_lines_serial, MarkSplitAcrossReadsIsJoined) {
    // The kernel doubles each 0xFF; after one plain byte the pairs straddle
    // every read-chunk boundary.
    const std::string sent = "x" + std::string(1500, '\xff') + "y";
    write_all(pty.master(), sent);
    EXPECT_EQ(receive_bytes(*line, sent.size()), sent);
}

TEST_F(pc_lines_serial, BreakAndModemLinesOnDeviceWithoutThemAreHarmless) {
    testing::internal::CaptureStderr();
    line->set_break(true);
    line->set_break(false);
    line->set_modem_control(true, false);
    line->set_modem_control(false, true);
    line->advance(20000000);
    EXPECT_EQ(line->modem_status(), MODEM_CTS | MODEM_DSR | MODEM_DCD);
    line->transmit('k', 0);
    EXPECT_EQ(read_bytes(pty.master(), 1), "k");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(pc_lines_serial, DeviceThatTakesNoOutputNeverBlocks) {
    // Nobody reads the far end: the kernel's buffers fill, then the queue.
    testing::internal::CaptureStderr();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100000; ++i)
        line->transmit(uint8_t(i), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(program_invocation_short_name) + ": " + pty.slave_path() +
                  ": the device does not take output; characters are dropped\n");
    EXPECT_FALSE(line->gone());
    // Once the far end reads again, the queue drains.
    std::string got = read_for(pty.master(), 100);
    for (int i = 0; i < 50 && line->output_pending() > 0; ++i) {
        line->advance(0);
        got += read_for(pty.master(), 10);
    }
    EXPECT_EQ(line->output_pending(), 0u);
    EXPECT_GT(got.size(), 4096u);
}

TEST_F(pc_lines_serial, SecondOpenOfTheDeviceIsRefused) {
    std::string error;
    EXPECT_EQ(SerialLine::open(pty.slave_path(), &error), nullptr);
    EXPECT_EQ(error, pty.slave_path() + " is in use by another program");
}

// A device that disappears, noticed by a read or by a write.
class pc_lines_serial_unplug : public pc_lines_serial, public testing::WithParamInterface<bool> {};

TEST_P(pc_lines_serial_unplug, LineGoesQuietWithOneMessage) {
    const bool noticed_by_write = GetParam();
    testing::internal::CaptureStderr();
    pty.close_master();
    if (noticed_by_write) line->transmit('a', 0);
    EXPECT_EQ(receive_for(*line, 50), "");
    EXPECT_TRUE(line->gone());
    EXPECT_EQ(line->wait_fd(), -1);
    // The kernel hands out the lowest free number: this one most likely
    // gets the number, and the path, of the one that went.
    PtyPair successor;
    // Everything after that is quiet and cheap.
    for (int i = 0; i < 1000; ++i) {
        RxChar c;
        line->transmit('b', 0);
        EXPECT_FALSE(line->receive(&c, 0));
        // 20 s: a pseudo-terminal slave is not looked for again (its
        // number may belong to another terminal by then).
        line->advance(uint64_t(i) * 20000000);
    }
    line->set_line(line_settings(12, 7, 'E', 1));
    line->set_break(true);
    line->set_modem_control(true, true);
    EXPECT_TRUE(line->gone());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_lines(err), 1u) << err;
    EXPECT_NE(err.find("device " + pty.slave_path() + " gone ("), std::string::npos) << err;
    EXPECT_NE(err.find("); the line is quiet from now on\n"), std::string::npos) << err;
    EXPECT_EQ(line->gone_text(),
              "device " + pty.slave_path() + " gone; it is not looked for again");
    line.reset();  // closing a gone device is fine too
}

INSTANTIATE_TEST_SUITE_P(pc_lines, pc_lines_serial_unplug, testing::Bool());

// A USB adapter unplugged and plugged in again: udev makes its
// /dev/serial/by-id link point at the new device node.  A pty reached
// through a link (socat's link=) is taken back the same way once its link
// is made again, also when the device is not told to be looked for.
class pc_lines_serial_reattach : public testing::TestWithParam<SerialLine::Reattach> {};

TEST_P(pc_lines_serial_reattach, DeviceThatComesBackIsSetUpAgain) {
    char dir[] = "/tmp/pc_lines_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/adapter";
    auto first = std::make_unique<PtyPair>();
    ASSERT_EQ(symlink(first->slave_path().c_str(), link.c_str()), 0);

    std::string error;
    auto line = SerialLine::open(link, &error, GetParam());
    ASSERT_TRUE(line) << error;
    line->set_line(line_settings(12, 7, 'E', 1));
    line->set_modem_control(true, true);

    testing::internal::CaptureStderr();
    first->close_master();
    RxChar c;
    EXPECT_FALSE(line->receive(&c, 0));
    EXPECT_TRUE(line->gone());
    EXPECT_EQ(line->gone_text(), "device " + link + " gone; waiting for it to come back");
    EXPECT_EQ(line->far_end(), link + " (gone)");
    // The link stays a while: its pty's number most likely names another
    // terminal meanwhile (the kernel hands out the lowest free one), and
    // that terminal is not taken.
    PtyPair squatter;
    for (uint64_t t = 0; t < 3000000000ull; t += 100000000)
        line->advance(t);
    EXPECT_TRUE(line->gone());
    ASSERT_EQ(unlink(link.c_str()), 0);
    for (uint64_t t = 3000000000ull; t < 5000000000ull; t += 100000000)
        line->advance(t);  // 5 s: not back
    EXPECT_TRUE(line->gone());

    PtyPair second;
    ASSERT_EQ(symlink(second.slave_path().c_str(), link.c_str()), 0);
    for (uint64_t t = 5000000000ull; t < 7000000000ull && line->gone(); t += 100000000)
        line->advance(t);
    EXPECT_FALSE(line->gone());
    EXPECT_EQ(line->gone_text(), "");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_lines(err), 2u) << err;
    EXPECT_NE(err.find("device " + link + " gone (hung up); waiting for it to come back\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("device " + link + " is back: 9600 7E1, locked\n"), std::string::npos)
        << err;
    termios t = device_settings(second.master());
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS7));
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD), tcflag_t(PARENB));
    write_all(second.master(), "back");
    EXPECT_EQ(receive_bytes(*line, 4), "back");
    line->transmit('!', 0);
    EXPECT_EQ(read_bytes(second.master(), 1), "!");

    line.reset();
    unlink(link.c_str());
    rmdir(dir);
}

INSTANTIATE_TEST_SUITE_P(pc_lines, pc_lines_serial_reattach,
                         testing::Values(SerialLine::Reattach::Always,
                                         SerialLine::Reattach::UnlessPty));

TEST(pc_lines_serial_reattach, DeviceThatKeepsGoingIsLookedForLessOften) {
    char dir[] = "/tmp/pc_lines_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/adapter";
    auto device = std::make_unique<PtyPair>();
    ASSERT_EQ(symlink(device->slave_path().c_str(), link.c_str()), 0);
    std::string error;
    auto line = SerialLine::open(link, &error, SerialLine::Reattach::Always);
    ASSERT_TRUE(line) << error;

    testing::internal::CaptureStderr();
    const uint64_t step = 100000000;  // 100 ms
    uint64_t t = 0;
    std::vector<uint64_t> waits;
    for (int round = 0; round < 5; ++round) {
        // The device goes at once ...
        line->advance(t);
        device->close_master();
        RxChar c;
        line->receive(&c, t);
        ASSERT_TRUE(line->gone());
        // ... and a new one is there at once: how long until it is taken?
        device = std::make_unique<PtyPair>();
        unlink(link.c_str());
        ASSERT_EQ(symlink(device->slave_path().c_str(), link.c_str()), 0);
        uint64_t lost_at = t;
        while (line->gone() && t < lost_at + 200 * step)
            line->advance(t += step);
        ASSERT_FALSE(line->gone());
        waits.push_back(t - lost_at);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_lines(err), 10u) << err;
    // 1 s after the first loss, then twice as long each time it went again
    // soon after coming back.
    const uint64_t expected[] = {1, 2, 4, 8, 16};
    for (size_t i = 0; i < waits.size(); ++i)
        EXPECT_EQ((waits[i] + step / 2) / 1000000000ull, expected[i]) << "round " << i;

    line.reset();
    unlink(link.c_str());
    rmdir(dir);
}

TEST(pc_lines_serial_restore, OriginalSettingsComeBackAtCloseAndAtExit) {
    PtyPair pty;
    // A distinctive state as another program might have left it.
    termios original{};
    ASSERT_EQ(tcgetattr(pty.master(), &original), 0);
    original.c_lflag |= ICANON | ECHO;
    original.c_cflag = (original.c_cflag & ~tcflag_t(CSIZE)) | CS7 | PARENB | CRTSCTS;
    cfsetospeed(&original, B1200);
    cfsetispeed(&original, B1200);
    ASSERT_EQ(tcsetattr(pty.master(), TCSANOW, &original), 0);
    ASSERT_EQ(tcgetattr(pty.master(), &original), 0);

    auto same_as_original = [&] {
        termios t{};
        tcgetattr(pty.master(), &t);
        return t.c_iflag == original.c_iflag && t.c_oflag == original.c_oflag &&
               t.c_cflag == original.c_cflag && t.c_lflag == original.c_lflag &&
               cfgetospeed(&t) == cfgetospeed(&original);
    };

    for (bool at_exit : {false, true}) {
        SCOPED_TRACE(at_exit ? "exit path" : "normal close");
        std::string error;
        auto line = SerialLine::open(pty.slave_path(), &error);
        ASSERT_TRUE(line) << error;
        line->set_line(line_settings(1, 8, 'N', 2));
        line->set_break(true);
        EXPECT_FALSE(same_as_original());
        if (at_exit) {
            host_restore_all();  // what atexit and the signal handler run
            EXPECT_TRUE(same_as_original());
        }
        line.reset();
        EXPECT_TRUE(same_as_original());
    }
}

struct OpenErrorCase {
    const char* path;
    const char* error;
};

TEST(pc_lines_serial_open, UnusablePathsGiveClearErrors) {
    const OpenErrorCase cases[] = {
        {"/nonexistent/ttyUSB0", "cannot open /nonexistent/ttyUSB0: No such file or directory"},
        {"/dev/null", "/dev/null is not a serial device"},
        {"/", "cannot open /: Is a directory"},
    };
    for (const OpenErrorCase& c : cases) {
        std::string error;
        EXPECT_EQ(SerialLine::open(c.path, &error), nullptr) << c.path;
        EXPECT_EQ(error, c.error);
    }
}

struct MarkCase {
    std::string input;
    bool parity_on;
    size_t used;  // 0: incomplete
    uint8_t value;
    uint8_t errors;
};

TEST(pc_lines_serial_marks, KernelErrorMarksBecomeLineStatusBits) {
    const MarkCase cases[] = {
        {"A", false, 1, 'A', 0},
        {std::string("\0", 1), false, 1, 0, 0},
        {"\xff\xff", false, 2, 0xFF, 0},
        {std::string("\xff\0A", 3), true, 3, 'A', 0x04},   // parity error
        {std::string("\xff\0A", 3), false, 3, 'A', 0x08},  // framing error
        {std::string("\xff\0\0", 3), true, 3, 0, 0x10},    // break
        {"\xff", false, 0, 0, 0},
        {std::string("\xff\0", 2), false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"\xff"
         "B",
         false, 1, 0xFF, 0},  // not a mark: taken as it is
    };
    for (const MarkCase& c : cases) {
        RxChar out{0x55, 0x55};
        size_t used = serial_decode_marked(reinterpret_cast<const uint8_t*>(c.input.data()),
                                           c.input.size(), c.parity_on, &out);
        EXPECT_EQ(used, c.used) << testing::PrintToString(c.input);
        if (used == 0) continue;
        EXPECT_EQ(out.value, c.value) << testing::PrintToString(c.input);
        EXPECT_EQ(out.errors, c.errors) << testing::PrintToString(c.input);
    }
}

// ---- TCP client ----------------------------------------------------------------

class pc_lines_tcp : public testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        line = TcpLine::open(server.address(), &error);
        ASSERT_TRUE(line) << error;
        ASSERT_TRUE(server.accept_client());
    }
    int peer() { return server.client(); }

    TcpServer server;
    std::unique_ptr<TcpLine> line;
};

TEST_F(pc_lines_tcp, BytesPassBothWaysWithIacEscaped) {
    for (char c : std::string("A\xff"
                              "B"))
        line->transmit(uint8_t(c), 0);
    EXPECT_EQ(read_bytes(peer(), 4),
              "A\xff\xff"
              "B");

    write_all(peer(), "x\xff\xffy");
    EXPECT_EQ(receive_bytes(*line, 3), "x\xffy");

    // Every byte value, in both directions.
    const std::string values = all_byte_values();
    for (char c : values)
        line->transmit(uint8_t(c), 0);
    std::string wire = values.substr(0, 255) + "\xff\xff";
    EXPECT_EQ(read_bytes(peer(), wire.size()), wire);
    write_all(peer(), wire);
    EXPECT_EQ(receive_bytes(*line, values.size()), values);
}

TEST_F(pc_lines_tcp, TelnetOptionsAreRefusedAndNeverDelivered) {
    const uint8_t negotiation[] = {
        255, 253, 1,                             // DO ECHO          -> WONT ECHO
        255, 251, 3,                             // WILL SGA         -> DONT SGA
        255, 254, 5,                             // DONT STATUS      -> no answer
        255, 252, 6,                             // WONT TIMING-MARK -> no answer
        255, 250, 24, 1, 255, 255, 7, 255, 240,  // SB TERMINAL-TYPE ... SE: skipped
        255, 241,                                // NOP
        'o', 'k',
    };
    write_all(peer(), std::string(reinterpret_cast<const char*>(negotiation), sizeof negotiation));
    EXPECT_EQ(receive_bytes(*line, 2), "ok");
    EXPECT_EQ(read_bytes(peer(), 6), "\xff\xfc\x01\xff\xfe\x03");
    EXPECT_EQ(read_for(peer(), 50), "");
}

TEST_F(pc_lines_tcp, CommandSplitAcrossSegmentsIsJoined) {
    write_all(peer(), "a\xff");
    EXPECT_EQ(receive_bytes(*line, 1), "a");
    EXPECT_EQ(receive_for(*line, 30), "");
    write_all(peer(), "\xfd");
    EXPECT_EQ(receive_for(*line, 30), "");
    write_all(peer(), "\x18z\xff");
    EXPECT_EQ(receive_bytes(*line, 1), "z");
    write_all(peer(), "\xff");
    EXPECT_EQ(receive_bytes(*line, 1), "\xff");
    EXPECT_EQ(read_bytes(peer(), 3), "\xff\xfc\x18");
}

TEST_F(pc_lines_tcp, BreakIsSentAsTelnetBreak) {
    line->transmit('a', 0);
    line->set_break(true);
    line->set_break(true);  // still the same break
    line->set_break(false);
    line->transmit('b', 0);
    line->set_break(true);
    EXPECT_EQ(read_bytes(peer(), 6),
              "a\xff\xf3"
              "b\xff\xf3");
    // No modem lines on a connection: the inputs read as a ready line.
    EXPECT_EQ(line->modem_status(), MODEM_CTS | MODEM_DSR | MODEM_DCD);
}

TEST_F(pc_lines_tcp, ClosedConnectionIsReportedOnceAndLineGoesQuiet) {
    testing::internal::CaptureStderr();
    write_all(peer(), "bye");
    server.close_client();
    EXPECT_EQ(receive_bytes(*line, 3), "bye");  // what came before the close
    EXPECT_EQ(receive_for(*line, 50), "");
    EXPECT_TRUE(line->closed());
    EXPECT_EQ(line->wait_fd(), -1);
    for (int i = 0; i < 100; ++i) {
        RxChar c;
        line->transmit('x', 0);
        line->set_break(i % 2 == 0);
        EXPECT_FALSE(line->receive(&c, 0));
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string(program_invocation_short_name) + ": tcp:" + server.address() +
                       ": connection closed by the peer; the line is quiet from now on\n");
}

TEST_F(pc_lines_tcp, PeerGoneWhileOnlySendingIsReportedOnce) {
    testing::internal::CaptureStderr();
    server.close_client();
    for (int i = 0; i < 200 && !line->closed(); ++i) {
        line->transmit('x', 0);
        receive_for(*line, 5);
    }
    EXPECT_TRUE(line->closed());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_lines(err), 1u) << err;
}

struct AddressCase {
    std::string address;
    std::string error;
};

TEST(pc_lines_tcp_open, BadAddressesGiveClearErrors) {
    const AddressCase cases[] = {
        {"localhost", "bad address \"localhost\" (expected tcp:HOST:PORT)"},
        {":23", "no host in \":23\" (expected tcp:HOST:PORT)"},
        {"localhost:", "bad port \"\" in \"localhost:\" (expected 1 to 65535)"},
        {"localhost:0", "bad port \"0\" in \"localhost:0\" (expected 1 to 65535)"},
        {"localhost:65536", "bad port \"65536\" in \"localhost:65536\" (expected 1 to 65535)"},
        {"localhost:telnet", "bad port \"telnet\" in \"localhost:telnet\" (expected 1 to 65535)"},
        {"[::1", "bad address \"[::1\" (expected tcp:HOST:PORT)"},
        {"no-such-host.invalid:23", "unknown host \"no-such-host.invalid\""},
    };
    for (const AddressCase& c : cases) {
        std::string error;
        EXPECT_EQ(TcpLine::open(c.address, &error), nullptr) << c.address;
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    }
}

TEST(pc_lines_tcp_open, BracketedIpv6AddressConnects) {
    int s = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0) {
        if (s >= 0) close(s);
        GTEST_SKIP() << "no IPv6 loopback";
    }
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    std::string error;
    auto line = TcpLine::open("[::1]:" + std::to_string(ntohs(a.sin6_port)), &error);
    EXPECT_TRUE(line) << error;
    close(s);
}

TEST(pc_lines_tcp_open, ClosedPortIsRefusedAtOnce) {
    // A bound socket that does not listen: the port is ours, and closed.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    std::string address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

    std::string error;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TcpLine::open(address, &error), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(error, "cannot connect to " + address + ": Connection refused");
    close(s);
}

TEST(pc_lines_tcp_open, ConnectWithoutAnswerEndsAtTheLimit) {
    // A server that never accepts and has a full backlog drops further
    // handshakes, so those connects get no answer.
    TcpServer full;  // backlog 4
    std::vector<std::unique_ptr<TcpLine>> queued;
    std::string error;
    bool hung = false;
    for (int i = 0; i < 16 && !hung; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto line = TcpLine::open(full.address(), &error, 200);
        auto took = std::chrono::steady_clock::now() - start;
        if (line) {
            queued.push_back(std::move(line));
            continue;
        }
        hung = true;
        EXPECT_EQ(error, "cannot connect to " + full.address() + ": no answer within 0.2 s");
        EXPECT_GE(took, std::chrono::milliseconds(190));
        EXPECT_LT(took, std::chrono::seconds(2));
    }
    if (!hung) GTEST_SKIP() << "this host completes every handshake";
}

// ---- pseudo-terminal -----------------------------------------------------------

// Opens the slave side as a peer program would.
int attach_peer(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    return fd;
}

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

TEST(pc_lines_pty, PeerCanDetachAndAttachAgain) {
    std::string error;
    auto line = PtyLine::open(&error);
    ASSERT_TRUE(line) << error;
    EXPECT_EQ(line->name().rfind("/dev/pts/", 0), 0u) << line->name();

    testing::internal::CaptureStderr();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        int peer = attach_peer(line->slave_path());
        const std::string values = all_byte_values();
        write_all(peer, values);
        EXPECT_EQ(receive_bytes(*line, values.size()), values);
        for (char c : values)
            line->transmit(uint8_t(c), 0);
        EXPECT_EQ(read_bytes(peer, values.size()), values);
        close(peer);
        // Nobody attached: nothing to wake up for, nothing delivered.
        EXPECT_FALSE(readable(line->wait_fd()));
        EXPECT_EQ(receive_for(*line, 20), "");
        EXPECT_FALSE(line->closed());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Hands over one character per character time for `ns` of machine time from
// *now on, as a UART that is kept busy does; returns the characters.
std::string send_for(LineBackend& line, uint64_t* now, uint64_t ns, uint64_t char_ns) {
    std::string sent;
    for (uint64_t end = *now + ns; *now < end; *now += char_ns) {
        line.advance(*now);
        char c = char('a' + sent.size() % 26);
        line.transmit(uint8_t(c), *now);
        sent.push_back(c);
        // The kernel moves written bytes into the slave's input queue on its
        // own time; a running line leaves it that time now and then.
        if (sent.size() % 500 == 0) poll(nullptr, 0, 1);
    }
    return sent;
}

TEST(pc_lines_pty, PeerThatReadsLateLosesNothing) {
    std::string error;
    auto line = PtyLine::open(&error);
    ASSERT_TRUE(line) << error;
    const LineSettings fast = line_settings(1, 8, 'N', 1);  // 115200 baud
    line->set_line(fast);
    const uint64_t ct = fast.char_time_ns();
    int peer = attach_peer(line->slave_path());

    // Well beyond what the kernel holds for the peer, sent while the peer
    // reads nothing for a second.
    uint64_t now = 1000000;
    const std::string sent = send_for(*line, &now, 1000000000, ct);
    ASSERT_GT(sent.size(), 4u * PtyLine::kUnreadLimit);
    EXPECT_GT(line->output_pending(), 0u) << "the kernel took it all: nothing was held";

    // The peer reads again: everything comes, in order.
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + kHostWait;
    while (got.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
        for (int i = 0; i < 100; ++i) {
            now += ct;
            line->advance(now);
        }
        got += read_for(peer, 1);
    }
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "characters lost or out of order";
    EXPECT_EQ(line->output_pending(), 0u);
    close(peer);
}

TEST(pc_lines_pty, OutputNobodyReadsDoesNotPileUp) {
    std::string error;
    auto line = PtyLine::open(&error);
    ASSERT_TRUE(line) << error;
    const LineSettings fast = line_settings(1, 8, 'N', 1);
    line->set_line(fast);
    const uint64_t ct = fast.char_time_ns();

    // Nobody attached for longer than a peer may leave the output unread:
    // what waits is dropped, nothing is looked at any more, nothing blocks.
    uint64_t now = 0;
    send_for(*line, &now, PtyLine::kPeerGoneNs + 1000000000, ct);
    line->advance(now);
    EXPECT_EQ(line->output_pending(), 0u);
    EXPECT_EQ(line->next_event_ns(), UINT64_MAX);

    // A peer that attaches gets a little old output, then the new.
    int peer = attach_peer(line->slave_path());
    std::string stale = read_for(peer, 50);
    EXPECT_GT(stale.size(), 0u);
    EXPECT_LT(stale.size(), 8192u) << "the old output piled up";
    now += ct;
    line->advance(now);
    line->transmit('!', now);
    EXPECT_EQ(read_bytes(peer, 1), "!");
    close(peer);
}

// ---- pacing of the pseudo-terminal and the TCP connection ----------------------

// The far ends that take bytes as fast as they are written, each with the
// peer the test plays and the backend's record of its writes.
class pc_lines_paced : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        std::string error;
        if (GetParam() == "Pty") {
            auto pty = PtyLine::open(&error);
            ASSERT_TRUE(pty) << error;
            peer_ = attach_peer(pty->slave_path());
            written_ = [p = pty.get()] { return Writes{p->chars_written(), p->last_write_ns()}; };
            line_ = std::move(pty);
        } else {
            auto tcp = TcpLine::open(server_.address(), &error);
            ASSERT_TRUE(tcp) << error;
            ASSERT_TRUE(server_.accept_client());
            peer_ = server_.client();
            written_ = [p = tcp.get()] { return Writes{p->chars_written(), p->last_write_ns()}; };
            line_ = std::move(tcp);
        }
        line_->set_line(line_settings(12, 8, 'N', 1));  // 9600 baud
    }
    void TearDown() override {
        line_.reset();
        if (GetParam() == "Pty" && peer_ >= 0) close(peer_);
    }

    struct Writes {
        uint64_t count;
        uint64_t last_ns;
    };

    // Moves machine time on in steps of step_ns until `until`, and returns
    // the machine time of every character written meanwhile.  A step that
    // wrote more than one character is recorded with the time 0.
    std::vector<uint64_t> run(uint64_t* now, uint64_t until, uint64_t step_ns = 10000) {
        std::vector<uint64_t> times;
        Writes before = written_();
        for (; *now < until; *now += step_ns) {
            line_->advance(*now);
            Writes w = written_();
            for (uint64_t i = before.count; i < w.count; ++i)
                times.push_back(w.count - before.count == 1 ? w.last_ns : 0);
            before = w;
        }
        return times;
    }

    TcpServer server_;
    std::unique_ptr<LineBackend> line_;
    std::function<Writes()> written_;
    int peer_ = -1;
};

TEST_P(pc_lines_paced, BurstAfterStallGoesOutAtTheLineRate) {
    const uint64_t ct = line_settings(12, 8, 'N', 1).char_time_ns();
    // On time, on an idle line: out at once.
    uint64_t now = 1000000;
    line_->advance(now);
    line_->transmit('a', now);
    EXPECT_EQ(written_().count, 1u);
    EXPECT_EQ(written_().last_ns, now);

    // The host ran the machine late: seven characters left the UART during
    // a stall and are handed over in one step at 20 ms.
    now = 20000000;
    line_->advance(now);
    const std::string burst = "BCDEF\xffH";
    for (size_t i = 0; i < burst.size(); ++i)
        line_->transmit(uint8_t(burst[i]), now - (burst.size() - 1 - i) * ct);
    EXPECT_EQ(written_().count, 2u) << "the first of the burst goes at once, the rest wait";
    EXPECT_EQ(line_->next_event_ns(), now + ct) << "the next one's time is reported";

    const uint64_t stall_end = now;
    std::vector<uint64_t> times = run(&now, now + 10 * ct);
    ASSERT_EQ(times.size(), burst.size() - 1);
    uint64_t previous = stall_end;
    for (uint64_t t : times) {
        ASSERT_NE(t, 0u) << "two characters in one step";
        EXPECT_GE(t - previous, ct) << "closer than a character time";
        EXPECT_LT(t - previous, ct + 10000) << "slower than the line";
        previous = t;
    }
    EXPECT_EQ(line_->next_event_ns(), UINT64_MAX);

    // An idle line again: a character goes when it comes.
    line_->transmit('z', now);
    EXPECT_EQ(written_().last_ns, now);

    std::string wire = "aBCDEF\xffHz";
    if (GetParam() == "Tcp") wire = "aBCDEF\xff\xffHz";  // 0xFF doubled: one character
    EXPECT_EQ(read_bytes(peer_, wire.size()), wire);
}

TEST_P(pc_lines_paced, NewMachineClockStartsTheLineAfresh) {
    uint64_t now = 5000000000ull;
    line_->advance(now);
    line_->transmit('a', now);
    // A new machine's time starts at 0: its first character is not held
    // back behind the old machine's last one.
    now = 0;
    line_->advance(now);
    line_->transmit('b', now);
    EXPECT_EQ(written_().count, 2u);
    EXPECT_EQ(read_bytes(peer_, 2), "ab");
}

INSTANTIATE_TEST_SUITE_P(pc_lines, pc_lines_paced, testing::Values("Pty", "Tcp"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

TEST(pc_lines_tcp_paced, BreakGoesAfterTheCharactersBeforeIt) {
    TcpServer server;
    std::string error;
    auto line = TcpLine::open(server.address(), &error);
    ASSERT_TRUE(line) << error;
    ASSERT_TRUE(server.accept_client());
    const LineSettings s = line_settings(12, 8, 'N', 1);
    line->set_line(s);
    uint64_t now = 10000000;
    line->advance(now);
    for (char c : std::string("xyz"))
        line->transmit(uint8_t(c), now);
    line->set_break(true);
    line->set_break(false);
    line->transmit('w', now);
    EXPECT_EQ(read_for(server.client(), 20), "x");
    for (int i = 1; i <= 4; ++i)
        line->advance(now + i * s.char_time_ns());
    EXPECT_EQ(read_bytes(server.client(), 5), "yz\xff\xf3w");
}

// ---- choosing the backend ------------------------------------------------------

TEST(pc_lines_open, ValueChoosesTheBackend) {
    std::string error;
    testing::internal::CaptureStderr();
    auto pty = line_open("pty", &error);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(pty) << error;
    EXPECT_EQ(err, std::string(program_invocation_short_name) +
                       ": COM port wired to pseudo-terminal " + pty->name() + "\n");

    PtyPair device;
    auto serial = line_open(device.slave_path(), &error);
    ASSERT_TRUE(serial) << error;
    EXPECT_EQ(serial->name(), device.slave_path());

    TcpServer server;
    auto tcp = line_open("tcp:" + server.address(), &error);
    ASSERT_TRUE(tcp) << error;
    EXPECT_EQ(tcp->name(), "tcp:" + server.address());
}

TEST(pc_lines_open, UnusableValuesGiveClearErrors) {
    const AddressCase cases[] = {
        {"", "empty value"},
        {"ttyUSB0",
         "\"ttyUSB0\" is not a line (expected sim, sim:OPTIONS, a device path, tcp:HOST:PORT, pty "
         "or none)"},
        {"PTY", "\"PTY\" is not a line"},
        {"tcp:localhost", "bad address \"localhost\""},
        {"/dev/no-such-tty", "cannot open /dev/no-such-tty: No such file or directory"},
    };
    for (const AddressCase& c : cases) {
        std::string error;
        EXPECT_EQ(line_open(c.address, &error), nullptr) << c.address;
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    }
}

}  // namespace
