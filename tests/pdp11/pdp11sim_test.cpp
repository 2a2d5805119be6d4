// pdp11sim as a separate process: a peer on its pty or its TCP port types
// "1000/" and gets ODT's answer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string program() {
    const char* bin = std::getenv("KELMO_BIN");
    return std::string(bin ? bin : "build/bin") + "/pdp11sim";
}

// A running pdp11sim with its standard output and error on pipes.
struct Child {
    pid_t pid = -1;
    int out = -1;  // stdout and stderr together

    explicit Child(std::vector<std::string> args) {
        int p[2];
        if (pipe(p) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(p[1], 1);
            dup2(p[1], 2);
            close(p[0]);
            close(p[1]);
            std::vector<char*> argv;
            std::string prog = program();
            argv.push_back(prog.data());
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(prog.c_str(), argv.data());
            _exit(127);
        }
        close(p[1]);
        out = p[0];
    }
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
    }
    // Ends it with SIGTERM; the wait status.
    int terminate() {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
    int wait_exit() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
};

// Reads from fd until the text read so far contains `want` or 5 s pass.
std::string read_until(int fd, const std::string& want) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

// The text after "console on " up to the line end.
std::string served_at(const std::string& banner) {
    size_t at = banner.find("console on ");
    if (at == std::string::npos) return "";
    at += 11;
    return banner.substr(at, banner.find('\n', at) - at);
}

// Opens the pty pdp11sim serves at path, raw at speed; -1 when it cannot.
int open_raw(const std::string& path, speed_t speed) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    termios t;
    bool set = tcgetattr(fd, &t) == 0;
    if (set) {
        cfmakeraw(&t);
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        set = tcsetattr(fd, TCSANOW, &t) == 0;
    }
    if (set) return fd;
    close(fd);
    return -1;
}

// The pty a pdp11sim started with --pty serves, opened raw at 2400 baud and
// read up to its first prompt; -1 (the failure reported) when any step fails.
int open_at_prompt_2400(Child& sim) {
    const std::string path = served_at(read_until(sim.out, "baud"));
    if (path.rfind("/dev/pts/", 0) != 0) {
        ADD_FAILURE() << "no pty served: " << path;
        return -1;
    }
    const int fd = open_raw(path, B2400);
    if (fd < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return -1;
    }
    if (read_until(fd, "@").find('@') == std::string::npos) {
        ADD_FAILURE() << "no prompt on " << path;
        close(fd);
        return -1;
    }
    return fd;
}

// One character time at 2400 baud, 10 bits.
constexpr std::chrono::nanoseconds kCharTime2400(10 * 1000000000ll / 2400);

TEST(target_pdp11sim, AnswersOnAPseudoTerminal) {
    Child sim({"--pty", "bits=18"});
    std::string banner = read_until(sim.out, "baud");
    std::string path = served_at(banner);
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << banner;

    int fd = open_raw(path, B115200);
    ASSERT_GE(fd, 0) << path;

    EXPECT_NE(read_until(fd, "@").find("\r\n001000\r\n@"), std::string::npos);
    ASSERT_EQ(write(fd, "1000/", 5), 5);
    EXPECT_EQ(read_until(fd, "012737 "), "1000/012737 ");
    ASSERT_EQ(write(fd, "\r777776/", 8), 8);
    // The 11/23+'s ODT (the default) echoes CR before its prompt.
    EXPECT_EQ(read_until(fd, "340 "), "\r\r\n@777776/000340 ");
    close(fd);

    int status = sim.terminate();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

// The answers leave one character time apart however the host schedules
// pdp11sim: 128 characters of answer at 2400 baud cannot all be there sooner
// than 127 character times after the request.  (A busy host only makes them
// later.)
TEST(target_pdp11sim, AnswersNeverComeFasterThanTheLine) {
    Child sim({"--pty"});
    const int fd = open_at_prompt_2400(sim);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "6000/", 5), 5);
    ASSERT_EQ(read_until(fd, "006000 "), "6000/006000 ");

    // Eight line feeds: eight lines "CR LF 00600n/00600n ", 16 characters each.
    ASSERT_EQ(write(fd, "\n\n\n\n\n\n\n\n", 8), 8);
    const auto sent = std::chrono::steady_clock::now();
    const std::string answer = read_until(fd, "006020/006020 ");
    const auto took = std::chrono::steady_clock::now() - sent;
    ASSERT_EQ(answer.size(), 128u) << answer;
    EXPECT_EQ(answer.substr(0, 16), "\r\n006002/006002 ");
    EXPECT_GE(took, 127 * kCharTime2400);
    close(fd);
}

// A typed character spends one character time on the wire before ODT has
// it, and its echo one more before the terminal has that: the echo of a key
// cannot come sooner than two character times after it was written.
TEST(target_pdp11sim, EchoTakesACharacterTimeEachWay) {
    Child sim({"--pty"});
    const int fd = open_at_prompt_2400(sim);
    ASSERT_GE(fd, 0);
    for (const char* key : {"1", "2", "3"}) {
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(write(fd, key, 1), 1);
        ASSERT_EQ(read_until(fd, key), key);
        EXPECT_GE(std::chrono::steady_clock::now() - sent, 2 * kCharTime2400) << key;
    }
    close(fd);
}

