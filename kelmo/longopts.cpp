// kelmo's long options.  They are what users of other serial terminals
// reach for; the short options keep their old forms and texts.
#include "kelmo/longopts.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "console/xfer.h"
#include "host/report.h"
#include "kelmo/console.h"
#include "kelmo/disk.h"
#include "kelmo/files.h"
#include "kelmo/options.h"
#include "kelmo/save.h"
#include "lines/portlist.h"
#include "serial/config.h"

namespace {

// Takes the long options out of the command line in one pass and leaves the short ones in argv for
// later passes. console_long_options returns -1 when start-up is to go on, 0 when an option has
// printed its text and the program is to end, and 1 after a refusal. Some options act at once
// through other modules, while the port and line settings are recorded here. console_force_port
// and console_force_line hand those over later, the second one after the port is chosen, and
// console_long_reset forgets them.
const char kUsage[] =
    "Usage: kelmo [OPTION]...\n"
    "The PDP-11's console terminal: talks to console ODT over a serial line.\n"
    "\n"
    "  --port COMn            talk on COMn (COM1-COM4), whatever console.ini says\n"
    "  --device PATH          wire that port (COM2 without --port) to the serial\n"
    "                         device PATH, as KELMO_COMn=PATH does\n"
    "  --baud N[,P[,D[,S]]]   line settings (e.g. 9600 or 9600,N,8,1), over\n"
    "                         console.ini's baud line\n"
    "  --save START:END FILE  write memory START..END (octal) to FILE in the upload\n"
    "                         format, through the transfer program\n"
    "  --read-disk DRIVE FILE read a whole disk into the image FILE: DL0-DL3 an\n"
    "                         RL01/RL02, DY0/DY1 an RX02, DX0/DX1 an RX01\n"
    "  --write-disk FILE DRIVE write the image FILE to the disk (asks first)\n"
    "  --yes                  --write-disk does not ask\n"
    "  --resume               --read-disk goes on with FILE.part where it stopped\n"
    "  --loader-at ADDR       put the transfer program at ADDR (octal) instead of\n"
    "                         the top kilobyte of memory\n"
    "  --config FILE          read the port settings from FILE, not console.ini\n"
    "  --list-files           say which console.ini and device.db are read, then end\n"
    "  --list-ports           list the host's serial devices, then end\n"
    "  --help                 this text, then end\n"
    "  --version              the version, then end\n"
    "\n"
    "  -a16, -a18, -a22       address-space size in bits\n"
    "  -bu, -bq               Unibus or Q-bus\n"
    "  -f                     dump and disassembly through the transfer program\n"
    "  -l<file>, -l FILE      log into the file (default kelmo.log)\n"
    "  -m                     list every answering address of the I/O page\n"
    "  -mr<from>:<to>         list every answering address of a range (octal)\n"
    "  -mrom[:PCR|:ALL]       dump the boot ROM window (11/23+ page control)\n"
    "  -nv                    uploads are not read back\n"
    "  -nl                    no transfer program: uploads and saves go through ODT\n"
    "  -t, -ta, -td           full test, address-space size, devices\n"
    "  -tm:<file>             map test of a listing logged with -m\n"
    "  -h                     the short help\n"
    "\n"
    "KELMO_COM1..KELMO_COM4 wire the COM ports: a device path, tcp:HOST:PORT,\n"
    "pty, sim or none.  Keys: ALT-R registers, ALT-D dump, ALT-M disassembly,\n"
    "ALT-U upload, ALT-T transfer program for -f, ALT-L log, ALT-C log comment,\n"
    "Ctrl-B break, ALT-X leave; ESC and a letter within a second is ALT-letter.\n";

// A 0-based index, so COM2 is 1; -1 means that neither --port nor --device chose a port.
int16_t forced_port = -1;
// Points into the caller's argv and is not a copy, so those strings must live until
// console_force_line has run.
const char* forced_line = nullptr;
std::string line_warning;  // what --baud passed over, "" when nothing

void fail(const std::string& text) {
    host_error("kelmo", text.c_str());
}

// --port COMn: the 0-based index; -1 for anything else.  A bare number is
// not taken: console.ini counts its ports from 0 and other programs from
// 1, so "1" would mean COM1 to some users and COM2 to others.
int16_t read_port(const char* text) {
    if (strncasecmp(text, "com", 3) != 0) return -1;
    text += 3;
    // The second character is looked at only after a digit 1 to 4, so the test does not run past
    // the end of a bare "com". "COM3" gives 2, and "COM10" is refused for its extra digit.
    if (text[0] < '1' || text[0] > '4' || text[1] != '\0') return -1;
    return int16_t(text[0] - '1');
}

// Used only for the "did you mean" hint; an option is recognised by the chain of comparisons in
// console_long_options. The first name that fits is the one suggested, so the order counts.
const char* const kLongNames[] = {"--help",   "--version", "--list-ports", "--port",
                                  "--device", "--baud",    "--save",       "--loader-at"};

// Edits (a letter changed, added or taken away) that turn a into b.
size_t edit_distance(const std::string& a, const std::string& b) {
    // One row of the usual distance table is enough: after round i, row[j] holds the edits from
    // the first i letters of a to the first j letters of b. Two swapped letters cost two edits, so
    // --prot is 2 away from --port.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // The old value must be saved before row[j] is overwritten, because it is the diagonal
            // neighbour of the next column.
            const size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0u : 1u)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The long option name looks like a mistyped form of: one starts with the
// other (--baudrate, --dev) or two edits make one of the other (--prot);
// nullptr when it looks like none.
const char* long_look_alike(const std::string& name) {
    constexpr size_t PREFIX_MIN = 5;  // "--" and three letters
    constexpr size_t EDITS_MAX = 2;
    for (const char* known : kLongNames) {
        const std::string k = known;
        const size_t shorter = std::min(k.size(), name.size());
        // Only the length of the shorter name is compared, so it works both ways: --baudrate fits
        // --baud over six characters and --dev fits --device over five. The minimum keeps a bare
        // "--" or "--d" from fitting as a prefix.
        if (shorter >= PREFIX_MIN && k.compare(0, shorter, name, 0, shorter) == 0) return known;
        if (edit_distance(name, k) <= EDITS_MAX) return known;
    }
    return nullptr;
}

// "-l" and the file name in the next argument, made one "-lFILE" argument
// as the passes read it; kept for the program's run.
std::deque<std::string> joined_args;

}  // namespace

