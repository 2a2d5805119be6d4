/*
 * Carries a UART's characters over a TCP connection as a telnet byte stream. open() parses the
 * address and connects within a time limit. Outgoing characters pass through two stages:
 * queue_unit() puts them in pacer_, and pump() moves those that are due into out_, which
 * flush_output() writes to the socket; telnet replies skip the pacer. Incoming bytes go from
 * fill() through the state machine in decode(), which takes out commands and hands characters to
 * receive(). Both directions share fd_, which lose() sets to -1 when the connection ends.
 * advance() supplies machine time and releases units that were not yet due when queued.
 */
#include "lines/line_tcp.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/report.h"

namespace {

// Telnet command bytes.
constexpr uint8_t IAC = 255;
constexpr uint8_t DONT = 254;
constexpr uint8_t DO = 253;
constexpr uint8_t WONT = 252;
constexpr uint8_t WILL = 251;
constexpr uint8_t SB = 250;
constexpr uint8_t BREAK = 243;
constexpr uint8_t SE = 240;

constexpr size_t kReadChunk = 512;

// Splits "HOST:PORT" / "[V6]:PORT".
bool split_address(const std::string& address, std::string* host, std::string* port,
                   std::string* error) {
    std::string h, p;
    if (!address.empty() && address[0] == '[') {
        // Brackets keep the colons of an IPv6 host apart from the one before the port: "[::1]:23"
        // gives host "::1" and port "23".
        size_t close = address.find(']');
        if (close == std::string::npos || close + 1 >= address.size() ||
            address[close + 1] != ':') {
            *error = "bad address \"" + address + "\" (expected tcp:HOST:PORT)";
            return false;
        }
        h = address.substr(1, close - 1);
        p = address.substr(close + 2);
    } else {
        size_t colon = address.rfind(':');
        if (colon == std::string::npos) {
            *error = "bad address \"" + address + "\" (expected tcp:HOST:PORT)";
            return false;
        }
        h = address.substr(0, colon);
        p = address.substr(colon + 1);
    }
    if (h.empty()) {
        *error = "no host in \"" + address + "\" (expected tcp:HOST:PORT)";
        return false;
    }
    // At most five characters, all digits, reach strtol(), so it cannot overflow or meet a sign;
    // the range check then refuses values such as 0 and 70000.
    bool digits = !p.empty() && p.size() <= 5;
    for (char c : p)
        digits = digits && c >= '0' && c <= '9';
    long value = digits ? std::strtol(p.c_str(), nullptr, 10) : 0;
    if (!digits || value < 1 || value > 65535) {
        *error = "bad port \"" + p + "\" in \"" + address + "\" (expected 1 to 65535)";
        return false;
    }
    *host = h;
    *port = p;
    return true;
}

using Clock = std::chrono::steady_clock;

// One non-blocking connect, waited for until deadline.  Returns the socket,
// or -1 with *err set (ETIMEDOUT when the deadline passed).
int connect_one(const addrinfo* ai, Clock::time_point deadline, int* err) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return fd;
    if (errno != EINPROGRESS) {
        *err = errno;
        close(fd);
        return -1;
    }
    for (;;) {
        // The time left is worked out anew on each pass, so a wait cut short by a signal does not
        // extend the limit. The cast drops fractions, so less than 1 ms left counts as expired,
        // and poll() never gets a negative timeout, which would wait forever.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            *err = ETIMEDOUT;
            close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        int r = poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            *err = errno;
            close(fd);
            return -1;
        }
        if (r == 0) continue;  // the deadline check above ends it
        // Being writable only means that the connect has finished; SO_ERROR tells whether it
        // worked, with 0 for success.
        int so = 0;
        socklen_t len = sizeof so;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &len) != 0) so = errno;
        if (so != 0) {
            *err = so;
            close(fd);
            return -1;
        }
        return fd;
    }
}

}  // namespace

