// The device database: device.db lists the register blocks PDP-11 devices
// occupy in the I/O page, with the bus each kind of device belongs to.
//
// File format, one line per device kind (lines numbered from 1):
//   ; comment
//   B,address,size,description          bus letter U, Q or B (upper case)
//   BR,address,size,span,description    a device that repeats within span
// Numbers are octal byte offsets from the I/O page base; the description
// runs to a ";" or the end of the line.
//
// The parser is pure: it prints nothing and keeps no state.  It hands back
// the entries and the messages a load gave; the probes' device table
// (probe/report.h) stores the entries and reports the messages where they
// belong.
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

// Lines are read into a buffer of this size, so a longer line is read, and
// parsed, in pieces.
constexpr int DB_LINE_BUFFER = 256;

// The messages of one load, in the order they arose, each without a line
// end ("error parsing database file on line 4").  A load gives two at most:
// the reason a description could not be stored and the line it was on.
constexpr int DB_MESSAGES_MAX = 2;
struct DbMessages {
    int16_t count;
    char text[DB_MESSAGES_MAX][DB_LINE_BUFFER];
};

// Parses one line into *entry: 1 the line gave an entry, 0 a comment line,
// -1 an error.  Allocates the description on success.  When the description
// cannot be allocated, "error allocating descriptive string" is added to
// *messages (when given) and the result is -1.
int16_t db_parse_line(DeviceEntry* entry, const char* line, DbMessages* messages = nullptr);

// Reads the file at path as text into entries (room for DB_MAX_ENTRIES;
// the descriptions are heap copies the caller owns), from the start, in
// file order, until a line that does not parse, the end of the file, or
// a full table.  Returns the number of entries stored (0 to 100), or -1
// when the file cannot be opened.  *messages gets what a person should be
// told: the file that cannot be opened (with the reason), the number of the
// line that does not parse, a table full before the end of the file.
int16_t db_read_file(const char* path, DeviceEntry* entries, DbMessages* messages);

// Gives back the descriptions of the first count entries and clears them.
void db_free_entries(DeviceEntry* entries, int16_t count);
