// Upload from a command file: the whole file checked first, then stored
// through ODT location by location, then every stored word read back.
#include "kelmo/upload.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/chars.h"
#include "console/emu_ops.h"
#include "console/odt.h"
#include "console/odt_ops.h"
#include "console/progress.h"
#include "console/status.h"
#include "console/terminal.h"
#include "console/xfer.h"
#include "host/conio.h"
#include "host/textfile.h"
#include "kelmo/commands.h"
#include "kelmo/console.h"
#include "screen/vid.h"

namespace {

constexpr uint32_t NO_ADDRESS = 0xFFFFFFFFu;
constexpr uint32_t ADDRESS_MAX = 017777777;  // 22 bits
constexpr uint32_t VALUE_MAX = 0177777;
constexpr int SHOWN_MISMATCHES = 4;   // differing words named one by one
constexpr int16_t VERIFY_WORDS = 32;  // words a block read takes at a time

// framlet's option messages, which stand at the head of its output.
const char* const kConverterMessages[] = {"forcing macro list file conversion", "skipping 1st "};

// One line of the command file that does something.
enum ItemKind : uint8_t { ITEM_DEPOSIT, ITEM_VALUE, ITEM_GO };
struct UploadItem {
    uint8_t kind;
    uint32_t address;  // deposit and go lines
    uint16_t value;    // deposit and value lines
    int32_t line;      // line number in the file, from 1
};

// The file's lines, and the words stored from them (address, value) in the
// order they were stored.
std::vector<UploadItem> items;
std::vector<std::pair<uint32_t, uint16_t>> stored;

void echo(const char* s) {
    std::fputs(s, stdout);
    std::fflush(stdout);
}

bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// An octal number at *p (white space before it skipped); false when no
// digit is there or it is above max (*over then set).  *p moves past it.
bool take_octal(const char** p, const char* end, uint32_t max, uint32_t* value,
                bool* over = nullptr) {
    const char* q = *p;
    while (q < end && is_white(*q))
        ++q;
    if (q == end || *q < '0' || *q > '7') return false;
    uint32_t v = 0;
    for (; q < end && *q >= '0' && *q <= '7'; ++q) {
        v = v * 8 + uint32_t(*q - '0');
        if (v > max) {
            if (over != nullptr) *over = true;
            return false;
        }
    }
    *value = v;
    *p = q;
    return true;
}

// Nothing but white space and a comment left.
bool only_comment(const char* p, const char* end) {
    while (p < end && is_white(*p))
        ++p;
    return p == end || *p == ';';
}

enum LineKind : int16_t { LINE_NOTHING = 0, LINE_ITEM = 1, LINE_BAD = -1 };

const char* const kNotALine = "not an address/value, value or !address line";

// Takes one line of the command file (its line end removed) apart: an
// empty or comment line, a go line, a deposit line or a value alone.  A
// bad line gets its reason in *why.
int16_t check_line(const char* line, size_t len, UploadItem* item, const char** why) {
    const char* p = line;
    const char* const end = line + len;
    while (p < end && *p == ' ')
        ++p;
    if (only_comment(p, end)) return LINE_NOTHING;  // empty, blank or a comment
    for (const char* message : kConverterMessages) {
        if (std::strncmp(p, message, std::strlen(message)) == 0) return LINE_NOTHING;
    }
    *why = kNotALine;
    uint32_t number = 0;
    bool over = false;
    if (*p == '!') {
        ++p;
        if (!take_octal(&p, end, ADDRESS_MAX, &number, &over) || !only_comment(p, end)) {
            if (over) *why = "a start address beyond 22 bits";
            return LINE_BAD;
        }
        *item = UploadItem{ITEM_GO, number, 0, 0};
        return LINE_ITEM;
    }
    const char* const cut = static_cast<const char*>(std::memchr(p, ';', size_t(end - p)));
    const char* const content_end = cut ? cut : end;
    const bool deposit = std::memchr(p, '/', size_t(content_end - p)) != nullptr;
    if (!take_octal(&p, end, deposit ? ADDRESS_MAX : VALUE_MAX, &number, &over)) {
        if (over) *why = deposit ? "an address beyond 22 bits" : "a value above 177777";
        return LINE_BAD;
    }
    if (!deposit) {
        if (!only_comment(p, end)) return LINE_BAD;
        *item = UploadItem{ITEM_VALUE, 0, uint16_t(number), 0};
        return LINE_ITEM;
    }
    while (p < end && is_white(*p))
        ++p;
    if (p == end || *p != '/') return LINE_BAD;
    ++p;
    uint32_t value = 0;
    if (!take_octal(&p, end, VALUE_MAX, &value, &over) || !only_comment(p, end)) {
        if (over) *why = "a value above 177777";
        return LINE_BAD;
    }
    *item = UploadItem{ITEM_DEPOSIT, number, uint16_t(value), 0};
    return LINE_ITEM;
}

// The last refusal's text, for the status row.
char refusal[128] = "";

// A line of the file (or of the upload) refused: "Upload error, line N:
// text (why)" in the window, as much of the line as the row leaves.
void line_refused(int32_t number, const char* line, size_t n, const char* why) {
    char text[200];
    std::snprintf(text, sizeof text, "Upload error, line %" PRId32 ": %.40s%s (%.100s)", number,
                  line, n > 40 ? "..." : "", why);
    win_print_line(term_win, text);
    std::snprintf(refusal, sizeof refusal, "line %" PRId32 ": %.100s", number, why);
}

// The line of an item as the file has it, for messages.
void item_text(const UploadItem& item, char* text, size_t size) {
    if (item.kind == ITEM_GO)
        std::snprintf(text, size, "!%" PRIo32, item.address);
    else if (item.kind == ITEM_DEPOSIT)
        std::snprintf(text, size, "%" PRIo32 "/%06" PRIo16, item.address, item.value);
    else
        std::snprintf(text, size, "%06" PRIo16, item.value);
}

// What ODT would do with the items, before anything is sent: every word's
// address even and within the address space in force, a start address even
// and one the PC holds, the go line last.  0, or UPLOAD_LINE_REFUSED after
// the message naming the first line that fails.
int16_t check_items() {
    const int16_t bits = odt_space_bits();
    const uint32_t last = odt_space_last();
    // The window is 80 columns wide: the reasons are short.
    char beyond[64];
    const OdtRow* odt = term_dialect();
    if ((OptionFlags & OPT_SIZE_FIXED) == 0 && odt != nullptr && odt->address_bits == bits)
        std::snprintf(beyond, sizeof beyond, "beyond %d bits (%s)", int(bits), odt->name);
    else
        std::snprintf(beyond, sizeof beyond, "beyond the %d-bit address space", int(bits));
    uint32_t address = NO_ADDRESS;
    const UploadItem* go = nullptr;
    for (const UploadItem& item : items) {
        const char* why = nullptr;
        if (go != nullptr) {
            why = "after the go line, which must be the last";
        } else if (item.kind == ITEM_GO) {
            go = &item;
            if (item.address & 1)
                why = "an odd start address";
            else if (item.address > 0177776)
                why = "a start address above 177776";
        } else {
            if (item.kind == ITEM_DEPOSIT) address = item.address;
            if (address != NO_ADDRESS && (address & 1))
                why = "an odd address: ODT would round it down";
            else if (address != NO_ADDRESS && address > last)
                why = beyond;
            if (address != NO_ADDRESS) address += 2;
        }
        if (why != nullptr) {
            char text[48];
            item_text(item, text, sizeof text);
            line_refused(item.line, text, std::strlen(text), why);
            return UPLOAD_LINE_REFUSED;
        }
    }
    return 0;
}

// Says why the file named cannot be used, in the window.
void file_refused(const char* name, const char* why) {
    // The window is 80 columns wide: the reason first, then the name.
    char text[2 * UPLOAD_LINE_SIZE + 100];
    std::snprintf(text, sizeof text, "%s: %s", why, name);
    win_print_line(term_win, text);
    std::snprintf(refusal, sizeof refusal, "%s", why);
}

// An absolute-loader (paper-tape) image: blocks of 001 000, the byte count
// (low, high: the six header bytes and the data), the load address (low,
// high), the data and a checksum byte that makes the block's bytes sum to
// 0 modulo 256; zero bytes between blocks.  A block of six bytes ends the
// tape; its address is where the program starts when it is even.
bool looks_like_tape(const std::vector<uint8_t>& data) {
    return !data.empty() && (data[0] == 0 || data[0] == 1);
}

// The tape's bytes as deposit items, one a word in address order (block
// numbers for line numbers), then the go item.  A byte of a word the tape
// does not fill is stored as 0, with a note.  0, or UPLOAD_LINE_REFUSED
// after a message naming the block.
int16_t read_tape(const std::vector<uint8_t>& data) {
    std::vector<std::pair<uint32_t, int32_t>> bytes;  // address, value | block << 8
    size_t at = 0;
    int32_t block = 0;
    uint32_t start = 1;
    char text[96];
    for (;;) {
        while (at < data.size() && data[at] == 0)
            ++at;
        if (at + 6 > data.size() || data[at] != 1 || data[at + 1] != 0) {
            std::snprintf(text, sizeof text, "Upload error, tape byte %zu: %s", at,
                          at >= data.size() ? "no end block" : "no block starts here");
            win_print_line(term_win, text);
            return UPLOAD_LINE_REFUSED;
        }
        ++block;
        const size_t count = size_t(data[at + 2] | data[at + 3] << 8);
        const uint32_t address = uint32_t(data[at + 4] | data[at + 5] << 8);
        if (count < 6 || at + count + 1 > data.size()) {
            std::snprintf(text, sizeof text, "Upload error, tape block %" PRId32 ": cut short",
                          block);
            win_print_line(term_win, text);
            return UPLOAD_LINE_REFUSED;
        }
        uint8_t sum = 0;
        for (size_t i = 0; i <= count; ++i)
            sum = uint8_t(sum + data[at + i]);
        if (sum != 0) {
            std::snprintf(text, sizeof text, "Upload error, tape block %" PRId32 ": bad checksum",
                          block);
            win_print_line(term_win, text);
            return UPLOAD_LINE_REFUSED;
        }
        if (count == 6) {
            start = address;
            break;
        }
        for (size_t i = 6; i < count; ++i)
            bytes.emplace_back(uint32_t(address + (i - 6)) & 0177777,
                               int32_t(data[at + i]) | block << 8);
        at += count + 1;
    }
    // The last byte stored at an address wins, as it would in memory.
    std::stable_sort(bytes.begin(), bytes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < bytes.size();) {
        const uint32_t word = bytes[i].first & ~1u;
        int32_t low = -1, high = -1, line = 0;
        for (; i < bytes.size() && (bytes[i].first & ~1u) == word; ++i) {
            ((bytes[i].first & 1) ? high : low) = bytes[i].second & 0377;
            line = bytes[i].second >> 8;
        }
        if (low < 0 || high < 0) {
            std::snprintf(text, sizeof text, "tape: a lone byte at %06" PRIo32 ", stored with 000",
                          (low < 0 ? word + 1 : word));
            win_print_line(term_win, text);
        }
        const uint16_t value = uint16_t((low < 0 ? 0 : low) | (high < 0 ? 0 : high) << 8);
        items.push_back(UploadItem{ITEM_DEPOSIT, word, value, line});
    }
    if (items.empty()) {
        win_print_line(term_win, "Upload error, the tape holds no data");
        return UPLOAD_LINE_REFUSED;
    }
    if ((start & 1) == 0) items.push_back(UploadItem{ITEM_GO, start, 0, block});
    return 0;
}

// Reads and checks the whole file into items.  0 when it can be uploaded;
// otherwise the message is shown: UPLOAD_FILE_REFUSED (cannot be opened or
// read, nothing to store), UPLOAD_LINE_REFUSED (a line that is no line of
// a command file).
int16_t read_file(const char* name) {
    items.clear();
    FILE* file = host_fopen_text(name);
    if (file == nullptr) {
        char why[96];
        std::snprintf(why, sizeof why, "failed to open input file (%.60s)", std::strerror(errno));
        file_refused(name, why);
        return UPLOAD_FILE_REFUSED;
    }
    // A tape is taken as bytes.
    {
        std::vector<uint8_t> data;
        FILE* raw = std::fopen(name, "rb");
        if (raw != nullptr) {
            uint8_t chunk[4096];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, raw)) > 0 && data.size() < (1u << 20))
                data.insert(data.end(), chunk, chunk + n);
            std::fclose(raw);
        }
        if (looks_like_tape(data)) {
            std::fclose(file);
            int16_t r = read_tape(data);
            if (r == 0) r = check_items();
            if (r != 0) items.clear();
            return r;
        }
        // Bytes no command file holds, in a file that does not start as a
        // tape does (its first byte 000 or 001): neither of the two, and
        // its first "line" would only show the bytes.
        const auto binary = std::find_if(data.begin(), data.end(), [](uint8_t c) {
            return (c < 040 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 032) ||
                   c == 0177;
        });
        const auto dos_end = std::find(data.begin(), data.end(), uint8_t(032));
        if (binary < dos_end) {
            std::fclose(file);
            char why[96];
            std::snprintf(why, sizeof why,
                          "neither a command file nor a paper tape (byte %03o at offset %td)",
                          unsigned(*binary), binary - data.begin());
            file_refused(name, why);
            return UPLOAD_FILE_REFUSED;
        }
    }
    int16_t result = 0;
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t len;
    int32_t number = 0;
    bool deposits = false;
    while ((len = getline(&line, &capacity, file)) >= 0) {
        ++number;
        size_t n = size_t(len);
        if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
        UploadItem item{};
        const char* why = kNotALine;
        const int16_t kind = check_line(line, n, &item, &why);
        if (kind == LINE_BAD) {
            line_refused(number, line, n, why);
            result = UPLOAD_LINE_REFUSED;
            break;
        }
        if (kind == LINE_NOTHING) continue;
        item.line = number;
        items.push_back(item);
        if (item.kind != ITEM_GO) deposits = true;
    }
    const int read_errno = errno;
    if (result == 0 && std::ferror(file)) {
        char why[96];
        std::snprintf(why, sizeof why, "cannot read input file (%.60s)", std::strerror(read_errno));
        file_refused(name, why);
        result = UPLOAD_FILE_REFUSED;
    } else if (result == 0 && !deposits && items.empty()) {
        file_refused(name,
                     number == 0 ? "input file is empty" : "input file holds no deposit line");
        result = UPLOAD_FILE_REFUSED;
    }
    std::free(line);
    std::fclose(file);
    if (result == 0) result = check_items();
    if (result != 0) items.clear();
    return result;
}

