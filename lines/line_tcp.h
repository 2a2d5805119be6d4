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
// character.  Output is paced (lines/line_pacer.h): one character per character
// time of the UART's settings, each in a send of its own, also after the host
// ran the machine late; a break goes out in its place among the characters.
// What the socket does not take waits here; when more than kOutputLimit bytes
// wait that way, the peer does not take output: that is reported once and
// further characters are dropped.  A connection the peer closes
// or that breaks is reported once on standard error and the line goes quiet
// (delivers nothing, sends nothing, wait_fd() is -1).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lines/line_backend.h"
#include "lines/line_pacer.h"

class TcpLine : public LineBackend {
  public:
    static constexpr int kDefaultConnectTimeoutMs = 5000;
    // Bytes that may wait for a socket that takes nothing before output is
    // dropped.
    static constexpr size_t kOutputLimit = 16384;
    // While the socket takes nothing, it is tried again this often.
    static constexpr uint64_t kRetryNs = 2000000;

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
    std::string far_end() const override { return "tcp " + address_; }
    void set_line(const LineSettings& settings) override;
    void set_break(bool on) override;
    void set_modem_control(bool, bool) override {}
    void transmit(uint8_t byte, uint64_t now_ns) override;
    bool receive(RxChar* out, uint64_t now_ns) override;
    int wait_fd() const override { return fd_; }
    uint64_t next_event_ns() const override;
    void advance(uint64_t now_ns) override;

    // True once the connection has ended and the line is quiet.
    bool closed() const { return fd_ < 0; }
    const LineSettings& settings() const { return settings_; }
    // Characters (and breaks) waiting here to be sent.
    size_t output_pending() const { return pacer_.size(); }
    // Characters sent so far, each in a send of its own, and the machine
    // time of the last one.
    uint64_t chars_written() const { return pacer_.chars_sent(); }
    uint64_t last_write_ns() const { return pacer_.last_sent_ns(); }

  private:
    TcpLine(std::string address, int fd) : address_(std::move(address)), fd_(fd) {}
    bool fill();
    // Runs the telnet receiver over the input; true with a data byte.
    bool decode(RxChar* out);
    // Holds a character or a break for its turn on the line.
    void queue_unit(const uint8_t* bytes, size_t n, uint64_t time_ns, bool command);
    // Sends what is due at now_ns, as far as the socket takes it.
    void pump(uint64_t now_ns);
    // Sends bytes at once, ahead of the held characters (telnet answers).
    void send_now(const uint8_t* bytes, size_t n);
    // False while bytes the socket refused still wait in out_.
    bool flush_output();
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
    LinePacer pacer_;
    std::string out_;  // given to the socket, not taken yet
    size_t out_pos_ = 0;
    bool drop_reported_ = false;
};
