// End to end on a real pseudo-terminal: a COM port wired to a pty, the test
// on the other side.  Bytes written there arrive through the UART's
// interrupt, the stub and com_isr in rx and come out of com_read; bytes
// given to com_send come out there.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "lines/lines.h"
#include "serial/driver.h"
#include "serial/line.h"
#include "tests/serial/machine_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

class SerialPty : public ::testing::TestWithParam<uint32_t> {
  protected:
    int peer = -1;
    SerialPort port{};

    void SetUp() override {
        std::string error;
        std::unique_ptr<LineBackend> pty = line_open("pty", &error);
        ASSERT_NE(pty, nullptr) << error;
        std::string slave = pty->name();
        PcConfig cfg;
        cfg.clock = ClockMode::Virtual;
        cfg.start_tick = PC_TICKS_PER_DAY - 40;  // runs across midnight as well
        cfg.com[0] = std::move(pty);
        pc_reset(std::move(cfg));

        peer = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(peer, 0) << slave;

        ASSERT_EQ(com_set_line_fast(0, GetParam(), 'N', 8, 1), 1);
        ASSERT_EQ(q_alloc(&port.rx, 1024), 0);
        ASSERT_EQ(com_open(&port, 0, 4, 1, com_isr), 0);
    }

    void TearDown() override {
        com_close(&port, 0);
        if (peer >= 0) close(peer);
        pc_reset(PcConfig{});
    }

    // What the peer reads within a few seconds of real time, up to n bytes,
    // while the machine keeps running so the UART shifts the bytes out.
    std::string peer_read(size_t n) {
        std::string got;
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (got.size() < n && Clock::now() < deadline) {
            com_delay(1);
            pollfd p{peer, POLLIN, 0};
            if (poll(&p, 1, 1) <= 0) continue;
            char buf[256];
            ssize_t k = read(peer, buf, sizeof buf);
            if (k > 0) got.append(buf, size_t(k));
        }
        return got;
    }
};

TEST_P(SerialPty, bytes_from_the_peer_arrive_through_the_interrupt_path) {
    std::string sent;
    for (int i = 0; i < 300; ++i)
        sent.push_back(char((i * 37 + 5) & 0xFF));
    ASSERT_EQ(write(peer, sent.data(), sent.size()), ssize_t(sent.size()));

    std::string got;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (got.size() < sent.size() && Clock::now() < deadline) {
        int16_t c = com_read(&port, 2);
        if (c >= 0) got.push_back(char(c));
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(port.errors, 0);
    EXPECT_EQ(com_read(&port, 0), -1);
}

TEST_P(SerialPty, bytes_sent_come_out_at_the_peer) {
    std::string text = "1000/012737 000200\r\n@";
    text.push_back('\0');
    text.push_back(char(0xFF));
    for (char c : text)
        ASSERT_EQ(com_send(port.base, uint8_t(c), 4), 0);
    EXPECT_EQ(peer_read(text.size()), text);
}

TEST_P(SerialPty, answers_go_both_ways) {
    // A peer answering each line, as ODT echoes what it is sent.
    for (const char* word : {"@", "177570/", "000000 "}) {
        std::string w = word;
        for (char c : w)
            ASSERT_EQ(com_send(port.base, uint8_t(c), 4), 0);
        ASSERT_EQ(peer_read(w.size()), w);
        ASSERT_EQ(write(peer, w.data(), w.size()), ssize_t(w.size()));
        std::string echo;
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (echo.size() < w.size() && Clock::now() < deadline) {
            int16_t c = com_read(&port, 1);
            if (c >= 0) echo.push_back(char(c));
        }
        EXPECT_EQ(echo, w);
    }
}

INSTANTIATE_TEST_SUITE_P(serial_pty, SerialPty, ::testing::Values(9600u, 115200u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return "baud_" + std::to_string(info.param);
                         });

}  // namespace
