// The listing: framlet in macro list mode, in plain mode and as a tape on
// the input as a file; each line converted from a block of exactly its
// length (no terminating NUL), so a read past the line is caught; and the
// input read as a tape from a block of exactly its size.
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/conio.h"
#include "listconv/listconv.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

// No keyboard: ESC is never pressed, whatever standard input is.
int no_key() {
    return 0;
}
int no_char() {
    return -1;
}
const ConsoleInput kNoKeys = {no_key, no_char};

int run(const std::string& path, const char* option) {
    std::string file = path;
    std::string opt = option ? option : "";
    char name[] = "framlet";
    char* argv[] = {name, file.data(), opt.data(), nullptr};
    return lst_main(option ? 3 : 2, argv, fuzz_null_stream());
}

// Plain mode refuses a byte that no text holds before a DOS end of file.
bool holds_binary(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size && data[i] != 0x1A; ++i) {
        const uint8_t c = data[i];
        const bool blank = c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
        if ((c < 0x20 && !blank) || c == 0x7F) return true;
    }
    return false;
}

}  // namespace

KELMO_FUZZ_TARGET(listing) {
    host_set_console_input(&kNoKeys);
    const std::string path = fuzz_write_file("fuzz.lst", data, size);
    // Any input either converts or is refused (no code line, relocatable,
    // not a tape).
    const int listed = run(path, "-l");
    FUZZ_CHECK(listed == LST_EXIT_OK || listed == LST_EXIT_BAD_INPUT);
    const int plain = run(path, nullptr);
    FUZZ_CHECK(plain == LST_EXIT_OK || (plain == LST_EXIT_BAD_INPUT &&
                                        (lst_is_tape(data, size) || holds_binary(data, size))));
    const int tape = run(path, "-b");
    FUZZ_CHECK(tape == LST_EXIT_OK || tape == LST_EXIT_BAD_INPUT);

    LstListing listing;
    lst_listing_begin(&listing, fuzz_null_stream(), "fuzz.lst");
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        while (end < size && data[end] != '\n')
            ++end;
        if (end < size) ++end;
        const size_t len = end - start;
        char* line = static_cast<char*>(std::malloc(len));
        std::memcpy(line, data + start, len);
        const int16_t kind = lst_convert_line(&listing, line, len);
        FUZZ_CHECK(kind == LST_LINE_OTHER || kind == LST_LINE_CODE || kind == LST_LINE_REFUSED);
        FUZZ_CHECK(listing.writer.prev == LST_NONE ||
                   (listing.writer.prev >= 0 && listing.writer.prev <= 0xFFFF));
        std::free(line);
        start = end;
    }
    lst_listing_finish(&listing, true);

    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(copy, data, size);
    LstWriter writer;
    lst_writer_begin(&writer, fuzz_null_stream(), "fuzz.bin");
    const int status = lst_convert_tape(&writer, copy, size, true);
    FUZZ_CHECK(status == LST_EXIT_OK || status == LST_EXIT_BAD_INPUT);
    std::free(copy);
    host_set_console_input(nullptr);
    return 0;
}
