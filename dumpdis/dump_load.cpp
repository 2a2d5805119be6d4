// Loading a dump file into the word store and disassembling its runs.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dumpdis/dumpdis.h"
#include "pc/textfile.h"
#include "pdp11dis/pdp11dis.h"

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_octal(char c) {
    return c >= '0' && c <= '7';
}

}  // namespace

bool dump_read_octal(const char* p, uint16_t* value) {
    while (is_space(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!is_octal(*p)) return false;
    uint32_t n = 0;
    for (; is_octal(*p); ++p) {
        n = n * 8 + uint32_t(*p - '0');
        if (n > 0xFFFF) return false;
    }
    *value = uint16_t(negative ? 0x10000 - n : n);
    return true;
}

int16_t dump_disassemble_run(FILE* out, const uint16_t* words, uint16_t count, uint16_t addr) {
    uint16_t index = 0;
    while (index < count) {
        int16_t taken = dis_print_instruction(out, words, count, addr, index, DIS_DUMP_FORM);
        std::fputc('\n', out);
        if (taken == 0) {
            std::fprintf(out, "\nfatal error in parse started at %" PRIo16 "\n",
                         uint16_t(addr + 2 * index));
            return 1;
        }
        // An instruction may count extension words beyond the run's end; the
        // run ends after it.
        index = uint16_t(index + taken);
    }
    return 0;
}

int16_t dump_load(const char* path, uint16_t* store, int16_t capacity, uint16_t load_addr,
                  FILE* out, DumpOutcome* outcome) {
    DumpOutcome result = {DUMP_STOP_END, 0};
    FILE* in = pc_fopen_text(path);
    if (!in) {
        if (outcome) *outcome = result;
        return -1;
    }

    int16_t stored = 0;
    int16_t run_start = 0;
    uint16_t run_addr = load_addr;
    // Counts every line read, blank and comment lines included.  32 bits,
    // so that long files do not give negative line numbers.
    int32_t line_no = 0;
    char* buffer = nullptr;
    size_t buffer_size = 0;
    // Lines are read whole, whatever their length: a long comment stays
    // one comment line.
    ssize_t length;
    while ((length = getline(&buffer, &buffer_size, in)) >= 0) {
        ++line_no;
        char* p = buffer;
        char* const end = buffer + length;
        while (p < end && *p == ' ')
            ++p;
        // A NUL byte ends the text that the parsing below looks at, but a
        // line that holds one is not blank.
        if (p == end || *p == '\n' || *p == ';' || *p == '!') continue;
        if (char* comment = std::strchr(p, ';')) *comment = '\0';

        const char* value_text = p;
        if (char* slash = std::strchr(p, '/')) {
            uint16_t addr = 0;
            if (!dump_read_octal(p, &addr)) {
                std::fprintf(out, "\nerror parsing ip line %" PRId32 "\n", line_no);
                result.stop = DUMP_STOP_PARSE;
                break;
            }
            const int16_t in_run = int16_t(stored - run_start);
            const uint16_t next_addr = uint16_t(run_addr + 2 * in_run);
            if (in_run > 0 && addr != next_addr) {
                result.abandoned +=
                    dump_disassemble_run(out, store + run_start, uint16_t(in_run), run_addr);
                run_start = stored;
            }
            if (addr != next_addr) run_addr = addr;
            value_text = slash + 1;
        }
        uint16_t word = 0;
        if (!dump_read_octal(value_text, &word)) {
            std::fprintf(out, "\nerror parsing instruction line %" PRId32 "\n", line_no);
            result.stop = DUMP_STOP_PARSE;
            break;
        }
        if (stored >= capacity) {
            // The word has no room: stop here, never past the store's end.
            result.stop = DUMP_STOP_FULL;
            break;
        }
        store[stored++] = word;
    }
    if (stored > run_start) {
        result.abandoned +=
            dump_disassemble_run(out, store + run_start, uint16_t(stored - run_start), run_addr);
    }
    if (result.stop == DUMP_STOP_FULL) {
        std::fprintf(out, "\nran out of allocated storage at line %" PRId32 "\n", line_no);
    } else if (result.stop == DUMP_STOP_END && std::ferror(in)) {
        std::fprintf(stderr, "vostix: error reading %s: %s\n", path, std::strerror(errno));
        result.stop = DUMP_STOP_READ;
    }
    std::free(buffer);
    std::fclose(in);
    if (outcome) *outcome = result;
    return stored;
}
