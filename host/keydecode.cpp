#include "host/keydecode.h"

#include "host/render.h"

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint16_t kEscKey = 0x011B;

// Scan codes of the letter keys, 'A' to 'Z'.
constexpr uint8_t kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                     0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                     0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// Scan codes of the printable characters 0x20..0x7E on the US layout
// (letters are taken from kLetterScan).
constexpr uint8_t kPrintScan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //   ! " # $ % & '
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ( ) * + , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 0 1 2 3 4 5 6 7
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 8 9 : ; < = > ?
    0x03, 0,    0,    0,    0,    0,    0,    0,     // @ A-G
    0,    0,    0,    0,    0,    0,    0,    0,     // H-O
    0,    0,    0,    0,    0,    0,    0,    0,     // P-W
    0,    0,    0,    0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // X Y Z [ \ ] ^ _
    0x29, 0,    0,    0,    0,    0,    0,    0,     // ` a-g
    0,    0,    0,    0,    0,    0,    0,    0,     // h-o
    0,    0,    0,    0,    0,    0,    0,    0,     // p-w
    0,    0,    0,    0x1A, 0x2B, 0x1B, 0x29,        // x y z { | } ~
};

bool is_letter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Needs is_letter(c), or the index leaves the table. Setting bit 0x20 folds case: 'A' (0x41)
// becomes 'a' (0x61), index 0.
uint8_t letter_scan(uint8_t c) {
    return kLetterScan[(c | 0x20) - 'a'];
}

uint16_t key(uint8_t scan, uint8_t ch) {
    return uint16_t(scan << 8 | ch);
}

// Keys of the navigation block and the function keys, with the modifier
// bits of an xterm parameter (1 shift, 2 alt, 4 control).
enum Nav { kUp, kDown, kRight, kLeft, kHome, kEnd, kPgUp, kPgDn, kIns, kDel };
// Indexed by Nav, as is the Ctrl table, so both must keep the order of the enum.
constexpr uint8_t kNavScan[10] = {0x48, 0x50, 0x4D, 0x4B, 0x47, 0x4F, 0x49, 0x51, 0x52, 0x53};
// With Ctrl held; 0 where the BIOS has no such code.
constexpr uint8_t kNavCtrlScan[10] = {0, 0, 0x74, 0x73, 0x77, 0x75, 0x84, 0x76, 0, 0};
constexpr int kModShift = 1, kModAlt = 2, kModCtrl = 4;

uint16_t nav_key(Nav n, int mods) {
    if ((mods & kModCtrl) && kNavCtrlScan[n] != 0) return key(kNavCtrlScan[n], 0);
    // The BIOS of an enhanced keyboard has codes for ALT-PgUp and ALT-PgDn
    // (none for Shift with them): Shift-PgUp and Shift-PgDn, which terminals
    // keep for their own scrollback, give the same.
    if ((mods & (kModAlt | kModShift)) && (n == kPgUp || n == kPgDn))
        return key(n == kPgUp ? 0x99 : 0xA1, 0);
    return key(kNavScan[n], 0);
}

// F1..F12.
uint16_t function_key(int n, int mods) {
    // Each base is one below the code of F1, so plain F1 is 0x3A + 1 = 0x3B. When several
    // modifiers are held, Alt goes before Ctrl and Ctrl before Shift.
    if (n >= 1 && n <= 10) {
        if (mods & kModAlt) return key(uint8_t(0x67 + n), 0);
        if (mods & kModCtrl) return key(uint8_t(0x5D + n), 0);
        if (mods & kModShift) return key(uint8_t(0x53 + n), 0);
        return key(uint8_t(0x3A + n), 0);
    }
    int i = n - 11;  // F11, F12
    if (mods & kModAlt) return key(uint8_t(0x8B + i), 0);
    if (mods & kModCtrl) return key(uint8_t(0x89 + i), 0);
    if (mods & kModShift) return key(uint8_t(0x87 + i), 0);
    return key(uint8_t(0x85 + i), 0);
}

