#include "tests/faults/fault_lines.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "pc/machine.h"
#include "pdp11/sim_backend.h"
#include "pdp11/sim_line.h"

bool CutLine::receive(RxChar* out, uint64_t now_ns) {
    if (quiet_) return false;
    if (!inner_->receive(out, now_ns)) return false;
    delivered_.push_back(char(out->value));
    if (armed_ && --budget_ == 0) go_quiet(now_ns);
    if (!armed_ && !pattern_.empty() && delivered_.ends_with(pattern_)) {
        budget_ = pattern_more_;
        armed_ = true;
        if (budget_ == 0) go_quiet(now_ns);
    }
    return true;
}

uint64_t CutLine::now() {
    return pc_now_ns();
}

void CutLine::go_quiet(uint64_t now_ns) {
    quiet_ = true;
    cut_ns_ = now_ns;
    if (on_cut_) on_cut_();
}

bool NoiseLine::receive(RxChar* out, uint64_t now_ns) {
    if (!queue_.empty()) {
        *out = queue_.front();
        queue_.pop_front();
        return true;
    }
    if (babble_left_ > 0) {
        --babble_left_;
        state_ = state_ * 1103515245u + 12345u;
        const uint8_t r = uint8_t(state_ >> 16);
        *out = RxChar{printable_ ? uint8_t(' ' + r % 95) : r, 0};
        if (hook_ && ++babbled_ == hook_at_) hook_();
        return true;
    }
    if (!inner_->receive(out, now_ns)) return false;
    if (passed_ == mark_at_) {
        out->errors |= mark_errors_;
        if (mark_errors_ & 0x10) out->value = 0;
    }
    if (passed_ == inject_at_) inject(inject_bytes_);
    ++passed_;
    return true;
}

namespace {

// Host pipes and sockets hand data over asynchronously; the longest the
// peer waits for a byte it knows is on its way (real time, far more than
// the kernel needs).
constexpr int HANDOVER_MS = 500;

bool wait_readable(int fd, int ms) {
    struct pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

}  // namespace

HostPeerLine::HostPeerLine(std::unique_ptr<LineBackend> inner, int peer_fd,
                           const std::string& sim_options)
    : inner_(std::move(inner)), peer_fd_(peer_fd) {
    std::string error;
    sim_owner_ = target_make_sim(sim_options, &error);
    sim_ = dynamic_cast<SimLine*>(sim_owner_.get());
}

HostPeerLine::~HostPeerLine() {
    if (peer_fd_ >= 0) ::close(peer_fd_);
}

void HostPeerLine::transmit(uint8_t byte, uint64_t now_ns) {
    inner_->transmit(byte, now_ns);
    inner_->advance(now_ns);  // out to the host descriptor now
    if (peer_fd_ < 0) return;
    // The peer takes the byte as soon as the host has passed it on.
    if (wait_readable(peer_fd_, HANDOVER_MS)) serve(now_ns);
}

bool HostPeerLine::receive(RxChar* out, uint64_t now_ns) {
    if (inner_->receive(out, now_ns)) {
        if (in_flight_ > 0) --in_flight_;
        return true;
    }
    if (in_flight_ == 0 || inner_->wait_fd() < 0) return false;
    // The peer wrote more than has come through yet: give the host the
    // moment it needs, so what arrives does not depend on its scheduling.
    if (!wait_readable(inner_->wait_fd(), HANDOVER_MS)) return false;
    if (!inner_->receive(out, now_ns)) return false;
    --in_flight_;
    return true;
}

void HostPeerLine::advance(uint64_t now_ns) {
    inner_->advance(now_ns);
    if (peer_fd_ >= 0) serve(now_ns);
}

void HostPeerLine::serve(uint64_t now_ns) {
    uint8_t buf[256];
    for (;;) {
        const ssize_t n = ::read(peer_fd_, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i)
            sim_->transmit(buf[i], now_ns);
    }
    RxChar c;
    while (peer_fd_ >= 0 && sim_->receive(&c, now_ns)) {
        if (budget_ == 0) {
            leave(now_ns);
            break;
        }
        if (::write(peer_fd_, &c.value, 1) == 1) {
            delivered_.push_back(char(c.value));
            ++in_flight_;
        }
        if (budget_ != SIZE_MAX && --budget_ == 0) leave(now_ns);
    }
}

void HostPeerLine::leave(uint64_t now_ns) {
    ::close(peer_fd_);
    peer_fd_ = -1;
    gone_ns_ = now_ns;
}
