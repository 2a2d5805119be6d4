// The I/O page map test: reads back a captured I/O page listing (the map log
// file, e.g. what -m left in the log), groups the answering addresses into
// runs of consecutive words, names the devices of device.db that fit each
// run, and reports the memory-management set-up found in the listing.
// Once the listing has shown an address of the 22-bit I/O page, a six-digit
// address of the 18-bit one (760000-777777) is read as its 22-bit twin, as
// the 11/23+'s ODT shows the locations it steps to with a line feed.
#pragma once

#include <cstdint>

// Memory-management registers picked out of a map log file.
struct MmuSnapshot {
    uint16_t mmr_count;   // lines seen for MMR0-MMR3 together
    uint16_t kpar_count;  // lines seen for kernel PARs
    uint16_t kpdr_count;  // lines seen for kernel PDRs
    uint16_t upar_count;  // lines seen for user PARs
    uint16_t updr_count;  // lines seen for user PDRs
    uint16_t kpar[8];
    uint16_t kpdr[8];
    uint16_t upar[8];
    uint16_t updr[8];
    uint16_t mmr[4];
};

extern MmuSnapshot mmu_snapshot;

// The snapshot back to all zero (probe_reset).
void maptest_reset();

// Runs the map test on the named file, with the devices of device.db in
// the current directory (loaded into the device table, probe/report.h).
// Returns -1 when it stopped early or had nothing to test (file not opened
// or not readable, no address line in it, no device definitions; the
// message is also written to standard error when standard output is not a
// terminal), otherwise the number of address lines it read.  All output
// goes to standard output.
int16_t probe_map_test(const char* path);

// Counts 0, registers all bits set, MMRs 0.
void probe_mmu_reset();

// Records value when offset (the address's low 13 bits) is one of the
// memory-management registers; other offsets are ignored.
void probe_mmu_note(uint16_t offset, uint16_t value);

// The line of one page of a PAR/PDR bank, formatted into out (at most size
// bytes, always terminated).
void probe_bank_line(char* out, int size, int page, uint16_t par, uint16_t pdr);
