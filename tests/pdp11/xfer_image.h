// The transfer program of data/xfer.lst as the tests load it: the words
// framlet makes of the listing, the symbols of the listing's symbol table,
// and the small host side of its two encodings and its frames (kelmo's own
// is elsewhere; this one is only what the tests need).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace xfer {

// The source tree: KELMO_SRC, else the one the tests were built from.
inline std::filesystem::path source_dir() {
    const char* src = std::getenv("KELMO_SRC");
    return src ? src : KELMO_SOURCE_DIR;
}

inline std::string oct(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%o", unsigned(v));
    return buf;
}

struct Image {
    std::map<uint16_t, uint16_t> words;   // nominal address -> word, from framlet
    std::map<std::string, uint16_t> sym;  // the listing's symbol table
    std::string converted;                // framlet's output
    std::string listing;

    uint16_t at(const std::string& name) const { return sym.at(name); }
    // The words of [first, end) at their nominal addresses, relocated so that
    // XFER lands at base.
    std::map<uint16_t, uint16_t> relocated(uint16_t base, uint16_t first, uint16_t end) const {
        std::map<uint16_t, uint16_t> out;
        for (const auto& [a, w] : words)
            if (a >= first && a < end) out[uint16_t(a - at("XFER") + base)] = w;
        return out;
    }
};

// framlet's address/value lines as words (its message line is skipped).
inline std::map<uint16_t, uint16_t> parse_load_lines(const std::string& converted) {
    std::map<uint16_t, uint16_t> words;
    size_t pos = 0;
    uint16_t addr = 0;
    while (pos < converted.size()) {
        size_t end = converted.find('\n', pos);
        if (end == std::string::npos) end = converted.size();
        const std::string line = converted.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line[0] < '0' || line[0] > '7') continue;
        const size_t slash = line.find('/');
        if (slash != std::string::npos && slash < line.find(' ')) {
            addr = uint16_t(std::stoul(line.substr(0, slash), nullptr, 8));
            words[addr] = uint16_t(std::stoul(line.substr(slash + 1, 6), nullptr, 8));
        } else {
            words[addr] = uint16_t(std::stoul(line.substr(0, 6), nullptr, 8));
        }
        addr = uint16_t(addr + 2);
    }
    return words;
}

// "NAME  = 157416" entries after the "Symbol table" line.
inline std::map<std::string, uint16_t> parse_symbols(const std::string& listing) {
    std::map<std::string, uint16_t> sym;
    const size_t table = listing.find("\nSymbol table\n");
    if (table == std::string::npos) return sym;
    const size_t end = listing.find("\nProgram sections:", table);
    const std::string text = listing.substr(table, end == std::string::npos ? end : end - table);
    for (size_t i = 0; i + 8 < text.size(); ++i) {
        if (text[i] != '=' || text[i + 1] != ' ') continue;
        size_t n = i;
        while (n > 0 && text[n - 1] == ' ')
            --n;
        size_t b = n;
        while (b > 0 && text[b - 1] != ' ' && text[b - 1] != '\n')
            --b;
        const std::string name = text.substr(b, n - b);
        const std::string value = text.substr(i + 2, 6);
        if (name.empty() || value.find_first_not_of("01234567") != std::string::npos) continue;
        sym[name] = uint16_t(std::stoul(value, nullptr, 8));
    }
    return sym;
}

// The check: rotate left by one, add the byte (or word).
inline uint16_t check_add(uint16_t check, uint16_t v) {
    return uint16_t(((check << 1) | (check >> 15)) + v);
}
inline uint16_t check_of(const std::vector<uint8_t>& bytes) {
    uint16_t c = 0;
    for (uint8_t b : bytes)
        c = check_add(c, b);
    return c;
}

// Host to PDP-11, 7-bit: the nibble characters kelmo sends.
constexpr char kNibble[] = "`ABCDEF'HIJK,-NO";
inline std::string host_byte7(uint8_t b) {
    return {kNibble[b >> 4], kNibble[b & 15]};
}
inline std::string host_word7(uint16_t w) {
    return host_byte7(uint8_t(w)) + host_byte7(uint8_t(w >> 8));
}
// The key after the bootstrap's jump: four nibbles, high first.
inline std::string host_key(uint16_t key) {
    return host_byte7(uint8_t(key >> 8)) + host_byte7(uint8_t(key));
}
// PDP-11 to host, 7-bit: 0100 + n, high nibble first.  -1 on a character
// that is not one.
inline int pdp_byte7(const std::string& s, size_t at) {
    if (at + 1 >= s.size()) return -1;
    const int hi = uint8_t(s[at]) - 0100, lo = uint8_t(s[at + 1]) - 0100;
    if (hi < 0 || hi > 15 || lo < 0 || lo > 15) return -1;
    return hi << 4 | lo;
}

