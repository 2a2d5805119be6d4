// pdp11sim: the simulated PDP-11 of the "sim" line backend, served on a new
// pseudo-terminal or on a TCP port of 127.0.0.1, so that a terminal program
// (or kelmo wired to that path or port) can talk to its console ODT.
//
// The line runs at a character rate: on a pty the speed and format the
// peer sets with termios (9600 8N1 until it sets one), on TCP the --baud
// speed.  Both directions are paced as on a wire: a typed character reaches
// the machine one character time after it arrived (or after the one before
// it), and each answer character is written at the end of its time on the
// line (which starts one character time after the one before, or when the
// machine made it), never sooner.  A wake-up
// that the host ran late writes the characters whose time has come
// meanwhile together, as the line carried them, so a busy host does not
// slow the line down.
//
// A pty has no break condition, so --break-char names a byte that counts as
// one.  On TCP the telnet BREAK command is a break; 0xFF is sent and taken
// doubled, as telnet does (--raw turns that framing off).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "host/report.h"
#include "host/restore.h"
#include "pdp11/sim_line.h"

namespace {

constexpr uint8_t IAC = 255, SE = 240, BREAK = 243, SB = 250, WILL = 251, WONT = 252, DO = 253,
                  DONT = 254;
constexpr int BREAK_MARK = -1;  // in the input queue: a break condition

const char kUsage[] =
    "usage: pdp11sim [--pty | --tcp PORT] [--baud N] [--break-char N] [--raw] [OPTIONS]\n"
    "Serves a simulated PDP-11 whose console line runs console ODT.\n"
    "  --pty           on a new pseudo-terminal (the default); its path is printed\n"
    "  --tcp PORT      on 127.0.0.1:PORT, one client at a time (0 picks a free port)\n"
    "  --baud N        line speed on TCP, and on the pty until the peer sets one\n"
    "                  (default 9600)\n"
    "  --break-char N  a received byte N (0-255, decimal or 0x..) counts as a BREAK\n"
    "  --raw           TCP without telnet framing (0xFF not doubled, no BREAK command)\n"
    "  OPTIONS         bits=16|18|22 mmu=0|1 dspace=0|1 fast=0|1 clock=50|60|0\n"
    "                  throttle=0|1 slowrx=MS\n"
    "                  odt=kdf11|kd11|lenient|m9312|m9301|kdj11b|kdf11u\n"
    "                  missing=silent|refuse isa=kdf11|1120 noise=N noisestart=S,\n"
    "                  separated by blanks or commas (default bits=22 mmu=1 dspace=1\n"
    "                  fast=0 clock=60 throttle=0 odt=kdf11 isa=kdf11 noise=0;\n"
    "                  odt=kd11 is an 11/03: 16 bits, no memory management;\n"
    "                  odt=m9312 and m9301 are an 11/04 and an 11/05 with the console\n"
    "                  emulator of their ROM, kdj11b an 11/73 whose boot menu holds\n"
    "                  the console until BREAK, kdf11u an 11/24 (18 bits, ROMs at\n"
    "                  765000 and 773000); missing= what ODT answers where\n"
    "                  nothing answers, in place of its dialect's; isa=1120 only the\n"
    "                  11/20's instructions; noise=N changes or loses about one byte\n"
    "                  in N each way)\n"
    "  rl0=FILE..rl3=FILE  RL01 (5242880 bytes) or RL02 (10485760) images in\n"
    "                  the RLV12's drives; rlNro=1 write-locked;\n"
    "                  rlNbad=C/H/S+hnf:C/H/S sectors that fail (CRC error, or\n"
    "                  header not found)\n"
    "  rx0=FILE rx1=FILE  RX02 (512512 bytes) or RX01 (256256) images in the\n"
    "                  RXV21's drives; rxNro=1 read-only; rxNbad=T/S+hnf:T/S\n"
    "                  sectors that fail (CRC error, or header not found)\n"
    "  -h, --help      this text\n"
    "  --version       the version\n"
    "The machine keeps its memory while the program runs; a new TCP client finds\n"
    "it as the previous one left it.  Ends on SIGINT, SIGTERM or SIGHUP.\n";

struct Config {
    bool tcp = false;
    int port = 0;
    uint32_t baud = 9600;
    int break_char = -1;
    bool telnet = true;
    std::string sim_options;
};

// Every descriptor the program opened, closed at exit and on signals so a
// client sees its connection end.
int g_fds[4] = {-1, -1, -1, -1};
enum { FD_LISTEN, FD_CONN, FD_MASTER, FD_SLAVE };

void close_all(void*) {
    for (int& fd : g_fds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

uint64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

bool parse_number(const char* s, long lo, long hi, long* out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 0);
    if (errno || end == s || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

void fail_usage(const std::string& why) {
    std::fprintf(stderr, "pdp11sim: %s\n%s", why.c_str(), kUsage);
    std::exit(2);
}

Config parse_args(int argc, char** argv) {
    Config c;
    bool pty_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        long v;
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) fail_usage(a + " needs " + what);
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--version") {
            host_print_version(stdout, "pdp11sim");
            std::exit(0);
        } else if (a == "--pty") {
            pty_given = true;
        } else if (a == "--tcp") {
            const char* s = value("a port number");
            if (!parse_number(s, 0, 65535, &v)) fail_usage(std::string("bad port '") + s + "'");
            c.tcp = true;
            c.port = int(v);
        } else if (a == "--baud") {
            const char* s = value("a speed");
            if (!parse_number(s, 50, 4000000, &v)) fail_usage(std::string("bad speed '") + s + "'");
            c.baud = uint32_t(v);
        } else if (a == "--break-char") {
            const char* s = value("a byte value");
            if (!parse_number(s, 0, 255, &v)) fail_usage(std::string("bad byte '") + s + "'");
            c.break_char = int(v);
        } else if (a == "--raw") {
            c.telnet = false;
        } else if (!a.empty() && a[0] == '-') {
            fail_usage("unknown option '" + a + "'");
        } else {
            if (!c.sim_options.empty()) c.sim_options += ',';
            c.sim_options += a;
        }
    }
    if (pty_given && c.tcp) fail_usage("--pty and --tcp exclude each other");
    return c;
}

// ---- line settings of a pty, as the peer set them ----------------------------

struct SpeedName {
    speed_t code;
    uint32_t baud;
};
const SpeedName kSpeeds[] = {
    {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
    {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
    {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
    {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
};

speed_t speed_code(uint32_t baud) {
    speed_t best = B9600;
    for (const SpeedName& s : kSpeeds)
        if (s.baud <= baud) best = s.code;
    return best;
}

LineSettings settings_of(const termios& t, uint32_t fallback) {
    LineSettings s;
    speed_t code = cfgetospeed(&t);
    s.baud = fallback;
    for (const SpeedName& n : kSpeeds)
        if (n.code == code) s.baud = n.baud;
    s.divisor = uint16_t(115200 / s.baud ? 115200 / s.baud : 1);
    switch (t.c_cflag & CSIZE) {
        case CS5:
            s.data_bits = 5;
            break;
        case CS6:
            s.data_bits = 6;
            break;
        case CS7:
            s.data_bits = 7;
            break;
        default:
            s.data_bits = 8;
            break;
    }
    s.parity = !(t.c_cflag & PARENB) ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
    s.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
    return s;
}

LineSettings settings_of_baud(uint32_t baud) {
    LineSettings s;
    s.baud = baud;
    s.divisor = uint16_t(115200 / baud ? 115200 / baud : 1);
    return s;
}

// ---- setting up the far end ------------------------------------------------------

void open_pty(const Config& c) {
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0 || grantpt(m) < 0 || unlockpt(m) < 0) {
        std::fprintf(stderr, "pdp11sim: cannot create a pseudo-terminal: %s\n",
                     std::strerror(errno));
        std::exit(1);
    }
    g_fds[FD_MASTER] = m;
    const char* path = ptsname(m);
    // Holding the slave open keeps the master from seeing a hang-up while
    // no peer is attached, and lets the program read the peer's settings.
    int s = path ? ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK) : -1;
    if (s < 0) {
        std::fprintf(stderr, "pdp11sim: cannot open %s: %s\n", path ? path : "the pty slave",
                     std::strerror(errno));
        std::exit(1);
    }
    g_fds[FD_SLAVE] = s;
    termios t;
    if (tcgetattr(s, &t) == 0) {
        // A serial line: no echo, no line editing, no translation; the peer
        // may change all of it.
        cfmakeraw(&t);
        cfsetispeed(&t, speed_code(c.baud));
        cfsetospeed(&t, speed_code(c.baud));
        tcsetattr(s, TCSANOW, &t);
    }
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    std::printf("pdp11sim: PDP-11 console on %s\n", path);
}

void open_listener(Config* c) {
    int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l < 0) {
        std::fprintf(stderr, "pdp11sim: socket: %s\n", std::strerror(errno));
        std::exit(1);
    }
    int one = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(c->port));
    if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(l, 1) < 0) {
        std::fprintf(stderr, "pdp11sim: cannot listen on 127.0.0.1:%d: %s\n", c->port,
                     std::strerror(errno));
        std::exit(1);
    }
    socklen_t len = sizeof a;
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    c->port = ntohs(a.sin_port);
    g_fds[FD_LISTEN] = l;
    std::printf("pdp11sim: PDP-11 console on 127.0.0.1:%d\n", c->port);
}