std::unique_ptr<TcpLine> TcpLine::open(const std::string& address, std::string* error,
                                       int timeout_ms) {
    std::string host, port;
    if (!split_address(address, &host, &port, error)) return nullptr;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
        *error = "unknown host \"" + host + "\": " + gai_strerror(rc);
        return nullptr;
    }

    // The limit starts after the name lookup and is shared by all addresses: with 5000 ms, a first
    // address that refuses after 200 ms leaves 4800 ms for the rest.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int fd = -1;
    int err = ECONNREFUSED;
    for (const addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next) {
        fd = connect_one(ai, deadline, &err);
        if (err == ETIMEDOUT) break;
    }
    freeaddrinfo(list);
    if (fd < 0) {
        if (err == ETIMEDOUT) {
            char secs[32];
            std::snprintf(secs, sizeof secs, "%g", timeout_ms / 1000.0);
            *error = "cannot connect to " + address + ": no answer within " + secs + " s";
        } else
            *error = "cannot connect to " + address + ": " + std::strerror(err);
        return nullptr;
    }
    int one = 1;
    // Without this the kernel could hold back a small write until earlier data is acknowledged and
    // merge characters that the pacer had spread out.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::unique_ptr<TcpLine>(new TcpLine(address, fd));
}

TcpLine::~TcpLine() {
    if (fd_ < 0) return;
    // What waits is sent as it is: the UART has sent it already.
    while (!pacer_.empty() && flush_output()) {
        // Due times are ignored here. The loop ends early when flush_output() returns false, so a
        // peer that takes nothing cannot hold up destruction; units still in the pacer are then
        // discarded.
        const LinePacer::Unit& u = pacer_.front();
        out_.append(reinterpret_cast<const char*>(u.bytes), u.size);
        pacer_.sent(pacer_.now());
    }
    // The last unit was appended after the loop's last flush, so it still has to be written.
    flush_output();
    if (fd_ >= 0) ::close(fd_);
}

void TcpLine::lose(const std::string& why) {
    if (fd_ < 0) return;
    host_notice(("tcp:" + address_ + ": " + why + "; the line is quiet from now on").c_str());
    ::close(fd_);
    fd_ = -1;
    // Unsent output is dropped, but in_ is left alone: characters already read can still be
    // received.
    out_.clear();
    out_pos_ = 0;
    pacer_.clear();
}

void TcpLine::set_line(const LineSettings& settings) {
    settings_ = settings;
    // The character time sets the pace of sending; this method tells the peer nothing about the
    // settings.
    pacer_.set_char_time(settings.char_time_ns());
}

void TcpLine::set_break(bool on) {
    // The break condition has no length on a telnet connection: its start
    // is the BREAK command, after the characters sent before it.
    if (on && !break_on_) {
        const uint8_t cmd[2] = {IAC, BREAK};
        queue_unit(cmd, 2, pacer_.now(), true);
    }
    break_on_ = on;
}

void TcpLine::transmit(uint8_t byte, uint64_t now_ns) {
    if (byte == IAC) {
        // A data byte 255 is doubled so that the peer does not take it for a command. Both bytes
        // form one unit, as they stand for one character.
        const uint8_t twice[2] = {IAC, IAC};
        queue_unit(twice, 2, now_ns, false);
    } else {
        queue_unit(&byte, 1, now_ns, false);
    }
}

void TcpLine::queue_unit(const uint8_t* bytes, size_t n, uint64_t time_ns, bool command) {
    if (fd_ < 0) return;
    // Both stages count towards the limit, but it applies only while the socket is holding output
    // back. Units that merely wait for their due time are not dropped.
    size_t waiting = out_.size() - out_pos_ + pacer_.bytes();
    if (out_pos_ < out_.size() && waiting + n > kOutputLimit) {
        if (!drop_reported_) {
            host_notice(
                ("tcp:" + address_ + ": the peer does not take output; characters are dropped")
                    .c_str());
            drop_reported_ = true;
        }
        return;
    }
    pacer_.push(bytes, n, time_ns, command);
    pump(std::max(time_ns, pacer_.now()));
}

void TcpLine::pump(uint64_t now_ns) {
    // A unit goes only once the socket has taken everything before it, so
    // the socket never gets two characters in one go.
    while (fd_ >= 0 && flush_output() && pacer_.due(now_ns)) {
        const LinePacer::Unit& u = pacer_.front();
        out_.append(reinterpret_cast<const char*>(u.bytes), u.size);
        pacer_.sent(now_ns);
    }
}

void TcpLine::send_now(const uint8_t* bytes, size_t n) {
    if (fd_ < 0) return;
    // Units enter out_ whole, so a reply appended here cannot split one; it goes out ahead of what
    // still waits in the pacer.
    out_.append(reinterpret_cast<const char*>(bytes), n);
    flush_output();
}

