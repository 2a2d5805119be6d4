// Memory range scan, ROM page selection and the device test of -td.
//
// The scan talks to the line directly: it opens the first address with
// "addr/" and steps with line feeds while words keep answering, and reads
// ODT's answers itself with com_read, one tick per read.  What it reads is
// therefore not shown, logged or captured; only its own listing is.
//
// The 11/03 says nothing at all to an address where nothing answers until
// the next character arrives.  The PC's clock ticks 18 times a second, far
// too coarse to time a silence of a few character times, so the scan does
// not wait for one: on an ODT that keeps silent, the next character goes
// out as soon as ODT has shown the address's "/" (its echo, or its own
// after a line feed), and it is one whose effect is right in either case.
// A line feed steps to the next address when the location opened, and is
// refused ("?", the prompt) when nothing answered; for the last address of
// the range the refused character does the same without stepping.
// Neither stores anything, since nothing was typed into the location, and
// ODT has taken the character before, so a console that keeps a single
// received character loses none.  The cost of an address where nothing
// answers is then its characters on the line, and no wait at all.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/chars.h"
#include "console/emu_ops.h"
#include "console/odt.h"
#include "console/odt_ops.h"
#include "console/progress.h"
#include "console/state.h"
#include "console/terminal.h"
#include "probe/emu_scan.h"
#include "probe/probe.h"
#include "probe/report.h"
#include "serial/driver.h"

const uint16_t probe_pcr_values[PROBE_PCR_COUNT] = {0400,  01402, 02404, 03406,
                                                    04410, 05412, 06414, 07416};