// ---- telnet framing of the TCP connection ----------------------------------------

struct TelnetIn {
    enum class State { Data, Command, Option, Sub, SubCommand } state = State::Data;
    uint8_t verb = 0;
};

// Decodes one received byte into the input queue; refusals of offered
// options go to *reply.
void telnet_byte(TelnetIn* t, uint8_t b, std::deque<int>* in, std::string* reply) {
    using S = TelnetIn::State;
    switch (t->state) {
        case S::Data:
            if (b == IAC)
                t->state = S::Command;
            else
                in->push_back(b);
            return;
        case S::Command:
            t->state = S::Data;
            if (b == IAC)
                in->push_back(IAC);
            else if (b == BREAK)
                in->push_back(BREAK_MARK);
            else if (b == WILL || b == WONT || b == DO || b == DONT)
                t->verb = b, t->state = S::Option;
            else if (b == SB)
                t->state = S::Sub;
            return;
        case S::Option:
            t->state = S::Data;
            if (t->verb == DO || t->verb == WILL) {
                *reply += char(IAC);
                *reply += char(t->verb == DO ? WONT : DONT);
                *reply += char(b);
            }
            return;
        case S::Sub:
            if (b == IAC) t->state = S::SubCommand;
            return;
        case S::SubCommand:
            t->state = b == SE ? S::Data : S::Sub;
            return;
    }
}

