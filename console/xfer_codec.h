// The wire form of the transfer program's protocol (data/transfer.md), as
// plain functions without I/O: the check, the bootstrap's nibble text, the
// frames in both encodings, and a decoder that takes received characters
// one at a time.
//
// Frames:  SYNC TYPE SEQ LEN payload CHECK-low CHECK-high.  The check runs
// over TYPE, SEQ, LEN and the payload.  A write's payload is its address,
// the check of the frame up to there (so that the PDP-11 stores the words
// as they come, under an address it knows is right), then the words.  In
// the 7-bit encoding every byte after SYNC is two characters (high nibble
// first); in the binary one a byte goes XFER_BINARY_OFFSET up (so that the
// zero bytes programs and memory are full of need no escape), and the six
// line bytes that lines eat are each sent as XFER_ESCAPE followed by the
// byte with bit 5 flipped.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t XFER_SYNC = 0176;
constexpr uint8_t XFER_ESCAPE = 0175;
constexpr uint8_t XFER_BINARY_OFFSET = 040;
constexpr int XFER_MAX_PAYLOAD = 255;
// The most words one D frame carries (its address comes first).
constexpr int XFER_FRAME_WORDS = (XFER_MAX_PAYLOAD - 2) / 2;
// The most words one write carries: its address and header check come first.
constexpr int XFER_MAX_WRITE_WORDS = (XFER_MAX_PAYLOAD - 4) / 2;
// The most characters one frame takes on the line (SYNC and two
// characters for each of its bytes).
constexpr int XFER_MAX_FRAME_CHARS = 1 + 2 * (5 + XFER_MAX_PAYLOAD);

enum XferEncoding : uint8_t { XFER_BINARY = 0, XFER_SEVEN_BIT = 1 };

// Request and reply types.
enum : uint8_t {
    XFER_HELLO = 'H',
    XFER_LINK_TEST = 'T',
    XFER_SET_ENCODING = 'B',
    XFER_WRITE = 'W',
    XFER_READ = 'R',
    XFER_CHECKSUM = 'C',
    XFER_QUIT = 'Q',
    XFER_GO = 'G',
    XFER_ACK = 'A',
    XFER_NAK = 'N',
    XFER_HELLO_REPLY = 'K',
    XFER_DATA = 'D',
    XFER_SUM = 'V',
};

// The bootstrap's commands (the nibble after a SYNC).
// The jump is followed by a key of four nibbles (the listing's XFJKEY).
enum : uint8_t { XFER_BOOT_DUMP = 1, XFER_BOOT_LOAD = 2, XFER_BOOT_JUMP = 3, XFER_BOOT_HALT = 4 };

// The check: rotate left by one, then add the next byte (or word).
uint16_t xfer_check_bytes(uint16_t check, const uint8_t* bytes, size_t count);
uint16_t xfer_check_words(uint16_t check, const uint16_t* words, size_t count);

// Whether the line byte is one the binary encoding escapes (NUL, XON,
// XOFF, the escape, SYNC, DEL): never sent on the line as it is.
bool xfer_escaped(uint8_t byte);

// The character kelmo sends for a nibble (0..15): one no console ODT takes
// as a command; its low four bits are the nibble.
uint8_t xfer_nibble_char(uint8_t nibble);

// Whether console ODT, at its prompt, would refuse c without doing
// anything (no octal digit, command letter, slash, line end or control
// character): what a request may consist of when ODT may be listening.
bool xfer_odt_inert(uint8_t c);

// Appends byte as two nibble characters (kelmo's side) to out; returns the
// characters written (2).
size_t xfer_put_nibbles(uint8_t byte, uint8_t* out);

// Encodes one frame as kelmo sends it, SYNC first, into out (room for
// XFER_MAX_FRAME_CHARS).  Returns the number of characters.  For a write
// (len >= 4) the encoder puts the header check into payload bytes 2-3,
// whatever the caller left there.
size_t xfer_encode_frame(uint8_t type, uint8_t seq, const uint8_t* payload, uint8_t len,
                         XferEncoding encoding, uint8_t* out);

// As xfer_encode_frame, for a frame that console ODT may be listening to:
// in the binary encoding every byte ODT would act on is escaped too when
// the escaped form is one it refuses.  Returns the number of characters,
// or 0 when some character of the frame would still be one ODT acts on.
size_t xfer_encode_inert_frame(uint8_t type, uint8_t seq, const uint8_t* payload, uint8_t len,
                               XferEncoding encoding, uint8_t* out);

// A frame as received.
struct XferFrame {
    uint8_t type;
    uint8_t seq;
    uint8_t len;
    uint8_t payload[XFER_MAX_PAYLOAD];
};

// Takes received characters apart into frames.  Whatever comes before a
// SYNC is skipped; a SYNC always starts a new frame.
struct XferDecoder {
    XferEncoding encoding;
    bool in_frame;
    bool escape;       // binary: the escape came, the next byte is flipped
    bool high_nibble;  // 7-bit: the high nibble of the byte is held
    uint8_t held;
    int count;  // bytes of the frame so far (after SYNC)
    uint8_t header[3];
    uint8_t check_low;
    XferFrame frame;
};

void xfer_decoder_reset(XferDecoder* d, XferEncoding encoding);

enum XferDecodeResult : uint8_t {
    XFER_DECODE_MORE = 0,   // nothing complete yet
    XFER_DECODE_FRAME = 1,  // d->frame holds a frame whose check was right
    XFER_DECODE_BAD = 2,    // a whole frame came with a wrong check
};

// Feeds one received character (all eight bits as the UART gave them).
XferDecodeResult xfer_decoder_feed(XferDecoder* d, uint8_t c);

// Little-endian words in payloads.
inline uint16_t xfer_word(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline void xfer_put_word(uint8_t* p, uint16_t w) {
    p[0] = uint8_t(w & 0377);
    p[1] = uint8_t(w >> 8);
}