// Length of a UTF-8 sequence by its lead byte. 0 marks bytes that cannot lead one, such as a
// continuation byte or 0xC0; parse then takes them as Meta bytes.
int utf8_length(uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// A byte with the high bit set taken as Meta plus the byte below it.
void meta_byte(uint8_t b, std::vector<uint16_t>* out) {
    // 0xE1 becomes 'a' and so ALT-A (0x1E00); a byte that does not give a letter is dropped.
    uint8_t c = b & 0x7F;
    if (is_letter(c)) out->push_back(key_alt_code(c));
}

// Result of looking at the start of the waiting bytes.
struct Step {
    size_t used;  // bytes taken; 0 = the sequence is not complete yet
};

// Final byte and parameters of a CSI (ESC [) sequence to a key; 0 for none.
uint16_t csi_key(uint8_t final, const int* params, int count) {
    // The parameter is one more than the modifier bits: in ESC [ 1 ; 5 C the 5 gives 4, control. A
    // missing or zero parameter means no modifier.
    int mods = count >= 2 && params[1] >= 1 ? params[1] - 1 : 0;
    switch (final) {
        case 'A':
            return nav_key(kUp, mods);
        case 'B':
            return nav_key(kDown, mods);
        case 'C':
            return nav_key(kRight, mods);
        case 'D':
            return nav_key(kLeft, mods);
        case 'H':
            return nav_key(kHome, mods);
        case 'F':
            return nav_key(kEnd, mods);
        case 'Z':
            return key(0x0F, 0);  // Shift-Tab
        case 'P':
            return function_key(1, mods);
        case 'Q':
            return function_key(2, mods);
        case 'R':
            return function_key(3, mods);
        case 'S':
            return function_key(4, mods);
        case '~':
            switch (count >= 1 ? params[0] : 0) {
                case 1:
                case 7:
                    return nav_key(kHome, mods);
                case 2:
                    return nav_key(kIns, mods);
                case 3:
                    return nav_key(kDel, mods);
                case 4:
                case 8:
                    return nav_key(kEnd, mods);
                case 5:
                    return nav_key(kPgUp, mods);
                case 6:
                    return nav_key(kPgDn, mods);
                case 11:
                case 12:
                case 13:
                case 14:
                case 15:
                    // The numbering has gaps at 16 and 22, hence three offsets: 15 - 10 is F5, 17
                    // - 11 is F6 and 23 - 12 is F11.
                    return function_key(params[0] - 10, mods);
                case 17:
                case 18:
                case 19:
                case 20:
                case 21:
                    return function_key(params[0] - 11, mods);
                case 23:
                case 24:
                    return function_key(params[0] - 12, mods);
                default:
                    return 0;
            }
        default:
            return 0;
    }
}

uint16_t ss3_key(uint8_t final) {
    switch (final) {
        case 'A':
            return nav_key(kUp, 0);
        case 'B':
            return nav_key(kDown, 0);
        case 'C':
            return nav_key(kRight, 0);
        case 'D':
            return nav_key(kLeft, 0);
        case 'H':
            return nav_key(kHome, 0);
        case 'F':
            return nav_key(kEnd, 0);
        case 'M':
            return key(0x1C, '\r');  // keypad Enter
        case 'P':
            return function_key(1, 0);
        case 'Q':
            return function_key(2, 0);
        case 'R':
            return function_key(3, 0);
        case 'S':
            return function_key(4, 0);
        default:
            return 0;
    }
}

// The key tables return 0 for a sequence they do not know; its bytes are still used up, so it
// vanishes instead of showing up as typed characters.
void emit(uint16_t k, std::vector<uint16_t>* out) {
    if (k != 0) out->push_back(k);
}

// ESC [ ...: p points at the ESC, n bytes are there.
Step parse_csi(const uint8_t* p, size_t n, bool force, std::vector<uint16_t>* out) {
    // This has to come before the general scan: the second '[' is itself in the range of final
    // bytes, so the sequence would end there and leave the letter as a typed key.
    if (n >= 3 && p[2] == '[') {  // Linux console F1-F5: ESC [ [ A..E
        if (n == 3) {
            if (!force) return {0};
        } else {
            if (p[3] >= 'A' && p[3] <= 'E') emit(function_key(p[3] - 'A' + 1, 0), out);
            return {4};
        }
        out->push_back(kEscKey);
        return {1};
    }
    size_t i = 2;
    while (i < n && p[i] >= 0x30 && p[i] <= 0x3F)
        ++i;
    while (i < n && p[i] >= 0x20 && p[i] <= 0x2F)
        ++i;
    // No final byte yet. The limit of 32 equals kRoom, so a sequence that fills the buffer is
    // dropped before feed needs room for another byte.
    if (i == n) {
        if (!force && n < 32) return {0};
        if (n >= 32) return {n};  // far too long for a key: drop it
        out->push_back(kEscKey);  // ESC and '[' typed on their own
        return {1};
    }
    uint8_t final = p[i];
    // A byte that cannot end the sequence breaks it off. Only the ESC is used, so the rest is
    // parsed again: after ESC [ 1 ESC, the '[' and '1' become keys and the second ESC can start a
    // sequence of its own.
    if (final < 0x40 || final > 0x7E) {
        out->push_back(kEscKey);
        return {1};
    }
    bool private_params = i > 2 && (p[2] == '<' || p[2] == '=' || p[2] == '>' || p[2] == '?');
    if (!private_params) {
        int params[4] = {0, 0, 0, 0};
        int count = 0;
        // ESC [ A has no parameters and keeps count 0. For ESC [ 15 ; 5 ~ the loop leaves 15 and 5
        // with count 2, which csi_key turns into Ctrl-F5 (0x6200).
        if (i > 2) {
            count = 1;
            for (size_t j = 2; j < i; ++j) {
                if (p[j] == ';') {
                    if (count < 4) ++count;
                } else if (p[j] >= '0' && p[j] <= '9' && count <= 4) {
                    int& v = params[count - 1];
                    // The limit keeps a long row of digits from overflowing: the value cannot pass
                    // 99999.
                    if (v < 10000) v = v * 10 + (p[j] - '0');
                }
            }
        }
        emit(csi_key(final, params, count), out);
    }
    return {i + 1};
}

// The waiting bytes p[0..n): what the first key is, or 0 used when more
// bytes are needed.  force: no more bytes will come for this key.
Step parse(const uint8_t* p, size_t n, bool force, std::vector<uint16_t>* out) {
    uint8_t b = p[0];
    if (b == kEsc) {
        if (n == 1) {
            if (!force) return {0};
            out->push_back(kEscKey);
            return {1};
        }
        uint8_t b1 = p[1];
        if (b1 == '[') return parse_csi(p, n, force, out);
        if (b1 == 'O') {
            // ESC O is both ALT-O and the start of a sequence, so it waits for a third byte; if
            // none comes in time it is ALT-O (0x1800).
            if (n == 2) {
                if (!force) return {0};
                out->push_back(key_alt_code('O'));
                return {2};
            }
            if (p[2] >= 0x40 && p[2] <= 0x7E) {
                emit(ss3_key(p[2]), out);
                return {3};
            }
            out->push_back(key_alt_code('O'));
            return {2};
        }
        uint16_t alt = b1 < 0x80 ? key_alt_code(b1) : 0;
        if (alt != 0) {
            out->push_back(alt);
            return {2};
        }
        // ESC ESC, or ESC before a key without an ALT code: the ESC key, and
        // the next byte starts a key of its own.
        out->push_back(kEscKey);
        return {1};
    }
    if (b < 0x80) {
        out->push_back(key_ascii_code(b));
        return {1};
    }
    int need = utf8_length(b);
    if (need == 0) {
        meta_byte(b, out);
        return {1};
    }
    // Checks the bytes that are there even before the character is complete, so a wrong one ends
    // the wait at once. 0xE1 followed by 'x' gives ALT-A, and the 'x' is then parsed as its own
    // key.
    for (size_t i = 1; i < n && i < size_t(need); ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            meta_byte(b, out);
            return {1};
        }
    }
    if (n < size_t(need)) {
        if (!force) return {0};
        meta_byte(b, out);
        return {1};
    }
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
    // 0xC3 0xA9 gives 3 << 6 | 0x29 = 0xE9, which is 0x82 in code page 437 and becomes key 0x0082.
    uint32_t cp = b & (0x7F >> need);
    for (int i = 1; i < need; ++i)
        cp = cp << 6 | (p[i] & 0x3F);
    int c = cp437_from_unicode(cp);
    // Drops characters without a code page 437 byte (-1), and also overlong forms of ASCII: 0xE0
    // 0x81 0x81 would come out as 'A'.
    if (c >= 0x80) out->push_back(key(0, uint8_t(c)));
    return {size_t(need)};
}

}  // namespace

