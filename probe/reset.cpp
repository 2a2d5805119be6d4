// The probes' state back to its start values.
#include "probe/maptest.h"
#include "probe/probe.h"
#include "probe/report.h"

void probe_reset() {
    db_reset();
    maptest_reset();
}
