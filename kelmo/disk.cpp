// --read-disk, --write-disk: a disk imaged through the console.
#include "kelmo/disk.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console/chars.h"
#include "console/progress.h"
#include "console/state.h"
#include "console/terminal.h"
#include "console/xdisk.h"
#include "host/report.h"
#include "kelmo/upload.h"

namespace {

// Works in two steps: the option functions only check and record a request, and disk_run carries
// it out once the console is up. The request lies in wanted, want_drive and want_file, with the
// yes and resume flags beside it. The result of the transfer stays in exit_status for
// disk_exit_status until disk_reset clears it.
enum Wanted : uint8_t { NONE, READ, WRITE };
Wanted wanted = NONE;
XdiskDrive want_drive{};
std::string want_file;
bool yes = false;
bool resume = false;
int exit_status = 0;

// Parses straight into want_drive, so a file name refused afterwards can leave it filled; wanted
// is still NONE then, and disk_run does nothing.
bool drive(const char* text, const char* option) {
    if (xdisk_parse_drive(text, &want_drive)) return true;
    host_error("kelmo", (std::string(option) + " " + text +
                         ": not a drive (DL0-DL3 an RL01/RL02, DY0/DY1 an RX02, DX0/DX1 an RX01)")
                            .c_str());
    return false;
}

bool one_only() {
    if (wanted == NONE) return true;
    host_error("kelmo", "one --read-disk or --write-disk at a time");
    return false;
}

// Asks on the window whether to write over the drive; y or Y agrees.
bool ask(const char* question) {
    win_print_line(term_win, question);
    char answer[8];
    const int16_t n = upload_read_line(answer, sizeof answer);
    // Only the first letter counts, so "yes" agrees too, while an empty line or a failed read (n
    // below 1) refuses.
    return n >= 1 && (answer[0] == 'y' || answer[0] == 'Y');
}

}  // namespace

int disk_read_option(const char* name, const char* file) {
    if (!one_only() || !drive(name, "--read-disk")) return 1;
    if (*file == '\0') {
        host_error("kelmo", "--read-disk needs a file name");
        return 1;
    }
    wanted = READ;
    want_file = file;
    return 0;
}

int disk_write_option(const char* file, const char* name) {
    if (!one_only() || !drive(name, "--write-disk")) return 1;
    if (*file == '\0') {
        host_error("kelmo", "--write-disk needs a file name");
        return 1;
    }
    wanted = WRITE;
    want_file = file;
    return 0;
}

void disk_set_yes() {
    yes = true;
}

void disk_set_resume() {
    resume = true;
}

void disk_run() {
    // When a leave is already requested the transfer is not begun, and exit_status keeps its 0.
    if (wanted == NONE || progress_leave_wanted) return;
    if (wanted == READ) {
        exit_status = xdisk_read(want_drive, want_file.c_str(), resume);
    } else {
        // A null question function stands for --yes; otherwise xdisk_write is given ask to put its
        // question.
        exit_status = xdisk_write(want_drive, want_file.c_str(), yes ? nullptr : ask);
    }
    win_place_cursor(term_win);
}

int disk_exit_status() {
    return exit_status;
}

void disk_reset() {
    wanted = NONE;
    want_drive = XdiskDrive{};
    want_file.clear();
    yes = resume = false;
    exit_status = 0;
}
