// COM1 of the stand-in PC wired to real host objects, driven the way the
// serial driver drives it: line set up through the UART's registers, an
// interrupt handler hooked through int 21h, the PIC line unmasked, IER and
// OUT2 on.  The far end is played by the test on a pseudo-terminal's master
// (COM1 wired to a serial device on its slave side), on a TCP connection, or
// on the slave of the pseudo-terminal COM1 creates.
#include "pc/machine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lines/line_pty.h"
#include "lines/line_serial.h"
#include "lines/line_tcp.h"
#include "pc/dos.h"
#include "tests/lines/host_fixtures.h"

namespace {

// COM1's registers and interrupt.
constexpr unsigned kBase = 0x3F8;
constexpr unsigned RBR = kBase + 0, THR = kBase + 0, DLL = kBase + 0;
constexpr unsigned IER = kBase + 1, DLM = kBase + 1;
constexpr unsigned IIR = kBase + 2, FCR = kBase + 2;
constexpr unsigned LCR = kBase + 3, MCR = kBase + 4, LSR = kBase + 5, MSR = kBase + 6;
constexpr uint8_t kIrq4Vector = 0x0C;
constexpr unsigned kPicMask = 0x21, kPicCommand = 0x20;
constexpr uint8_t kIrq4Bit = 0x10;

constexpr uint8_t LCR_DLAB = 0x80;
constexpr uint8_t LCR_7E1 = 0x02 | 0x08 | 0x10;  // 7 bits, parity on, even, 1 stop
constexpr uint8_t IER_RX = 0x01, IER_THRE = 0x02;
constexpr uint8_t MCR_DTR_RTS_OUT2 = 0x01 | 0x02 | 0x08;
constexpr uint8_t LSR_DATA_READY = 0x01;

// What the interrupt handler shares with the test.
struct IsrState {
    std::string received;
    std::string to_send;
    size_t sent = 0;
    int calls = 0;
    bool flag_was_set = false;  // the interrupt flag inside the handler
};
IsrState g_isr;

void com1_isr() {
    ++g_isr.calls;
    if (pc_interrupts_enabled()) g_isr.flag_was_set = true;
    for (int guard = 0; guard < 64; ++guard) {
        uint8_t iir = uint8_t(inp(IIR));
        if (iir & 0x01) break;  // nothing pending
        switch (iir & 0x0E) {
            case 0x04:  // received data
            case 0x0C:  // character time-out
                while (inp(LSR) & LSR_DATA_READY)
                    g_isr.received.push_back(char(inp(RBR)));
                break;
            case 0x02:  // THR empty
                if (g_isr.sent < g_isr.to_send.size())
                    outp(THR, uint8_t(g_isr.to_send[g_isr.sent++]));
                else
                    outp(IER, IER_RX);
                break;
            case 0x06:
                inp(LSR);
                break;
            default:
                inp(MSR);
                break;
        }
    }
    outp(kPicCommand, 0x20);  // non-specific EOI
}

enum class Wiring { SerialDevice, Tcp, Pty };

const char* wiring_name(Wiring w) {
    switch (w) {
        case Wiring::SerialDevice:
            return "SerialDevice";
        case Wiring::Tcp:
            return "Tcp";
        default:
            return "Pty";
    }
}

class pc_lines_machine : public testing::TestWithParam<Wiring> {
  protected:
    void SetUp() override {
        g_isr = IsrState{};
        std::string error;
        PcConfig cfg;
        cfg.clock = ClockMode::Virtual;
        switch (GetParam()) {
            case Wiring::SerialDevice:
                cfg.com[0] = SerialLine::open(device_.slave_path(), &error);
                peer_ = device_.master();
                break;
            case Wiring::Tcp:
                cfg.com[0] = TcpLine::open(server_.address(), &error);
                ASSERT_TRUE(cfg.com[0]) << error;
                ASSERT_TRUE(server_.accept_client());
                peer_ = server_.client();
                break;
            case Wiring::Pty: {
                auto pty = PtyLine::open(&error);
                ASSERT_TRUE(pty) << error;
                peer_ = open(pty->slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                own_peer_ = true;
                cfg.com[0] = std::move(pty);
                break;
            }
        }
        ASSERT_TRUE(cfg.com[0]) << error;
        ASSERT_GE(peer_, 0);
        pc_reset(std::move(cfg));
    }
    void TearDown() override {
        pc_reset(PcConfig{});  // closes the line
        if (own_peer_ && peer_ >= 0) close(peer_);
    }

    // Programs COM1 as a driver does: speed and format, FIFOs, the handler
    // on IRQ 4, modem control with OUT2, the PIC line, received-data
    // interrupts.
    void open_port() {
        REGS r{};
        SREGS s{};
        FarPtr entry = pc_entry_point(com1_isr);
        r.h.ah = 0x25;
        r.h.al = kIrq4Vector;
        r.x.dx = entry.off;
        s.ds = entry.seg;
        int86x(0x21, &r, &r, &s);

        outp(LCR, LCR_DLAB);
        outp(DLL, 12);  // 115200 / 12 = 9600 baud
        outp(DLM, 0);
        outp(LCR, LCR_7E1);
        outp(FCR, 0x07);  // FIFOs on and cleared, trigger at 1
        outp(MCR, MCR_DTR_RTS_OUT2);
        inp(LSR);
        inp(MSR);
        inp(RBR);
        outp(kPicMask, inp(kPicMask) & ~kIrq4Bit);
        outp(IER, IER_RX);
        enable();
    }

    // Lets the machine run (virtual clock) until the handler has received n
    // characters, collecting what the far end gets meanwhile.
    void run_until(size_t received, size_t peer_gets) {
        auto deadline = std::chrono::steady_clock::now() + kHostWait;
        while ((g_isr.received.size() < received || peer_got_.size() < peer_gets) &&
               std::chrono::steady_clock::now() < deadline) {
            pc_advance_ns(1000000);
            peer_got_ += read_for(peer_, 0);
            int fd = pc_line(0)->wait_fd();
            if (fd >= 0 && g_isr.received.size() < received) {
                pollfd p{fd, POLLIN, 0};
                poll(&p, 1, 1);
            }
        }
    }

    PtyPair device_;
    TcpServer server_;
    int peer_ = -1;
    bool own_peer_ = false;
    std::string peer_got_;
};

TEST_P(pc_lines_machine, BytesPassBothWaysWithInterrupts) {
    open_port();
    const std::string from_far_end = "@1000/012737 \r\n@";
    const std::string to_far_end = "1000/\r177560/";
    write_all(peer_, from_far_end);
    run_until(from_far_end.size(), 0);
    EXPECT_EQ(g_isr.received, from_far_end);

    g_isr.to_send = to_far_end;
    outp(IER, IER_RX | IER_THRE);  // the THR-empty interrupt starts the sending
    run_until(0, to_far_end.size());
    EXPECT_EQ(peer_got_, to_far_end);
    EXPECT_EQ(g_isr.sent, to_far_end.size());

    EXPECT_GT(g_isr.calls, 1);
    EXPECT_FALSE(g_isr.flag_was_set) << "handler ran with interrupts enabled";
}

// Only a serial device has line settings of its own.
class pc_lines_machine_serial : public pc_lines_machine {};

TEST_P(pc_lines_machine_serial, UartLineSettingsReachTheDevice) {
    open_port();
    termios t = device_settings(peer_);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    EXPECT_EQ(cfgetispeed(&t), speed_t(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS7));
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), tcflag_t(PARENB));
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);

    // A new divisor and format while the line runs: 2400 baud, 8 bits, odd,
    // 2 stop bits.
    outp(LCR, LCR_DLAB);
    outp(DLL, 48);
    outp(DLM, 0);
    outp(LCR, 0x03 | 0x04 | 0x08);
    t = device_settings(peer_);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B2400));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), tcflag_t(PARENB | PARODD));
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
}

