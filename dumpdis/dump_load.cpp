// Loading a dump file run by run and disassembling each run.
//
// The file is read in large blocks and its lines are taken apart in place;
// the listing is built in a block of its own and written out when full, so
// a dump of millions of words costs little more than its formatting.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dumpdis/dump_source.h"
#include "dumpdis/dumpdis.h"
#include "host/report.h"
#include "host/textfile.h"
#include "pdp11dis/pdp11dis.h"

namespace {

constexpr size_t kReadBlock = 1 << 20;
constexpr size_t kListingBlock = 1 << 16;

// The listing being written: out, and the bytes not yet written to it.
FILE* listing_out = nullptr;
char listing[kListingBlock];
size_t listing_used = 0;

void listing_flush() {
    if (listing_used > 0) std::fwrite(listing, 1, listing_used, listing_out);
    listing_used = 0;
}

// Room for n more bytes.
char* listing_room(size_t n) {
    if (listing_used + n > kListingBlock) listing_flush();
    return listing + listing_used;
}

void listing_put(const char* text, size_t n) {
    if (n > kListingBlock) {
        listing_flush();
        std::fwrite(text, 1, n, listing_out);
        return;
    }
    std::memcpy(listing_room(n), text, n);
    listing_used += n;
}

// How the runs are shown, and the runs kept for the MACRO-11 source.
DumpNotation notation = DUMP_PRESENT;
std::vector<DumpRun> source_runs;

// A loader message: into the listing in its place, and to standard error
// when the listing does not go to a terminal.  In a MACRO-11 source it is a
// comment line.
void listing_message(const char* text) {
    if (notation == DUMP_MACRO11) {
        const char* begin = text + std::strspn(text, "\n");
        size_t n = std::strlen(begin);
        while (n > 0 && begin[n - 1] == '\n')
            --n;
        listing_put("; ", 2);
        listing_put(begin, n);
        listing_put("\n", 1);
    } else {
        listing_put(text, std::strlen(text));
    }
    host_report_also(listing_out, "vostix", text);
}

// The bytes the line scan stops at: the line end, and what ends a line's
// content or splits it.
struct SpecialBytes {
    bool is[256] = {};
    constexpr SpecialBytes() {
        is[uint8_t('\n')] = true;
        is[uint8_t(';')] = true;
        is[uint8_t('\0')] = true;
        is[uint8_t('/')] = true;
    }
    constexpr bool operator[](uint8_t c) const { return is[c]; }
};
constexpr SpecialBytes kSpecial;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_octal(char c) {
    return c >= '0' && c <= '7';
}

// dump_read_octal within [p, end).
bool read_octal(const char* p, const char* end, uint16_t* value) {
    while (p < end && is_space(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == end || !is_octal(*p)) return false;
    uint32_t n = 0;
    for (; p < end && is_octal(*p); ++p) {
        n = n * 8 + uint32_t(*p - '0');
        if (n > 0xFFFF) return false;
    }
    *value = uint16_t(negative ? 0x10000 - n : n);
    return true;
}

// An address within [p, end): octal digits between blanks, at most 22 bits.
bool read_address(const char* p, const char* end, uint32_t* value) {
    while (p < end && is_space(*p))
        ++p;
    while (end > p && is_space(end[-1]))
        --end;
    if (p == end) return false;
    uint32_t n = 0;
    for (; p < end; ++p) {
        if (!is_octal(*p)) return false;
        n = n * 8 + uint32_t(*p - '0');
        if (n > DUMP_ADDRESS_MAX) return false;
    }
    *value = n;
    return true;
}

// The lines of a run above the 16-bit address space show their address as
// the dump gave it, eight digits, in place of the low 16 bits the
// disassembler printed (the first `column` characters); operands keep the
// 16 bits the program sees.
void widen_address(char* line, uint32_t addr, size_t column) {
    if (addr <= 0177777) return;
    const size_t n = std::strlen(line);
    if (n < column) return;
    char wide[16];
    const int w = std::snprintf(wide, sizeof wide, "%08" PRIo32, addr);
    std::memmove(line + w, line + column, n - column + 1);
    std::memcpy(line, wide, size_t(w));
}

// Lists a run into the listing block (or keeps it for the MACRO-11 source,
// written at the end); 1 when a word of it is not an instruction.
int16_t list_run(const uint16_t* words, uint32_t count, uint32_t addr) {
    if (notation == DUMP_MACRO11) {
        // A source places the run in the 16 bits a program sees.
        if (addr > 0177777) {
            char message[96];
            std::snprintf(message, sizeof message,
                          "\nthe run at %08" PRIo32 " is placed at %06" PRIo32 "\n", addr,
                          addr & 0177777u);
            listing_message(message);
        }
        source_runs.push_back({uint16_t(addr), std::vector<uint16_t>(words, words + count)});
        return 0;
    }
    const DisNotation shown = notation == DUMP_PRESENT ? DIS_NOTATION_PRESENT : DIS_NOTATION_DEC;
    int16_t result = 0;
    uint32_t index = 0;
    while (index < count) {
        // The stretch that holds the instruction, with the words that may
        // follow it as extension words.
        const DumpStretch s = dump_stretch(count, index);
        char* line = listing_room(DIS_LINE_SIZE + 2);
        const int16_t taken =
            dis_format_line(line, words + s.from, uint16_t(s.length), uint16_t(addr + 2 * s.from),
                            uint16_t(index - s.from), DIS_DUMP_FORM, shown);
        if (taken == 0) {
            // Reported in its place; the listing goes on with the next word.
            char message[64];
            std::snprintf(message, sizeof message,
                          "\nfatal error in parse started at %" PRIo32 "\n",
                          uint32_t(addr + 2 * index));
            listing_put("\n", 1);
            listing_message(message);
            result = 1;
            ++index;
            continue;
        }
        widen_address(line, dump_word_address(addr, index), notation == DUMP_PRESENT ? 7 : 6);
        const size_t n = std::strlen(line);
        line[n] = '\n';
        listing_used += n + 1;
        // An instruction may count extension words beyond the run's end; the
        // run ends after it.
        index += uint32_t(taken);
    }
    return result;
}

}  // namespace

void dump_set_notation(DumpNotation n) {
    notation = n;
}

DumpStretch dump_stretch(uint32_t count, uint32_t index) {
    const uint32_t from = index / DUMP_STRETCH_WORDS * DUMP_STRETCH_WORDS;
    const uint32_t rest = count - from;
    const uint32_t most = DUMP_STRETCH_WORDS + DUMP_MAX_EXTENSION_WORDS;
    return {from, rest < most ? rest : most};
}

bool dump_read_octal(const char* p, uint16_t* value) {
    return read_octal(p, p + std::strlen(p), value);
}

uint32_t dump_word_address(uint32_t run_addr, uint32_t index) {
    const uint32_t addr = run_addr + 2 * index;
    return run_addr <= 0177777 ? addr & 0177777u : addr & DUMP_ADDRESS_MAX;
}

bool dump_read_address(const char* p, uint32_t* value) {
    // No blanks either: "-s 1000" is no address.
    if (*p == '\0' || is_space(*p)) return false;
    return read_address(p, p + std::strlen(p), value);
}

int16_t dump_disassemble_run(FILE* out, const uint16_t* words, uint32_t count, uint16_t addr) {
    listing_out = out;
    const int16_t result = list_run(words, count, addr);
    listing_flush();
    if (notation == DUMP_MACRO11) {
        dump_write_source(out, source_runs);
        source_runs.clear();
    }
    return result;
}

int32_t dump_load(const char* path, uint32_t load_addr, FILE* out, DumpOutcome* outcome) {
    DumpOutcome result = {DUMP_STOP_END, 0};
    FILE* in = host_fopen_text(path);
    if (!in) {
        if (outcome) *outcome = result;
        return -1;
    }
    listing_out = out;

    int32_t words = 0;
    std::vector<uint16_t> run;  // the words of the current run
    uint32_t run_addr = load_addr;
    bool bad_line = false;  // a line was reported and left out
    // Counts every line read, blank and comment lines included.
    int32_t line_no = 0;
    std::vector<char> block(kReadBlock);
    size_t begin = 0, filled = 0;
    bool at_end = false;
    int read_errno = 0;
    for (;;) {
        // The next line, from begin to its line end; on the way, where its
        // content ends (at a ';' or a NUL byte: a line that holds one is
        // not blank, but nothing after it is looked at) and its first '/'.
        char* const base = block.data();
        const char* const line = base + begin;
        const char* const limit = base + filled;
        const char* content_end = nullptr;
        const char* slash = nullptr;
        const char* q = line;
        for (;;) {
            while (q < limit && !kSpecial[uint8_t(*q)])
                ++q;
            if (q == limit || *q == '\n') break;
            if (content_end == nullptr) {
                if (*q == '/') {
                    if (slash == nullptr) slash = q;
                } else {
                    content_end = q;
                }
            }
            ++q;
        }
        if (q == limit && !at_end) {
            // Lines are read whole, whatever their length: the part read so
            // far moves to the front, and the block grows when it is full.
            std::memmove(base, line, filled - begin);
            filled -= begin;
            begin = 0;
            if (filled == block.size()) block.resize(block.size() * 2);
            const size_t got = std::fread(block.data() + filled, 1, block.size() - filled, in);
            filled += got;
            if (got == 0) {
                at_end = true;
                read_errno = errno;
            }
            continue;
        }
        if (q == line && q == limit) break;  // the end of the file
        begin = size_t(q - base) + (q < limit ? 1 : 0);
        if (content_end == nullptr) content_end = q;
        ++line_no;

        const char* p = line;
        while (p < q && *p == ' ')
            ++p;
        if (p == q || *p == ';' || *p == '!') continue;
        const char* const end = content_end;

        const char* value_text = p;
        const uint32_t next_addr = dump_word_address(run_addr, uint32_t(run.size()));
        uint32_t addr = next_addr;
        bool readable = slash == nullptr || read_address(p, slash, &addr);
        uint16_t word = 0;
        if (readable && slash != nullptr) value_text = slash + 1;
        if (readable) readable = read_octal(value_text, end, &word);
        if (!readable) {
            // Reported in its place, after the run before it, and left out;
            // the next line goes on.  A word's place stays empty: the words
            // after it keep their addresses, in a run of their own.
            if (!run.empty())
                result.abandoned += list_run(run.data(), uint32_t(run.size()), run_addr);
            run.clear();
            const bool address_bad = slash != nullptr && value_text == p;
            run_addr = address_bad ? next_addr : dump_word_address(addr, 1);
            char message[64];
            std::snprintf(message, sizeof message, "\nerror parsing %s line %" PRId32 "\n",
                          address_bad ? "ip" : "instruction", line_no);
            listing_message(message);
            bad_line = true;
            continue;
        }
        if (!run.empty() && addr != next_addr) {
            result.abandoned += list_run(run.data(), uint32_t(run.size()), run_addr);
            run.clear();
        }
        if (run.empty() && (addr & 1)) {
            // ODT opens words at even addresses only: the run is listed as
            // given, but no PDP-11 showed it so.
            char message[96];
            std::snprintf(message, sizeof message,
                          "\nline %" PRId32 ": odd address %06" PRIo32
                          "; a word lies at an even address\n",
                          line_no, addr);
            listing_message(message);
        }
        if (run.empty()) run_addr = addr;
        run.push_back(word);
        ++words;
    }
    if (!run.empty()) result.abandoned += list_run(run.data(), uint32_t(run.size()), run_addr);
    listing_flush();
    if (notation == DUMP_MACRO11) {
        dump_write_source(out, source_runs);
        source_runs.clear();
    }
    if (bad_line) result.stop = DUMP_STOP_PARSE;
    if (std::ferror(in)) {
        std::fprintf(stderr, "vostix: error reading %s: %s\n", path, std::strerror(read_errno));
        result.stop = DUMP_STOP_READ;
    }
    std::fclose(in);
    if (outcome) *outcome = result;
    return words;
}
