// --read-disk, --write-disk, --yes and --resume: a disk imaged through the
// console (console/xdisk.h), run once the console is up, as --save is.
#pragma once

#include <cstdint>

// The options; 0, or 1 after a message for a bad value.
int disk_read_option(const char* drive, const char* file);
int disk_write_option(const char* file, const char* drive);
void disk_set_yes();
void disk_set_resume();

// Runs what the options asked for (nothing when they asked for nothing).
void disk_run();

// The exit status the disk command leaves (console/xdisk.h's XdiskResult),
// 0 when none ran.
int disk_exit_status();

void disk_reset();
