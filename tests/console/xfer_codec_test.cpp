// The transfer protocol's wire form: the check, both encodings of a frame,
// and the decoder's handling of what a noisy or 7-bit line delivers.
#include "console/xfer_codec.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint8_t> encode(uint8_t type, uint8_t seq, const std::vector<uint8_t>& payload,
                            XferEncoding e) {
    std::vector<uint8_t> out(XFER_MAX_FRAME_CHARS);
    out.resize(
        xfer_encode_frame(type, seq, payload.data(), uint8_t(payload.size()), e, out.data()));
    return out;
}

// Feeds characters; the frames that came out with a right check, and how
// many came with a wrong one.
struct Decoded {
    std::vector<XferFrame> frames;
    int bad = 0;
};
Decoded decode(const std::vector<uint8_t>& chars, XferEncoding e) {
    XferDecoder d;
    xfer_decoder_reset(&d, e);
    Decoded out;
    for (uint8_t c : chars) {
        const XferDecodeResult r = xfer_decoder_feed(&d, c);
        if (r == XFER_DECODE_FRAME) out.frames.push_back(d.frame);
        if (r == XFER_DECODE_BAD) ++out.bad;
    }
    return out;
}

std::vector<uint8_t> every_byte() {
    std::vector<uint8_t> v;
    for (int b = 0; b < 255; ++b)
        v.push_back(uint8_t(b));
    return v;
}

TEST(XferCheck, RotatesLeftThenAdds) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint16_t check;
    } cases[] = {
        {{}, 0},
        {{1}, 1},
        {{1, 0}, 2},
        {{0377, 0377}, 0377 * 2 + 0377},
        // Bit 15 comes round into bit 0.
        {{0200, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xfer_check_bytes(0, c.bytes.data(), c.bytes.size()), c.check);
    const uint16_t words[] = {0100000, 0};
    EXPECT_EQ(xfer_check_words(0, words, 2), 1);
    // A swap of two bytes changes it, unlike a plain sum.
    const uint8_t ab[] = {1, 2}, ba[] = {2, 1};
    EXPECT_NE(xfer_check_bytes(0, ab, 2), xfer_check_bytes(0, ba, 2));
}

TEST(XferFrame, EveryByteValueCrossesBothEncodings) {
    for (XferEncoding e : {XFER_BINARY, XFER_SEVEN_BIT}) {
        const std::vector<uint8_t> payload = every_byte();
        const std::vector<uint8_t> line = encode(XFER_DATA, 0176, payload, e);
        EXPECT_EQ(line[0], XFER_SYNC);
        for (size_t i = 1; i < line.size(); ++i) {
            EXPECT_NE(line[i], XFER_SYNC) << "at " << i;
            if (e == XFER_BINARY) {
                EXPECT_FALSE(line[i] != XFER_ESCAPE && xfer_escaped(line[i])) << "at " << i;
            } else {
                EXPECT_TRUE(xfer_odt_inert(line[i])) << int(line[i]);
            }
        }
        const Decoded d = decode(line, e);
        ASSERT_EQ(d.frames.size(), 1u);
        EXPECT_EQ(d.frames[0].type, XFER_DATA);
        EXPECT_EQ(d.frames[0].seq, 0176);
        ASSERT_EQ(d.frames[0].len, payload.size());
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), d.frames[0].payload));
    }
}

// Bytes go 040 up, so that a zero byte needs no escape; the six line bytes
// that lines eat (0, 021, 023, 0175-0177) are escaped.
TEST(XferFrame, BinaryEscapesOnlyTheBytesLinesEat) {
    const std::vector<uint8_t> line =
        encode(XFER_ACK, 1, {0340, 0361, 0363, 0135, 0136, 0137, 0, 0200}, XFER_BINARY);
    // SYNC, type, seq, length, then the six escaped values and two plain.
    const std::vector<uint8_t> head(line.begin(), line.begin() + 4);
    EXPECT_EQ(head, (std::vector<uint8_t>{XFER_SYNC, 0141, 041, 050}));
    const std::vector<uint8_t> body(line.begin() + 4, line.begin() + 18);
    EXPECT_EQ(body, (std::vector<uint8_t>{0175, 040, 0175, 061, 0175, 063, 0175, 0135, 0175, 0136,
                                          0175, 0137, 040, 0240}));
}