int console_long_options(int* argc, char** argv) {
    // Kept arguments are moved down over the ones used up; argv[0] stays. kept never passes i, so
    // no argument is overwritten before it is read. *argc is updated only at the end, so after a
    // return of 0 or 1 argv may be partly moved and is not to be parsed further.
    int kept = 1;
    const char* device = nullptr;
    for (int i = 1; i < *argc; ++i) {
        const char* arg = argv[i];
        if (std::strncmp(arg, "--", 2) != 0) {
            if (strcasecmp(arg, "-l") == 0) {
                // A following word that begins with a dash is not taken as the file name, so "-l
                // -m" is refused and does not log into a file called "-m".
                if (i + 1 >= *argc || argv[i + 1][0] == '-' || argv[i + 1][0] == '\0') {
                    fail("-l needs a file name (-l FILE or -lFILE)");
                    return 1;
                }
                joined_args.push_back(std::string(arg) + argv[++i]);
                // The pointer stays valid because a deque does not move its elements when more are
                // pushed at the end. A vector could move them as it grows, and the text of a short
                // string would move along.
                argv[kept++] = joined_args.back().data();
                continue;
            }
            const int16_t check = console_check_option(arg);
            if (check == OPTION_REFUSED) return 1;
            if (check == OPTION_UNKNOWN)
                fail(std::string("unknown argument '") + arg + "' ignored (see kelmo --help)");
            // An unknown argument without two dashes draws a message but still stays in argv; only
            // OPTION_REFUSED ends the start.
            argv[kept++] = argv[i];
            continue;
        }
        std::string name = arg;
        const char* value = nullptr;
        const size_t eq = name.find('=');
        if (eq != std::string::npos) {
            // Cuts at the first equals sign: --port=COM2 gives the name --port and the value COM2.
            // The value points into argv and not into name, so it outlives this round of the loop.
            value = arg + eq + 1;
            name.resize(eq);
        }
        const bool takes_value = name == "--port" || name == "--device" || name == "--baud" ||
                                 name == "--save" || name == "--loader-at" || name == "--config" ||
                                 name == "--read-disk" || name == "--write-disk";
        // "--device=" has an empty value, not a null one, so the next argument is not taken in its
        // place and the option's own check sees the empty text.
        if (takes_value && value == nullptr) {
            if (i + 1 >= *argc) {
                fail(name + " needs a value (see kelmo --help)");
                return 1;
            }
            value = argv[++i];
        }
        if (name == "--help") {
            std::fputs(kUsage, stdout);
            files_help(stdout);
            std::fflush(stdout);
            return 0;
        } else if (name == "--version") {
            host_print_version(stdout, "kelmo");
            return 0;
        } else if (name == "--list-ports") {
            line_list_ports(stdout, "/dev", "/sys");
            return 0;
        } else if (name == "--config") {
            if (files_set_config(value) != 0) return 1;
        } else if (name == "--list-files") {
            // Options act in the order typed, so this list shows the effect of a --config before
            // it but not of one after it. The same goes for the search results that --help prints.
            files_list(stdout);
            return 0;
        } else if (name == "--port") {
            forced_port = read_port(value);
            if (forced_port < 0) {
                const bool number = value[0] >= '0' && value[0] <= '9';
                fail(std::string("--port ") + value +
                     (number ? ": give the port by name, COM1-COM4 (console.ini counts ports "
                               "from 0, so a bare number is ambiguous)"
                             : ": not a port (COM1-COM4)"));
                return 1;
            }
        } else if (name == "--device") {
            if (*value == '\0') {
                fail("--device needs a path");
                return 1;
            }
            device = value;
        } else if (name == "--save") {
            if (i + 1 >= *argc) {
                fail("--save needs a range and a file (--save START:END FILE)");
                return 1;
            }
            // The range can come after an equals sign or as the next argument; the file name is
            // always an argument of its own.
            if (save_option(value, argv[++i]) != 0) return 1;
        } else if (name == "--read-disk" || name == "--write-disk") {
            if (i + 1 >= *argc) {
                fail(name + (name == "--read-disk"
                                 ? " needs a drive and a file (--read-disk DL0 FILE)"
                                 : " needs a file and a drive (--write-disk FILE DL1)"));
                return 1;
            }
            const char* second = argv[++i];
            // The operands are passed on as typed: drive then file for reading, file then drive
            // for writing. The two functions declare their parameters in those opposite orders.
            if ((name == "--read-disk" ? disk_read_option(value, second)
                                       : disk_write_option(value, second)) != 0)
                return 1;
        } else if (name == "--yes") {
            disk_set_yes();
        } else if (name == "--resume") {
            disk_set_resume();
        } else if (name == "--loader-at") {
            char* end = nullptr;
            // end shows where the octal digits stopped, so "1008" stops at the 8 and is refused
            // instead of being read as 100.
            const unsigned long at = std::strtoul(value, &end, 8);
            if (*value == '\0' || *end != '\0' || (at & 1) || at == 0 ||
                at + xfer_length() > 0160000) {
                fail(std::string("--loader-at ") + value +
                     ": not an even octal address that leaves room below 160000");
                return 1;
            }
            xfer_set_place(uint16_t(at));
        } else if (name == "--baud") {
            uint16_t baud;
            char parity;
            int16_t data_bits, stop_bits;
            // Parsed here only to refuse bad text early. The four results are dropped, and the
            // text itself is kept for console_force_line to apply.
            if (cfg_parse_line(value, &baud, &parity, &data_bits, &stop_bits) < 1) {
                fail(std::string("--baud ") + value + ": not a line setting (e.g. 9600,N,8,1)");
                return 1;
            }
            forced_line = value;
            const std::string fields = cfg_line_problems(value);
            if (!fields.empty()) {
                // Fields that were passed over do not end the start: the setting still counts, and
                // the text is both shown now and kept for console_line_warning.
                line_warning = std::string("--baud ") + value + ": " + fields;
                fail(line_warning);
            }
        } else if (const char* known = long_look_alike(name)) {
            // A likely misspelling ends the start, since going on would run without something the
            // user asked for. A name that resembles nothing is only reported and dropped from
            // argv.
            fail(std::string("unknown option '") + name + "'; did you mean " + known +
                 "? (see kelmo --help)");
            return 1;
        } else {
            fail(std::string("unknown argument '") + arg + "' ignored (see kelmo --help)");
        }
    }
    // Keeps the rule that argv ends with a null pointer. kept is at most the old *argc, so the
    // slot exists.
    argv[kept] = nullptr;
    *argc = kept;
    // Done after the loop so that --port and --device may come in either order.
    if (device != nullptr) {
        // The port --device wires is the one kelmo talks on.
        if (forced_port < 0) forced_port = 1;
        // The variable names count from 1 and the index from 0: index 1, the default, gives
        // KELMO_COM2.
        const std::string env = "KELMO_COM" + std::to_string(forced_port + 1);
        // The last argument makes --device win over a KELMO_COMn already in the environment. This
        // has to happen before the port's wiring is looked up there.
        setenv(env.c_str(), device, 1);
    }
    return -1;
}

void console_force_port() {
    // Passes -1 on when no port was forced, the same value console_long_reset uses to clear the
    // setting.
    cfg_force_port(forced_port);
}

int console_force_line() {
    if (forced_line == nullptr) return 0;
    // Needs console_port.port_index, so the port must have been chosen before this call. A result
    // other than 0 from cfg_apply_line means the setting was taken.
    if (cfg_apply_line(console_port.port_index, forced_line) != 0) return 0;
    fail(std::string("--baud ") + forced_line + ": the port cannot be set to that");
    return 1;
}

const char* console_line_warning() {
    return line_warning.c_str();
}

int16_t console_forced_port() {
    return forced_port;
}

void console_long_reset() {
    forced_port = -1;
    forced_line = nullptr;
    line_warning.clear();
    cfg_force_port(-1);
    // Clears --config along with this module's own settings. joined_args is left alone, as an argv
    // may still point into its strings.
    files_reset();
}
