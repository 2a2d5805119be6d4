// Macro list mode: one listing line in, its address/value lines out.
//
// A code line has TABs in columns 7, 14 and 22, an octal address from
// column 8 on and an octal code word from column 15 on.  Further code words
// sit in fields of eight columns from column 22 on: a TAB and six octal
// digits each, at most three of them.  What follows is the source text,
// written behind the last word as a comment.
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "listconv/listconv.h"

namespace {

constexpr char kTab = '\t';
constexpr size_t kAddressColumn = 8;
constexpr size_t kWordColumn = 15;
constexpr size_t kFirstFieldColumn = 22;
constexpr size_t kFieldWidth = 8;
constexpr size_t kFieldDigits = 6;
constexpr int kMaxExtraWords = 3;
constexpr size_t kMinCodeLine = 23;  // line end included

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_octal(char c) {
    return c >= '0' && c <= '7';
}

// Reads an octal number as "%o" does (white space skipped, optional sign),
// from p up to end.  Gives the 16-bit value, or LST_NONE when no digit is
// there or the number does not fit in 16 bits.
int32_t read_octal(const char* p, const char* end) {
    while (p < end && is_space(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p == end || !is_octal(*p)) return LST_NONE;
    uint32_t value = 0;
    for (; p < end && is_octal(*p); ++p) {
        value = value * 8 + uint32_t(*p - '0');
        if (value > 0xFFFF) return LST_NONE;
    }
    if (negative) value = (0x10000 - value) & 0xFFFF;
    return int32_t(value);
}

}  // namespace

int32_t lst_extra_word(const char* field, size_t avail) {
    if (avail < 1 + kFieldDigits || field[0] != kTab) return LST_NONE;
    for (size_t i = 1; i <= kFieldDigits; ++i) {
        if (!is_octal(field[i])) return LST_NONE;
    }
    return read_octal(field + 1, field + avail);
}

int32_t lst_convert_line(FILE* out, int32_t prev, const char* line, size_t len) {
    if (len < kMinCodeLine || line[7] != kTab || line[14] != kTab || line[22] != kTab) {
        return LST_NONE;
    }
    const char* end = line + len;
    int32_t address = read_octal(line + kAddressColumn, end);
    int32_t word = read_octal(line + kWordColumn, end);
    if (address == LST_NONE || word == LST_NONE) return LST_NONE;
    if (end[-1] == '\n') --end;

    if (prev != LST_NONE && address == ((prev + 2) & 0xFFFF)) {
        std::fprintf(out, "\n%06" PRIo32, word);
    } else {
        std::fprintf(out, "\n%06" PRIo32 "/%06" PRIo32, address, word);
    }
    int32_t last = address;
    size_t pos = kFirstFieldColumn;
    const size_t content = size_t(end - line);
    for (int taken = 0; taken < kMaxExtraWords && pos < content; ++taken) {
        int32_t extra = lst_extra_word(line + pos, content - pos);
        if (extra == LST_NONE) break;
        std::fprintf(out, "\n%06" PRIo32, extra);
        last = (last + 2) & 0xFFFF;
        pos += kFieldWidth;
    }
    while (pos < content && (line[pos] == ' ' || line[pos] == kTab))
        ++pos;
    if (pos < content) {
        std::fputs(" ;", out);
        std::fwrite(line + pos, 1, content - pos, out);
    }
    return last;
}
