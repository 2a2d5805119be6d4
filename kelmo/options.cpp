// The command-line passes of kelmo.
//
// Every option is known by its first two characters ("-h", "-b", "-a",
// "-d", "-f", "-t", "-l", "-m"), letters in either case; the characters after
// them are compared as each option says, letters again in either case.  An
// argument that matches nothing is ignored in both passes, and options act
// in the order given.  console_check_option, run on the command line before
// anything else, refuses the forms no pass would read as meant.
#include "kelmo/options.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/logfile.h"
#include "console/odt_ops.h"
#include "console/progress.h"
#include "console/status.h"
#include "console/terminal.h"
#include "host/report.h"
#include "kelmo/commands.h"
#include "kelmo/console.h"
#include "probe/maptest.h"
#include "probe/probe.h"
#include "probe/report.h"

namespace {

const char* const kHelpLines[] = {
    "\nusage: kelmo [-{a,b,d,l,m,n,t}]",
    "-a#   set address space size in bits: {22,18,16}",
    "-b%c  set bus where %c must u->unibus or q->qbus",
    "-d    ALT-M in DEC's notation: MUL #12,R1  SOB R1,776  BR 1020  .WORD 000010",
    "-l<logfile> override default 'kelmo.log' log name",
    "-m map iopage usage, list all valid addresses",
    "-mrom[:PCR] dump ROM region only, option PCR for 11/23+",
    "     [:ALL] for all of 11/23+ rom, or octal PCR value of 256 word dump",
    "-mr###:### scan memory range specified in octal per above",
    "-nv   no verify: uploads are not read back (reading has side effects)",
    "-nl   no transfer program: uploads and saves go through ODT",
    "-t run full io page test, combines -ta and -td below",
    "-ta test for size of address space (look for MMU regs)",
    "-td test for devices at known locations and display",
    "-tm:<filename> loads iopage map file (see -m) and tests per -t",
};
const char* const kVersion = "Beta 2";
const char* const kBusError = "abort, must be -bu or -bq";
const char* const kSizeError = "error is -a##, ## must be: 16, 18, or 22";

// The scan range the -m options share, and the I/O page base they and -td
// use; set between the two passes.  A probe of the address space moves
// both to the size it found, except that a range -mr or -mrom has set
// (range_set) stays in force for the later -m options.
uint32_t scan_from = 0;
uint32_t scan_to = 0;
uint32_t scan_base = 0;
bool range_set = false;

char lower(char c) {
    return char(std::tolower(static_cast<unsigned char>(c)));
}

// The option letter of arg (its second character, lower case), or 0 when
// arg does not start with "-".
char option_letter(const char* arg) {
    return arg[0] == '-' ? lower(arg[1]) : '\0';
}

// Whether s starts with word, letters compared without regard to case.
bool starts_with_nocase(const char* s, const char* word) {
    for (; *word != '\0'; ++s, ++word) {
        if (*s == '\0' || lower(*s) != lower(*word)) return false;
    }
    return true;
}

// An octal number that is the whole text: digits 0-7 only, at least one,
// 32 bits at most.
bool whole_octal(const char* text, uint32_t* value) {
    uint64_t n = 0;
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '7') return false;
        n = n * 8 + uint64_t(*text - '0');
        if (n > 0xFFFFFFFFu) return false;
    }
    *value = uint32_t(n);
    return true;
}

// -td names the devices from device.db: without a table the scan of the
// whole I/O page would list nothing but "no match".  True (the message
// written) when there is none to use.
bool device_table_missing(const char* arg) {
    FILE* f = std::fopen(db_path(), "r");
    if (f == nullptr) {
        host_error("kelmo",
                   (std::string(arg) + ": cannot open device.db: " + std::strerror(errno)).c_str());
        return true;
    }
    std::fclose(f);
    if (db_load_file(db_path()) > 0) return false;
    host_error("kelmo", (std::string(arg) + ": no valid definitions in device.db").c_str());
    return true;
}

void print_help() {
    for (const char* line : kHelpLines) {
        std::fputs(line, stdout);
        std::fputc('\n', stdout);
    }
    std::printf("Tamsery PDP11 ODT Interface Version: %s\n", kVersion);
    std::fflush(stdout);
}