uint16_t key_alt_code(uint8_t c) {
    if (is_letter(c)) return key(letter_scan(c), 0);
    if (c >= '1' && c <= '9') return key(uint8_t(0x78 + (c - '1')), 0);
    if (c == '0') return key(0x81, 0);
    if (c == '-') return key(0x82, 0);
    if (c == '=') return key(0x83, 0);
    return 0;
}

uint16_t key_ascii_code(uint8_t c) {
    switch (c) {
        case 0x00:
            return key(0x03, 0);  // Ctrl-@
        case 0x08:
            return key(0x0E, 0x08);  // Backspace (Ctrl-H)
        case 0x09:
            return key(0x0F, 0x09);  // Tab
        case 0x0D:
            return key(0x1C, 0x0D);  // Enter
        case 0x1B:
            return kEscKey;
        case 0x1C:
            return key(0x2B, c);  // Ctrl-backslash
        case 0x1D:
            return key(0x1B, c);  // Ctrl-]
        case 0x1E:
            return key(0x07, c);  // Ctrl-^
        case 0x1F:
            return key(0x0C, c);  // Ctrl-_
        case 0x7F:
            return key(0x0E, 0x08);  // Backspace as most terminals send it
        default:
            break;
    }
    if (c >= 0x01 && c <= 0x1A) return key(kLetterScan[c - 1], c);  // Ctrl-letters
    if (c >= 0x20 && c < 0x7F) {
        // Both cases of a letter share a scan code: 'a' is 0x1E61 and 'A' is 0x1E41.
        uint8_t scan = is_letter(c) ? letter_scan(c) : kPrintScan[c - 0x20];
        return key(scan, c);
    }
    return 0;
}