TEST_P(pc_lines_machine, FarEndGoingAwayLeavesAQuietLine) {
    open_port();
    testing::internal::CaptureStderr();
    if (GetParam() == Wiring::Tcp) {
        server_.close_client();
    } else if (GetParam() == Wiring::SerialDevice) {
        device_.close_master();
    } else {
        close(peer_);  // a peer detaching is no loss on a pseudo-terminal
        peer_ = -1;
    }
    g_isr.to_send = "abc";
    outp(IER, IER_RX | IER_THRE);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i)
        pc_advance_ns(1000000);  // 200 ms of machine time
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(g_isr.sent, 3u) << "the UART keeps sending into the quiet line";
    EXPECT_EQ(g_isr.received, "");
    std::string err = testing::internal::GetCapturedStderr();
    if (GetParam() == Wiring::Pty) {
        EXPECT_EQ(err, "");
        EXPECT_GE(pc_line(0)->wait_fd(), 0);
    } else {
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(pc_line(0)->wait_fd(), -1);
    }
}

// The real clock, a pseudo-terminal, 1200 baud: the program fills the
// transmit FIFO, then the host does not run the machine for 150 ms, so that
// most of the characters leave the UART in one late step.  They reach the
// peer one by one, a character time apart (judged by the machine times of
// the backend's writes; the peer's own reads may be as late as the host
// makes them).
TEST(pc_lines_machine_real, PtyBurstAfterStallIsPaced) {
    std::string error;
    auto pty = PtyLine::open(&error);
    ASSERT_TRUE(pty) << error;
    PtyLine* line = pty.get();
    int peer = open(line->slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(peer, 0);
    PcConfig cfg;
    cfg.clock = ClockMode::Real;
    cfg.com[0] = std::move(pty);
    pc_reset(std::move(cfg));

    outp(LCR, LCR_DLAB);
    outp(DLL, 96);  // 115200 / 96 = 1200 baud
    outp(DLM, 0);
    outp(LCR, 0x03);  // 8N1
    outp(FCR, 0x07);
    const uint64_t ct = LineSettings{1200, 96, 8, 'N', 1}.char_time_ns();
    const std::string text = "17773000/123456\r";
    for (char c : text)
        outp(THR, uint8_t(c));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));

    std::vector<uint64_t> times;
    bool two_at_once = false;
    std::string got;
    uint64_t count = line->chars_written();
    if (count > 0) times.push_back(line->last_write_ns());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((line->chars_written() < text.size() || got.size() < text.size()) &&
           std::chrono::steady_clock::now() < deadline) {
        pc_step();
        uint64_t now_count = line->chars_written();
        if (now_count > count + 1) two_at_once = true;
        if (now_count > count) times.push_back(line->last_write_ns());
        count = now_count;
        got += read_for(peer, 0);
    }
    EXPECT_EQ(got, text);
    EXPECT_FALSE(two_at_once) << "two characters written in one step";
    ASSERT_EQ(times.size(), text.size());
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], ct) << "characters " << i - 1 << " and " << i;
    pc_reset(PcConfig{});
    close(peer);
}

INSTANTIATE_TEST_SUITE_P(pc_lines, pc_lines_machine,
                         testing::Values(Wiring::SerialDevice, Wiring::Tcp, Wiring::Pty),
                         [](const testing::TestParamInfo<Wiring>& info) {
                             return wiring_name(info.param);
                         });
INSTANTIATE_TEST_SUITE_P(pc_lines, pc_lines_machine_serial, testing::Values(Wiring::SerialDevice),
                         [](const testing::TestParamInfo<Wiring>& info) {
                             return wiring_name(info.param);
                         });

}  // namespace
