// Absolute-loader (paper-tape) images, .BIN and .LDA files, into upload
// lines: the data of every block at its load address, and the start
// address of the end block as the go line.
#include <cstdint>
#include <cstdio>

#include "listconv/listconv.h"

namespace {

// Walks a tape image block by block, passing over zero bytes between blocks, and checks each
// block's header, length and checksum before any of its data goes to the writer. Data blocks go
// out byte by byte through the writer, which pairs them into words. The first block without data
// ends the walk and gives the start address. Words of earlier blocks are already written when a
// later one fails, so the caller must drop the output on a bad-input result.
constexpr uint8_t kBlockStart = 001;
constexpr size_t kHeaderBytes = 6;  // 001, 000, count low/high, address low/high

int fail(const LstWriter* w, size_t offset, const char* why) {
    std::fprintf(stderr, "framlet: %s: the block at byte offset %zu (octal %zo) %s\n", w->name,
                 offset, offset, why);
    return LST_EXIT_BAD_INPUT;
}

}  // namespace

bool lst_is_tape(const uint8_t* data, size_t size) {
    return size > 0 && (data[0] == 0 || data[0] == kBlockStart);
}

int lst_convert_tape(LstWriter* w, const uint8_t* data, size_t size, bool go_line) {
    size_t pos = 0;
    int32_t data_blocks = 0;
    for (;;) {
        while (pos < size && data[pos] == 0)
            ++pos;
        if (pos == size) {
            std::fprintf(stderr, "framlet: %s: the tape ends without an end block\n", w->name);
            return LST_EXIT_BAD_INPUT;
        }
        if (lst_esc_pressed()) return LST_EXIT_STOPPED;
        const size_t block = pos;
        // A lone 001 as the last byte passes this test and is reported as cut short below.
        if (data[pos] != kBlockStart || (pos + 1 < size && data[pos + 1] != 0)) {
            return fail(w, block, "does not begin with 001 000: not an absolute-loader block");
        }
        if (size - pos < kHeaderBytes) return fail(w, block, "is cut short");
        const size_t count = size_t(data[pos + 2]) | size_t(data[pos + 3]) << 8;
        const uint16_t address = uint16_t(data[pos + 4] | data[pos + 5] << 8);
        // The count covers the header but not the checksum byte: count 8 means data at offsets 6
        // and 7, the checksum at 8, and the next block 9 bytes on.
        if (count < kHeaderBytes) return fail(w, block, "has a byte count below 6");
        if (size - pos < count + 1) return fail(w, block, "is cut short");
        uint8_t sum = 0;
        for (size_t i = 0; i <= count; ++i)
            sum = uint8_t(sum + data[pos + i]);
        if (sum != 0) return fail(w, block, "has a bad checksum");

        if (count == kHeaderBytes) {
            if (data_blocks == 0) {
                std::fprintf(stderr, "framlet: %s: the tape holds no data block\n", w->name);
                return LST_EXIT_BAD_INPUT;
            }
            // Must precede the go line, or a byte still waiting for its partner would be written
            // after it.
            lst_writer_finish(w);
            // An odd start address means: do not start.
            if (go_line && (address & 1) == 0) lst_put_go(w, address);
            return LST_EXIT_OK;
        }
        for (size_t i = kHeaderBytes; i < count; ++i)
            lst_put_byte(w, uint16_t(address + (i - kHeaderBytes)), data[pos + i]);
        // Leaves a waiting even byte in place, so the next block can supply its odd half.
        lst_end_line(w, nullptr, 0);
        ++data_blocks;
        pos += count + 1;
    }
}
