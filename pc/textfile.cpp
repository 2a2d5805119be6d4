/*
 * Presents a binary stream as DOS text: CR LF becomes LF and Ctrl-Z ends the data. The C library
 * calls text_read to fill the wrapping stream and text_close to free the reader, which carries its
 * state between calls.
 */
#include "pc/textfile.h"

#include <cstdlib>
#include <cstring>

namespace {

struct TextReader {
    FILE* in;
    bool owns;
    bool ended;   // Ctrl-Z seen or end of the file
    int pending;  // a byte read ahead after a lone CR, or -1
};

ssize_t text_read(void* cookie, char* buf, size_t size) {
    TextReader* r = static_cast<TextReader*>(cookie);
    size_t n = 0;
    while (n < size && !r->ended) {
        int c;
        if (r->pending >= 0) {
            c = r->pending;
            r->pending = -1;
        } else {
            c = std::fgetc(r->in);
        }
        if (c == EOF && std::ferror(r->in)) {
            // A read error is not the end of the file: report it, after
            // the bytes already taken.
            if (n > 0) break;
            return -1;
        }
        if (c == EOF || c == 0x1A) {
            r->ended = true;
            break;
        }
        if (c == '\r') {
            int next = std::fgetc(r->in);
            if (next == '\n') {
                c = '\n';
            } else if (next != EOF) {
                // A lone CR is kept, and the byte after it waits for the next round, or the next
                // call if buf is now full: "A\rB" comes out unchanged.
                r->pending = next;
            }
        }
        buf[n++] = char(c);
    }
    return ssize_t(n);
}

int text_close(void* cookie) {
    TextReader* r = static_cast<TextReader*>(cookie);
    // A stream given to pc_text_stream stays open and remains the caller's to close.
    int rc = r->owns ? std::fclose(r->in) : 0;
    std::free(r);
    return rc;
}

FILE* wrap(FILE* in, bool owns) {
    TextReader* r = static_cast<TextReader*>(std::malloc(sizeof(TextReader)));
    if (!r) return nullptr;
    *r = TextReader{in, owns, false, -1};
    cookie_io_functions_t io = {text_read, nullptr, nullptr, text_close};
    FILE* f = fopencookie(r, "r", io);
    if (!f) std::free(r);
    return f;
}

}  // namespace

FILE* pc_fopen_text(const char* path) {
    FILE* in = std::fopen(path, "rb");
    if (!in) return nullptr;
    FILE* f = wrap(in, true);
    // On failure wrap leaves its input open, so it is closed here.
    if (!f) std::fclose(in);
    return f;
}

FILE* pc_text_stream(FILE* binary) {
    return wrap(binary, false);
}