// -a16, -a18, -a22: 0 when start-up goes on, else the exit status.
int size_option(const char* arg) {
    static const struct {
        const char* digits;
        int16_t bits;
    } sizes[] = {{"16", 16}, {"18", 18}, {"22", 22}};
    for (const auto& s : sizes) {
        if (std::strncmp(arg + 2, s.digits, 2) == 0) {
            if (probe_set_space_bits(s.bits) == 0) opt_set(OPT_SIZE_FIXED, true);
            break;
        }
    }
    if (OptionFlags & OPT_SIZE_FIXED) return 0;
    host_error("kelmo", kSizeError);
    return 1;
}

// -l<name>: opens the log and makes the name the one ALT-L opens, also when
// the open fails here (the file went away since start-up checked it): ALT-L
// then tries the name the user gave, never kelmo.log behind their back.  A
// log already open stays as it is, and so does its name.
void log_option(const char* arg) {
    if (log_is_open()) return;
    log_open(arg + 2);
    log_set_name(arg + 2);
    if (log_is_open()) status_show();
}

// Scans the ROM window for each page pair of the 11/23+ page control
// register, after a line naming the pages; stops at a refused write.  The
// caller scans the window once more afterwards.
void pcr_loop() {
    for (int i = 0; i < PROBE_PCR_COUNT; ++i) {
        const uint16_t value = probe_pcr_values[i];
        win_put_char(term_win, '\r');
        if (probe_set_pcr(value) != ODT_DONE) break;
        char line[48];
        std::snprintf(line, sizeof line, "PCR = %o (octal) pages %d/%d", unsigned(value),
                      value & 017, value >> 8);
        win_print_line(term_win, line);
        if (i < PROBE_PCR_COUNT - 1) probe_scan(scan_from, scan_to);
    }
}

// After -t or -ta: the I/O page of the size now known, and the whole page
// as the range unless an -mr or -mrom set one.
void follow_address_space() {
    scan_base = iopage_base();
    if (range_set) return;
    scan_from = scan_base;
    scan_to = scan_base + IOPAGE_LAST;
}

// -mrom on a machine whose ROMs answer at fixed windows (the 11/24): each
// window in turn, the first staying the range; there is no page control
// register for :PCR or :ALL to set.
void fixed_rom_windows(const OdtRow& row, const char* arg) {
    if (arg[5] == ':') {
        char line[80];
        std::snprintf(line, sizeof line, "%s: no page control register on this machine (%s)", arg,
                      row.name);
        win_print_line(term_win, line);
        win_put_char(term_win, '\r');
    }
    for (int i = int(std::size(row.rom_windows)) - 1; i >= 0; --i) {
        if (row.rom_windows[i] == 0) continue;
        scan_from = scan_base + row.rom_windows[i];
        scan_to = scan_from + IOPAGE_ROM_LAST;
    }
    range_set = true;
    for (uint16_t window : row.rom_windows)
        if (window != 0) probe_scan(scan_base + window, scan_base + window + IOPAGE_ROM_LAST);
}

// -mrom[:PCR | :ALL]
void rom_option(const char* arg) {
    const OdtRow* row = term_dialect();
    if (row != nullptr && !row->rom_pcr) {
        fixed_rom_windows(*row, arg);
        return;
    }
    scan_from = scan_base + IOPAGE_ROM;
    scan_to = scan_from + IOPAGE_ROM_LAST;
    range_set = true;
    // The page control register is put back as it was found.
    const bool all = starts_with_nocase(arg + 5, ":ALL");
    const char* colon = std::strchr(arg, ':');
    uint32_t value = 0;
    const bool one = !all && colon != nullptr && odt_scan_octal32(colon + 1, &value) != 0;
    uint16_t found = 0;
    const bool known = (all || one) && probe_read_pcr(&found);
    if (all) {
        pcr_loop();
    } else if (one) {
        probe_set_pcr(uint16_t(value));
    }
    probe_scan(scan_from, scan_to);
    if (known) probe_put_back_pcr(found);
}

// -mr<from>:<to>: each end changes only when its number reads.
void range_option(const char* arg) {
    if (const char* colon = std::strchr(arg, ':')) {
        if (odt_scan_octal32(arg + 3, &scan_from) != 0) range_set = true;
        if (odt_scan_octal32(colon + 1, &scan_to) != 0) range_set = true;
    }
    probe_scan(scan_from, scan_to);
}

void test_option(const char* arg) {
    switch (lower(arg[2])) {
        case '\0':
            // -ta (unless -a fixed the size), then -td on the I/O page of
            // the size found.
            probe_full_test();
            follow_address_space();
            probe_device_test(scan_base);
            break;
        case 'a':
            probe_address_space();
            follow_address_space();
            break;
        case 'd':
            probe_device_test(scan_base);
            break;
        default:
            break;  // -tm ran in the first pass
    }
}

