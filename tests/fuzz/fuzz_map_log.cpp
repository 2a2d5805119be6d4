// The map log: a captured I/O page listing read back by the map test
// against the small device.db of the scratch directory.
#include <string>

#include "kelmo/console.h"
#include "probe/devicedb.h"
#include "probe/maptest.h"
#include "probe/report.h"
#include "tests/fuzz/fuzz_common.h"

KELMO_FUZZ_TARGET(map_log) {
    const std::string path = fuzz_write_file("fuzz.map", data, size);
    QuietStdout quiet;
    InScratchDir in_scratch;
    // Both buses: the odd inputs look for Unibus devices.
    OptionFlags = (size & 1) != 0 ? OPT_UNIBUS : 0;
    const int16_t r = probe_map_test(path.c_str());
    OptionFlags = 0;
    // -1: nothing to test (no address line in the input), said and refused.
    FUZZ_CHECK(r >= -1);
    if (r < 0) return 0;
    FUZZ_CHECK(db_count > 0 && db_count <= DB_MAX_ENTRIES);
    // A register line is counted once: no count exceeds the lines read.
    FUZZ_CHECK(mmu_snapshot.mmr_count <= r && mmu_snapshot.kpar_count <= r);
    return 0;
}
