// A scripted far end for tests: records what the UART sends and delivers
// bytes queued by the test (with optional line errors), and can answer each
// sent byte through a responder callback, like a small peer program.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "lines/line_backend.h"

class ScriptedLine : public LineBackend {
  public:
    using Responder = std::function<void(uint8_t byte, ScriptedLine& line)>;

    std::string name() const override { return "script"; }
    void set_line(const LineSettings& s) override;
    void set_break(bool on) override;
    void set_modem_control(bool dtr, bool rts) override;
    uint8_t modem_status() override { return modem_in_; }
    void transmit(uint8_t byte, uint64_t now_ns) override;
    bool receive(RxChar* out, uint64_t now_ns) override;
    bool sends_on_its_own_line() const override { return own_line_; }
    bool receives_on_its_own_line() const override { return own_line_; }

    // Stands in for a host device whose own hardware times the characters
    // both ways (the UART hands each over as it starts to shift it out, and
    // has each one that comes in complete at once).
    void set_own_line(bool on) { own_line_ = on; }

    // Bytes the far end sends, delivered one per character time in order.
    void feed(const std::string& bytes);
    void feed_char(uint8_t value, uint8_t errors = 0);
    size_t pending() const { return rx_.size(); }

    // Everything the UART has sent so far / take it and start again.
    const std::string& sent() const { return sent_; }
    std::string take_sent();

    // Called for every byte the UART sends, after it is recorded.
    void set_responder(Responder r) { responder_ = std::move(r); }

    // Modem inputs (MODEM_* bits) the UART's MSR sees.
    void set_modem_status(uint8_t bits) { modem_in_ = bits; }

    const LineSettings& settings() const { return settings_; }
    int line_changes() const { return line_changes_; }
    bool break_on() const { return break_on_; }
    int breaks() const { return breaks_; }  // break conditions started
    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }

  private:
    LineSettings settings_;
    int line_changes_ = 0;
    bool break_on_ = false;
    int breaks_ = 0;
    bool dtr_ = false, rts_ = false;
    bool own_line_ = false;
    uint8_t modem_in_ = MODEM_CTS | MODEM_DSR | MODEM_DCD;
    std::deque<RxChar> rx_;
    std::string sent_;
    Responder responder_;
};
