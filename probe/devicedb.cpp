#include "probe/devicedb.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/terminal.h"
#include "host/textfile.h"
#include "probe/maptest.h"

DeviceEntry db_entries[DB_MAX_ENTRIES];
uint16_t db_count = 0;

// Lines are read into a buffer of this size, so a longer line is read, and
// parsed, in pieces.
constexpr int DB_LINE_BUFFER = 256;

// Where the messages of a load go: standard output (the map test, before
// the window exists) or term_win (the device test of -td).
static int16_t db_messages_to_window = 0;

// One message line: on standard output after a line feed, or as a line of
// the terminal window.
static void db_message(const char* text) {
    probe_report_line(text, db_messages_to_window);
}

int16_t db_parse_line(DeviceEntry* entry, const char* line) {
    switch (line[0]) {
        case ';':
            return 0;
        case 'U':
            entry->bus = DB_UNIBUS;
            break;
        case 'Q':
            entry->bus = 0;
            break;
        case 'B':
            entry->bus = DB_BOTH;
            break;
        default:
            return -1;
    }

    int numbers = 2;
    entry->span = 0;
    if (line[1] == 'R') {
        entry->bus |= DB_REPEAT;
        numbers = 3;
    }

    uint16_t* fields[3] = {&entry->address, &entry->size, &entry->span};
    const char* p = line;
    for (int i = 0; i < numbers; ++i) {
        p = std::strchr(p, ',');
        if (p == nullptr) return -1;
        ++p;
        if (odt_scan_octal16(p, fields[i]) == 0) return -1;
    }

    p = std::strchr(p, ',');
    if (p == nullptr) return -1;
    ++p;
    size_t len = std::strcspn(p, ";\n");
    char* copy = static_cast<char*>(std::malloc(len + 1));
    if (copy == nullptr) {
        db_message("error allocating descriptive string");
        return -1;
    }
    std::memcpy(copy, p, len);
    copy[len] = '\0';
    entry->description = copy;
    return 1;
}

int16_t db_load_file_to(const char* path, int16_t to_window) {
    db_messages_to_window = to_window;
    char message[DB_LINE_BUFFER];
    FILE* f = host_fopen_text(path);
    if (f == nullptr) {
        std::snprintf(message, sizeof message, "error opening file: %s: %s", path,
                      std::strerror(errno));
        db_message(message);
        db_messages_to_window = 0;
        return -1;
    }

    // A table loaded earlier in the same run gives its strings back first,
    // so that loading twice neither leaks nor keeps stale descriptions.
    for (DeviceEntry& e : db_entries) {
        std::free(e.description);
        e = DeviceEntry{};
    }

    char line[DB_LINE_BUFFER];
    int16_t stored = 0;
    int line_number = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        ++line_number;
        int16_t r = db_parse_line(&db_entries[stored], line);
        if (r < 0) {
            std::snprintf(message, sizeof message, "error parsing database file on line %d",
                          line_number);
            db_message(message);
            break;
        }
        if (r == 1 && ++stored == DB_MAX_ENTRIES) {
            db_message("max allocated db space used before end of file");
            break;
        }
    }
    std::fclose(f);
    db_messages_to_window = 0;
    return stored;
}

int16_t db_load_file(const char* path) {
    return db_load_file_to(path, 0);
}

int16_t db_load() {
    return db_load_file("device.db");
}
