// The peer on a pseudo-terminal or a TCP connection goes away in the middle
// of ALT-D and of a scan: the simulated PDP-11 answers through the real host
// line until it has written a chosen number of characters, then closes its
// end.  The console runs on the virtual clock; the operations must end
// within their bounds, show what they got, and the port must be put back.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kelmo/commands.h"
#include "kelmo/console.h"
#include "console/terminal.h"
#include "lines/line_pty.h"
#include "lines/line_tcp.h"
#include "pc/machine.h"
#include "pdp11/sim_line.h"
#include "tests/faults/bounds.h"
#include "tests/faults/fault_rig.h"

namespace {

constexpr unsigned BAUD = 9600;

// The console's end of a pseudo-terminal and the peer's (the slave side).
std::unique_ptr<HostPeerLine> pty_peer() {
    std::string error;
    auto pty = PtyLine::open(&error);
    EXPECT_NE(pty, nullptr) << error;
    if (pty == nullptr) return nullptr;
    const int fd = ::open(pty->slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    return std::make_unique<HostPeerLine>(std::move(pty), fd, "bits=22,mmu=1");
}

// A TCP connection to a server of the test's own on the loopback address.
std::unique_ptr<HostPeerLine> tcp_peer() {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(server, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(server, 1), 0);
    EXPECT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::string error;
    auto tcp = TcpLine::open("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), &error, 2000);
    EXPECT_NE(tcp, nullptr) << error;
    const int fd = ::accept(server, nullptr, nullptr);
    ::close(server);
    EXPECT_GE(fd, 0);
    if (tcp == nullptr || fd < 0) return nullptr;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return std::make_unique<HostPeerLine>(std::move(tcp), fd, "bits=22,mmu=1");
}

struct Kind {
    const char* name;
    std::unique_ptr<HostPeerLine> (*make)();
};
const Kind KINDS[] = {{"pty", pty_peer}, {"tcp", tcp_peer}};

class faults_host_line : public FaultRig {
  protected:
    HostPeerLine* boot_peer(const Kind& kind) {
        auto line = kind.make();
        if (line == nullptr) return nullptr;
        HostPeerLine* p = line.get();
        boot(std::move(line), port_ini(BAUD, 3));
        return p;
    }
};

TEST_F(faults_host_line, peer_leaves_during_a_dump) {
    // Gone in the first contents, in the middle of the block.
    const size_t LEAVE[] = {8, 16 * 9};
    for (const Kind& kind : KINDS) {
        for (size_t leave_at : LEAVE) {
            SCOPED_TRACE(std::string(kind.name) + ", gone after " + std::to_string(leave_at));
            console_reset();
            std::filesystem::remove(dir / "h.log");
            HostPeerLine* peer = boot_peer(kind);
            ASSERT_NE(peer, nullptr);
            for (int i = 0; i < 20; ++i)
                peer->sim()->machine().write(uint32_t(01000 + 2 * i), uint16_t(0200 + i));
            ASSERT_EQ(start({"-lh.log"}), -1);
            odt_pump(4);
            type_to_target("1000/");
            type_to_target("\r");
            ASSERT_EQ(last_addr, 01000u);
            ASSERT_FALSE(peer->gone());

            peer->leave_after(leave_at);
            testing::internal::CaptureStderr();
            const uint32_t t0 = pc_ticks();
            const int16_t n = cmd_dump();
            const uint32_t spent = pc_ticks() - t0;
            const std::string errors = testing::internal::GetCapturedStderr();
            ASSERT_TRUE(peer->gone());
            const uint32_t after = ticks_since_ns(peer->gone_ns());
            const Bounds b(false);
            EXPECT_LE(after, b.block_read_after_silence()) << "spent " << spent;
            std::fprintf(stderr,
                         "[ ticks ] dump, %s peer gone after %zu: %u ticks after (bound %u), "
                         "%d bytes\n",
                         kind.name, leave_at, after, b.block_read_after_silence(), int(n));
            for (int i = 0; i < n / 2; ++i)
                EXPECT_EQ(block_buf[i], 0200 + i) << i;
            if (n > 0) {
                char line[32];
                std::snprintf(line, sizeof line, "%08" PRIo32 "  %06o", uint32_t(01000 + n - 2),
                              unsigned(0200 + n / 2 - 1));
                EXPECT_EQ(last_rows(1).at(0), line) << window();
            }
            if (std::string(kind.name) == "tcp") {
                // The closed connection is reported once.
                EXPECT_NE(errors.find("the line is quiet from now on"), std::string::npos)
                    << errors;
                EXPECT_TRUE(dynamic_cast<TcpLine*>(peer->inner())->closed());
            }
            const std::string win = window();
            stop_and_check_restored();
            EXPECT_TRUE(window_in_log(win, log_lines("h.log")));
        }
    }
}

TEST_F(faults_host_line, peer_leaves_during_a_scan) {
    const uint32_t addresses = (01040 - 01000) / 2 + 1;
    for (const Kind& kind : KINDS) {
        SCOPED_TRACE(kind.name);
        console_reset();
        std::filesystem::remove(dir / "h.log");
        HostPeerLine* peer = boot_peer(kind);
        ASSERT_NE(peer, nullptr);
        // The power-up message, then a few words of the scan.
        peer->leave_after(11 + 16 * 6);
        testing::internal::CaptureStderr();
        const uint32_t t0 = pc_ticks();
        ASSERT_EQ(start({"-lh.log", "-mr1000:1040"}), -1);
        const uint32_t spent = pc_ticks() - t0;
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(peer->gone());
        const uint32_t after = ticks_since_ns(peer->gone_ns());
        const Bounds b(false);
        const uint32_t bound = addresses * b.block_word() + 2 * b.read1;
        EXPECT_LE(after, bound) << "spent " << spent;
        std::fprintf(stderr, "[ ticks ] -mr, %s peer gone: %u ticks after (bound %u)\n", kind.name,
                     after, bound);
        const std::string win = window();
        EXPECT_NE(win.find("Scanning 1000 - 1040"), std::string::npos) << win;
        EXPECT_NE(win.find("1000/"), std::string::npos) << win;
        stop_and_check_restored();
        EXPECT_TRUE(window_in_log(win, log_lines("h.log")));
    }
}

}  // namespace
