/*
 * Gives tests real file descriptors to talk through, a pseudo-terminal or a loopback TCP socket,
 * with helpers that move bytes under a deadline and return whatever arrived instead of throwing on
 * a timeout. Raw descriptors are read with poll and read, while a LineBackend is driven by
 * stepping a simulated clock. A program-wide tcsetattr wrapper records each request under a mutex,
 * and device_settings consults that record when pseudo-terminals do not retain character size and
 * parity.
 */
#include "tests/lines/host_fixtures.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll treats a negative timeout as an unlimited wait. Fractions are
// dropped, so 0.9 ms left counts as expired.
int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

}  // namespace

PtyPair::PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char path[128];
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, path, sizeof path) != 0)
        throw std::runtime_error("no pseudo-terminal");
    slave_path_ = path;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() {
    close_master();
}

// The -1 marker makes repeated calls harmless: the destructor after an explicit close will not
// close a descriptor number that has since been reused.
void PtyPair::close_master() {
    if (master_ >= 0) close(master_);
    master_ = -1;
}

// Resumes after partial writes. On a timeout or a hard error it returns silently with the
// remainder unsent.
void write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    auto deadline = Clock::now() + kHostWait;
    while (done < bytes.size() && Clock::now() < deadline) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            // The short wait lets the loop recheck its deadline even if the descriptor never
            // becomes writable.
            poll(&p, 1, 10);
        } else {
            break;
        }
    }
}

std::string read_bytes(int fd, size_t n) {
    std::string got;
    auto deadline = Clock::now() + kHostWait;
    while (got.size() < n) {
        pollfd p{fd, POLLIN, 0};
        int left = ms_left(deadline);
        if (left == 0 || poll(&p, 1, left) <= 0) break;
        char buf[512];
        // Capping the request leaves bytes beyond n queued for the next reader: for n = 600, the
        // reads ask for at most 512 and then, if that one was full, 88.
        ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
        if (r > 0)
            got.append(buf, size_t(r));
        else if (r == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return got;
}

std::string read_for(int fd, int ms) {
    std::string got;
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Once the window has expired this polls with a zero timeout, so bytes already queued are
        // still collected.
        if (poll(&p, 1, ms_left(deadline)) <= 0) break;
        char buf[512];
        ssize_t r = read(fd, buf, sizeof buf);
        if (r > 0)
            got.append(buf, size_t(r));
        else if (r == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return got;
}

namespace {

// Here now is simulated time, starting at 0 on each call and moving only when no character is
// ready. The deadline is real time and is likewise checked only on those idle passes.
std::string receive_until(LineBackend& backend, size_t n, Clock::time_point deadline) {
    std::string got;
    uint64_t now = 0;
    while (got.size() < n) {
        RxChar c;
        backend.advance(now);
        if (backend.receive(&c, now)) {
            got.push_back(char(c.value));
            continue;
        }
        int left = ms_left(deadline);
        if (left == 0) break;
        int fd = backend.wait_fd();
        if (fd < 0) break;
        pollfd p{fd, POLLIN, 0};
        // Waiting at most 50 ms per pass keeps simulated time moving on a silent descriptor, so a
        // backend can release characters that depend on advance.
        poll(&p, 1, std::min(left, 50));
        now += 1000000;
    }
    return got;
}

}  // namespace

std::string receive_bytes(LineBackend& backend, size_t n) {
    return receive_until(backend, n, Clock::now() + kHostWait);
}

std::string receive_for(LineBackend& backend, int ms) {
    // SIZE_MAX is a count that cannot be reached, so the deadline or a negative wait_fd ends the
    // loop.
    return receive_until(backend, SIZE_MAX, Clock::now() + std::chrono::milliseconds(ms));
}

TcpServer::TcpServer() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back after the bind.
    a.sin_port = 0;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listen_, 4) != 0)
        throw std::runtime_error("no TCP server");
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

TcpServer::~TcpServer() {
    close_client();
    if (listen_ >= 0) close(listen_);
}

std::string TcpServer::address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

bool TcpServer::accept_client() {
    pollfd p{listen_, POLLIN, 0};
    // The listening socket is blocking, so this poll is what bounds the wait for a connection.
    if (poll(&p, 1, int(kHostWait.count())) <= 0) return false;
    client_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    return client_ >= 0;
}

void TcpServer::close_client() {
    if (client_ >= 0) close(client_);
    client_ = -1;
}

namespace {

std::mutex g_request_lock;
termios g_last_request{};

}  // namespace

// Stands in front of the C library's tcsetattr for the whole test program
// and records the request before passing it on unchanged.
extern "C" int tcsetattr(int fd, int actions, const termios* t) {
    using Real = int (*)(int, int, const termios*);
    // RTLD_NEXT finds the definition after this one in search order; a plain call by name would
    // recurse.
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcsetattr"));
    {
        // The copy is taken before forwarding, so a request is recorded even if the real call
        // fails. The lock is released first and does not cover the system call.
        std::lock_guard<std::mutex> hold(g_request_lock);
        g_last_request = *t;
    }
    return real(fd, actions, t);
}

termios last_termios_request() {
    std::lock_guard<std::mutex> hold(g_request_lock);
    return g_last_request;
}

bool pty_keeps_word_format() {
    static const bool keeps = [] {
        PtyPair probe;
        termios t{};
        tcgetattr(probe.master(), &t);
        // CSIZE is a multi-bit field and must be cleared first: CS7 merged into CS8 would still
        // read as CS8.
        t.c_cflag = (t.c_cflag & ~tcflag_t(CSIZE)) | CS7 | PARENB;
        tcsetattr(probe.master(), TCSANOW, &t);
        // Reading back is the real test, since tcsetattr may report success when only some changes
        // took effect.
        tcgetattr(probe.master(), &t);
        return (t.c_cflag & CSIZE) == CS7 && (t.c_cflag & PARENB) != 0;
    }();
    return keeps;
}

termios device_settings(int master_fd) {
    termios t{};
    tcgetattr(master_fd, &t);
    if (!pty_keeps_word_format()) {
        termios asked = last_termios_request();
        const tcflag_t kept_by_request = CSIZE | PARENB;
        t.c_cflag = (t.c_cflag & ~kept_by_request) | (asked.c_cflag & kept_by_request);
    }
    return t;
}