void memory_option(const char* arg) {
    if (starts_with_nocase(arg + 2, "rom")) {
        rom_option(arg);
    } else if (lower(arg[2]) == 'r') {
        range_option(arg);
    } else {
        probe_scan(scan_from, scan_to);
    }
    // ALT-D and ALT-M go on from the start of the range just scanned.
    term_set_last_addr(scan_from);
}

bool one_of(char c, const char* letters) {
    return c != '\0' && std::strchr(letters, lower(c)) != nullptr;
}

// The forms an option letter takes, judged by the characters the passes
// look at (so -Fast is -f and -A18bits is -a18, as they always were); rest
// is what follows the letter.
struct ShortForm {
    char letter;
    bool (*takes)(const char* rest);
    const char* forms;  // for the message when rest is none of them
};

const ShortForm kShortForms[] = {
    {'h', [](const char*) { return true; }, "-h"},
    {'a',
     [](const char* r) {
         return std::strncmp(r, "16", 2) == 0 || std::strncmp(r, "18", 2) == 0 ||
                std::strncmp(r, "22", 2) == 0;
     },
     nullptr},
    {'b', [](const char* r) { return one_of(r[0], "uq"); }, nullptr},
    {'d', [](const char* r) { return *r == '\0'; }, "-d"},
    {'f', [](const char*) { return true; }, "-f"},
    {'l', [](const char* r) { return *r != '\0'; }, "-l<file> or -l FILE"},
    {'m', [](const char* r) { return *r == '\0' || lower(*r) == 'r'; },
     "-m, -mr<from>:<to> or -mrom[:PCR|:ALL]"},
    {'n', [](const char* r) { return one_of(r[0], "vl"); }, "-nv or -nl"},
    {'t', [](const char* r) { return *r == '\0' || one_of(r[0], "adm"); },
     "-t, -ta, -td or -tm:<file>"},
};

}  // namespace

int16_t console_check_option(const char* arg) {
    if (arg[0] != '-' || arg[1] == '\0') return OPTION_UNKNOWN;
    const char letter = lower(arg[1]);
    for (const ShortForm& form : kShortForms) {
        if (form.letter != letter) continue;
        if (form.takes(arg + 2)) return OPTION_OK;
        if (letter == 'a') {
            host_error("kelmo", kSizeError);
        } else if (letter == 'b') {
            host_error("kelmo", kBusError);
        } else {
            host_error("kelmo", (std::string("unknown option '") + arg + "'; did you mean " +
                                 form.forms + "? (see kelmo --help)")
                                    .c_str());
        }
        return OPTION_REFUSED;
    }
    return OPTION_UNKNOWN;
}

int console_check_logs(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (option_letter(arg) != 'l') continue;
        // Opened for appending, as the log is: nothing in it changes, and
        // a file that is not there yet is the one the log makes anyway.
        FILE* f = std::fopen(arg + 2, "ab");
        if (f == nullptr) {
            host_error("kelmo", (std::string("cannot open log file ") + (arg + 2) + ": " +
                                 std::strerror(errno))
                                    .c_str());
            return 1;
        }
        std::fclose(f);
    }
    return 0;
}

int console_first_pass(int argc, char** argv) {
    cmd_set_dec_notation(false);
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        switch (option_letter(arg)) {
            case 'h':
                print_help();
                return 0;
            case 'b':
                if (lower(arg[2]) == 'u') {
                    opt_set(OPT_UNIBUS, true);
                } else if (lower(arg[2]) == 'q') {
                    opt_set(OPT_UNIBUS, false);
                } else {
                    host_error("kelmo", kBusError);
                    return 1;
                }
                break;
            case 'a':
                if (size_option(arg) != 0) return 1;
                break;
            case 'd':
                if (arg[2] == '\0') cmd_set_dec_notation(true);
                break;
            case 'f':
                opt_set(OPT_FAST_READ, true);
                break;
            case 'n':
                if (lower(arg[2]) == 'v') opt_set(OPT_NO_VERIFY, true);
                if (lower(arg[2]) == 'l') opt_set(OPT_NO_LOADER, true);
                break;
            case 't':
                if (lower(arg[2]) == 'm') {
                    // The name starts after "-tm:"; a bare "-tm" names no file.
                    // A map log or device.db that cannot be used ends the
                    // program with status 1.
                    const int16_t lines = probe_map_test(arg[3] != '\0' ? arg + 4 : arg + 3);
                    std::fflush(stdout);
                    return lines < 0 ? 1 : 0;
                }
                break;
            default:
                break;
        }
    }
    return -1;
}