constexpr uint8_t SYNC = 0176, ESC = 0175, OFFSET = 040;
inline bool escaped(uint8_t b) {
    return b == 0 || b == 021 || b == 023 || b == 0175 || b == 0176 || b == 0177;
}

// A whole frame as the host sends it.  A write's payload is given as its
// address and data: the header check (of the frame up to the address, plus
// header_delta) goes in after the address.  The payload may not reach 256
// bytes.
inline std::string host_frame(bool binary, uint8_t type, uint8_t seq,
                              const std::vector<uint8_t>& payload, int check_delta = 0,
                              int header_delta = 0) {
    const bool write = type == 'W' && payload.size() >= 2;
    std::vector<uint8_t> body{type, seq, uint8_t(payload.size() + (write ? 2 : 0))};
    body.insert(body.end(), payload.begin(), payload.end());
    if (write) {
        const uint16_t h = uint16_t(check_of({body.begin(), body.begin() + 5}) + header_delta);
        body.insert(body.begin() + 5, {uint8_t(h), uint8_t(h >> 8)});
    }
    const uint16_t c = uint16_t(check_of(body) + check_delta);
    body.push_back(uint8_t(c));
    body.push_back(uint8_t(c >> 8));
    std::string out(1, char(SYNC));
    for (uint8_t b : body) {
        const uint8_t line = uint8_t(b + OFFSET);
        if (!binary) {
            out += host_byte7(b);
        } else if (escaped(line)) {
            out += char(ESC);
            out += char(line ^ 040);
        } else {
            out += char(line);
        }
    }
    return out;
}

inline std::vector<uint8_t> words_le(const std::vector<uint16_t>& words) {
    std::vector<uint8_t> out;
    for (uint16_t w : words) {
        out.push_back(uint8_t(w));
        out.push_back(uint8_t(w >> 8));
    }
    return out;
}

struct Frame {
    uint8_t type = 0, seq = 0;
    std::vector<uint8_t> payload;
    bool check_ok = false;
    std::string rest;  // what followed the frame
    uint16_t word(size_t i) const {
        return uint16_t(payload.at(2 * i) | payload.at(2 * i + 1) << 8);
    }
};

// The first frame of what the PDP-11 sent; false when there is none or it
// is cut short.
inline bool pdp_frame(const std::string& in, bool binary, Frame* f, std::string* why) {
    const size_t sync = in.find(char(SYNC));
    if (sync == std::string::npos) {
        *why = "no SYNC in \"" + in + "\"";
        return false;
    }
    size_t at = sync + 1;
    auto next = [&](uint8_t* b) {
        if (!binary) {
            const int v = pdp_byte7(in, at);
            if (v < 0) return false;
            at += 2;
            *b = uint8_t(v);
            return true;
        }
        if (at >= in.size()) return false;
        uint8_t c = uint8_t(in[at++]);
        if (c == SYNC) return false;
        if (c == ESC) {
            if (at >= in.size()) return false;
            c = uint8_t(in[at++] ^ 040);
        } else if (escaped(c)) {
            return false;  // sent raw where it must be escaped
        }
        *b = uint8_t(c - OFFSET);
        return true;
    };
    std::vector<uint8_t> body;
    uint8_t b;
    for (int i = 0; i < 3; ++i) {
        if (!next(&b)) {
            *why = "frame header cut short";
            return false;
        }
        body.push_back(b);
    }
    for (int i = 0; i < body[2] + 2; ++i) {
        if (!next(&b)) {
            *why = "frame cut short";
            return false;
        }
        body.push_back(b);
    }
    f->type = body[0];
    f->seq = body[1];
    f->payload.assign(body.begin() + 3, body.end() - 2);
    const uint16_t got = uint16_t(body[body.size() - 2] | body.back() << 8);
    body.resize(body.size() - 2);
    f->check_ok = got == check_of(body);
    f->rest = in.substr(at);
    return true;
}

}  // namespace xfer
