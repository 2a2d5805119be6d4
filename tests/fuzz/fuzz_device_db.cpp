// device.db: the device database loaded from a file, each of its lines
// parsed on its own, and the loaded table used to name the devices of a
// whole I/O page.
#include <cstdlib>
#include <cstring>
#include <string>

#include "probe/devicedb.h"
#include "probe/report.h"
#include "tests/fuzz/fuzz_common.h"

KELMO_FUZZ_TARGET(device_db) {
    const std::string path = fuzz_write_file("fuzz.db", data, size);
    QuietStdout quiet;

    const int16_t stored = db_load_file(path.c_str());
    FUZZ_CHECK(stored >= 0 && stored <= DB_MAX_ENTRIES);
    for (int16_t i = 0; i < stored; ++i)
        FUZZ_CHECK(db_entries[i].description != nullptr);
    FUZZ_CHECK(db_count == uint16_t(stored));  // the load keeps the table's count
    // The whole page as one run, then a few runs that start inside it.
    probe_match_devices(0, 020000, REPORT_STDOUT);
    probe_match_devices(0100, 0200, REPORT_STDOUT);
    probe_match_devices(017560, 020, REPORT_STDOUT);
    probe_match_devices(017776, 2, REPORT_STDOUT);

    // Every line alone, in a block of exactly its length, as the loader
    // reads it (line end included).
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        while (end < size && data[end] != '\n')
            ++end;
        if (end < size) ++end;
        const size_t len = end - start;
        char* line = static_cast<char*>(std::malloc(len + 1));
        std::memcpy(line, data + start, len);
        line[len] = '\0';
        DeviceEntry entry{};
        const int16_t r = db_parse_line(&entry, line);
        FUZZ_CHECK(r >= -1 && r <= 1);
        if (r == 1) {
            FUZZ_CHECK(entry.description != nullptr);
            FUZZ_CHECK(std::strlen(entry.description) < len);
        }
        std::free(entry.description);
        std::free(line);
        start = end;
    }
    return 0;
}