// Words to store: every item but the go line.
uint32_t words_to_store() {
    uint32_t n = 0;
    for (const UploadItem& item : items)
        n += item.kind != ITEM_GO;
    return n;
}

// Reads every stored word back (the last value stored at each address) and
// compares.  Shows "N words stored and verified", or the first differing
// addresses with both values.  0 all equal; 1 words differ or did not
// answer; PROGRESS_ESC / PROGRESS_LEAVE / PROGRESS_LOST (negated) when a key
// or a lost line stopped it.
int16_t verify(const Progress* p) {
    // The last store of each address, in address order.
    std::vector<std::pair<uint32_t, uint16_t>> words = stored;
    std::stable_sort(words.begin(), words.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<uint32_t, uint16_t>> last;
    for (const auto& w : words) {
        if (!last.empty() && last.back().first == w.first) {
            last.back() = w;
        } else {
            last.push_back(w);
        }
    }
    int differ = 0;
    char text[96];
    uint16_t got[VERIFY_WORDS];
    size_t i = 0;
    while (i < last.size()) {
        const int16_t key = progress_key();
        if (key != PROGRESS_GO_ON) return int16_t(-key);
        // Consecutive addresses, at most VERIFY_WORDS of them, in one read.
        size_t n = 1;
        while (n < size_t(VERIFY_WORDS) && i + n < last.size() &&
               last[i + n].first == last[i].first + 2 * n)
            ++n;
        // A block of words takes seconds at a slow speed: ESC and ALT-X end
        // it at once.
        progress_arm();
        const int16_t bytes = odt_read_block(got, int16_t(2 * n), last[i].first);
        const int16_t stop = progress_disarm();
        if (stop != PROGRESS_GO_ON) return int16_t(-stop);
        for (size_t k = 0; k < n; ++k) {
            const uint32_t address = last[i + k].first;
            const uint16_t want = last[i + k].second;
            if (int16_t(2 * k) >= bytes) {
                std::snprintf(text, sizeof text,
                              "verify error at %08" PRIo32 ": stored %06" PRIo16 ", no answer",
                              address, want);
                win_print_line(term_win, text);
                return 1;
            }
            if (got[k] != want && ++differ <= SHOWN_MISMATCHES) {
                std::snprintf(text, sizeof text,
                              "verify error at %08" PRIo32 ": stored %06" PRIo16
                              ", read %06" PRIo16,
                              address, want, got[k]);
                win_print_line(term_win, text);
            }
        }
        i += n;
        progress_count(p, "verify", uint32_t(i), uint32_t(last.size()), "words");
    }
    if (differ > 0) {
        std::snprintf(text, sizeof text, "%d of %zu words differ", differ, last.size());
        win_print_line(term_win, text);
        return 1;
    }
    std::snprintf(text, sizeof text, "%zu word%s stored and verified", last.size(),
                  last.size() == 1 ? "" : "s");
    win_print_line(term_win, text);
    return 0;
}

// The line at the end on the progress row: count, time, outcome.
// When the line is longer than the row and a shorter outcome is given,
// that one is shown instead.
void summary(const Progress* p, uint32_t done, uint32_t total, const char* outcome,
             const char* shorter = nullptr) {
    constexpr size_t ROW = 80;
    char time[12];
    progress_time(progress_ticks(p), time);
    char line[160];  // the status row shows what fits of it
    if (done == total) {
        std::snprintf(line, sizeof line, "upload: %" PRIu32 " words in %s, %s", total, time,
                      outcome);
    } else {
        std::snprintf(line, sizeof line, "upload: %" PRIu32 " of %" PRIu32 " words in %s, %s", done,
                      total, time, outcome);
    }
    if (shorter != nullptr && std::strlen(line) > ROW) {
        summary(p, done, total, shorter);
        return;
    }
    progress_line(line);
}

// The words the items store, with their addresses, the last store of an
// address winning, in address order.  False when a value line has no
// address before it (it goes where the terminal left ODT open).
bool item_words(std::vector<std::pair<uint32_t, uint16_t>>* out) {
    out->clear();
    uint32_t address = NO_ADDRESS;
    for (const UploadItem& item : items) {
        if (item.kind == ITEM_GO) break;
        if (item.kind == ITEM_DEPOSIT) address = item.address;
        if (address == NO_ADDRESS) return false;
        out->emplace_back(address, item.value);
        address += 2;
    }
    std::stable_sort(out->begin(), out->end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t kept = 0;
    for (size_t i = 0; i < out->size(); ++i) {
        if (kept > 0 && (*out)[kept - 1].first == (*out)[i].first)
            (*out)[kept - 1] = (*out)[i];
        else
            (*out)[kept++] = (*out)[i];
    }
    out->resize(kept);
    return true;
}

// Runs of consecutive addresses: [first index, end index).
std::vector<std::pair<size_t, size_t>> runs_of(
    const std::vector<std::pair<uint32_t, uint16_t>>& w) {
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < w.size();) {
        size_t j = i + 1;
        while (j < w.size() && w[j].first == w[j - 1].first + 2)
            ++j;
        runs.emplace_back(i, j);
        i = j;
    }
    return runs;
}

enum UploadPath : int16_t { PATH_ODT = 0, PATH_PROGRAM = 1, PATH_REFUSED = 2 };

// Whether the words go through the transfer program (at *base): enough of
// them to be faster that way, all where the program reaches them (below
// 160000), and -nl not given.  PATH_REFUSED after a message when they would
// overwrite the program.
int16_t choose_path(const std::vector<std::pair<uint32_t, uint16_t>>& words, uint16_t* base) {
    if ((OptionFlags & OPT_NO_LOADER) || words.size() < size_t(UPLOAD_PROGRAM_MIN_WORDS) ||
        words.back().first >= XFER_REACH || xfer_length() == 0)
        return PATH_ODT;
    *base = xfer_place();
    if (*base == 0) return PATH_ODT;
    for (const auto& w : words) {
        if (!xfer_overlaps(*base, w.first, w.first)) continue;
        char text[96];
        std::snprintf(text, sizeof text,
                      "Upload error: %06" PRIo32 " is in the transfer program's %06" PRIo16
                      "-%06" PRIo32 " (-nl or --loader-at)",
                      w.first, *base, uint32_t(*base + xfer_length() - 2));
        win_print_line(term_win, text);
        return PATH_REFUSED;
    }
    return PATH_PROGRAM;
}

// The upload through the transfer program: every run written, then
// compared by checksums the PDP-11 computes, then the program taken out.
// Sets *outcome when it did not complete; *done to the words stored.
int16_t program_upload(const Progress* progress, uint16_t base,
                       const std::vector<std::pair<uint32_t, uint16_t>>& words,
                       const char** outcome, uint32_t* done) {
    const auto runs = runs_of(words);
    std::vector<uint16_t> values(words.size());
    for (size_t i = 0; i < words.size(); ++i)
        values[i] = words[i].second;
    XferProgress p{progress, "upload", 0, uint32_t(words.size())};
    int16_t r = XFER_OK;
    for (const auto& run : runs) {
        r = xfer_write(uint16_t(words[run.first].first), values.data() + run.first,
                       uint32_t(run.second - run.first), &p);
        if (r != XFER_OK) break;
    }
    *done = p.done;
    int16_t result = 0;
    char text[96];
    if (r == XFER_OK && (OptionFlags & OPT_NO_VERIFY) == 0) {
        for (const auto& run : runs) {
            uint16_t sum = 0;
            const uint32_t n = uint32_t(run.second - run.first);
            r = xfer_sum(uint16_t(words[run.first].first), n, &sum);
            if (r != XFER_OK) break;
            const uint16_t want = xfer_check_words(0, values.data() + run.first, n);
            if (sum != want) {
                std::snprintf(text, sizeof text,
                              "verify error in %06" PRIo32 "-%06" PRIo32 ": checksum %06" PRIo16
                              ", stored %06" PRIo16,
                              words[run.first].first, words[run.second - 1].first, sum, want);
                win_print_line(term_win, text);
                result = UPLOAD_NOT_VERIFIED;
                *outcome = "words differ on reading back";
            }
        }
    }
    if (r == XFER_STOPPED) {
        *outcome = progress_stop_text(progress_leave_wanted  ? PROGRESS_LEAVE
                                      : progress_line_gone() ? PROGRESS_LOST
                                                             : PROGRESS_ESC);
    } else if (r != XFER_OK) {
        std::snprintf(text, sizeof text, "Upload error: %s", xfer_result_text(r));
        win_print_line(term_win, text);
        *outcome = "Upload error";
        result = UPLOAD_NOT_STORED;
    }
    if (xfer_end() != XFER_OK && *outcome == nullptr) {
        *outcome = "Upload error";
        result = UPLOAD_NOT_STORED;
    }
    if (*outcome == nullptr) {
        std::snprintf(text, sizeof text, "%zu word%s %s (transfer program, %s)", words.size(),
                      words.size() == 1 ? "" : "s",
                      (OptionFlags & OPT_NO_VERIFY) ? "stored" : "stored and verified", xfer_how());
        win_print_line(term_win, text);
    }
    (void)base;
    return result;
}

// Types "addrG" at the prompt: true when ODT took it (the program runs),
// false after a message when it answered "?" (nothing was started).
bool go_started(uint32_t address) {
    // The console emulator starts it with L and S.
    if (emu_active()) return emu_start(address) == ODT_DONE;
    char text[16];
    std::snprintf(text, sizeof text, "%" PRIo32 "G", address);
    odt_send(text, ODT_SEND_DRAIN);
    // ODT refuses a start address it cannot use (no memory there) with "?"
    // right after the G's echo, and its prompt.
    const bool refused =
        std::strstr(cur_line, "G?") != nullptr || std::strstr(prev_line, "G?") != nullptr;
    if (!refused) return true;
    std::snprintf(text, sizeof text, "%06" PRIo32, address);
    win_print_line(term_win,
                   (std::string("Upload error: ODT refused to start at ") + text).c_str());
    return false;
}

}  // namespace