// A polled echo program (TSTB @#177560 / BPL / MOVB @#177562,R0 / TSTB
// @#177564 / BPL / MOVB R0,@#177566 / BR) running flat out on pdp11sim's
// pty at 115200 baud echoes a 4000-byte stream written at once (pdp11sim
// paces it at the line's full rate) with nothing lost or changed.  Bounded
// generously: on a busy host it only takes longer.
TEST(target_pdp11sim, PolledEchoKeepsUpAtFullLineRateOnThePty) {
    Child sim({"--pty", "--baud", "115200"});
    const std::string path = served_at(read_until(sim.out, "baud"));
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    const int fd = open_raw(path, B115200);
    ASSERT_GE(fd, 0) << path;
    ASSERT_NE(read_until(fd, "@").find('@'), std::string::npos);
    const uint16_t echo[] = {0105737, 0177560, 0100375, 0113700, 0177562, 0105737,
                             0177564, 0100375, 0110037, 0177566, 0000765};
    for (size_t i = 0; i < std::size(echo); ++i) {
        char item[32];
        std::snprintf(item, sizeof item, "%o/", unsigned(02000 + 2 * i));
        ASSERT_EQ(write(fd, item, std::strlen(item)), ssize_t(std::strlen(item)));
        ASSERT_NE(read_until(fd, " ").find(' '), std::string::npos) << item;
        std::snprintf(item, sizeof item, "%o\r", unsigned(echo[i]));
        ASSERT_EQ(write(fd, item, std::strlen(item)), ssize_t(std::strlen(item)));
        ASSERT_NE(read_until(fd, "@").find('@'), std::string::npos) << item;
    }
    ASSERT_EQ(write(fd, "2000G", 5), 5);
    ASSERT_EQ(read_until(fd, "G"), "2000G");

    std::string text;
    for (int i = 0; i < 4000; ++i)
        text += char((i * 37 + 11) & 0377);
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got.size() < text.size() && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[1024];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text) << "the echo differs";
    close(fd);
}

// CPU seconds (user and system) the process has used so far; -1 when its
// /proc entry cannot be read.
double cpu_seconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos) return -1;
    std::istringstream fields(text.substr(paren + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i)
        fields >> skip;  // state .. cmajflt
    long utime = 0, stime = 0;
    if (!(fields >> utime >> stime)) return -1;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// At its prompt with a peer on the line and nothing typed, the machine has
// nothing to do until the next look at the line's settings: pdp11sim
// sleeps.  (It once took its "nothing due" for a time just past and polled
// without a pause, a whole core beside the terminal it served.)  A busy
// host can only make the figure smaller, never larger.
TEST(target_pdp11sim, SleepsAtThePromptWithAPeer) {
    Child sim({"--pty"});
    const int fd = open_at_prompt_2400(sim);
    ASSERT_GE(fd, 0);
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = cpu_seconds(sim.pid);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu1 = cpu_seconds(sim.pid);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_GE(cpu0, 0);
    EXPECT_LT(cpu1 - cpu0, 0.25 * wall) << "CPU seconds in " << wall << " s at the prompt";
    close(fd);
}

int connect_local(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

TEST(target_pdp11sim, AnswersOnTcpAndKeepsTheMachineForTheNextClient) {
    Child sim({"--tcp", "0", "--baud", "115200", "fast=1"});
    std::string banner = read_until(sim.out, "baud");
    std::string where = served_at(banner);
    ASSERT_EQ(where.rfind("127.0.0.1:", 0), 0u) << banner;
    int port = std::atoi(where.c_str() + 10);

    int s = connect_local(port);
    ASSERT_GE(s, 0);
    EXPECT_EQ(read_until(s, "@"), "\r\n001000\r\n@");
    ASSERT_EQ(write(s, "1000/", 5), 5);
    EXPECT_EQ(read_until(s, "012737 "), "1000/012737 ");
    ASSERT_EQ(write(s, "4321\r", 5), 5);
    EXPECT_EQ(read_until(s, "@"), "4321\r\r\n@");
    // A fast read of 001000, whose first word is now 004321.
    const char req[3] = {0x13, 002, 000};
    ASSERT_EQ(write(s, req, 3), 3);
    std::string got = read_until(s, std::string("\x76\xff", 2));
    EXPECT_EQ(got.substr(0, 2), std::string("\xd1\x08", 2));
    // 177566 comes as 0x76 and a doubled 0xFF (telnet framing).
    EXPECT_EQ(got.substr(4, 3), std::string("\x76\xff\xff", 3));
    close(s);

    int s2 = -1;
    for (int i = 0; i < 50 && s2 < 0; ++i) {
        s2 = connect_local(port);
        if (s2 < 0) usleep(20000);
    }
    ASSERT_GE(s2, 0);
    ASSERT_EQ(write(s2, "1000/", 5), 5);
    EXPECT_EQ(read_until(s2, "004321 "), "1000/004321 ");
    // The telnet BREAK command halts back to the prompt.
    ASSERT_EQ(write(s2, "\r1056G\xff\xf3", 8), 8);
    EXPECT_EQ(read_until(s2, "001056\r\n@"), "\r\r\n@1056G\r\n001056\r\n@");
    close(s2);
    int status = sim.terminate();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST(target_pdp11sim, BadArgumentsAreReported) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* mentions;
    };
    for (const Case& c :
         {Case{{"bits=20"}, 1, "bits=20"}, Case{{"--frob"}, 2, "usage:"},
          Case{{"--tcp"}, 2, "needs"}, Case{{"--tcp", "70000"}, 2, "bad port"},
          Case{{"--pty", "--tcp", "0"}, 2, "exclude"}, Case{{"--help"}, 0, "usage:"}}) {
        Child sim(c.args);
        std::string said = read_until(sim.out, "\x01");  // everything until it ends
        int status = sim.wait_exit();
        EXPECT_TRUE(WIFEXITED(status)) << c.args[0];
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args[0];
        EXPECT_NE(said.find(c.mentions), std::string::npos) << said;
    }
}

}  // namespace
