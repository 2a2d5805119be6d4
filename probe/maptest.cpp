#include "probe/maptest.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/terminal.h"
#include "host/report.h"
#include "host/textfile.h"
#include "probe/report.h"

MmuSnapshot mmu_snapshot;

void maptest_reset() {
    mmu_snapshot = MmuSnapshot{};
}

namespace {

// Bank lines are formatted into a buffer of this size.
constexpr int REPORT_BUFFER = 128;

// The map log file is read in pieces of up to 79 characters.
constexpr int MAP_LINE_BUFFER = 80;

constexpr uint16_t PAGE_OFFSET_MASK = 017777;  // low 13 bits: offset in an 8 KB page

// The I/O page of 22 and of 18 bits.  The 11/23+'s ODT shows an address it
// reached with a line feed in six digits, its low 18 bits, also when the
// location was opened with all 22: in a listing of the 22-bit I/O page a
// six-digit address of the 18-bit one is its 22-bit twin.
constexpr uint32_t IOPAGE22_FIRST = 017760000;
constexpr uint32_t IOPAGE22_LAST = 017777777;
constexpr uint32_t IOPAGE18_FIRST = 0760000;
constexpr uint32_t IOPAGE18_LAST = 0777777;
constexpr uint32_t IOPAGE18_TO_22 = IOPAGE22_FIRST - IOPAGE18_FIRST;
constexpr size_t SHORT_ADDRESS_DIGITS = 6;

const char* const access_names[4] = {"Nonresident", "RDONLY", "Unused", "RW"};

void note_register(uint16_t* table, uint16_t* count, uint16_t index, uint16_t value) {
    table[index] = value;
    ++*count;
}

// A line takes part when it holds a "/" (before any ";") and starts, after
// blanks, with an octal address.  Returns the address in *addr, the number
// of its digits in *digits and the text after the first "/" in *contents.
bool map_line_address(const char* line, uint32_t* addr, size_t* digits, const char** contents) {
    const char* slash = std::strchr(line, '/');
    if (slash == nullptr) return false;
    const char* semi = std::strchr(line, ';');
    if (semi != nullptr && semi < slash) return false;
    if (odt_scan_octal32(line, addr) == 0) return false;
    const char* number = line + std::strspn(line, " \t\r\n\v\f");
    *digits = std::strspn(number, "01234567");
    *contents = slash + 1;
    return true;
}

void print_bank(const char* title, const uint16_t* par, const uint16_t* pdr) {
    std::printf("%s", title);
    char line[REPORT_BUFFER];
    for (int i = 0; i < 8; ++i) {
        probe_bank_line(line, sizeof line, i, par[i], pdr[i]);
        std::printf("%s", line);
    }
}

}  // namespace

void probe_mmu_reset() {
    MmuSnapshot& m = mmu_snapshot;
    m.mmr_count = m.kpar_count = m.kpdr_count = m.upar_count = m.updr_count = 0;
    for (int i = 0; i < 8; ++i)
        m.kpar[i] = m.kpdr[i] = m.upar[i] = m.updr[i] = 0177777;
    for (uint16_t& r : m.mmr)
        r = 0;
}

void probe_mmu_note(uint16_t offset, uint16_t value) {
    MmuSnapshot& m = mmu_snapshot;
    offset &= PAGE_OFFSET_MASK & ~1u;  // an odd offset counts as the word below it
    if (offset >= 012300 && offset <= 012316) {
        note_register(m.kpdr, &m.kpdr_count, (offset - 012300) / 2, value);
    } else if (offset >= 012340 && offset <= 012356) {
        note_register(m.kpar, &m.kpar_count, (offset - 012340) / 2, value);
    } else if (offset >= 017600 && offset <= 017616) {
        note_register(m.updr, &m.updr_count, (offset - 017600) / 2, value);
    } else if (offset >= 017640 && offset <= 017656) {
        note_register(m.upar, &m.upar_count, (offset - 017640) / 2, value);
    } else if (offset >= 017572 && offset <= 017576) {
        note_register(m.mmr, &m.mmr_count, (offset - 017572) / 2, value);
    } else if (offset == 012516) {
        note_register(m.mmr, &m.mmr_count, 3, value);
    }
}

void probe_bank_line(char* out, int size, int page, uint16_t par, uint16_t pdr) {
    unsigned blocks = ((pdr >> 8) & 0177) + 1;
    uint32_t start = uint32_t(par) * 64;
    bool down = (pdr & 010) != 0;
    unsigned shown;
    uint32_t end;
    if (!down) {
        shown = blocks;
        end = start + blocks * 64 - 1;
    } else {
        shown = 128 - blocks;
        end = shown != 0 ? start - (uint32_t(shown) * 64 - 1) : start;
    }
    std::snprintf(out, size_t(size),
                  "\nbank %d (%2dKw)  len = %3u maps to %08" PRIo32 " %s to %08" PRIo32 " %s", page,
                  (page + 1) * 4, shown, start, down ? "down" : " up ", end,
                  access_names[(pdr >> 1) & 3]);
}