// ---- the serving loop ---------------------------------------------------------------

struct Server {
    Config cfg;
    SimLine* sim;
    uint64_t t0;
    LineSettings line;
    std::deque<int> in;    // received, not yet delivered to the machine
    uint64_t next_in = 0;  // machine time the next input character may arrive
    std::string out;       // answer characters whose time has come, not yet written
    TelnetIn telnet;

    uint64_t machine_now() const { return now_ns() - t0; }

    // When the typed character after one that reached the machine at `now`
    // may reach it: one character time after the previous one's slot, so a
    // late wake-up does not stretch the line.
    uint64_t paced(uint64_t slot, uint64_t now) const {
        uint64_t ct = line.char_time_ns();
        return (now > slot + ct ? now : slot) + ct;
    }
    int conn() const { return g_fds[cfg.tcp ? FD_CONN : FD_MASTER]; }

    void drop_client() {
        if (g_fds[FD_CONN] >= 0) ::close(g_fds[FD_CONN]);
        g_fds[FD_CONN] = -1;
        in.clear();
        out.clear();
        telnet = TelnetIn{};
        // What the machine still had to say was for the client that left.
        sim->discard_pending();
    }

    // The pty's settings are looked at when input has come (the peer sets
    // the speed before it types) and every kLineCheckNs, not at every
    // wake-up.
    static constexpr uint64_t kLineCheckNs = 20000000;
    uint64_t next_line_check = 0;
    bool input_came = false;

    void update_line(uint64_t now) {
        if (!input_came && now < next_line_check) return;
        input_came = false;
        next_line_check = now + kLineCheckNs;
        LineSettings s = line;
        termios t;
        if (!cfg.tcp && tcgetattr(g_fds[FD_SLAVE], &t) == 0) s = settings_of(t, cfg.baud);
        if (!(s == line)) {
            line = s;
            sim->set_line(line);
        }
    }

    void deliver(uint64_t now) {
        while (!in.empty() && next_in <= now) {
            int c = in.front();
            in.pop_front();
            if (c == BREAK_MARK || c == cfg.break_char) {
                sim->set_break(true);
                sim->set_break(false);
            } else {
                // The machine has it at the end of its time on the wire, not
                // when the host got round to it (at most a character time
                // earlier): its answer is due a character time after that,
                // so a late wake-up does not delay the echo as well.
                const uint64_t ct = line.char_time_ns();
                sim->transmit(uint8_t(c), std::max(next_in, now > ct ? now - ct : 0));
            }
            next_in = paced(next_in, now);
        }
    }

    // Takes the machine's characters that have been on the line for their
    // whole character time (a receiver has a character only at its end),
    // once what was taken before has been written.
    void collect(uint64_t now) {
        RxChar c;
        if (conn() < 0 || !out.empty()) return;
        const uint64_t ct = line.char_time_ns();
        while (sim->receive(&c, now > ct ? now - ct : 0)) {
            out += char(c.value);
            if (cfg.tcp && cfg.telnet && c.value == IAC) out += char(IAC);
        }
    }