void console_options_reset() {
    scan_from = 0;
    scan_to = 0;
    scan_base = 0;
    range_set = false;
    probe_reset();
}

void console_scan_range_setup() {
    scan_base = iopage_base();
    scan_from = scan_base;
    scan_to = scan_base + IOPAGE_LAST;
    range_set = false;
}

int console_check_scans(int argc, char** argv) {
    uint32_t from = scan_from, to = scan_to;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (option_letter(arg) == 't' && (lower(arg[2]) == 'd' || arg[2] == '\0') &&
            device_table_missing(arg))
            return 1;
        if (option_letter(arg) != 'm') continue;
        const std::string bad = std::string("bad octal number in ") + arg + ": ";
        if (starts_with_nocase(arg + 2, "rom")) {
            from = scan_base + IOPAGE_ROM;
            to = from + IOPAGE_ROM_LAST;
            const char* colon = std::strchr(arg, ':');
            uint32_t value;
            if (colon != nullptr && !starts_with_nocase(arg + 5, ":ALL") &&
                !whole_octal(colon + 1, &value)) {
                host_error("kelmo", (bad + "'" + (colon + 1) + "'").c_str());
                return 1;
            }
        } else if (lower(arg[2]) == 'r') {
            const char* colon = std::strchr(arg, ':');
            if (colon == nullptr) {
                host_error("kelmo",
                           (std::string(arg) + ": no range; give -mr<from>:<to> in octal").c_str());
                return 1;
            }
            const std::string first(arg + 3, colon);
            if (first.empty() || colon[1] == '\0') {
                host_error("kelmo",
                           (std::string(arg) + ": no " + (first.empty() ? "start" : "end") +
                            " address; give -mr<from>:<to> in octal")
                               .c_str());
                return 1;
            }
            if (!whole_octal(first.c_str(), &from)) {
                host_error("kelmo", (bad + "'" + first + "'").c_str());
                return 1;
            }
            if (!whole_octal(colon + 1, &to)) {
                host_error("kelmo", (bad + "'" + (colon + 1) + "'").c_str());
                return 1;
            }
            // Beyond the address space ODT would cut the address to one it
            // reaches: refused here for the size -a gives (22 bits without
            // it); the scan cuts to a smaller one that the dialogue shows.
            const uint32_t top = (1u << odt_space_bits()) - 1;
            if (to > top) {
                char text[128];
                std::snprintf(text, sizeof text, "%s: %lo is beyond the %d-bit address space", arg,
                              (unsigned long)to, int(odt_space_bits()));
                host_error("kelmo", text);
                return 1;
            }
        }
        if (from > to) {
            char text[96];
            std::snprintf(text, sizeof text, "%s: the range runs backwards, %lo - %lo", arg,
                          (unsigned long)from, (unsigned long)to);
            host_error("kelmo", text);
            return 1;
        }
    }
    return 0;
}

namespace {

// Whether the PDP-11 answers at all before a probe runs: a probe of a
// silent line would take minutes to list nothing.  When it does not, the
// status row says so, the window says which option was left, and false.
bool target_answers(const char* arg) {
    // What is still arriving (a power-up or halt message) is shown first,
    // as the probes do: ODT is then at a prompt that needs nothing typed.
    odt_pump(1);
    if (odt_reach_prompt() == ODT_DONE) return true;
    const std::string text = std::string(arg) + ": not run, no answer from the PDP-11";
    win_print_line(term_win, text.c_str());
    win_put_char(term_win, '\r');
    return false;
}

// Whether a -t option talks to the PDP-11: -tm ran in the first pass,
// -t with the size fixed by -a has nothing to find out, and a third letter
// that means nothing does nothing.
bool test_probes(const char* arg) {
    switch (lower(arg[2])) {
        case '\0':
            return (OptionFlags & OPT_SIZE_FIXED) == 0;
        case 'a':
        case 'd':
            return true;
        default:
            return false;
    }
}

}  // namespace

void console_second_pass(int argc, char** argv) {
    // ALT-X during a scan ends the program: the options after it are left.
    for (int i = 1; i < argc && !progress_leave_wanted; ++i) {
        const char* arg = argv[i];
        switch (option_letter(arg)) {
            case 'l':
                log_option(arg);
                break;
            case 't':
                if (!test_probes(arg) || target_answers(arg)) test_option(arg);
                break;
            case 'm':
                if (target_answers(arg)) memory_option(arg);
                break;
            default:
                break;
        }
    }
}
