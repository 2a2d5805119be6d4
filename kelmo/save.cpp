// --save: memory into a file in the upload format.
#include "kelmo/save.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/odt_ops.h"
#include "console/progress.h"
#include "console/state.h"
#include "console/terminal.h"
#include "console/xfer.h"
#include "host/report.h"

namespace {

// Takes a range from the command line, checks it, and later copies that memory to a text file in
// chunks. save_option only records the request; save_run carries it out through cmd_save, and
// save_reset clears it. cmd_save writes under a temporary name, picks one of two ways to fetch
// each chunk, and renames the file once every word has been fetched and written and the transfer
// program, if used, has ended properly.
constexpr uint32_t ADDRESS_MAX = 017777776;
constexpr uint32_t CHUNK_WORDS = 1024;  // words fetched between writes to the file

bool wanted = false;
uint32_t want_first = 0, want_last = 0;
std::string want_file;

// Takes the digits in [s, end) and leaves *v alone on failure. An empty string fails, so ":1000"
// and "1000:" are both refused by save_option.
bool octal(const char* s, const char* end, uint32_t* v) {
    if (s == end) return false;
    uint32_t n = 0;
    for (const char* p = s; p < end; ++p) {
        // The limit is tested before the multiplication: n is at most 01777777 here, so the result
        // cannot pass 017777777 or overflow. That one value above ADDRESS_MAX is odd, and
        // save_option refuses it.
        if (*p < '0' || *p > '7' || n > (ADDRESS_MAX >> 3)) return false;
        n = n * 8 + uint32_t(*p - '0');
    }
    *v = n;
    return true;
}

// Reads n words at addr through ODT (odt_read_run: a block that breaks off
// goes on from where it stopped).  A digit the line changed reads as a
// wrong word with nothing to show it, so each block is read twice, and only
// the words both readings agree on are kept: a file never holds a word that
// did not read the same twice.
int16_t read_through_odt(uint32_t addr, uint16_t* words, uint32_t n, const Progress* p,
                         uint32_t* done, uint32_t total) {
    uint16_t again[ODT_RUN_BLOCK_WORDS];
    int failures = 0;  // blocks in a row whose readings differ from their first word on
    for (uint32_t i = 0; i < n;) {
        // Keys are looked at between blocks, so a stop takes effect before the next block is asked
        // for.
        const int16_t key = progress_key();
        if (key != PROGRESS_GO_ON) return XFER_STOPPED;
        const uint32_t k = n - i < ODT_RUN_BLOCK_WORDS ? n - i : ODT_RUN_BLOCK_WORDS;
        const uint32_t got = odt_read_run(addr + 2 * i, words + i, k);
        if (got == 0) return XFER_NO_ODT;
        // Asks only for the words the first reading delivered; if this one is shorter still, the
        // comparison ends at its length.
        const uint32_t same = odt_read_run(addr + 2 * i, again, got);
        uint32_t agree = 0;
        while (agree < same && again[agree] == words[i + agree])
            ++agree;
        if (agree == 0) {
            // The seventh fruitless block in a row gives up; any agreed word resets the count.
            if (++failures > 6) return XFER_NO_ODT;
            continue;
        }
        failures = 0;
        // Moves on by the agreed words only. If 8 were read and the sixth differs, 5 are kept and
        // the next block starts 10 bytes further, at the word in doubt.
        i += agree;
        *done += agree;
        progress_count(p, "save through ODT", *done, total, "words");
    }
    return XFER_OK;
}

void say(const char* text) {
    win_print_line(term_win, text);
}

}  // namespace

int save_option(const char* range, const char* file) {
    const char* colon = std::strchr(range, ':');
    uint32_t first = 0, last = 0;
    // The colon test must come first, since the later terms use the pointer.
    if (colon == nullptr || !octal(range, colon, &first) ||
        !octal(colon + 1, colon + std::strlen(colon), &last) || (first & 1) || (last & 1) ||
        first > last || last > ADDRESS_MAX) {
        host_error("kelmo", (std::string("--save ") + range +
                             ": not a range START:END of even octal addresses, START <= END")
                                .c_str());
        return 1;
    }
    if (*file == '\0') {
        host_error("kelmo", "--save needs a file name");
        return 1;
    }
    // Set only after every check has passed, so a refused option leaves the earlier request as it
    // was.
    wanted = true;
    want_first = first;
    want_last = last;
    want_file = file;
    return 0;
}

// Skipped when leaving was already asked for. The request stays set afterwards, until save_reset.
void save_run() {
    if (wanted && !progress_leave_wanted) cmd_save(want_first, want_last, want_file.c_str());
}

void save_reset() {
    wanted = false;
    want_first = want_last = 0;
    want_file.clear();
}

