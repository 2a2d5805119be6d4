// The wire form of the transfer protocol (see console/xfer_codec.h).
#include "console/xfer_codec.h"

#include <cstring>

namespace {

// Nibble n as kelmo sends it: a character whose low four bits are n and
// that console ODT refuses at its prompt ('@' would open indirect on some
// ODTs, 'G', 'L' and 'M' are commands, digits start an address).
constexpr uint8_t kNibbleChars[16] = {'`', 'A', 'B', 'C', 'D', 'E', 'F', '\'',
                                      'H', 'I', 'J', 'K', ',', '-', 'N', 'O'};

// Bit 15 comes back in at bit 0 and the sum wraps at 16 bits: a check of 0100001 turns to 3 before
// v is added. The rotation makes the order count: bytes 1, 2 give 4, while 2, 1 give 5.
uint16_t rotate_add(uint16_t check, uint16_t v) {
    return uint16_t(uint16_t(check << 1 | check >> 15) + v);
}

}  // namespace

// A check of 0 starts afresh; an earlier result passed in goes on from there, which is how the
// decoder joins header and payload.
uint16_t xfer_check_bytes(uint16_t check, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        check = rotate_add(check, bytes[i]);
    return check;
}

// Rotates once per word, so it does not stand in for the byte check over the same memory: word 1
// gives 1, its bytes 1, 0 give 2.
uint16_t xfer_check_words(uint16_t check, const uint16_t* words, size_t count) {
    for (size_t i = 0; i < count; ++i)
        check = rotate_add(check, words[i]);
    return check;
}

namespace {

// A write's header check: of TYPE, SEQ, LEN and the address (the bytes
// before it in the frame).
uint16_t write_header_check(const uint8_t* bytes) {
    return xfer_check_bytes(0, bytes, 5);
}

}  // namespace

bool xfer_escaped(uint8_t b) {
    // b is the byte after the offset was added. With bit 5 flipped none of the six is in this set
    // any more (0176 becomes 0136).
    return b == 0 || b == 021 || b == 023 || b == XFER_ESCAPE || b == XFER_SYNC || b == 0177;
}

uint8_t xfer_nibble_char(uint8_t nibble) {
    return kNibbleChars[nibble & 017];
}

bool xfer_odt_inert(uint8_t c) {
    // Space passes, and so do SYNC (0176) and the escape (0175), without which no binary frame
    // could get through xfer_encode_inert_frame.
    if (c < 040 || c >= 0177) return false;
    if (c >= '0' && c <= '9') return false;
    switch (c) {
        case '/':
        case '\\':
        case '$':
        case ';':
        case '^':
        case '_':
        case '@':
        case '>':
        case '<':
        case 'G':
        case 'g':
        case 'P':
        case 'p':
        case 'L':
        case 'l':
        case 'M':
        case 'm':
        case 'R':
        case 'r':
        case 'S':
        case 's':
            return false;
        default:
            return true;
    }
}

size_t xfer_put_nibbles(uint8_t byte, uint8_t* out) {
    out[0] = xfer_nibble_char(uint8_t(byte >> 4));
    out[1] = xfer_nibble_char(uint8_t(byte & 017));
    return 2;
}

size_t xfer_encode_frame(uint8_t type, uint8_t seq, const uint8_t* payload, uint8_t len,
                         XferEncoding encoding, uint8_t* out) {
    uint8_t bytes[5 + XFER_MAX_PAYLOAD];
    bytes[0] = type;
    bytes[1] = seq;
    bytes[2] = len;
    for (int i = 0; i < len; ++i)
        bytes[3 + i] = payload[i];
    // Goes into the local copy, before the frame's check is taken, because that check covers these
    // two bytes as well. Payload byte 2 lies at bytes[5], after the three header bytes and the
    // address.
    if (type == XFER_WRITE && len >= 4) xfer_put_word(bytes + 5, write_header_check(bytes));
    xfer_put_word(bytes + 3 + len, xfer_check_bytes(0, bytes, size_t(3 + len)));
    size_t n = 0;
    out[n++] = XFER_SYNC;
    for (int i = 0; i < 5 + len; ++i) {
        if (encoding == XFER_SEVEN_BIT) {
            n += xfer_put_nibbles(bytes[i], out + n);
            continue;
        }
        // The sum wraps at 8 bits: 0 goes out as 040, while 0340 becomes 0 and so goes out as 0175
        // 040.
        const uint8_t b = uint8_t(bytes[i] + XFER_BINARY_OFFSET);
        if (xfer_escaped(b)) {
            out[n++] = XFER_ESCAPE;
            out[n++] = uint8_t(b ^ 040);
        } else {
            out[n++] = b;
        }
    }
    return n;
}

