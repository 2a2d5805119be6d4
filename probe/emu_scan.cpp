// The scan through the console emulator.
//
// After a load ("L addr") repeated examines ("E ") step through the words
// that answer, and each shows its address, which is checked.  A word that
// does not answer traps through vector 4 into the catcher, which jumps to
// the console's entry: its entry line comes instead of the word, and the
// next word is loaded again, since the console was entered afresh.
#include "probe/emu_scan.h"

#include <cinttypes>
#include <cstdio>

#include "console/chars.h"
#include "console/emu_ops.h"
#include "console/logfile.h"
#include "console/progress.h"
#include "console/state.h"
#include "console/terminal.h"
#include "probe/report.h"

namespace {
constexpr uint32_t NO_RUN = 0xFFFFFFFFu;
constexpr uint32_t PROGRESS_EVERY = 16;
}  // namespace

void probe_emu_scan(uint32_t first, uint32_t last, ScanMode mode) {
    const uint32_t page_base = iopage_base();
    const bool quiet = mode == SCAN_QUIET;
    // Its loads go through the capture, which takes them for the user's:
    // ALT-D starts where it did before the scan.
    const uint32_t user_addr = last_addr;
    char line[96];
    std::snprintf(line, sizeof line, "Scanning %" PRIo32 " - %" PRIo32, first, last);
    win_print_line(term_win, line);
    win_put_char(term_win, CH_CR);

    Progress progress;
    progress_begin(&progress);
    const uint64_t span = last >= first ? uint64_t(last - first) + 2 : 0;
    uint32_t scanned = 0, answered = 0;
    int16_t stop = PROGRESS_GO_ON;
    const char* end = "complete";

    OdtResult r = emu_catcher_install();
    if (r != ODT_DONE) {
        std::snprintf(line, sizeof line, "scan: the trap catcher could not be put in (%s)",
                      odt_result_text(r));
        win_print_line(term_win, line);
        end = "not scanned";
    }
    uint32_t run = NO_RUN;
    bool loaded = false;
    uint32_t addr = first;
    bool more = r == ODT_DONE && addr <= last;
    while (more) {
        if (scanned % PROGRESS_EVERY == 0) {
            std::snprintf(line, sizeof line, "scan %08" PRIo32 ", %u%% done", addr,
                          unsigned(span != 0 ? uint64_t(addr - first) * 100 / span : 0));
            progress_line(line);
        }
        r = loaded ? ODT_DONE : emu_load(addr);
        uint16_t shown = 0, value = 0;
        if (r == ODT_DONE) r = emu_examine(&shown, &value);
        if (r == ODT_DONE && shown != uint16_t(addr)) r = ODT_NO_ANSWER;
        ++scanned;
        if (r == ODT_DONE) {
            ++answered;
            loaded = true;
            if (!quiet) {
                std::snprintf(line, sizeof line,
                              addr > 0777777 ? "%08" PRIo32 "/%06" PRIo16 " "
                                             : "%06" PRIo32 "/%06" PRIo16 " ",
                              addr, value);
                // The console's prompt went into the log before it: the
                // listing line starts a line of its own there too, as -tm
                // reads it.
                if (line_len > 0) {
                    log_put('\r');
                    log_put('\n');
                }
                win_print_line(term_win, line);
            }
            if (run == NO_RUN) run = addr;
        } else {
            loaded = false;
            if (run != NO_RUN && quiet)
                probe_match_devices(uint16_t(run - page_base), uint16_t(addr - run), REPORT_WINDOW);
            run = NO_RUN;
            if (r != ODT_REFUSED) {
                // Neither the word nor the entry line: contact is lost, or
                // the user stopped it.
                end = r == ODT_STOPPED ? "stopped" : "the console emulator does not answer";
                break;
            }
        }
        more = last >= 2 && addr <= last - 2;
        addr += 2;
        stop = progress_key();
        if (stop != PROGRESS_GO_ON) break;
    }
    if (run != NO_RUN && quiet)
        probe_match_devices(uint16_t(run - page_base), uint16_t(addr - run), REPORT_WINDOW);
    if (emu_catcher_remove() != ODT_DONE)
        win_print_line(term_win, "scan: vectors 4 and 6 could not be put back");
    term_set_last_addr(user_addr);
    win_put_char(term_win, CH_CR);

    char time[12];
    progress_time(progress_ticks(&progress), time);
    std::snprintf(line, sizeof line,
                  "scan %" PRIo32 "-%" PRIo32 ": %" PRIu32 " addresses in %s, %" PRIu32
                  " answered, %s",
                  first, last, scanned, time, answered,
                  stop == PROGRESS_ESC     ? "stopped with ESC"
                  : stop == PROGRESS_LEAVE ? "stopped with ALT-X"
                                           : end);
    progress_line(line);
}
