// The device database: device.db lists the register blocks PDP-11 devices
// occupy in the I/O page, with the bus each kind of device belongs to.
//
// File format, one line per device kind (lines numbered from 1):
//   ; comment
//   B,address,size,description          bus letter U, Q or B (upper case)
//   BR,address,size,span,description    a device that repeats within span
// Numbers are octal byte offsets from the I/O page base; the description
// runs to a ";" or the end of the line.
#pragma once

#include <cstdint>

enum : uint16_t {
    DB_BOTH = 1,     // fits on either bus
    DB_REPEAT = 2,   // devices of this kind may follow one another within span
    DB_UNIBUS = 32,  // Unibus device (clear: Q-bus)
};

constexpr int DB_MAX_ENTRIES = 100;

struct DeviceEntry {
    uint16_t bus;       // DB_UNIBUS, 0 (Q-bus) or DB_BOTH, plus DB_REPEAT
    uint16_t address;   // offset of the first register from the I/O page base
    uint16_t size;      // bytes one device occupies
    uint16_t span;      // repeated devices: bytes from address they may fill; else 0
    char* description;  // heap copy of the text shown for the device
};

extern DeviceEntry db_entries[DB_MAX_ENTRIES];
extern uint16_t db_count;  // entries in use, set by the map test

// Reads "device.db" from the current directory into db_entries.  Returns
// the number of entries stored (0 to 100), or -1 when the file cannot be
// opened.  Messages go to standard output.
int16_t db_load();

// As db_load, from the named file (tests, and a map test run elsewhere).
int16_t db_load_file(const char* path);

// As db_load_file, with the messages as lines of term_win when to_window is
// non-zero (the device test of -td runs after the window exists).
int16_t db_load_file_to(const char* path, int16_t to_window);

// Parses one line into *entry: 1 the line gave an entry, 0 a comment line,
// -1 an error.  Allocates the description on success.
int16_t db_parse_line(DeviceEntry* entry, const char* line);
