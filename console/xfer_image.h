// The transfer program (data/xfer.lst) as kelmo carries it: its words as
// assembled at the listing's origin and the offsets of its parts within the
// area it occupies.  The program is position-independent: placed at any
// even address, the same words run.
#pragma once

#include <cstddef>
#include <cstdint>

// What the build takes from the listing (console/xfer_listed.cpp is made
// from it by tools/cmake/embed_xfer.cmake).
struct XferListedWord {
    bool has_address;  // the line named its address; otherwise it follows the one before
    uint32_t address;
    uint16_t value;
};
enum : int {
    XFER_LABEL_XFER,
    XFER_LABEL_XFBUF,
    XFER_LABEL_XFSTK,
    XFER_LABEL_XFBOOT,
    XFER_LABEL_XFBCMD,
    XFER_LABEL_XFTOP,
    XFER_LABEL_XFBUFW,
    XFER_LABEL_BDUMP,   // the bootstrap's dump, up to BSENDC
    XFER_LABEL_BSENDC,  // where the check goes out, after a dump or a load
    XFER_LABEL_XFJKEY,  // the key that must follow the bootstrap's jump command
    XFER_LABEL_COUNT
};
extern const XferListedWord xfer_listed_words[];
extern const size_t xfer_listed_count;
extern const uint32_t xfer_listed_labels[XFER_LABEL_COUNT];

// The program's area, offsets in bytes from its start (XFER).
struct XferImage {
    uint16_t length;        // bytes of the whole area, XFER..XFTOP
    uint16_t main_code;     // bytes of the frame part's code and frame header, XFER..XFBUF
    uint16_t region;        // bytes the bootstrap dumps and loads, XFER..XFBOOT
    uint16_t boot;          // offset of the bootstrap (XFBOOT), its entry
    uint16_t boot_code;     // bytes of the bootstrap's code from XFBOOT (its stack follows)
    uint16_t buffer_words;  // XFBUFW: the most data words of one write request
    // What of the bootstrap its last load and halt do not run: its entry
    // (XFBOOT up to XFBCMD) and its dump (BDUMP up to BSENDC), offsets.
    uint16_t boot_wait;
    uint16_t dump_from;
    uint16_t dump_to;
    uint16_t jump_key;    // XFJKEY: the four nibbles after the jump command
    uint16_t words[512];  // the area's words from XFER; 0 where the listing has none
};

// The image, built from the listing on first use.  Null when the listing's
// words do not fit the layout (a build from a broken listing).
const XferImage* xfer_image();