    void write_out() {
        while (conn() >= 0 && !out.empty()) {
            ssize_t n = cfg.tcp
                            ? ::send(conn(), out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                            : ::write(conn(), out.data(), out.size());
            if (n > 0) {
                out.erase(0, size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (cfg.tcp) drop_client();
            return;
        }
    }

    void read_in() {
        uint8_t buf[512];
        ssize_t n = ::read(conn(), buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            if (cfg.tcp) drop_client();
            return;
        }
        // The peer sets the speed before it types: the character time below
        // is the one of the settings it typed at.
        input_came = true;
        const uint64_t now = machine_now();
        update_line(now);
        // A character takes one character time on the wire before the
        // machine's receiver has it; the pty hands it over at once.  On an
        // idle line that time starts now.
        if (in.empty()) next_in = std::max(next_in, now + line.char_time_ns());
        std::string reply;
        for (ssize_t i = 0; i < n; ++i) {
            if (cfg.tcp && cfg.telnet)
                telnet_byte(&telnet, buf[i], &in, &reply);
            else
                in.push_back(buf[i]);
        }
        if (!reply.empty()) ::send(conn(), reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    void accept_client() {
        int fd = ::accept4(g_fds[FD_LISTEN], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (g_fds[FD_CONN] >= 0) {
            static const char busy[] = "pdp11sim: the console is in use\r\n";
            ::send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            return;
        }
        // Every answer goes out as a segment of its own, when it is due.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        g_fds[FD_CONN] = fd;
        next_in = machine_now();
    }

    void run() {
        line = settings_of_baud(cfg.baud);
        sim->set_line(line);
        for (;;) {
            uint64_t now = machine_now();
            update_line(now);
            sim->advance(now);
            deliver(now);
            collect(now);
            write_out();

            // Sleep until the next character is due, the processor has its
            // next slice to run, input arrives, or the pty's settings should
            // be looked at again (every 20 ms).
            uint64_t wake = std::min(now + kLineCheckNs, next_line_check);
            if (!in.empty()) wake = std::min(wake, next_in);
            // A character the machine makes is taken a character time after
            // it is made; nothing due (UINT64_MAX) must stay nothing due.
            if (conn() >= 0 && out.empty()) {
                const uint64_t event = sim->next_event_ns();
                if (event != UINT64_MAX) wake = std::min(wake, event + line.char_time_ns());
            }
            wake = std::min(wake, sim->machine().next_run_ns());
            // The work above took time (a slice of a program running flat
            // out takes a millisecond or two): the wait is from the clock as
            // it is now, not from before it.
            const uint64_t after = machine_now();
            uint64_t wait_ns = wake <= after ? 0 : wake - after;
            timespec timeout{time_t(wait_ns / 1000000000ull), long(wait_ns % 1000000000ull)};
            pollfd p[2];
            int np = 0;
            if (conn() >= 0)
                p[np++] = pollfd{conn(), short(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
            if (cfg.tcp) p[np++] = pollfd{g_fds[FD_LISTEN], POLLIN, 0};
            int r = ::ppoll(p, nfds_t(np), &timeout, nullptr);
            if (r <= 0) continue;
            for (int i = 0; i < np; ++i) {
                if (p[i].fd == g_fds[FD_LISTEN] && (p[i].revents & POLLIN))
                    accept_client();
                else if (p[i].fd == conn() && (p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    read_in();
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    Config cfg = parse_args(argc, argv);
    SimOptions options;
    std::string error;
    if (!target_parse_options(cfg.sim_options, &options, &error)) {
        std::fprintf(stderr, "pdp11sim: %s\n", error.c_str());
        return 1;
    }
    // The disk images are opened before anything is served, so that a
    // missing or wrongly sized one stops it at once.
    SimLine sim(options);
    std::vector<std::string> notices;
    if (!sim.machine().attach_disks(options, &error, &notices)) {
        std::fprintf(stderr, "pdp11sim: %s\n", error.c_str());
        return 1;
    }
    for (const std::string& n : notices)
        std::fprintf(stderr, "pdp11sim: %s\n", n.c_str());
    std::signal(SIGPIPE, SIG_IGN);
    // The answers are paced to a character time (87 us at 115200 baud): wake
    // up when asked, not up to the default 50 us later.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    host_restore_add(close_all, nullptr);
    if (cfg.tcp)
        open_listener(&cfg);
    else
        open_pty(cfg);
    std::printf(
        "pdp11sim: bits=%d mmu=%d fast=%d clock=%d throttle=%d isa=%s noise=%u, %u baud%s\n",
        options.bits, options.mmu ? 1 : 0, options.fast ? 1 : 0, options.clock_hz,
        options.throttle ? 1 : 0, options.isa == InstructionSet::Pdp1120 ? "1120" : "kdf11",
        unsigned(options.noise_n), unsigned(cfg.baud),
        cfg.tcp ? "" : " until the peer sets a speed");
    std::fflush(stdout);

    Server server{cfg, &sim, now_ns(), {}, {}, 0, {}, {}, 0, false};
    server.run();
    return 0;
}
