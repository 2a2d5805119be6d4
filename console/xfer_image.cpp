// The transfer program's image, laid out from what the build took from its
// listing.
#include "console/xfer_image.h"

#include "console/xfer_codec.h"

namespace {

// Static, so it starts as zeros, and places the listing gives no word for stay 0. A failed build
// can leave it partly filled; usable keeps it from callers then.
XferImage image;
bool built = false;
bool usable = false;

bool build() {
    const uint32_t origin = xfer_listed_labels[XFER_LABEL_XFER];
    const uint32_t buf = xfer_listed_labels[XFER_LABEL_XFBUF];
    const uint32_t boot = xfer_listed_labels[XFER_LABEL_XFBOOT];
    const uint32_t top = xfer_listed_labels[XFER_LABEL_XFTOP];
    const uint32_t bufw = xfer_listed_labels[XFER_LABEL_XFBUFW];
    const uint32_t wait = xfer_listed_labels[XFER_LABEL_XFBCMD];
    const uint32_t dump = xfer_listed_labels[XFER_LABEL_BDUMP];
    const uint32_t check = xfer_listed_labels[XFER_LABEL_BSENDC];
    // 1024 bytes are the 512 entries of image.words, so the indexes below stay in range. The order
    // is tested first, so top - origin cannot wrap.
    if ((origin & 1) || !(origin < buf && buf < boot && boot < top) || top - origin > 1024 ||
        (top & 1) || (boot & 1) || bufw == 0 || bufw > XFER_MAX_WRITE_WORDS || !(boot < wait) ||
        !(wait < dump) || !(dump < check) || !(check < top) || ((wait | dump | check) & 1))
        return false;
    image.boot_wait = uint16_t(wait - origin);
    image.dump_from = uint16_t(dump - origin);
    image.dump_to = uint16_t(check - origin);
    image.length = uint16_t(top - origin);
    image.main_code = uint16_t(buf - origin);
    // The same number twice: the length of what lies before the bootstrap, and the bootstrap's
    // offset.
    image.region = uint16_t(boot - origin);
    image.boot = uint16_t(boot - origin);
    image.buffer_words = uint16_t(bufw);
    image.jump_key = uint16_t(xfer_listed_labels[XFER_LABEL_XFJKEY]);
    uint32_t address = origin;
    uint32_t boot_end = boot;
    for (size_t i = 0; i < xfer_listed_count; ++i) {
        const XferListedWord& w = xfer_listed_words[i];
        // A word without an address goes 2 bytes after the one before: after a word at 1000 it
        // lands at 1002.
        if (w.has_address) address = w.address;
        // Code only in the two code parts: nothing in the buffer or a stack.
        const bool in_main = address >= origin && address < buf;
        const bool in_boot = address >= boot && address < top;
        if ((address & 1) || !(in_main || in_boot)) return false;
        image.words[(address - origin) / 2] = w.value;
        // Keeps the highest end reached, as a named address may step back. What is left up to top
        // is not counted as code.
        if (in_boot && address + 2 > boot_end) boot_end = address + 2;
        address += 2;
    }
    image.boot_code = uint16_t(boot_end - boot);
    return image.boot_code > 0;
}

}  // namespace

const XferImage* xfer_image() {
    // built is set after a failure too, so a broken listing is tried once and gives null on every
    // call. The pointer is to the one shared image; callers do not free it.
    if (!built) {
        usable = build();
        built = true;
    }
    return usable ? &image : nullptr;
}
