// The listing: framlet in macro list mode and in plain mode on the input as
// a file, and each line converted on its own from a block of exactly its
// length (no terminating NUL), so a read past the line is caught.
#include <cstdlib>
#include <cstring>
#include <string>

#include "listconv/listconv.h"
#include "pc/conio.h"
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

}  // namespace

KELMO_FUZZ_TARGET(listing) {
    pc_set_console_input(&kNoKeys);
    const std::string path = fuzz_write_file("fuzz.lst", data, size);
    FUZZ_CHECK(run(path, "-l") == LST_EXIT_OK);
    FUZZ_CHECK(run(path, nullptr) == LST_EXIT_OK);
    FUZZ_CHECK(run(path, "-s30") == LST_EXIT_OK);

    int32_t prev = LST_NONE;
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        while (end < size && data[end] != '\n')
            ++end;
        if (end < size) ++end;
        const size_t len = end - start;
        char* line = static_cast<char*>(std::malloc(len));
        std::memcpy(line, data + start, len);
        const int32_t last = lst_convert_line(fuzz_null_stream(), prev, line, len);
        FUZZ_CHECK(last == LST_NONE || (last >= 0 && last <= 0xFFFF));
        if (last != LST_NONE) prev = last;
        std::free(line);
        start = end;
    }
    pc_set_console_input(nullptr);
    return 0;
}