int16_t upload_read_line(char* buf, int16_t size) {
    int16_t n = 0;
    for (;;) {
        const int c = getch();
        if (c < 0) break;  // no more input
        if (c == 0) {      // a key without a character: drop its scan code too
            // ALT-X gives up the prompt and ends the program, as it does
            // during the upload itself.
            if (getch() == (KEY_ALT_X >> 8)) {
                progress_want_leave();
                n = 0;
                break;
            }
            continue;
        }
        if (c == CH_CR || c == CH_LF) break;
        if (c == CH_ESC) {
            while (n > 0) {
                echo("\b \b");
                --n;
            }
            break;
        }
        if (c == CH_BS || c == CH_DEL) {
            if (n > 0) {
                --n;
                echo("\b \b");
            }
            continue;
        }
        if (c < 32 || n >= size - 1) {
            echo("\a");  // not text, or no room left
            continue;
        }
        buf[n++] = char(c);
        const char one[2] = {char(c), '\0'};
        echo(one);
    }
    buf[n] = '\0';
    return n;
}

UploadResult cmd_upload() {
    uint32_t upload_addr = NO_ADDRESS;
    int16_t error = UPLOAD_DONE;
    char name[UPLOAD_LINE_SIZE];
    char text[96];

    win_put_char(term_win, '\r');
    win_put_char(term_win, '\r');
    // The prompt is written at the screen's cursor: it goes to the fresh
    // line, not where the last thing drawn left it.
    win_place_cursor(term_win);
    echo("command file name: ");
    upload_read_line(name, UPLOAD_LINE_SIZE);
    win_put_char(term_win, '\r');
    if (name[0] == '\0') return UPLOAD_DONE;

    // Nothing goes out before the whole file has been read and found good.
    refusal[0] = '\0';
    const int16_t checked = read_file(name);
    if (checked != 0) {
        // The row says so too, in place of what an earlier upload left there.
        char row[sizeof refusal + 32];
        std::snprintf(row, sizeof row, "upload: nothing sent, %s",
                      refusal[0] != '\0' ? refusal : "see the window");
        progress_line(row);
        return UploadResult(checked);
    }

    Progress progress;
    progress_begin(&progress);
    stored.clear();
    const uint32_t total = words_to_store();
    const char* outcome = nullptr;
    const UploadItem* go = nullptr;
    bool no_prompt = false;   // none came for the first location
    bool unanswered = false;  // and no key cut that wait short

    // A long upload goes through the transfer program.
    std::vector<std::pair<uint32_t, uint16_t>> words;
    uint16_t base = 0;
    const int16_t path =
        item_words(&words) && !words.empty() ? choose_path(words, &base) : int16_t(PATH_ODT);
    if (path == PATH_REFUSED) return UPLOAD_LINE_REFUSED;
    bool via_program = false;
    if (path == PATH_PROGRAM) {
        progress_line("upload: through the transfer program");
        const int16_t r = xfer_begin(base);
        if (r == XFER_OK) {
            via_program = true;
        } else {
            std::snprintf(text, sizeof text, "transfer program: %s; uploading through ODT",
                          xfer_result_text(r));
            win_print_line(term_win, text);
        }
    }
    if (via_program) {
        uint32_t done = 0;
        error = program_upload(&progress, base, words, &outcome, &done);
        for (const UploadItem& item : items)
            if (item.kind == ITEM_GO) go = &item;
        if (outcome != nullptr) {
            summary(&progress, done, uint32_t(words.size()), outcome);
            return UploadResult(error);
        }
        const char* stored_how =
            (OptionFlags & OPT_NO_VERIFY) ? "stored, not verified" : "stored and verified";
        // The row has 80 columns: the resends (counted on the progress rows
        // and in the window) give way when they do not fit.
        char how[96], plain[96];
        if (go == nullptr) {
            std::snprintf(how, sizeof how, "%s (transfer program, %s)", stored_how, xfer_how());
            std::snprintf(plain, sizeof plain, "%s (transfer program, %s)", stored_how,
                          xfer_encoding_name());
            summary(&progress, done, uint32_t(words.size()), how, plain);
            return UPLOAD_DONE;
        }
        std::snprintf(how, sizeof how, "%s (%s), started at %" PRIo32, stored_how, xfer_how(),
                      go->address);
        std::snprintf(plain, sizeof plain, "%s (%s), started at %" PRIo32, stored_how,
                      xfer_encoding_name(), go->address);
        summary(&progress, done, uint32_t(words.size()), how, plain);
        if (odt_ready() != ODT_DONE || !go_started(go->address)) {
            std::snprintf(how, sizeof how, "%s, not started at %" PRIo32, stored_how, go->address);
            summary(&progress, done, uint32_t(words.size()), how);
            return UPLOAD_NOT_STARTED;
        }
        return UPLOAD_STARTED;
    }
    progress_count(&progress, "upload", 0, total, "words");
    odt_deposit_forget();  // the first word opens its address

    for (const UploadItem& item : items) {
        if (error != 0) break;
        const int16_t key = progress_key();
        if (key != PROGRESS_GO_ON) {
            outcome = progress_stop_text(key);
            break;
        }
        if (item.kind == ITEM_GO) {
            go = &item;
            break;
        }

        const uint16_t value = item.value;
        OdtResult r = ODT_DONE;
        if (item.kind == ITEM_DEPOSIT) {
            if (stored.empty() && upload_addr == NO_ADDRESS) {
                // The first prompt is where a silent line shows: ESC and
                // ALT-X end that wait at once.
                progress_arm();
                r = odt_reach_prompt();  // closes the open location
                const int16_t stop = progress_disarm();
                no_prompt = r != ODT_DONE;
                if (stop != PROGRESS_GO_ON) {
                    outcome = progress_stop_text(stop);
                    break;
                }
                unanswered = no_prompt;
            }
            upload_addr = item.address;
            if (r == ODT_DONE) r = odt_deposit(upload_addr, value, ODT_DEPOSIT_STEP);
        } else if (upload_addr != NO_ADDRESS) {
            // The word after the last one stored (opened again when the
            // step did not leave it open: ODT refused it).
            r = odt_deposit(upload_addr, value, ODT_DEPOSIT_STEP);
        } else if (cur_line[0] == '@' || std::strchr(cur_line, ' ') == nullptr) {
            win_print_line(term_win, "Upload error, address required");
            outcome = "Upload error";
            break;
        } else {
            upload_addr = last_addr;  // the location opened at the terminal
            r = odt_deposit_open(upload_addr, value, ODT_DEPOSIT_STEP);
        }
        if (r == ODT_DONE) {
            stored.emplace_back(upload_addr, value);
            upload_addr += 2;
        } else {
            error = UPLOAD_NOT_STORED;
        }
        if (error != 0) {
            // The cause first: a PDP-11 that gave no prompt at all is no
            // fault of the line being stored.
            if (no_prompt) {
                win_print_line(term_win, "Upload error: no answer from the PDP-11, nothing stored");
            } else {
                char line_text[48], why[96];
                item_text(item, line_text, sizeof line_text);
                if (r == ODT_ELSEWHERE) {
                    // What ODT showed goes on a line of its own.
                    std::snprintf(why, sizeof why, "%s, nothing stored there", odt_result_text(r));
                } else if (r == ODT_REFUSED) {
                    std::snprintf(why, sizeof why, "ODT refused %06" PRIo32 ": no memory there?",
                                  upload_addr);
                } else {
                    std::snprintf(why, sizeof why, "%s", odt_result_text(r));
                }
                line_refused(item.line, line_text, std::strlen(line_text), why);
                if (r == ODT_ELSEWHERE) {
                    odt_elsewhere_text(why, sizeof why);
                    win_print_line(term_win, why);
                }
            }
            outcome = "Upload error";
        }
        progress_count(&progress, "upload", uint32_t(stored.size()), total, "words");
    }
    // Also after an error: ODT is left at its prompt (a line that gave none
    // is not asked again).
    if (!no_prompt) odt_ready();
    const uint32_t done = uint32_t(stored.size());

    // Read back what was stored, unless the upload broke off.
    int16_t checked_back = 0;
    if (outcome == nullptr && done > 0 && (OptionFlags & OPT_NO_VERIFY) == 0) {
        checked_back = verify(&progress);
        // The read-back ended at the prompt quietly: a fresh one below its
        // report, where the user goes on typing.
        odt_prompt();
        if (checked_back < 0) {
            outcome = checked_back == -PROGRESS_ESC    ? "verify stopped with ESC"
                      : checked_back == -PROGRESS_LOST ? "verify stopped, the device is gone"
                                                       : "verify stopped with ALT-X";
        } else if (checked_back > 0) {
            outcome = "words differ on reading back";
        }
    }
    if (outcome != nullptr) {
        summary(&progress, done, total, outcome);
        if (unanswered) status_no_answer();  // says more than the summary
        return checked_back != 0 ? UPLOAD_NOT_VERIFIED : UploadResult(error);
    }

    if (go != nullptr) {
        // The program is started only when what it consists of arrived.
        upload_addr = go->address;
        std::snprintf(text, sizeof text, "%" PRIo32 "G", upload_addr);
        std::snprintf(name, sizeof name, "%s, started at %" PRIo32,
                      done == 0                       ? "nothing stored"
                      : (OptionFlags & OPT_NO_VERIFY) ? "stored"
                                                      : "stored and verified",
                      upload_addr);
        if (!go_started(upload_addr)) {
            std::snprintf(name, sizeof name, "%s, not started at %" PRIo32,
                          done == 0 ? "nothing stored" : "stored", upload_addr);
            summary(&progress, done, total, name);
            return UPLOAD_NOT_STARTED;
        }
        summary(&progress, done, total, name);
        return UPLOAD_STARTED;
    }
    summary(&progress, done, total,
            (OptionFlags & OPT_NO_VERIFY) ? "stored, not verified" : "stored and verified");
    return UPLOAD_DONE;
}
