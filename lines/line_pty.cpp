/*
 * Carries characters between the UART model and the master side of a pseudo-terminal. Output is
 * queued in the pacer by transmit and leaves through pump, which both transmit and advance call;
 * input is read in chunks and handed out one character per receive. A failed read or write ends in
 * lose, after which a master_ of -1 keeps the other methods quiet.
 */
#include "lines/line_pty.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/report.h"

namespace {

constexpr size_t kReadChunk = 512;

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
    // Non-blocking, so a full or empty pseudo-terminal gives EAGAIN instead of stalling the
    // machine.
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
    // What waits is written as it is: the UART has sent it already.
    while (master_ >= 0 && !pacer_.empty()) {
        // Pacing is ignored here, and the first short or failed write ends the loop, so a peer
        // that reads nothing cannot hold up the exit.
        const LinePacer::Unit& u = pacer_.front();
        if (::write(master_, u.bytes, u.size) != ssize_t(u.size)) break;
        pacer_.sent(pacer_.now());
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
}

// Safe to call again: only the first call reports and closes. Clearing the pacer invalidates any
// reference to its front unit, so pump returns right after. Input already in in_ can still be
// received.
void PtyLine::lose(const std::string& why) {
    if (master_ < 0) return;
    host_notice(("pseudo-terminal " + slave_path_ + ": " + why + "; the line is quiet from now on")
                    .c_str());
    ::close(master_);
    master_ = -1;
    pacer_.clear();
    waiting_ = false;
}

void PtyLine::set_line(const LineSettings& settings) {
    settings_ = settings;
    pacer_.set_char_time(settings.char_time_ns());
}

void PtyLine::transmit(uint8_t byte, uint64_t now_ns) {
    if (master_ < 0) return;
    if (peer_gone_) {
        // FIONREAD on the slave counts what the peer has yet to read. At 2048 or more the
        // character is dropped; below that, output resumes with this one.
        int unread = 0;
        if (ioctl(slave_, FIONREAD, &unread) == 0 && unread >= kUnreadLimit) return;
        peer_gone_ = false;  // the peer reads again
    }
    pacer_.push(&byte, 1, now_ns);
    // A character may carry a stamp older than the last advance; taking the later time keeps the
    // recorded send time from running backwards.
    pump(std::max(now_ns, pacer_.now()));
}

void PtyLine::pump(uint64_t now_ns) {
    while (master_ >= 0 && pacer_.due(now_ns)) {
        int unread = 0;
        bool room = !(ioctl(slave_, FIONREAD, &unread) == 0 && unread >= kUnreadLimit);
        ssize_t n = -1;
        if (room) {
            const LinePacer::Unit& u = pacer_.front();
            do {
                n = ::write(master_, u.bytes, u.size);
            } while (n < 0 && errno == EINTR);
            if (n < 0 && errno != EAGAIN) {
                lose(std::string("write failed (") + std::strerror(errno) + ")");
                return;
            }
        }
        if (n > 0) {
            // This moves the next character's due time: at 9600 baud with 10 bits it is at least
            // 1041666 ns after now_ns, so the loop normally ends after one character.
            pacer_.sent(now_ns);
            waiting_ = false;
            continue;
        }
        // The peer has not read what the kernel holds for it.
        if (!waiting_) {
            waiting_ = true;
            // Only the first failed attempt sets the start; a successful write ends the wait, so
            // the limit measures one unbroken stretch without room.
            waiting_since_ns_ = now_ns;
        } else if (now_ns - waiting_since_ns_ >= kPeerGoneNs) {
            pacer_.clear();
            waiting_ = false;
            peer_gone_ = true;
        }
        return;
    }
}

uint64_t PtyLine::next_event_ns() const {
    if (master_ < 0 || pacer_.empty()) return UINT64_MAX;
    // The front unit is already overdue here, so its own due time would wake the machine at once,
    // over and over.
    if (waiting_) return pacer_.now() + kRetryNs;
    return pacer_.next_due_ns();
}

bool PtyLine::receive(RxChar* out, uint64_t /*now_ns*/) {
    // The master is read only once the last chunk is used up; in_ is cut to the bytes read, so
    // position equal to size means empty.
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

void PtyLine::advance(uint64_t now_ns) {
    // The time is noted first, so that after a clock restart pump sees due times already brought
    // back to the new clock.
    pacer_.note_time(now_ns);
    pump(now_ns);
}
