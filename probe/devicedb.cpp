// The device database parser.
#include "probe/devicedb.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/terminal.h"
#include "host/textfile.h"

namespace {

// Loads device lines from a text file into the caller's array. db_read_file passes each line to
// db_parse_line, which fills the next free entry, and the first bad line ends the reading with the
// earlier entries kept. Problems are collected as text through add_message, which drops them when
// there is no list or it is full. Descriptions are heap copies that db_free_entries releases.
void add_message(DbMessages* messages, const char* text) {
    if (messages == nullptr || messages->count >= DB_MESSAGES_MAX) return;
    std::snprintf(messages->text[messages->count], sizeof messages->text[0], "%s", text);
    ++messages->count;
}

}  // namespace

int16_t db_parse_line(DeviceEntry* entry, const char* line, DbMessages* messages) {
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
        // The search resumes at the start of the previous number, so anything between that number
        // and the next comma is skipped.
        p = std::strchr(p, ',');
        if (p == nullptr) return -1;
        ++p;
        if (odt_scan_octal16(p, fields[i]) == 0) return -1;
    }

    p = std::strchr(p, ',');
    if (p == nullptr) return -1;
    ++p;
    // The description may contain commas; only a semicolon or the line end stops it.
    size_t len = std::strcspn(p, ";\n");
    char* copy = static_cast<char*>(std::malloc(len + 1));
    if (copy == nullptr) {
        add_message(messages, "error allocating descriptive string");
        return -1;
    }
    std::memcpy(copy, p, len);
    copy[len] = '\0';
    entry->description = copy;
    return 1;
}

int16_t db_read_file(const char* path, DeviceEntry* entries, DbMessages* messages) {
    messages->count = 0;
    char message[DB_LINE_BUFFER];
    FILE* f = host_fopen_text(path);
    if (f == nullptr) {
        std::snprintf(message, sizeof message, "error opening file: %s: %s", path,
                      std::strerror(errno));
        add_message(messages, message);
        return -1;
    }

    char line[DB_LINE_BUFFER];
    int16_t stored = 0;
    int line_number = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        ++line_number;
        int16_t r = db_parse_line(&entries[stored], line, messages);
        // A blank line also lands here, since its first character matches no case in
        // db_parse_line.
        if (r < 0) {
            std::snprintf(message, sizeof message, "error parsing database file on line %d",
                          line_number);
            add_message(messages, message);
            break;
        }
        // A comment line gives 0 and leaves the slot for the next line. Stopping as soon as the
        // count reaches the maximum keeps &entries[stored] inside the array.
        if (r == 1 && ++stored == DB_MAX_ENTRIES) {
            add_message(messages, "max allocated db space used before end of file");
            break;
        }
    }
    std::fclose(f);
    return stored;
}

void db_free_entries(DeviceEntry* entries, int16_t count) {
    for (int16_t i = 0; i < count; ++i) {
        std::free(entries[i].description);
        entries[i] = DeviceEntry{};
    }
}
