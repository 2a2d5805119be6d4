// What the probes report, and where: the map test runs before the terminal
// window exists and reports on standard output, the device test of -td
// after it, into term_win (and so into the log).  Every report line of the
// probes goes through probe_report_line.
//
// The device table lives here too: db_entries filled from device.db with
// the messages of the load reported, and the device comparison that names
// the devices of the table fitting a run of answering addresses.
#pragma once

#include <cstdint>

#include "probe/devicedb.h"

// Where a report goes.
enum ProbeReport : int16_t {
    REPORT_STDOUT = 0,  // standard output, each line after a line feed
    REPORT_WINDOW = 1,  // a line of term_win, with win_print_line
};

// One report line.
void probe_report_line(const char* text, ProbeReport to);

// The device table: the entries of the last load, in file order, and how
// many are in use.  Only the loads below write them.
extern DeviceEntry db_entries[DB_MAX_ENTRIES];
extern uint16_t db_count;

// Empties the table (the descriptions given back) and loads the file at
// path into it; db_count is the number of entries stored.  The messages of
// the load are reported to `to`.  Returns the entries stored (0 to 100), or
// -1 when the file cannot be opened (the table is then empty).
int16_t db_load_file_to(const char* path, ProbeReport to);

// As db_load_file_to, with the messages on standard output.
int16_t db_load_file(const char* path);

// The device table's file: "device.db" in the current directory until the
// program names another (kelmo looks in more places).
void db_set_path(const char* path);
const char* db_path();

// As db_load_file, from db_path().
int16_t db_load();

// Empties the table, the descriptions given back (probe_reset).
void db_reset();

// Names the devices of db_entries that fit the run at offset (bytes from
// the page base) of length bytes, for the bus of OptionFlags, one report
// line each, to `to`; the parts of the run no device fits are reported too.
void probe_match_devices(uint16_t offset, uint16_t length, ProbeReport to);
