// The vostix program: usage text, the -s, -d and -a options, the load and
// the count.
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dumpdis/dumpdis.h"
#include "host/report.h"

int dump_main(int argc, char** argv, FILE* out) {
    // -h or --help anywhere: the usage, whatever else is given.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") != 0 && std::strcmp(argv[i], "-h") != 0) continue;
        std::fputs(
            "Usage: vostix FILE [-sADDR] [-d] [-a]\n"
            "Disassembles the octal dump of PDP-11 memory in FILE.\n"
            "\n"
            "  -sADDR     octal load address of the dump's first word (up to 17777777)\n"
            "  -d         DEC's notation (MUL #12,R1  SOB R1,776  BR 1020  MOV 2176,R0)\n"
            "  -a         a MACRO-11 source in DEC's notation that assembles to the dump\n"
            "  -h, --help this text\n"
            "  --version  the version\n"
            "\n"
            "';' in the dump file starts a comment.\n",
            out);
        std::fflush(out);
        return DUMP_EXIT_OK;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        host_print_version(out, "vostix");
        return DUMP_EXIT_OK;
    }
    if (argc < 2) {
        std::fputs("\nusage: vostix <filename> [-s<load_adr]>\n", out);
        std::fputs("  file must contain asci (octal) dump of RT memory\n", out);
        std::fputs("  optional load_adr is octal start address of dump\n", out);
        std::fputs("  use ';' in dump file to hide comments during load\n", out);
        std::fflush(out);
        return DUMP_EXIT_OK;
    }
    uint32_t load_addr = DUMP_DEFAULT_LOAD;
    bool dec = false, source = false;
    for (int i = 2; i < argc; ++i) {
        const char* arg = argv[i];
        const int letter = arg[0] == '-' ? std::tolower(static_cast<unsigned char>(arg[1])) : 0;
        if (letter == 's') {
            // A start address that cannot be read is refused: the listing
            // would otherwise show every word at the wrong address.
            if (!dump_read_address(arg + 2, &load_addr)) {
                std::fprintf(stderr, "vostix: %s: the start address must be octal, 0 to 17777777\n",
                             arg);
                return DUMP_EXIT_USAGE;
            }
            if (load_addr & 1)
                std::fprintf(stderr, "vostix: %s: an odd start address; words lie at even ones\n",
                             arg);
        } else if (letter == 'd' && arg[2] == '\0') {
            dec = true;
        } else if (letter == 'a' && arg[2] == '\0') {
            source = true;
        } else {
            std::fprintf(stderr, "vostix: unknown option '%s' ignored (vostix -h lists them)\n",
                         arg);
        }
    }
    // The MACRO-11 source is written in DEC's notation, -d or not.
    dump_set_notation(source ? DUMP_MACRO11 : dec ? DUMP_DEC : DUMP_PRESENT);

    DumpOutcome outcome;
    const int32_t words = dump_load(argv[1], load_addr, out, &outcome);
    int status = DUMP_EXIT_OK;
    if (words < 0) {
        std::fprintf(stderr, "vostix: cannot open %s: %s\n", argv[1], std::strerror(errno));
        status = DUMP_EXIT_NO_FILE;
    } else if (outcome.stop == DUMP_STOP_READ) {
        status = DUMP_EXIT_NO_FILE;
    } else if (outcome.stop != DUMP_STOP_END || outcome.abandoned > 0) {
        status = DUMP_EXIT_INCOMPLETE;
    }
    if (source) {
        // A comment in the source, and its end.
        std::fprintf(out, "; %" PRId32 " words processed in file\n\t.END\n", words);
    } else {
        std::fprintf(out, "\n%" PRId32 " words processed in file", words);
    }
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(stderr, "vostix: error writing the output: %s\n", std::strerror(errno));
        status = DUMP_EXIT_NO_FILE;
    }
    return status;
}
