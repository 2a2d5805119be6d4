// A COM port wired to a TCP connection ("tcp:HOST:PORT"): an emulator's
// console port, a terminal server, ser2net.
//
// The connection speaks enough telnet to be a quiet, transparent client:
// every option the peer offers or asks for is refused (DO x is answered
// WONT x, WILL x is answered DONT x; DONT and WONT need no answer), option
// negotiation and subnegotiation bytes are never delivered as data, IAC IAC
// arrives as one 0xFF, a 0xFF we send goes out doubled, and a break on the
// line is sent as IAC BREAK.  A TCP line has no line settings and no modem
// lines: set_line and set_modem_control are recorded and otherwise ignored,
// the modem inputs read as CTS, DSR and DCD on.
//
// Nothing blocks after the connect: input is read when the UART asks for a
// character, output goes through a small queue.  A connection the peer closes
// or that breaks is reported once on standard error and the line goes quiet
// (delivers nothing, sends nothing, wait_fd() is -1).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/line_backend.h"

class TcpLine : public LineBackend {
  public:
    static constexpr int kDefaultConnectTimeoutMs = 5000;

    // Connects to address, which is "HOST:PORT" (the part after "tcp:"):
    // HOST a name, an IPv4 address or a bracketed IPv6 address ([::1]),
    // PORT a number from 1 to 65535.  Each address HOST resolves to is tried
    // in turn until timeout_ms have passed.  On failure returns nullptr and
    // sets *error ("bad port "x" in tcp:HOST:PORT ...", "unknown host ...",
    // "cannot connect to HOST:PORT: Connection refused", "... timed out").
    static std::unique_ptr<TcpLine> open(const std::string& address, std::string* error,
                                         int timeout_ms = kDefaultConnectTimeoutMs);
    ~TcpLine() override;
    TcpLine(const TcpLine&) = delete;
    TcpLine& operator=(const TcpLine&) = delete;

    std::string name() const override { return "tcp:" + address_; }
    void set_line(const LineSettings& settings) override { settings_ = settings; }
    void set_break(bool on) override;
    void set_modem_control(bool, bool) override {}
    void transmit(uint8_t byte, uint64_t now_ns) override;
    bool receive(RxChar* out, uint64_t now_ns) override;
    int wait_fd() const override { return fd_; }
    void advance(uint64_t now_ns) override;

    // True once the connection has ended and the line is quiet.
    bool closed() const { return fd_ < 0; }
    const LineSettings& settings() const { return settings_; }

  private:
    TcpLine(std::string address, int fd) : address_(std::move(address)), fd_(fd) {}
    bool fill();
    // Runs the telnet receiver over the input; true with a data byte.
    bool decode(RxChar* out);
    void queue_raw(const uint8_t* bytes, size_t n);
    void flush_output();
    void lose(const std::string& why);

    enum class Rx { Data, Command, Option, Sub, SubCommand };

    std::string address_;
    int fd_;
    LineSettings settings_;
    bool break_on_ = false;
    Rx rx_state_ = Rx::Data;
    uint8_t option_verb_ = 0;
    std::vector<uint8_t> in_;
    size_t in_pos_ = 0;
    std::string out_;
    size_t out_pos_ = 0;
    bool drop_reported_ = false;
};
