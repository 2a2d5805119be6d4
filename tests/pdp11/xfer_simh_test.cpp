// The transfer program of data/xfer.lst on SIMH's pdp11 set to an 11/20,
// its console on a telnet port: the bootstrap dumps the region and loads
// the transfer program, which says hello, takes a write and answers a
// checksum of it, quits; the bootstrap loads the old region back and halts,
// and SIMH's memory shows the region as it was and the words written.
// Skipped where pdp11 is not on the PATH.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/tmux.h"
#include "tests/pdp11/reference_machine.h"
#include "tests/pdp11/xfer_image.h"

namespace {

using namespace xfer;

// A port nobody listens on just now.
int free_port() {
    // Asks the kernel for an unused loopback port and returns its number, or -1 when bind or
    // getsockname fails; the test asserts a positive number.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    // sin_port is still zero here, which lets bind choose the port; getsockname then writes the
    // chosen one back into a.
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    // Closed before returning, so that pdp11 can listen on the port itself.
    close(s);
    return port;
}

// The console connection, telnet commands taken out of what comes.
class Console {
  public:
    ~Console() {
        if (fd_ >= 0) close(fd_);
    }
    // Retries every 100 ms until the time is up, because pdp11 has only just been started and may
    // not be listening yet. Each try takes a new socket, as one whose connect failed cannot be
    // relied on for another.
    bool connect_to(int port, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            fd_ = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
            close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    void send(const std::string& s) {
        size_t done = 0;
        while (done < s.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
            // SIGPIPE would end the whole test program. An error is dropped here and shows up as a
            // short read later.
            const ssize_t n = ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += size_t(n);
        }
    }
    // Reads until `done` says the text so far is complete or seconds have
    // passed; returns the text (telnet commands dropped) and consumes it.
    template <class Done>
    std::string read_until(Done done, double seconds) {
        // On a timeout or a closed connection the text so far is returned, so callers must check
        // what they got. The 100 ms poll keeps the deadline checked while the line is silent.
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done(text_) && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i)
                take(uint8_t(buf[i]));
        }
        std::string out;
        // Takes everything held, including characters that came after the point where done was
        // satisfied.
        out.swap(text_);
        return out;
    }
    std::string read_chars(size_t n, double seconds) {
        return read_until([n](const std::string& t) { return t.size() >= n; }, seconds);
    }
    // The parse serves only as the test for completeness; its frame is thrown away and callers
    // parse the returned text again.
    std::string read_frame(double seconds) {
        return read_until(
            [](const std::string& t) {
                Frame f;
                std::string why;
                return pdp_frame(t, false, &f, &why);
            },
            seconds);
    }

  private:
    // Drops 0377 0373 0001 entirely: the first byte sets iac_ to 1, the second to 2, the third
    // back to 0.
    void take(uint8_t c) {
        if (iac_ > 0) {
            // IAC WILL/WONT/DO/DONT take an option byte, other commands none.
            if (iac_ == 1 && c >= 0373 && c <= 0376) {
                iac_ = 2;
                return;
            }
            iac_ = 0;
            // A doubled 0377 stands for one data byte 0377 and falls through to the text.
            if (c != 0377) return;
        } else if (c == 0377) {
            iac_ = 1;
            return;
        }
        text_ += char(c);
    }
    int fd_ = -1;
    // 0 in plain text, 1 after 0377, 2 when an option byte is due. It is a member because a
    // command may be split between two recv calls.
    int iac_ = 0;
    std::string text_;
};

constexpr double kWait = 60.0;  // generous: the machine may be busy

