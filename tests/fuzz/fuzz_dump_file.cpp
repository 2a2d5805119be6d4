// The dump file: vostix on the input as a file, and the loader alone into a
// store of exactly the capacity it is given, so a word written or an
// extension word read past the store's end is caught.
#include <string>

#include "dumpdis/dumpdis.h"
#include "tests/fuzz/fuzz_common.h"

KELMO_FUZZ_TARGET(dump_file) {
    const std::string path = fuzz_write_file("fuzz.dump", data, size);
    FILE* out = fuzz_null_stream();

    std::string file = path;
    std::string option = "-s" + std::to_string(size % 2 ? 0177776 : 01000);
    char name[] = "vostix";
    char* argv[] = {name, file.data(), option.data(), nullptr};
    const int status = dump_main(3, argv, out);
    FUZZ_CHECK(status == DUMP_EXIT_OK || status == DUMP_EXIT_INCOMPLETE);

    const int16_t capacity = int16_t(1 + (size > 0 ? data[0] % 16 : 0));
    uint16_t* words = new uint16_t[size_t(capacity)];
    DumpOutcome outcome{};
    const int16_t stored = dump_load(path.c_str(), words, capacity, 0177770, out, &outcome);
    FUZZ_CHECK(stored >= 0 && stored <= capacity);
    FUZZ_CHECK(outcome.stop >= DUMP_STOP_END && outcome.stop <= DUMP_STOP_FULL);
    FUZZ_CHECK(outcome.abandoned >= 0);
    delete[] words;
    return 0;
}
