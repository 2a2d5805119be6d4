/*
 * Keeps both directions of the line in memory: transmit() appends to sent_, receive() takes from
 * the front of rx_, and a responder called inside transmit() can feed() its answer into rx_.
 */
#include "lines/line_script.h"

void ScriptedLine::set_line(const LineSettings& s) {
    settings_ = s;
    ++line_changes_;
}

void ScriptedLine::set_break(bool on) {
    // Only a change from off to on counts: on, on, off, on adds 2.
    if (on && !break_on_) ++breaks_;
    break_on_ = on;
}

void ScriptedLine::set_modem_control(bool dtr, bool rts) {
    dtr_ = dtr;
    rts_ = rts;
}

void ScriptedLine::transmit(uint8_t byte, uint64_t /*now_ns*/) {
    sent_.push_back(char(byte));
    if (responder_) responder_(byte, *this);
}

bool ScriptedLine::receive(RxChar* out, uint64_t /*now_ns*/) {
    if (rx_.empty()) return false;
    *out = rx_.front();
    rx_.pop_front();
    return true;
}

void ScriptedLine::feed(const std::string& bytes) {
    for (char c : bytes)
        rx_.push_back(RxChar{uint8_t(c), 0});
}

void ScriptedLine::feed_char(uint8_t value, uint8_t errors) {
    rx_.push_back(RxChar{value, errors});
}

std::string ScriptedLine::take_sent() {
    std::string s;
    s.swap(sent_);
    return s;
}
