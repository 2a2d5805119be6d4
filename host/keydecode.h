// Turning the bytes a host terminal sends (xterm-like terminals, tmux, the
// Linux console) into BIOS key codes: scan code << 8 | character, 0 as the
// character for keys that have none (ALT combinations, function and cursor
// keys).
//
// ESC or a Meta byte followed by a letter or digit is the ALT combination;
// an ESC that nothing follows within kEscWaitNs (one second: a person who
// types ESC and then the letter, as on a terminal without an ALT key, takes
// that long) is the ESC key.  A program that only asks whether ESC was
// pressed need not wait: lone_esc says that an ESC waits on its own, and
// flush makes it the ESC key at once.
//
// UTF-8 characters that code page 437 has arrive as that byte with scan
// code 0; sequences the decoder does not know (mouse reports, focus events)
// are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class KeyDecoder {
  public:
    static constexpr uint64_t kEscWaitNs = 1'000'000'000;

    // One byte that arrived at now_ns; finished keys are appended to *out.
    void feed(uint8_t byte, uint64_t now_ns, std::vector<uint16_t>* out);
    // Ends a waiting sequence whose wait is over at now_ns.
    void expire(uint64_t now_ns, std::vector<uint16_t>* out);
    // Ends a waiting sequence now, whatever the time.
    void flush(std::vector<uint16_t>* out);
    // When the waiting sequence must be ended, UINT64_MAX when none waits.
    uint64_t deadline() const;
    bool waiting() const { return len_ > 0; }
    // Whether what waits is an ESC alone: the next byte decides whether it
    // is the ESC key or the start of an ALT combination or a sequence.
    bool lone_esc() const { return len_ == 1 && buf_[0] == 0x1B; }
    void clear() { len_ = 0; }

  private:
    void drain(bool force, uint64_t now_ns, std::vector<uint16_t>* out);

    static constexpr size_t kRoom = 32;
    uint8_t buf_[kRoom] = {};
    size_t len_ = 0;
    uint64_t since_ = 0;
};

// All of bytes through a fresh decoder, then flushed: the keys they make.
std::vector<uint16_t> key_decode_all(const std::string& bytes);

// The key code of ALT plus a letter, digit, '-' or '=' (either case for
// letters), 0 for any other character.
uint16_t key_alt_code(uint8_t c);
// The key code of an ASCII byte typed on its own (0..127).
uint16_t key_ascii_code(uint8_t c);
