// Target exploration through console ODT: the size of the physical address
// space and the memory management, scans of address ranges, and the boot
// ROM window with the 11/23+ page control register.
//
// The size lives in OptionFlags (OPT_16BIT, OPT_18BIT; neither = 22 bits).
// The probes run after the terminal window exists and print into term_win
// (and so into the log); the ODT dialogue of the size probe is shown there
// too, the scans read the line directly and show only their own listing.
//
// Addresses are 32-bit physical byte addresses, all octal:
//                        16 bits   18 bits   22 bits
//   I/O page base        160000    760000    17760000
//   ROM window           173000    773000    17773000   (offset 13000, 256 words)
//   page control reg.    177520    777520    17777520   (offset 17520)
//   user PDR 0           177600    777600    17777600   (offset 17600)
//   user PAR 0           177640    777640    17777640   (offset 17640)
//   status word          177776    777776    17777776   (offset 17776)
#pragma once

#include <cstdint>

#include "console/odt.h"

constexpr uint16_t IOPAGE_LAST = 017776;    // offset of the last word of the I/O page
constexpr uint16_t IOPAGE_ROM = 013000;     // offset of the boot ROM window
constexpr uint16_t IOPAGE_ROM_LAST = 0776;  // last word of the window, from its start
constexpr uint16_t IOPAGE_PCR = 017520;     // page control register of the 11/23+
constexpr uint16_t IOPAGE_UPDR = 017600;    // first user-mode page descriptor register
constexpr uint16_t IOPAGE_UPAR = 017640;    // first user-mode page address register

// The physical base of the I/O page for the size now in OptionFlags.
uint32_t iopage_base();

// Sets the size to 16, 18 or 22 bits: 0.  Any other value: 1, nothing
// changes.  OPT_SIZE_FIXED is never touched.
int16_t probe_set_space_bits(int16_t bits);

// Finds the size by opening the status word at its address for 22, 18 and
// 16 bits, checks the answer against ODT's "RS/", and, when it agrees,
// counts the user page descriptor registers to see whether memory
// management exists (none answering: 16 bits).  Where they answer, a user
// page address register tells 18 from 22 bits: all ones are deposited,
// read back (an 18-bit register keeps the low 12 bits, a 22-bit one all
// 16) and the register's own value is put back.  0 when a size was found
// and verified; 1 otherwise (also when ODT did not answer, with no output).
int16_t probe_address_space();

// Does nothing (0) when -a fixed the size, else probe_address_space.
int16_t probe_full_test();

// How probe_scan reports what answers.
enum ScanMode : uint8_t {
    SCAN_LIST = 0,   // every answering word as a line of term_win
    SCAN_QUIET = 1,  // no listing: each run of answering words goes to the
                     // device comparison (probe/report.h), into term_win
};

// Scans every word from first to last (both inclusive, step 2) and reports
// what answers as mode says.  ESC typed at the PC ends the scan.  A range
// beyond the address space in force (odt_space_bits) is cut to it, with a
// message, or not scanned when it starts beyond.  After every line feed the
// address ODT shows must be the one meant, and a typed address above 16
// bits is listed only once the step after it shows that: otherwise the
// scan stops with "ODT shows ... for ...".  Ends with no location open.
void probe_scan(uint32_t first, uint32_t last, ScanMode mode = SCAN_LIST);

// The device test of -td: loads device.db from the current directory (its
// messages, and the number of entries, as lines of term_win), then scans the
// I/O page at base quietly, naming the devices that fit each run of
// answering words.  Without a usable device.db every run is reported as
// matching nothing.  Returns what the load gave (entries, or -1).
int16_t probe_device_test(uint32_t base);

// Puts the probes' state back to its start values: the device table empty
// (its descriptions given back, db_count 0) and the MMU snapshot of the map
// test all zero.  console_reset calls it, through the options code.
void probe_reset();

// Writes value into the page control register (odt_deposit): ODT_DONE
// done; otherwise why not, after "error setting PCR" in term_win.
OdtResult probe_set_pcr(uint16_t value);

// Reads the page control register into *value: false when it did not
// answer.  Ends at the prompt.
bool probe_read_pcr(uint16_t* value);

// Writes value back into the page control register, with the line "PCR put
// back to 000400" (or "error setting PCR").
void probe_put_back_pcr(uint16_t value);

// The PCR values that select ROM pages 0/1, 2/3, ... 14/15 in turn (the
// low byte holds the page of the window's first half, the high byte that
// of its second half).
constexpr int PROBE_PCR_COUNT = 8;
extern const uint16_t probe_pcr_values[PROBE_PCR_COUNT];
