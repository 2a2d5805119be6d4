// The dump file: vostix on the input as a file, the loader alone, and the
// input's bytes disassembled as a run of words of exactly its length.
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

    DumpOutcome outcome{};
    const int32_t words = dump_load(path.c_str(), 0177770, out, &outcome);
    FUZZ_CHECK(words >= 0);
    FUZZ_CHECK(outcome.stop == DUMP_STOP_END || outcome.stop == DUMP_STOP_PARSE);
    FUZZ_CHECK(outcome.abandoned >= 0);

    // The input's bytes as a run of exactly its words: an extension or
    // pointer word read past the run's end is caught.
    const uint32_t count = uint32_t(size / 2);
    uint16_t* run = new uint16_t[count ? count : 1];
    for (uint32_t i = 0; i < count; ++i)
        run[i] = uint16_t(data[2 * i] | data[2 * i + 1] << 8);
    FUZZ_CHECK(dump_disassemble_run(out, run, count, uint16_t(size * 2)) <= 1);
    delete[] run;
    return 0;
}