size_t xfer_encode_inert_frame(uint8_t type, uint8_t seq, const uint8_t* payload, uint8_t len,
                               XferEncoding encoding, uint8_t* out) {
    size_t n = xfer_encode_frame(type, seq, payload, len, encoding, out);
    if (encoding == XFER_BINARY) {
        // The receiver takes any byte after the escape with bit 5 flipped.
        uint8_t plain[XFER_MAX_FRAME_CHARS] = {};
        // out is rewritten from this copy, since the escapes added make the text longer than what
        // has been read. Each frame byte still takes two characters at most, so
        // XFER_MAX_FRAME_CHARS holds.
        const size_t k = n;
        std::memcpy(plain, out, k);
        n = 0;
        out[n++] = plain[0];
        for (size_t i = 1; i < k; ++i) {
            if (plain[i] == XFER_ESCAPE) {  // already escaped: the pair as it is
                out[n++] = plain[i++];
                out[n++] = plain[i];
            } else if (!xfer_odt_inert(plain[i])) {
                out[n++] = XFER_ESCAPE;
                // '@' becomes the escape and '`', which ODT refuses. 'G' becomes 'g', still a
                // command, so the scan at the end gives 0.
                out[n++] = uint8_t(plain[i] ^ 040);
            } else {
                out[n++] = plain[i];
            }
        }
    }
    // Runs for both encodings. On 0, out already holds characters, which must not be sent.
    for (size_t i = 0; i < n; ++i)
        if (!xfer_odt_inert(out[i])) return 0;
    return n;
}

void xfer_decoder_reset(XferDecoder* d, XferEncoding encoding) {
    *d = XferDecoder{};
    d->encoding = encoding;
}

namespace {

// One byte of the frame after SYNC.
XferDecodeResult take_byte(XferDecoder* d, uint8_t b) {
    // n is the byte's place in the frame: 0 to 2 header, then len payload bytes, then the check.
    // With len 2 the payload is 3 and 4, the check 5 and 6; with len 0 the check starts at 3.
    const int n = d->count++;
    if (n < 3) {
        d->header[n] = b;
        if (n == 2) {
            d->frame.type = d->header[0];
            d->frame.seq = d->header[1];
            d->frame.len = d->header[2];
        }
        return XFER_DECODE_MORE;
    }
    const int len = d->frame.len;
    if (n < 3 + len) {
        d->frame.payload[n - 3] = b;
        return XFER_DECODE_MORE;
    }
    if (n == 3 + len) {
        d->check_low = b;
        return XFER_DECODE_MORE;
    }
    // Right or wrong, the frame ends here and characters are skipped until the next SYNC. That
    // SYNC clears d->frame, so a caller must use the frame before feeding on.
    d->in_frame = false;
    const uint16_t want = uint16_t(d->check_low | b << 8);
    uint16_t check = xfer_check_bytes(0, d->header, 3);
    check = xfer_check_bytes(check, d->frame.payload, size_t(len));
    if (check != want) return XFER_DECODE_BAD;
    if (d->frame.type == XFER_WRITE && len >= 4) {
        uint8_t head[5] = {d->header[0], d->header[1], d->header[2], d->frame.payload[0],
                           d->frame.payload[1]};
        if (xfer_word(d->frame.payload + 2) != write_header_check(head)) return XFER_DECODE_BAD;
    }
    return XFER_DECODE_FRAME;
}

}  // namespace

XferDecodeResult xfer_decoder_feed(XferDecoder* d, uint8_t c) {
    // The 7-bit encoding is read as text: a parity bit is dropped.
    if (d->encoding == XFER_SEVEN_BIT) c &= 0177;
    // Tested before any held nibble or pending escape, so a frame cut short cannot spoil the next
    // one. In 7-bit a SYNC with its parity bit set (0376) counts too.
    if (c == XFER_SYNC) {
        const XferEncoding e = d->encoding;
        xfer_decoder_reset(d, e);
        d->in_frame = true;
        return XFER_DECODE_MORE;
    }
    if (!d->in_frame) return XFER_DECODE_MORE;
    if (d->encoding == XFER_SEVEN_BIT) {
        if (!d->high_nibble) {
            // Only the low four bits matter: 'D' then 'H' give 0110.
            d->held = uint8_t((c & 017) << 4);
            d->high_nibble = true;
            return XFER_DECODE_MORE;
        }
        d->high_nibble = false;
        return take_byte(d, uint8_t(d->held | (c & 017)));
    }
    // Comes before the test for XFER_ESCAPE, so the character after an escape is taken as data
    // whatever it is, SYNC excepted.
    if (d->escape) {
        d->escape = false;
        return take_byte(d, uint8_t((c ^ 040) - XFER_BINARY_OFFSET));
    }
    if (c == XFER_ESCAPE) {
        d->escape = true;
        return XFER_DECODE_MORE;
    }
    return take_byte(d, uint8_t(c - XFER_BINARY_OFFSET));
}