namespace {

constexpr uint32_t NO_RUN = 0xFFFFFFFFu;
constexpr int ANSWER_READS = ODT_ANSWER_READS;  // reads allowed for one address's answer
constexpr int LINE_END_READS = 5;               // reads allowed for the line end after a line feed
constexpr int16_t READ_TICKS = 1;
constexpr uint8_t CH_REFUSED = '?';      // ODT refuses it in every state; it opens nothing
constexpr uint32_t PROGRESS_EVERY = 16;  // addresses between two progress rows

// One read of the scan: the next character as soon as it is there, or -1
// when none came before the clock ticked on (at most one tick).  com_read
// with a limit looks again only at each tick, which would make every
// address cost a tick whatever the line speed.  A character already queued
// is taken before the clock is looked at: the rest of an answer that came
// in one burst costs no call of the machine, which could otherwise take
// the loop for a wait and sleep to its next event with the answer unread.
int16_t scan_read() {
    int16_t c = com_read(&console_port, 0);
    if (c != -1) return c;  // a character, or a line error when polled
    uint32_t start = 0, now = 0;
    com_ticks(&start);
    for (;;) {
        c = com_read(&console_port, 0);
        if (c != -1) return c;
        com_ticks(&now);
        if (now != start) return -1;
    }
}

enum class Answer { Open, Prompt, Silent, Slash };

// Collects what ODT sends for one address into answer after the n
// characters already there (at most 25 in all): Open when a blank ended it
// (the location is open and the blank is kept), Prompt when an "@" came,
// Silent when the reads ran out (an 11/03 waits so on an address where
// nothing answers).  With to_slash it stops at a "/" (kept) as well:
// Slash.
Answer collect_answer(char (&answer)[ANSWER_READS + 1], int n, bool to_slash = false) {
    Answer result = Answer::Silent;
    // The reads that count are the empty ones: a host that runs kelmo or
    // the far end late makes reads come back empty while the answer is
    // still on its way, and a silent target still gives up after 25 of
    // them.  Characters are bounded by the answer's room and a drain's
    // worth of line ends.
    for (int empty = 0, taken = 0;
         empty < ANSWER_READS && n < ANSWER_READS && taken < ODT_PUMP_MAX;) {
        const int16_t c = scan_read();
        if (c < 0) {
            ++empty;
            continue;
        }
        ++taken;
        const char ch = char(c & 0xFF);
        if (ch == '@') {
            result = Answer::Prompt;
            break;
        }
        if (ch == CH_CR || ch == CH_LF) continue;
        answer[n++] = ch;
        if (ch == ' ') {
            result = Answer::Open;
            break;
        }
        if (ch == '/' && to_slash) {
            result = Answer::Slash;
            break;
        }
    }
    answer[n] = '\0';
    return result;
}

// Reads and drops what ODT sends up to and with the character last: up to
// 5 empty reads, at most an answer's worth of characters.  True when the
// character watched for came among them.
bool drop_through(uint8_t last, int16_t watched = -1) {
    bool seen = false;
    for (int empty = 0, taken = 0; empty < LINE_END_READS && taken < ANSWER_READS;) {
        const int16_t c = scan_read();
        if (c < 0) {
            ++empty;
            continue;
        }
        ++taken;
        if (c == watched) seen = true;
        if (c == last) break;
    }
    return seen;
}

// ODT's line end before the next address, up to the first line feed.
void drop_line_end() {
    drop_through(CH_LF);
}

void compare_run(uint32_t page_base, uint32_t run, uint32_t end) {
    probe_match_devices(uint16_t(run - page_base), uint16_t(end - run), REPORT_WINDOW);
}

// The listing line of a location stepped to: the address scanned, in six
// digits or eight above 777777, and the contents ODT showed after the
// slash.  ODT's own line is not listed as it came: after a line feed the
// 11/23+ shows the address in six digits, its low 18 bits, whatever the
// size.
void list_answer(uint32_t addr, const char* answer) {
    const char* slash = std::strchr(answer, '/');
    char line[ANSWER_READS + 16];
    std::snprintf(line, sizeof line, addr > 0777777 ? "%08" PRIo32 "%s" : "%06" PRIo32 "%s", addr,
                  slash != nullptr ? slash : answer);
    win_print_line(term_win, line);
}

// ODT said nothing to the last address: the refused character gets it to
// its prompt (an 11/03 answers the next character so), read up to the "@".
// True when a "?" came: ODT had been waiting on the address, as the 11/03
// does.
bool to_prompt() {
    odt_put(CH_REFUSED);
    return drop_through('@', '?');
}

// The address is on the line up to its "/" and ODT may keep silent after
// it: the character that resolves it goes out now (see the top of the
// file), a line feed when another address follows, else the refused
// character.  True when it was the line feed.
bool resolve_now(bool another) {
    odt_put(another ? CH_LF : CH_REFUSED);
    return another;
}

// The answer holds ODT's own line after a line feed ("001002/..."): false
// (after the message) when the address it names is not the one meant.
// pending: the answer before it was that of a typed address, listed only
// now that the step shows where ODT went.
bool shows_meant(const char* answer, uint32_t addr, bool pending) {
    uint32_t shown = 0;
    if (!odt_line_address(answer, &shown) || odt_shows(shown, addr)) return true;
    if (pending)
        odt_note_elsewhere(shown - 2, addr - 2);
    else
        odt_note_elsewhere(shown, addr);
    char text[96];
    odt_elsewhere_text(text, sizeof text);
    win_print_line(term_win, text);
    return false;
}

}  // namespace

OdtResult probe_set_pcr(uint16_t value) {
    const OdtResult r = odt_deposit(iopage_base() + IOPAGE_PCR, value, ODT_DEPOSIT_CLOSE);
    if (r != ODT_DONE) win_print_line(term_win, "error setting PCR");
    return r;
}

bool probe_read_pcr(uint16_t* value) {
    const bool read = odt_read_words(iopage_base() + IOPAGE_PCR, 1, value) == 1;
    odt_ready();  // closes the location, nothing typed into it
    return read;
}

void probe_put_back_pcr(uint16_t value) {
    char line[48];
    std::snprintf(line, sizeof line, "PCR put back to %06o", unsigned(value));
    win_put_char(term_win, CH_CR);
    if (probe_set_pcr(value) == ODT_DONE) win_print_line(term_win, line);
}

