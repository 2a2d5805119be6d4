#include "host/textfile.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kBlockSize = 65536;
constexpr char kCtrlZ = 0x1A;

struct TextReader {
    FILE* in;
    bool owns;
    bool ended;       // Ctrl-Z or the end of the file is in block
    bool pending_cr;  // a CR was the last byte of the previous block
    size_t pos, len;  // the bytes of block not yet given out
    char block[kBlockSize];
};

// Fills the block; false at the end of the file or on a read error (then
// ferror tells which).  A Ctrl-Z ends what the block holds.
bool refill(TextReader* r) {
    if (r->ended) return false;
    r->pos = 0;
    r->len = std::fread(r->block, 1, kBlockSize, r->in);
    if (r->len == 0) {
        if (!std::ferror(r->in)) r->ended = true;
        return false;
    }
    if (const void* z = std::memchr(r->block, kCtrlZ, r->len)) {
        r->len = size_t(static_cast<const char*>(z) - r->block);
        r->ended = true;
    }
    return true;
}

ssize_t text_read(void* cookie, char* buf, size_t size) {
    TextReader* r = static_cast<TextReader*>(cookie);
    size_t n = 0;
    while (n < size) {
        if (r->pos == r->len && !refill(r)) {
            // A read error is not the end of the file: report it, after
            // the bytes already given out.
            if (std::ferror(r->in) && !r->ended) {
                if (n > 0) break;
                return -1;
            }
            if (r->pending_cr) {
                buf[n++] = '\r';
                r->pending_cr = false;
            }
            break;
        }
        if (r->pending_cr) {
            // CR LF reads as LF; a lone CR stays.
            r->pending_cr = false;
            if (r->block[r->pos] == '\n') {
                buf[n++] = '\n';
                ++r->pos;
            } else {
                buf[n++] = '\r';
            }
            continue;
        }
        // Everything up to the next CR passes as it is.
        const char* from = r->block + r->pos;
        size_t avail = r->len - r->pos;
        if (avail > size - n) avail = size - n;
        const void* cr = std::memchr(from, '\r', avail);
        const size_t plain = cr ? size_t(static_cast<const char*>(cr) - from) : avail;
        std::memcpy(buf + n, from, plain);
        n += plain;
        r->pos += plain;
        if (cr) {
            ++r->pos;
            r->pending_cr = true;
        }
    }
    return ssize_t(n);
}

int text_close(void* cookie) {
    TextReader* r = static_cast<TextReader*>(cookie);
    int rc = r->owns ? std::fclose(r->in) : 0;
    std::free(r);
    return rc;
}

FILE* wrap(FILE* in, bool owns) {
    TextReader* r = static_cast<TextReader*>(std::malloc(sizeof(TextReader)));
    if (!r) return nullptr;
    r->in = in;
    r->owns = owns;
    r->ended = false;
    r->pending_cr = false;
    r->pos = 0;
    r->len = 0;
    cookie_io_functions_t io = {text_read, nullptr, nullptr, text_close};
    FILE* f = fopencookie(r, "r", io);
    if (!f) std::free(r);
    return f;
}

}  // namespace

FILE* host_fopen_text(const char* path) {
    FILE* in = std::fopen(path, "rb");
    if (!in) return nullptr;
    FILE* f = wrap(in, true);
    if (!f) std::fclose(in);
    return f;
}

FILE* host_text_stream(FILE* binary) {
    return wrap(binary, false);
}