// A write carries, after its address, the check of its frame up to there:
// the PDP-11 stores the words as they come only under an address that
// check confirms.  The decoder holds a write to it as well.
TEST(XferFrame, WriteCarriesTheCheckOfItsHeader) {
    const std::vector<uint8_t> payload = {0, 040, 0, 0, 1, 2, 3, 4};  // 020000, room, two words
    for (XferEncoding e : {XFER_BINARY, XFER_SEVEN_BIT}) {
        const std::vector<uint8_t> line = encode(XFER_WRITE, 9, payload, e);
        const Decoded d = decode(line, e);
        ASSERT_EQ(d.frames.size(), 1u);
        const uint8_t head[] = {XFER_WRITE, 9, 8, 0, 040};
        EXPECT_EQ(xfer_word(d.frames[0].payload + 2), xfer_check_bytes(0, head, 5));
        EXPECT_TRUE(std::equal(payload.begin() + 4, payload.end(), d.frames[0].payload + 4));
    }
}

TEST(XferDecoder, WhatALineDoesToFrames) {
    const std::vector<uint8_t> good = encode(XFER_DATA, 7, {1, 2, 3, 4}, XFER_BINARY);
    std::vector<uint8_t> chars = {'@', '1', 0377};  // ODT's echo before the first frame
    chars.insert(chars.end(), good.begin(), good.end());
    // A frame cut short by a lost byte, then the resent one: the SYNC
    // starts over.
    chars.insert(chars.end(), good.begin(), good.end() - 3);
    chars.insert(chars.end(), good.begin(), good.end());
    // A changed byte: the check says so.
    std::vector<uint8_t> changed = good;
    changed[5] ^= 010;
    chars.insert(chars.end(), changed.begin(), changed.end());
    const Decoded d = decode(chars, XFER_BINARY);
    EXPECT_EQ(d.frames.size(), 2u);
    EXPECT_EQ(d.bad, 1);
}

TEST(XferDecoder, SevenBitTakesThePdp11sNibblesAndDropsParity) {
    // The PDP-11 sends 0100 + nibble; a line may set bit 7.
    std::vector<uint8_t> bytes = {XFER_ACK, 3, 0};
    const uint16_t check = xfer_check_bytes(0, bytes.data(), 3);
    bytes.push_back(uint8_t(check & 0377));
    bytes.push_back(uint8_t(check >> 8));
    std::vector<uint8_t> chars = {XFER_SYNC | 0200};
    for (uint8_t b : bytes) {
        chars.push_back(uint8_t(0100 + (b >> 4)));
        chars.push_back(uint8_t(0300 + (b & 017)));
    }
    const Decoded d = decode(chars, XFER_SEVEN_BIT);
    ASSERT_EQ(d.frames.size(), 1u);
    EXPECT_EQ(d.frames[0].type, XFER_ACK);
    EXPECT_EQ(d.frames[0].seq, 3);
}

TEST(XferOdtInert, NothingOdtActsOn) {
    for (int c : {int('0'), int('7'), int('/'), 015, 012, int('G'), int('g'), int('P'), int('L'),
                  int('M'), int('R'), int('$'), 023, 0177, 0200})
        EXPECT_FALSE(xfer_odt_inert(uint8_t(c))) << c;
    for (int n = 0; n < 16; ++n) {
        EXPECT_TRUE(xfer_odt_inert(xfer_nibble_char(uint8_t(n)))) << n;
        EXPECT_EQ(xfer_nibble_char(uint8_t(n)) & 017, n);
    }
}

}  // namespace
