// The probes' reports and the device table.
#include "probe/report.h"

#include <cstdio>
#include <string>

#include "console/state.h"
#include "console/terminal.h"

DeviceEntry db_entries[DB_MAX_ENTRIES];
uint16_t db_count = 0;

namespace {

// Report lines are formatted into a buffer of this size; a longer line
// (a long description) is cut to fit, never written past the end.
constexpr int REPORT_BUFFER = 128;

std::string db_file = "device.db";

}  // namespace

void probe_report_line(const char* text, ProbeReport to) {
    if (to == REPORT_WINDOW) {
        win_print_line(term_win, text);
    } else {
        std::printf("\n%s", text);
    }
}

void db_reset() {
    // Every entry, not only those in use: a line that failed to parse may
    // have been parsed into the entry after the last one stored.
    db_free_entries(db_entries, DB_MAX_ENTRIES);
    db_count = 0;
}

int16_t db_load_file_to(const char* path, ProbeReport to) {
    // A table loaded earlier in the same run gives its strings back first,
    // so that loading twice neither leaks nor keeps stale descriptions.
    db_reset();
    DbMessages messages;
    const int16_t stored = db_read_file(path, db_entries, &messages);
    for (int16_t i = 0; i < messages.count; ++i)
        probe_report_line(messages.text[i], to);
    db_count = stored > 0 ? uint16_t(stored) : 0;
    return stored;
}

int16_t db_load_file(const char* path) {
    return db_load_file_to(path, REPORT_STDOUT);
}

void db_set_path(const char* path) {
    db_file = path;
}

const char* db_path() {
    return db_file.c_str();
}

int16_t db_load() {
    return db_load_file(db_path());
}

void probe_match_devices(uint16_t offset, uint16_t length, ProbeReport to) {
    const uint16_t bus = OptionFlags & OPT_UNIBUS;
    char line[REPORT_BUFFER];
    for (uint16_t i = 0; i < db_count && length != 0; ++i) {
        const DeviceEntry& e = db_entries[i];
        const bool on_bus = (e.bus & DB_BOTH) != 0 || (e.bus & DB_UNIBUS) == bus;
        if (e.address < offset || uint16_t(e.address + e.size) > uint16_t(offset + length) ||
            !on_bus) {
            continue;
        }
        uint16_t matched = e.size;
        char note[24] = "";
        if ((e.bus & DB_REPEAT) != 0 && e.size != 0) {
            uint16_t top = uint16_t(e.address + e.span);
            uint16_t run_end = uint16_t(offset + length);
            if (run_end < top) top = run_end;
            unsigned count = top > e.address ? unsigned(top - e.address) / e.size : 0;
            std::snprintf(note, sizeof note, "- %u fit", count);
            matched = uint16_t(e.size * count);
        }
        if (e.address > offset) {
            std::snprintf(line, sizeof line, "offset %o with %o bytes: no dev match",
                          unsigned(offset), unsigned(e.address - offset));
            probe_report_line(line, to);
            length = uint16_t(length - (e.address - offset));
            offset = e.address;
        }
        std::snprintf(line, sizeof line, "offset %o with %o bytes: %s %s", unsigned(offset),
                      unsigned(matched), e.description ? e.description : "", note);
        probe_report_line(line, to);
        offset = uint16_t(offset + matched);
        length = uint16_t(length - matched);
    }
    if (length != 0) {
        std::snprintf(line, sizeof line, "offset %o with %o bytes - no match", unsigned(offset),
                      unsigned(length));
        probe_report_line(line, to);
    }
}
