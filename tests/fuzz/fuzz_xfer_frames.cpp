// What the line brings the transfer protocol's decoder: any characters, in
// either encoding.  The decoder must never run past its frame, and a frame
// it accepts, encoded again and decoded, is the same frame.
//
// Input: one control byte (bit 0: the 7-bit encoding), then the characters.

#include <cstring>

#include "console/xfer_codec.h"
#include "tests/fuzz/fuzz_common.h"

KELMO_FUZZ_TARGET(xfer_frames) {
    if (size == 0) return 0;
    const XferEncoding e = (data[0] & 1) ? XFER_SEVEN_BIT : XFER_BINARY;
    XferDecoder d;
    xfer_decoder_reset(&d, e);
    for (size_t i = 1; i < size; ++i) {
        if (xfer_decoder_feed(&d, data[i]) != XFER_DECODE_FRAME) continue;
        const XferFrame f = d.frame;
        uint8_t line[XFER_MAX_FRAME_CHARS];
        const size_t n = xfer_encode_frame(f.type, f.seq, f.payload, f.len, e, line);
        FUZZ_CHECK(n <= size_t(XFER_MAX_FRAME_CHARS));
        XferDecoder again;
        xfer_decoder_reset(&again, e);
        int frames = 0;
        for (size_t k = 0; k < n; ++k)
            frames += xfer_decoder_feed(&again, line[k]) == XFER_DECODE_FRAME;
        FUZZ_CHECK(frames == 1);
        FUZZ_CHECK(again.frame.type == f.type && again.frame.seq == f.seq &&
                   again.frame.len == f.len &&
                   std::memcmp(again.frame.payload, f.payload, f.len) == 0);
    }
    return 0;
}