void probe_scan(uint32_t first, uint32_t last, ScanMode mode) {
    if (emu_active()) {
        probe_emu_scan(first, last, mode);
        return;
    }
    const uint32_t page_base = iopage_base();
    const bool quiet = mode == SCAN_QUIET;
    uint32_t run = NO_RUN;
    bool at_prompt = true;

    // Nothing beyond the address space in force is scanned: ODT would cut
    // such an address to one it reaches and show that one's contents.
    const uint32_t top = odt_space_last();
    char line[96];
    if (first > top) {
        std::snprintf(line, sizeof line,
                      "scan %" PRIo32 "-%" PRIo32 ": beyond the %d-bit address space, not scanned",
                      first, last, int(odt_space_bits()));
        win_print_line(term_win, line);
        progress_line(line);
        return;
    }
    if (last > top + 1) {
        std::snprintf(line, sizeof line,
                      "scan cut to %" PRIo32 "-%" PRIo32 ": %" PRIo32
                      " is beyond the %d-bit address space",
                      first, top, last, int(odt_space_bits()));
        win_print_line(term_win, line);
        last = top;
    }

    // Whatever the target sent before (a power-up or halt message) is no
    // answer to the scan: show it as the terminal would, so that the first
    // answer read is the first address's.
    odt_pump(READ_TICKS);
    odt_ready();

    std::snprintf(line, sizeof line, "Scanning %" PRIo32 " - %" PRIo32, first, last);
    win_print_line(term_win, line);
    win_put_char(term_win, CH_CR);

    Progress progress;
    progress_begin(&progress);
    const uint64_t span = last >= first ? uint64_t(last - first) + 2 : 0;
    uint32_t scanned = 0, answered = 0;
    int16_t stop = PROGRESS_GO_ON;

    // ODT keeps silent on an address where nothing answers: the 11/03, or
    // an ODT this scan has seen doing so.
    bool waits_silent = term_dialect() != nullptr && term_dialect()->silent_on_missing;
    // A line feed went out ahead (see the top of the file): ODT steps to
    // the next address by itself.
    bool stepped = false;
    // An ODT taken to keep silent has been watched for a refusal that came
    // at once instead (an 11/03 can answer "?" at once): the character sent
    // ahead is then refused a second time.
    bool watched = false;
    // The listing line of a typed address above 16 bits: ODT may keep fewer
    // address bits, so it is listed once the step after it shows where ODT
    // is.  ODT showed another address than the one meant: the scan stops.
    std::string pending;
    bool elsewhere = false;

    uint32_t addr = first;
    bool more = addr <= last;
    while (more) {
        char answer[ANSWER_READS + 1] = "";
        bool typed = true;
        if (at_prompt) {
            // Typed echo by echo; the echo starts the answer as ODT shows it.
            // A text given up twice (an echo that a busy host let come too
            // late is typed again) leaves ODT at its prompt: the address
            // counts as one that did not answer.
            char text[16];
            std::snprintf(text, sizeof text, "%" PRIo32 "/", addr);
            typed = odt_type_direct(text, answer, sizeof answer) == 0 ||
                    odt_type_direct(text, answer, sizeof answer) == 0;
        } else if (!stepped) {
            odt_put(CH_LF);
        }
        // While the answer is on its way, now and then: the progress row.
        if (scanned % PROGRESS_EVERY == 0) {
            std::snprintf(line, sizeof line, "scan %08" PRIo32 ", %u%% done", addr,
                          unsigned(span != 0 ? uint64_t(addr - first) * 100 / span : 0));
            progress_line(line);
        }
        if (!at_prompt) drop_line_end();

        ++scanned;
        // The last word of the 32-bit space ends the scan instead of
        // wrapping round to address 0.
        const bool another = last >= 2 && addr <= last - 2;
        Answer got = Answer::Prompt;
        bool closed = false;    // the location answered and was closed again
        bool resolved = false;  // a character went out before ODT's answer
        // A typed address above 16 bits is followed by a step that shows
        // where ODT went, also at the end of the range (not one in the I/O
        // page, which every ODT reaches).
        const bool confirm = at_prompt && addr > 0177777 && odt_iopage_offset(addr) < 0;
        stepped = false;
        if (!typed) {
            answer[0] = '\0';
        } else if (!waits_silent) {
            got = collect_answer(answer, int(std::strlen(answer)));
        } else {
            // The typed text's echo ends in its "/"; after a line feed,
            // ODT's own line runs up to it.
            got =
                at_prompt ? Answer::Slash : collect_answer(answer, int(std::strlen(answer)), true);
            if (got == Answer::Slash) {
                resolved = true;
                stepped = resolve_now(another || confirm);
                got = collect_answer(answer, int(std::strlen(answer)));
                closed = got == Answer::Open && !stepped;
                if (closed) drop_through('@');  // the refused character's answer
                // A line feed that was refused stepped nowhere.
                if (got != Answer::Open) stepped = false;
            }
        }
        if (resolved && got == Answer::Prompt && !watched) {
            watched = true;
            if (drop_through('@', '?')) waits_silent = false;
        }
        if (got == Answer::Silent && to_prompt()) waits_silent = true;
        // After a line feed ODT names the address it went to.
        if (!at_prompt && typed && !shows_meant(answer, addr, !pending.empty())) {
            elsewhere = true;
            at_prompt = got != Answer::Open || closed;
            run = NO_RUN;
            break;
        }
        if (!pending.empty()) win_print_line(term_win, pending.c_str());
        pending.clear();
        if (got == Answer::Open) {
            ++answered;
            // A typed address is listed as it was typed; a stepped one by
            // the address the scan is at.
            if (!quiet && at_prompt && confirm) pending = answer;
            if (!quiet && at_prompt && !confirm) win_print_line(term_win, answer);
            if (!quiet && !at_prompt) list_answer(addr, answer);
            at_prompt = closed;
            if (run == NO_RUN) run = addr;
        } else {
            at_prompt = true;
            if (run != NO_RUN && quiet) compare_run(page_base, run, addr);
            run = NO_RUN;
        }

        more = another;
        addr += 2;

        // ESC stops the scan; ALT-X stops it and ends the program.
        stop = progress_key();
        if (stop != PROGRESS_GO_ON) break;
    }
    // The run still open at the end (or at ESC) is compared as well, so the
    // device at the top of the range is named like the others.
    if (run != NO_RUN && quiet) compare_run(page_base, run, addr);

    // Stopped with a line feed gone out ahead: ODT is stepping to the next
    // address, which is closed (or refused) with the refused character
    // once its "/" is there, so that no address is left waiting.
    if (stepped) {
        char answer[ANSWER_READS + 1] = "";
        drop_line_end();
        if (collect_answer(answer, 0, true) == Answer::Slash) {
            resolve_now(false);
            drop_through('@');
            if (!pending.empty() && !elsewhere && shows_meant(answer, addr, true))
                win_print_line(term_win, pending.c_str());
        }
    } else if (!at_prompt) {
        // The last location is open: a typed address's still to be
        // confirmed gets its step first.
        if (!pending.empty() && !elsewhere) {
            char answer[ANSWER_READS + 1] = "";
            odt_put(CH_LF);
            drop_line_end();
            const Answer got = collect_answer(answer, 0, true);
            if (got != Answer::Prompt && shows_meant(answer, addr, true))
                win_print_line(term_win, pending.c_str());
            if (got == Answer::Slash) collect_answer(answer, int(std::strlen(answer)));
        }
        // Closed unchanged: the next "addr/" typed opens, not refused for
        // an open location.
        odt_put(CH_CR);
        drop_through('@');
    }

    // What is still arriving is dropped, up to as many characters as one
    // drain takes, so an endless stream cannot keep the scan from ending.
    for (int16_t n = 0; n < ODT_PUMP_MAX && scan_read() != -1; ++n) {
    }
    win_put_char(term_win, CH_CR);

    char time[12];
    progress_time(progress_ticks(&progress), time);
    std::snprintf(line, sizeof line,
                  "scan %" PRIo32 "-%" PRIo32 ": %" PRIu32 " addresses in %s, %" PRIu32
                  " answered, %s",
                  first, last, scanned, time, answered,
                  elsewhere                ? "stopped: ODT opened another address"
                  : stop != PROGRESS_GO_ON ? progress_stop_text(stop)
                                           : "complete");
    progress_line(line);
}

int16_t probe_device_test(uint32_t base) {
    const int16_t loaded = db_load_file_to(db_path(), REPORT_WINDOW);
    if (loaded > 0) {
        char line[96];
        std::snprintf(line, sizeof line,
                      "%d device addresses defined in database for comparison with iopage use",
                      int(loaded));
        probe_report_line(line, REPORT_WINDOW);
    }
    probe_scan(base, base + IOPAGE_LAST, SCAN_QUIET);
    return loaded;
}
