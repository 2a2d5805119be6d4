// Where kelmo finds its files.
//
//   console.ini  --config FILE, else ./console.ini, else the config folder
//   device.db    ./device.db, else the config folder, else the installed
//                share/kelmo/device.db
//
// The config folder is $XDG_CONFIG_HOME/kelmo, or ~/.config/kelmo when
// XDG_CONFIG_HOME is unset, empty or not an absolute path; the installed
// folder is share/kelmo beside the bin/ folder the running kelmo is in (the
// configured install prefix's when that cannot be read).
// Only where the files are found is decided here; what is read from them
// is not.  The log keeps its default in the current folder.
#pragma once

#include <cstdio>
#include <string>

// --config FILE: console.ini is read from FILE and nowhere else.  0 when
// FILE can be opened, else 1 with the message written.
int files_set_config(const char* path);

// The console.ini to read ("console.ini" when it is the current folder's),
// or an empty string when there is none.
std::string files_console_ini();

// The device.db to read; "device.db" (the current folder's) when it is
// there or when none is found, so that messages name it as before.
std::string files_device_db();

// The --list-files text: each file, the one read, and the places looked in.
void files_list(FILE* out);

// The last lines of --help: the search order and what is found now.
void files_help(FILE* out);

// Forgets --config (tests).
void files_reset();
