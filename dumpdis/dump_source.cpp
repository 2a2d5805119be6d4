// vostix -a: the dump as a MACRO-11 source in DEC's notation.
//
// Two passes over the runs: the first finds where lines start and which
// addresses instructions name as targets; an address that both starts a
// line exactly once and is named gets a label.  The second writes the
// lines, naming those targets by their labels.
#include "dumpdis/dump_source.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pdp11dis/pdp11dis.h"

namespace {

// One line of the source: the words it takes and its text (DEC's notation,
// or a .WORD where the instruction would not assemble to the run's words,
// or would not assemble at all).
struct SourceLine {
    uint16_t address;
    int16_t taken;
    char text[DIS_LINE_SIZE];
};

SourceLine source_line(const DumpRun& run, uint32_t index, const DisLabels* labels) {
    SourceLine line;
    const DumpStretch s = dump_stretch(uint32_t(run.words.size()), index);
    line.address = uint16_t(run.addr + 2 * index);
    line.taken = dis_format_dec(line.text, run.words.data() + s.from, uint16_t(s.length),
                                uint16_t(run.addr + 2 * s.from), uint16_t(index - s.from), labels);
    const uint16_t word = run.words[index];
    const bool beyond_run = index + uint32_t(line.taken) > run.words.size();
    const bool past_top = uint32_t(line.address) + 2u * uint32_t(line.taken) > 0x10000u;
    if (line.taken > 1 && (beyond_run || past_top)) {
        std::snprintf(line.text, sizeof line.text, ".WORD   %06" PRIo16, word);
        line.taken = 1;
    }
    // A combined condition-code operate is no mnemonic MACRO-11 takes as an
    // instruction: its word, with DEC's name beside it.
    const int16_t extra = dis_decode_extra(word);
    if (extra >= 0 && dis_extra_table[extra].kind == DIS_XK_CONDITION) {
        char name[DIS_LINE_SIZE];
        std::snprintf(name, sizeof name, "%s", line.text);
        std::snprintf(line.text, sizeof line.text, ".WORD   %06" PRIo16 " ; %.40s", word, name);
    }
    return line;
}

bool has_bit(const std::vector<uint8_t>& map, uint16_t a) {
    return (map[a >> 3] >> (a & 7)) & 1;
}

}  // namespace

void dump_write_source(FILE* out, const std::vector<DumpRun>& runs) {
    // First pass: the lines' addresses (0, 1, or 2 for more than once) and
    // the targets named.
    std::vector<uint8_t> starts(0x10000, 0);
    std::vector<uint8_t> named(DIS_LABEL_MAP_BYTES, 0);
    const DisLabels naming{nullptr, named.data()};
    for (const DumpRun& run : runs) {
        for (uint32_t index = 0; index < run.words.size();) {
            const SourceLine line = source_line(run, index, &naming);
            if (starts[line.address] < 2) ++starts[line.address];
            index += uint32_t(line.taken);
        }
    }
    std::vector<uint8_t> defined(DIS_LABEL_MAP_BYTES, 0);
    for (uint32_t a = 0; a < 0x10000; ++a) {
        if (starts[a] == 1 && has_bit(named, uint16_t(a)))
            defined[a >> 3] |= uint8_t(1u << (a & 7));
    }

    std::fputs(
        "; MACRO-11 source written by vostix: assembling it gives the words of the dump\n"
        "\t.ASECT\n",
        out);
    for (int ac = 0; ac < 8; ++ac)
        std::fprintf(out, "AC%d=%%%d\n", ac, ac);
    const DisLabels labels{defined.data(), nullptr};
    for (const DumpRun& run : runs) {
        uint32_t next = 0x10000;  // no location yet
        for (uint32_t index = 0; index < run.words.size();) {
            const SourceLine line = source_line(run, index, &labels);
            // A new run, and the wrap from 177776 to 000000, set the location.
            if (line.address != next) std::fprintf(out, "\t.=%" PRIo16 "\n", line.address);
            char label[8] = "";
            if (has_bit(defined, line.address)) {
                dis_label_name(label, line.address);
                std::strcat(label, ":");
            }
            std::fprintf(out, "%s\t%s\n", label, line.text);
            next = uint32_t(line.address) + 2u * uint32_t(line.taken);
            index += uint32_t(line.taken);
        }
    }
}