int16_t probe_map_test(const char* path) {
    probe_mmu_reset();
    FILE* f = host_fopen_text(path);
    if (f == nullptr) {
        const std::string message =
            std::string("Failed to open map log file: ") + path + ": " + std::strerror(errno);
        host_error("kelmo", message.c_str());
        return -1;
    }
    const int16_t loaded = db_load();
    if (loaded <= 0) {
        host_error("kelmo", "abort no valid definitions in device.db");
        std::fclose(f);
        return -1;
    }
    std::printf("\n%d device addresses defined in database for comparison with iopage use\n",
                int(db_count));

    const uint32_t no_run = 0xFFFFFFFFu;
    uint32_t page_base = 0;
    uint32_t run_start = no_run;
    uint32_t previous = 0;
    int32_t lines = 0;
    bool iopage22 = false;  // an address of the 22-bit I/O page was listed
    char line[MAP_LINE_BUFFER];
    // A log of a whole session holds more than the listing: what -ta
    // typed and stepped through (the page registers, "777620/?" where
    // nothing answered) comes before it.  When the log holds the listing's
    // "Scanning" heading, only the lines after one count.
    constexpr char kHeading[] = "Scanning ";
    bool headed = false;
    if (FILE* look = host_fopen_text(path)) {
        while (!headed && std::fgets(line, sizeof line, look) != nullptr)
            headed = std::strncmp(line, kHeading, sizeof kHeading - 1) == 0;
        std::fclose(look);
    }
    while (headed && std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, kHeading, sizeof kHeading - 1) == 0) break;
    }
    while (std::fgets(line, sizeof line, f) != nullptr) {
        uint32_t addr;
        size_t digits;
        const char* contents;
        if (!map_line_address(line, &addr, &digits, &contents)) continue;
        // ODT's refusal ("777620/?") is an address that did not answer.
        if (contents[std::strspn(contents, " ")] == '?') continue;
        if (addr >= IOPAGE22_FIRST && addr <= IOPAGE22_LAST) {
            iopage22 = true;
        } else if (iopage22 && digits == SHORT_ADDRESS_DIGITS && addr >= IOPAGE18_FIRST &&
                   addr <= IOPAGE18_LAST) {
            addr += IOPAGE18_TO_22;
        }
        if (page_base == 0) page_base = addr & ~uint32_t(PAGE_OFFSET_MASK);
        if (run_start == no_run) {
            run_start = addr;
        } else if (addr != previous + 2) {
            probe_match_devices(uint16_t(run_start - page_base), uint16_t(previous - run_start + 2),
                                REPORT_STDOUT);
            run_start = addr;
        }
        previous = addr;
        ++lines;
        uint16_t value;
        uint16_t offset = uint16_t(addr & PAGE_OFFSET_MASK);
        if (odt_scan_octal16(contents, &value) != 0) probe_mmu_note(offset, value);
    }
    // A map log that cannot be read, or holds no address line (a binary
    // file, the wrong file), has nothing to test: a failure, not a pass.
    const int read_errno = errno;
    const bool unreadable = std::ferror(f) != 0;
    std::fclose(f);
    if (unreadable || lines == 0) {
        const std::string message =
            unreadable
                ? std::string("cannot read map log file ") + path + ": " + std::strerror(read_errno)
                : std::string("map log file ") + path +
                      " holds no address line (a listing logged with -l<file> -m)";
        host_error("kelmo", message.c_str());
        return -1;
    }
    // The run still open at the end of the listing is compared as well, so
    // the device at the top of the listed range is named like the others.
    if (run_start != no_run) {
        probe_match_devices(uint16_t(run_start - page_base), uint16_t(previous - run_start + 2),
                            REPORT_STDOUT);
    }

    const MmuSnapshot& m = mmu_snapshot;
    if (m.mmr_count != 0) {
        uint16_t mmr0 = m.mmr[0];
        if (mmr0 & 1) {
            std::printf("\nMMU enabled (R0 = %o) => ", unsigned(mmr0));
            unsigned mode = (mmr0 >> 5) & 3;
            if (mode == 3) {
                std::printf("User mode");
            } else if (mode == 0) {
                std::printf("Kernel mode");
            } else {
                std::printf("CM bits = %u ??", mode);
            }
        } else {
            std::printf("\nMMU disabled (R0 = %o) ", unsigned(mmr0));
        }
    }
    if (m.kpar_count == 8 && m.kpdr_count == 8)
        print_bank("\nKernel PAR & PDR found", m.kpar, m.kpdr);
    if (m.upar_count == 8 && m.updr_count == 8)
        print_bank("\nUser PAR & PDR found", m.upar, m.updr);
    // The count is a 16-bit result; a listing longer than that reports the
    // largest count instead of a negative one.
    return int16_t(lines > INT16_MAX ? INT16_MAX : lines);
}