// Returns true only when out_ is empty and the connection is still open, which pump() needs before
// it adds the next unit.
bool TcpLine::flush_output() {
    while (fd_ >= 0 && out_pos_ < out_.size()) {
        ssize_t n = ::send(fd_, out_.data() + out_pos_, out_.size() - out_pos_,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            out_pos_ += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) break;
        lose(std::string("connection lost (") + std::strerror(errno) + ")");
        return false;
    }
    if (out_pos_ == out_.size()) {
        out_.clear();
        out_pos_ = 0;
        return fd_ >= 0;
    }
    // The sent part is cut off only once it is large, which bounds it without moving the remaining
    // bytes after every partial write.
    if (out_pos_ > kOutputLimit) {
        out_.erase(0, out_pos_);
        out_pos_ = 0;
    }
    return false;
}

uint64_t TcpLine::next_event_ns() const {
    if (fd_ < 0) return UINT64_MAX;
    // While the socket is holding output back, no due time matters, so another try is scheduled
    // instead.
    if (out_pos_ < out_.size()) return pacer_.now() + kRetryNs;
    return pacer_.next_due_ns();
}

bool TcpLine::fill() {
    if (fd_ < 0) return false;
    // The buffer may be cleared because receive() calls this only after decode() has used up every
    // byte. A command split over two reads survives in rx_state_ and option_verb_.
    in_.clear();
    in_pos_ = 0;
    in_.resize(kReadChunk);
    ssize_t n;
    do {
        n = ::recv(fd_, in_.data(), kReadChunk, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    in_.resize(n > 0 ? size_t(n) : 0);
    if (n > 0) return true;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    lose(n == 0 ? std::string("connection closed by the peer")
                : std::string("connection lost (") + std::strerror(errno) + ")");
    return false;
}

bool TcpLine::decode(RxChar* out) {
    while (in_pos_ < in_.size()) {
        uint8_t b = in_[in_pos_++];
        switch (rx_state_) {
            case Rx::Data:
                if (b == IAC) {
                    rx_state_ = Rx::Command;
                    break;
                }
                *out = RxChar{b, 0};
                return true;
            case Rx::Command:
                if (b == IAC) {  // an escaped 0xFF
                    rx_state_ = Rx::Data;
                    *out = RxChar{IAC, 0};
                    return true;
                }
                if (b == WILL || b == WONT || b == DO || b == DONT) {
                    option_verb_ = b;
                    rx_state_ = Rx::Option;
                } else if (b == SB) {
                    rx_state_ = Rx::Sub;
                } else {  // NOP, GA, AYT, ...: nothing to do
                    rx_state_ = Rx::Data;
                }
                break;
            case Rx::Option: {
                // Refuse what is offered or asked; a refusal needs no answer,
                // which keeps the negotiation from looping.
                rx_state_ = Rx::Data;
                // DO is answered with WONT and WILL with DONT for the same option: 255 253 1 gets
                // 255 252 1. WONT and DONT give 0, so no reply.
                uint8_t answer = option_verb_ == DO ? WONT : option_verb_ == WILL ? DONT : 0;
                if (answer) {
                    const uint8_t reply[3] = {IAC, answer, b};
                    send_now(reply, 3);
                }
                break;
            }
            case Rx::Sub:
                if (b == IAC) rx_state_ = Rx::SubCommand;
                break;
            case Rx::SubCommand:
                // Only IAC SE ends a subnegotiation; after any other pair, such as a doubled 255,
                // its contents go on being skipped.
                rx_state_ = b == SE ? Rx::Data : Rx::Sub;
                break;
        }
    }
    return false;
}

bool TcpLine::receive(RxChar* out, uint64_t /*now_ns*/) {
    if (decode(out)) return true;
    // A read may hold nothing but commands, so reading goes on until a character turns up or the
    // socket has no more.
    while (fill()) {
        if (decode(out)) return true;
    }
    return false;
}

void TcpLine::advance(uint64_t now_ns) {
    // The pacer's clock is set first, because set_break() and next_event_ns() take the current
    // time from it.
    pacer_.note_time(now_ns);
    pump(now_ns);
}