void KeyDecoder::drain(bool force, uint64_t now_ns, std::vector<uint16_t>* out) {
    size_t start = 0;
    while (start < len_) {
        Step s = parse(buf_ + start, len_ - start, force, out);
        // Cannot happen with force set, where parse uses at least one byte each time, so a forced
        // drain empties the buffer.
        if (s.used == 0) break;
        start += s.used;
    }
    // Moves the unfinished rest to the front and starts its wait anew. When nothing was used,
    // since_ stays, so further bytes of the same sequence do not prolong the wait.
    if (start > 0) {
        for (size_t i = start; i < len_; ++i)
            buf_[i - start] = buf_[i];
        len_ -= start;
        since_ = now_ns;
    }
}

void KeyDecoder::feed(uint8_t byte, uint64_t now_ns, std::vector<uint16_t>* out) {
    // Makes room for the write below, which must stay inside buf_.
    if (len_ == kRoom) drain(true, now_ns, out);
    if (len_ == 0) since_ = now_ns;
    buf_[len_++] = byte;
    drain(false, now_ns, out);
}

void KeyDecoder::expire(uint64_t now_ns, std::vector<uint16_t>* out) {
    if (len_ > 0 && now_ns >= since_ + kEscWaitNs) drain(true, now_ns, out);
}

void KeyDecoder::flush(std::vector<uint16_t>* out) {
    // Passing since_ as the time leaves the clock as it was, since flush is not told the time.
    if (len_ > 0) drain(true, since_, out);
}

uint64_t KeyDecoder::deadline() const {
    return len_ > 0 ? since_ + kEscWaitNs : UINT64_MAX;
}

std::vector<uint16_t> key_decode_all(const std::string& bytes) {
    KeyDecoder d;
    std::vector<uint16_t> keys;
    // All bytes carry time 0, so no wait runs out between them; an ESC ending the string becomes
    // the ESC key only through the flush.
    for (char c : bytes)
        d.feed(uint8_t(c), 0, &keys);
    d.flush(&keys);
    return keys;
}
