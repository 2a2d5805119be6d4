// The two passes over kelmo's command line, run from the start-up.
//
// First pass, before anything else exists: -h (help text, status 0), -bu /
// -bq (bus), -a16 / -a18 / -a22 (address-space size), -d (ALT-M in DEC's
// notation), -f (fast read) and -tm:<file> (the offline map test, status
// 0).  Its messages go to standard output.
//
// Second pass, after the port and the terminal window are open: -l<file>
// (log), -t, -ta, -td (probes), -m, -mr<from>:<to>, -mrom[:PCR|:ALL]
// (scans); their output goes into term_win and the log.
#pragma once

#include <cstdint>

// -1 when start-up goes on; otherwise the exit status the program ends with.
int console_first_pass(int argc, char** argv);

// What console_check_option makes of one argument.
enum : int16_t {
    OPTION_OK = 0,       // a short option in one of its forms
    OPTION_REFUSED = 1,  // a known letter in no form of it (-mx, -a20, -bx): a
                         // mistyped option, the message written (status 1)
    OPTION_UNKNOWN = 2,  // no short option at all (-z, a bare word)
};

// Checks one argument against the forms of the short options; runs on the
// whole command line before the terminal is looked at, so that a mistyped
// option is reported as such and nothing starts.
int16_t console_check_option(const char* arg);

// Checks that every -l<file> can be opened for appending; otherwise
// "cannot open log file NAME: reason" on standard error and 1, before
// anything is sent.  0 when all can.
int console_check_logs(int argc, char** argv);

// Sets the range the memory-scan options share to the whole I/O page of the
// size known now, and keeps that page's base for -td and -mrom (between the
// two passes).  In the second pass -t and -ta move base and range to the
// size they found; a range set by -mr or -mrom stays for later -m options.
void console_scan_range_setup();

// Checks the -mr and -mrom options against the range they leave, in order:
// an octal number that does not read whole, a range from above to, or -mr
// without ":" gets a message on standard error; so does -td without a
// device.db to name the devices with.  1 then, else 0.  Runs after
// console_scan_range_setup, before anything is sent.
int console_check_scans(int argc, char** argv);

// Forgets the scan range and its I/O page base, and puts the probes' state
// back (probe_reset: the device table empty, the MMU snapshot all zero);
// for console_reset.
void console_options_reset();

// Acts on the options whose output goes into the terminal window.
void console_second_pass(int argc, char** argv);
