// What an upload file puts into memory, read as ALT-U reads it, and what an
// absolute-loader tape puts there, read block by block: the two sides the
// framlet tests compare.  Both readers are written plainly here, apart from
// the program's own code.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/host/tool_harness.h"

namespace upload_image {

// A file of tests/fixtures/macro11.
inline std::string fixture(const std::string& name) {
    const char* src = std::getenv("KELMO_SRC");
    return std::string(src ? src : "../..") + "/tests/fixtures/macro11/" + name;
}

inline std::string read_bytes(const std::string& path) {
    std::string s;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            s.append(chunk, n);
        std::fclose(f);
    }
    return s;
}

struct Image {
    std::map<uint32_t, uint16_t> words;  // address -> word stored
    int64_t go = -1;                     // the go line's address, -1 for none
    int deposits = 0;                    // deposit lines
    std::vector<std::string> other;      // lines that are neither (option messages)
};

// Deposit lines ("a/v", "v" at the next address), ";" comments, "!a" go.
inline Image upload(const std::string& text) {
    Image image;
    uint32_t next = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(start, nl - start);
        start = nl + 1;
        size_t p = line.find_first_not_of(' ');
        if (p == std::string::npos || line[p] == ';') continue;
        if (line[p] == '!') {
            image.go = std::strtol(line.c_str() + p + 1, nullptr, 8);
            break;
        }
        if (line[p] < '0' || line[p] > '7') {
            image.other.push_back(line);
            continue;
        }
        std::string data = line.substr(p, line.find(';') - p);
        size_t slash = data.find('/');
        uint32_t value;
        if (slash != std::string::npos) {
            next = uint32_t(std::strtoul(data.c_str(), nullptr, 8));
            value = uint32_t(std::strtoul(data.c_str() + slash + 1, nullptr, 8));
        } else {
            value = uint32_t(std::strtoul(data.c_str(), nullptr, 8));
        }
        image.words[next] = uint16_t(value);
        next += 2;
        ++image.deposits;
    }
    return image;
}

struct Tape {
    std::map<uint32_t, uint8_t> bytes;
    int64_t start = -1;  // the end block's address
};

// Blocks of 001 000, count, address, data, checksum; zeros between them.
inline Tape tape(const std::string& raw) {
    Tape t;
    size_t p = 0;
    while (p < raw.size()) {
        if (raw[p] == 0) {
            ++p;
            continue;
        }
        auto byte = [&](size_t i) { return uint32_t(uint8_t(raw[p + i])); };
        const uint32_t count = byte(2) | byte(3) << 8;
        const uint32_t address = byte(4) | byte(5) << 8;
        if (count == 6) {
            t.start = address;
            break;
        }
        for (uint32_t i = 6; i < count; ++i)
            t.bytes[address + i - 6] = uint8_t(raw[p + i]);
        p += count + 1;
    }
    return t;
}

// The tape's bytes as words (low byte at the even address).
inline std::map<uint32_t, uint16_t> tape_words(const Tape& t) {
    std::map<uint32_t, uint16_t> words;
    for (const auto& [address, value] : t.bytes) {
        uint16_t& w = words[address & ~1u];
        w = uint16_t((address & 1) ? (w & 0x00FF) | value << 8 : (w & 0xFF00) | value);
    }
    return words;
}

}  // namespace upload_image
