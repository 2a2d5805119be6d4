#include "pc/line_pty.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Unread output the peer side may hold before further output is dropped.
constexpr int kUnreadLimit = 2048;
// Output held here while the master is momentarily full.
constexpr size_t kOutputLimit = 1024;
constexpr size_t kReadChunk = 512;

const char* program_name() {
    return program_invocation_short_name;
}

}  // namespace

std::unique_ptr<PtyLine> PtyLine::open(std::string* error) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        *error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return nullptr;
    }
    char path[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, path, sizeof path) != 0) {
        *error = std::string("cannot set up a pseudo-terminal: ") + std::strerror(errno);
        ::close(master);
        return nullptr;
    }
    int flags = fcntl(master, F_GETFL);
    fcntl(master, F_SETFL, flags | O_NONBLOCK);
    int slave = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
        *error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        ::close(master);
        return nullptr;
    }
    // Raw, so that nothing echoes our output back to us or translates it
    // while no peer has set its own modes.
    termios t{};
    if (tcgetattr(slave, &t) == 0) {
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        tcsetattr(slave, TCSANOW, &t);
    }
    return std::unique_ptr<PtyLine>(new PtyLine(master, slave, path));
}

PtyLine::~PtyLine() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
}

void PtyLine::lose(const std::string& why) {
    if (master_ < 0) return;
    std::fprintf(stderr, "%s: pseudo-terminal %s: %s; the line is quiet from now on\n",
                 program_name(), slave_path_.c_str(), why.c_str());
    ::close(master_);
    master_ = -1;
    out_.clear();
    out_pos_ = 0;
}

void PtyLine::transmit(uint8_t byte, uint64_t /*now_ns*/) {
    if (master_ < 0) return;
    int unread = 0;
    if (ioctl(slave_, FIONREAD, &unread) == 0 && unread >= kUnreadLimit) return;
    if (out_.size() - out_pos_ >= kOutputLimit) return;
    out_.push_back(char(byte));
    flush_output();
}

void PtyLine::flush_output() {
    while (master_ >= 0 && out_pos_ < out_.size()) {
        ssize_t n = ::write(master_, out_.data() + out_pos_, out_.size() - out_pos_);
        if (n > 0) {
            out_pos_ += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno == EAGAIN) break;
        lose(std::string("write failed (") + std::strerror(errno) + ")");
        return;
    }
    if (out_pos_ == out_.size()) {
        out_.clear();
        out_pos_ = 0;
    }
}

bool PtyLine::receive(RxChar* out, uint64_t /*now_ns*/) {
    if (in_pos_ == in_.size()) {
        if (master_ < 0) return false;
        in_.resize(kReadChunk);
        in_pos_ = 0;
        ssize_t n;
        do {
            n = ::read(master_, in_.data(), kReadChunk);
        } while (n < 0 && errno == EINTR);
        in_.resize(n > 0 ? size_t(n) : 0);
        if (n <= 0) {
            // With the slave held open here the master neither hangs up nor
            // reports EIO; anything but "nothing there" is a real failure.
            if (n < 0 && errno != EAGAIN)
                lose(std::string("read failed (") + std::strerror(errno) + ")");
            return false;
        }
    }
    *out = RxChar{in_[in_pos_++], 0};
    return true;
}

void PtyLine::advance(uint64_t /*now_ns*/) {
    if (master_ >= 0 && out_pos_ < out_.size()) flush_output();
}