TEST(target_xfer_simh, BootstrapAndFramesOnAn1120) {
    if (!ref_simh_available()) GTEST_SKIP() << "SIMH's pdp11 is not on the PATH";
    const std::string framlet = testtmux::programs_dir() + "/framlet";
    if (!std::filesystem::exists(framlet)) GTEST_SKIP() << "framlet is not built";
    Image img;
    img.listing = testtmux::read_file(source_dir() / "data" / "xfer.lst");
    int status = -1;
    // The converted form gives the words to load; the symbols come from the raw listing.
    img.converted =
        testtmux::run({framlet, (source_dir() / "data" / "xfer.lst").string(), "-l"}, &status);
    ASSERT_EQ(status, 0) << img.converted;
    img.words = parse_load_lines(img.converted);
    img.sym = parse_symbols(img.listing);
    const uint16_t xfer = img.at("XFER"), boot = img.at("XFBOOT"), top = img.at("XFTOP");
    // A length in bytes: the region runs from xfer up to boot, which makes region / 2 words.
    const uint16_t region = img.at("XFREG");
    const uint16_t scratch = 020000;
    // Differs for every address, so a word put back in the wrong place is noticed: 001000 gives
    // 053525.
    auto pattern = [](uint16_t a) { return uint16_t(a ^ 052525); };

    const int port = free_port();
    ASSERT_GT(port, 0);
    const std::string tag = std::to_string(getpid());
    const std::string script = (std::filesystem::temp_directory_path() / ("xfer_" + tag + ".ini"));
    const std::string log = (std::filesystem::temp_directory_path() / ("xfer_" + tag + ".log"));
    {
        // The inner block closes the stream, so the script is complete on disk before pdp11 reads
        // it.
        std::ofstream s(script);
        s << "set cpu 11/20\n";
        // The region holds something to dump and to be put back; the
        // bootstrap goes in as kelmo types it.
        for (uint32_t a = xfer; a < boot; a += 2)
            s << "d " << oct(a) << " " << oct(pattern(uint16_t(a))) << "\n";
        for (const auto& [a, w] : img.relocated(xfer, boot, top))
            s << "d " << oct(a) << " " << oct(w) << "\n";
        s << "set console telnet=" << port << "\n";
        // SIMH stays in this command until the machine halts; the lines below then print the
        // memory.
        s << "go " << oct(boot) << "\n";
        s << "echo ==== after\n";
        s << "e " << oct(xfer) << "-" << oct(boot - 2) << "\n";
        s << "e " << oct(scratch) << "-" << oct(scratch + 6) << "\n";
        s << "quit\n";
    }
    testtmux::Child simh = testtmux::spawn_logged({"pdp11", script}, log);
    ASSERT_GT(simh.pid, 0);
    // Runs on every way out, so a failed ASSERT leaves no simulator or temporary files behind.
    struct Cleanup {
        testtmux::Child* c;
        std::string a, b;
        ~Cleanup() {
            testtmux::stop_child(c);
            std::remove(a.c_str());
            std::remove(b.c_str());
        }
    } cleanup{&simh, script, log};

    Console con;
    ASSERT_TRUE(con.connect_to(port, kWait)) << testtmux::read_file(log);
    const std::string hello_boot = con.read_until(
        [](const std::string& t) { return t.find('!') != std::string::npos; }, kWait);
    ASSERT_NE(hello_boot.find('!'), std::string::npos) << hello_boot;

    // The dump: the pattern, and its check.
    con.send(std::string("~") + kNibble[1]);
    // One leading character, two characters for each byte, then '=' and four characters of check.
    const std::string dump = con.read_chars(1 + 2 * size_t(region) + 5, kWait);
    ASSERT_EQ(dump.size(), 1 + 2 * size_t(region) + 5) << dump;
    std::vector<uint8_t> old;
    for (size_t i = 0; i < region; ++i)
        old.push_back(uint8_t(pdp_byte7(dump, 1 + 2 * i)));
    // Bytes come low half first, so each pair is joined into a word before the comparison.
    for (size_t i = 0; i < region; i += 2)
        ASSERT_EQ(old[i] | old[i + 1] << 8, pattern(uint16_t(xfer + i))) << i;
    EXPECT_EQ(dump[1 + 2 * region], '=');
    EXPECT_EQ(pdp_byte7(dump, 2 + 2 * region) | pdp_byte7(dump, 4 + 2 * region) << 8,
              check_of(old));

    // The load of the transfer program, its check, the jump and its hello.
    std::vector<uint16_t> code;
    for (const auto& [a, w] : img.relocated(xfer, xfer, img.at("XFBUF")))
        code.push_back(w);
    const std::vector<uint8_t> program = words_le(code);
    // Sends the byte count and the bytes, then compares the check that comes back with one
    // computed here. A timeout gives a short answer and so false.
    auto load = [&](const std::vector<uint8_t>& bytes) {
        std::string text = std::string("~") + kNibble[2] + host_word7(uint16_t(bytes.size()));
        for (uint8_t b : bytes)
            text += host_byte7(b);
        con.send(text);
        const std::string got = con.read_chars(5, kWait);
        return got.size() == 5 && got[0] == '=' &&
               (pdp_byte7(got, 1) | pdp_byte7(got, 3) << 8) == check_of(bytes);
    };
    ASSERT_TRUE(load(program));
    con.send(std::string("~") + kNibble[3] + host_key(img.at("XFJKEY")));
    Frame f;
    std::string why;
    ASSERT_TRUE(pdp_frame(con.read_frame(kWait), false, &f, &why)) << why;
    EXPECT_TRUE(f.check_ok);
    EXPECT_EQ(f.type, 'K');
    ASSERT_EQ(f.payload.size(), 8u);
    // The program reports the address it was loaded at.
    EXPECT_EQ(f.word(1), xfer);

    // The answer must carry the sequence number of the request; the type is left to the caller,
    // since it differs by request.
    auto request = [&](uint8_t type, uint8_t seq, const std::vector<uint8_t>& payload) {
        con.send(host_frame(false, type, seq, payload));
        Frame r;
        std::string w;
        EXPECT_TRUE(pdp_frame(con.read_frame(kWait), false, &r, &w)) << w;
        EXPECT_TRUE(r.check_ok);
        EXPECT_EQ(r.seq, seq);
        return r;
    };
    const std::vector<uint16_t> data = {0123456, 0177776, 0000176, 0100000};
    // A write's payload is the address followed by the words; the checksum request below sends the
    // address and a count of words.
    std::vector<uint16_t> w = {scratch};
    w.insert(w.end(), data.begin(), data.end());
    f = request('W', 0101, words_le(w));
    EXPECT_EQ(f.type, 'A');
    f = request('C', 0102, words_le({scratch, uint16_t(data.size())}));
    EXPECT_EQ(f.type, 'V');
    uint16_t c = 0;
    for (uint16_t v : data)
        c = check_add(c, v);
    ASSERT_EQ(f.payload.size(), 2u);
    EXPECT_EQ(f.word(0), c);
    f = request('Q', 0103, {});
    EXPECT_EQ(f.type, 'A');

    // Back in the bootstrap: the old region, then the halt.
    ASSERT_TRUE(load(old));
    con.send(std::string("~") + kNibble[4]);
    // SIMH says this on quitting, so by then the examine output is complete.
    const std::string out = testtmux::wait_output(simh, "Goodbye", kWait);
    ASSERT_NE(out.find("HALT instruction"), std::string::npos) << out;
    std::istringstream in(out.substr(out.find("==== after")));
    std::string line;
    size_t seen = 0;
    while (std::getline(in, line)) {
        const size_t colon = line.find(":\t");
        if (colon == std::string::npos) continue;
        const uint16_t a = uint16_t(std::stoul(line.substr(0, colon), nullptr, 8));
        const uint16_t v = uint16_t(std::stoul(line.substr(colon + 2), nullptr, 8));
        if (a >= scratch && a < scratch + 8) {
            // Address 020002 gives index 1, the word 0177776.
            EXPECT_EQ(v, data[(a - scratch) / 2]) << oct(a);
        } else {
            EXPECT_EQ(v, pattern(a)) << oct(a);
        }
        ++seen;
    }
    // Without the count, output with no memory lines would pass.
    EXPECT_EQ(seen, region / 2u + data.size());
}

}  // namespace
