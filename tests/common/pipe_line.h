// A far end that is a pipe: what is written into fds[1] arrives on the line,
// and an idle machine waits on fds[0].  Everything the UART sends is dropped.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "lines/line_backend.h"

class PipeLine : public LineBackend {
  public:
    PipeLine() {
        if (pipe(fds) == 0) fcntl(fds[0], F_SETFL, O_NONBLOCK);
    }
    ~PipeLine() override {
        close(fds[0]);
        close(fds[1]);
    }
    PipeLine(const PipeLine&) = delete;
    PipeLine& operator=(const PipeLine&) = delete;

    std::string name() const override { return "pipe"; }
    void set_line(const LineSettings&) override {}
    void set_break(bool) override {}
    void set_modem_control(bool, bool) override {}
    void transmit(uint8_t, uint64_t) override {}
    bool receive(RxChar* out, uint64_t) override {
        uint8_t b;
        if (read(fds[0], &b, 1) != 1) return false;
        *out = RxChar{b, 0};
        return true;
    }
    int wait_fd() const override { return fds[0]; }

    int fds[2] = {-1, -1};
};