// Relies on even addresses with first <= last, which save_option ensures; it does not check them
// itself.
int16_t cmd_save(uint32_t first, uint32_t last, const char* file) {
    char text[160];
    // Both ends count: 1000 to 1776 octal is 510 bytes apart, so 255 + 1 = 256 words.
    const uint32_t total = (last - first) / 2 + 1;
    const std::string part = std::string(file) + ".part";
    // Opened before any word is fetched, so an unwritable path fails early.
    FILE* out = std::fopen(part.c_str(), "w");
    if (out == nullptr) {
        std::snprintf(text, sizeof text, "save: cannot write %.60s (%.40s)", part.c_str(),
                      std::strerror(errno));
        say(text);
        return 1;
    }
    Progress progress;
    progress_begin(&progress);
    // The reach test also keeps the addresses within the 16 bits that xfer_read is given below.
    const bool program = (OptionFlags & OPT_NO_LOADER) == 0 && total >= SAVE_PROGRAM_MIN_WORDS &&
                         last < XFER_REACH && xfer_length() != 0;
    int16_t r = XFER_OK;
    bool via_program = false;
    if (program) {
        progress_line("save: through the transfer program");
        const uint16_t base = xfer_place();
        r = base != 0 ? xfer_begin(base) : int16_t(XFER_REFUSED);
        via_program = r == XFER_OK;
        if (!via_program) {
            std::snprintf(text, sizeof text, "transfer program: %s; saving through ODT",
                          xfer_result_text(r));
            say(text);
        }
    }
    std::vector<uint16_t> words(CHUNK_WORDS);
    uint32_t done = 0;
    bool write_failed = false;
    XferProgress xp{&progress, "save", 0, total};
    // Clears a failed start of the program; otherwise the loop would not run and the ODT fallback
    // would fetch nothing.
    r = XFER_OK;
    for (uint32_t i = 0; i < total && r == XFER_OK && !write_failed; i += CHUNK_WORDS) {
        const uint32_t k = total - i < CHUNK_WORDS ? total - i : CHUNK_WORDS;
        const uint32_t at = first + 2 * i;
        r = via_program ? xfer_read(uint16_t(at), words.data(), k, &xp)
                        : read_through_odt(at, words.data(), k, &progress, &done, total);
        if (r != XFER_OK) break;
        for (uint32_t w = 0; w < k && !write_failed; ++w) {
            // Only the very first word of the save carries its address, not the first of each
            // chunk.
            const int n = (i == 0 && w == 0)
                              ? std::fprintf(out, "%06" PRIo32 "/%06" PRIo16 "\n", at, words[w])
                              : std::fprintf(out, "%06" PRIo16 "\n", words[w]);
            write_failed = n < 0;
        }
        // On the program path this is the only update of done, so a failure there reports whole
        // chunks.
        done = i + k;
    }
    // xfer_end must run even after an error or a stop. Its own failure is reported only if nothing
    // failed earlier, but it still prevents the rename.
    if (via_program && xfer_end() != XFER_OK && r == XFER_OK) r = XFER_NO_ODT;
    // fclose stands first so that the file is closed even after a failed write; buffered data can
    // also fail only at this point.
    write_failed = std::fclose(out) != 0 || write_failed;
    char time[12];
    progress_time(progress_ticks(&progress), time);
    if (r == XFER_OK && !write_failed && std::rename(part.c_str(), file) == 0) {
        std::snprintf(text, sizeof text,
                      "save: %" PRIu32 " words %06" PRIo32 "-%06" PRIo32 " in %s to %.40s%s%s",
                      total, first, last, time, file, via_program ? ", transfer program " : "",
                      via_program ? xfer_how() : "");
        say(text);
        // The row has 80 columns: the resends give way when they do not fit.
        if (std::strlen(text) > 80 && via_program)
            std::snprintf(text, sizeof text,
                          "save: %" PRIu32 " words %06" PRIo32 "-%06" PRIo32
                          " in %s to %.40s, transfer program %s",
                          total, first, last, time, file, xfer_encoding_name());
        progress_line(text);
        return 0;
    }
    // A write failure outranks the transfer result. With both good, only the rename can have
    // failed.
    const char* why =
        write_failed        ? "the file could not be written"
        : r == XFER_STOPPED ? (progress_leave_wanted ? "stopped with ALT-X" : "stopped with ESC")
        : r == XFER_OK      ? "the file could not be renamed"
        : r == XFER_NO_ODT  ? (via_program ? "not all words put back" : "no answer through ODT")
                            : xfer_result_text(r);
    std::snprintf(text, sizeof text, "save: %s after %" PRIu32 " of %" PRIu32 " words", why, done,
                  total);
    say(text);
    progress_line(text);
    char kept[96];
    std::snprintf(kept, sizeof kept, "save: only %.60s kept", part.c_str());
    say(kept);
    return 1;
}
