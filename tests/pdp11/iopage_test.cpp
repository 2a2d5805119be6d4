// The I/O page table: its shape, and that the model answers exactly where
// the table says, with the table's values, on every machine.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "pdp11/iopage_table.h"
#include "tests/pdp11/sim_wire.h"

namespace {

// Checks the I/O page table and the simulated machine against each other. The table's own rules
// are tested first, then kMachines carries each configuration through console dialogues over
// SimWire and through direct reads and writes on Pdp11Machine. Expected values come from a block's
// reset and writable entries, or from target_rom_word for the ROM window. target_iopage_present
// filters the table in these walks, so a block is expected only on machines that have it. The last
// two tests cover ROM paging and the memory image on 22-bit machines.
struct Machine {
    const char* options;
    int bits;
    bool mmu;
    bool dspace;
    // Physical address of offset 0 in the page, which fills the top 020000 bytes: with 18 bits,
    // 01000000 - 020000 = 0760000.
    uint32_t base;
};
// dspace=0 is the 11/23+'s own memory management: 22 bits, no D space.
const Machine kMachines[] = {
    {"bits=16", 16, false, false, 0160000},
    {"bits=18", 18, true, false, 0760000},
    {"bits=18,mmu=0", 18, false, false, 0760000},
    {"bits=22", 22, true, true, 017760000},
    {"bits=22,dspace=0", 22, true, false, 017760000},
    {"bits=22,mmu=0", 22, false, false, 017760000},
};

std::string octal(uint32_t v, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*" PRIo32, width, v);
    return buf;
}

TEST(target_iopage, TableIsOrderedAndBlocksDoNotOverlapOnAnyMachine) {
    auto table = target_iopage_table();
    for (size_t i = 0; i < table.size(); ++i) {
        const IoBlock& b = table[i];
        EXPECT_EQ(b.offset % 2, 0) << b.name;
        EXPECT_EQ(b.length % 2, 0) << b.name;
        EXPECT_GT(b.length, 0) << b.name;
        // A block may end exactly at the end of the page, hence less or equal.
        EXPECT_LE(uint32_t(b.offset) + b.length, 020000u) << b.name;
        // The tests below index reset and writable by register number, so a block needs its
        // registers within the limit; ROM words come from target_rom_word instead.
        if (b.kind != IoBlockKind::RomWindow) {
            EXPECT_LE(b.length / 2, IO_MAX_REGS) << b.name;
        }
        if (i > 0) {
            // Equal offsets are allowed here, since two blocks may share addresses if no machine
            // has both; the walk per machine below decides that.
            EXPECT_LE(table[i - 1].offset, b.offset) << b.name;
        }
    }
    for (const Machine& m : kMachines) {
        // End of the last present block. Because the table is sorted, comparing with this one
        // value finds an overlap; absent blocks must not move it.
        uint32_t end = 0;
        for (const IoBlock& b : table) {
            if (!target_iopage_present(b, m.bits, m.mmu, m.dspace)) continue;
            EXPECT_GE(b.offset, end) << b.name << " overlaps on " << m.options;
            end = b.offset + b.length;
        }
    }
}

// Every word of every present block answers with its power-up value; the
// words just outside a block answer only when another block covers them.
TEST(target_iopage, ModelAnswersWhereTheTableSays) {
    for (const Machine& m : kMachines) {
        SimWire wire(m.options);
        // The console prints 22-bit addresses with 8 octal digits, and 16- and 18-bit ones with 6.
        int width = m.bits == 22 ? 8 : 6;
        for (const IoBlock& b : target_iopage_table()) {
            if (!target_iopage_present(b, m.bits, m.mmu, m.dspace)) continue;
            for (int off = b.offset; off < b.offset + b.length; off += 2) {
                int i = (off - b.offset) / 2;
                // At power-up the ROM window shows page 0 in its lower half and page 1 in its
                // upper: with 128 words to a page, word 130 is word 2 of page 1.
                uint16_t expect =
                    b.kind == IoBlockKind::RomWindow
                        ? target_rom_word(i / IO_ROM_PAGE_WORDS, i % IO_ROM_PAGE_WORDS)
                        : b.reset[i];
                std::string addr = octal(m.base + uint32_t(off), width);
                // The carriage return closes the opened location without a deposit and brings back
                // the @ prompt, which the next address needs.
                EXPECT_EQ(wire.type(addr + "/\r"), addr + "/" + octal(expect, 6) + " \r\n@")
                    << b.name << " on " << m.options;
            }
            for (int off : {b.offset - 2, b.offset + b.length}) {
                // The range test comes first because a block at offset 0 gives -2, which the cast
                // to uint16_t would turn into a large offset.
                if (off < 0 || off >= 020000 ||
                    target_iopage_find(uint16_t(off), m.bits, m.mmu, m.dspace))
                    continue;
                std::string addr = octal(m.base + uint32_t(off), width);
                // No carriage return here: a refused address is answered with ? and a new prompt
                // at once.
                EXPECT_EQ(wire.type(addr + "/"), addr + "/?\r\n@")
                    << "next to " << b.name << " on " << m.options;
            }
        }
    }
}

TEST(target_iopage, BlocksNeedingMemoryManagementAreAbsentWithoutIt) {
    for (const IoBlock& b : target_iopage_table()) {
        bool needs = b.present & IO_NEEDS_MMU;
        EXPECT_FALSE(target_iopage_present(b, 16, false) && needs) << b.name;
        // The && reduces the mask to a bool, so that it compares equal to the function's result.
        EXPECT_EQ(target_iopage_present(b, 22, false), !needs && (b.present & IO_BITS22)) << b.name;
        // Without D space exactly the D-space page registers go.
        const bool d_space = std::string(b.name).find("D-space") != std::string::npos;
        EXPECT_EQ(target_iopage_present(b, 22, true, false),
                  target_iopage_present(b, 22, true) && !d_space)
            << b.name;
    }
}

// A deposit changes the writable bits of a register and nothing else.  The
// disk controllers take a deposit as a command (their own tests).
TEST(target_iopage, DepositsChangeOnlyWritableBits) {
    for (const Machine& m : kMachines) {
        Pdp11Machine machine(SimWire::parse(m.options), nullptr);
        for (const IoBlock& b : target_iopage_table()) {
            if (!target_iopage_present(b, m.bits, m.mmu, m.dspace) ||
                b.kind == IoBlockKind::RomWindow || b.kind == IoBlockKind::Floppy ||
                b.kind == IoBlockKind::Disk)
                continue;
            for (int i = 0; i < b.length / 2; ++i) {
                uint32_t a = m.base + b.offset + 2u * uint32_t(i);
                uint16_t v = 0;
                // Writing all ones and then zero shows both directions. With reset 0300 and
                // writable 0100, the first reads back 0300 and the second 0200: bit 0200 keeps its
                // reset value throughout.
                ASSERT_TRUE(machine.write(a, 0177777));
                ASSERT_TRUE(machine.read(a, &v));
                EXPECT_EQ(v, b.reset[i] | b.writable[i]) << b.name << " register " << i;
                ASSERT_TRUE(machine.write(a, 0));
                ASSERT_TRUE(machine.read(a, &v));
                EXPECT_EQ(v, b.reset[i] & ~b.writable[i]) << b.name << " register " << i;
            }
        }
    }
}

TEST(target_iopage, RomPagesAreDistinctAndThePcrChoosesEachHalf) {
    Pdp11Machine m(22, true);
    uint32_t rom = m.iopage_base() + IO_OFFSET_ROM, pcr = m.iopage_base() + IO_OFFSET_PCR;
    for (int lower = 0; lower < IO_ROM_PAGES; ++lower) {
        // An offset of 5 gives the halves different pages, so swapped halves would show; the
        // remainder keeps the number in range.
        int upper = (lower + 5) % IO_ROM_PAGES;
        // The high byte selects the upper half's page and the low byte the lower's: pages 8 and 3
        // make 04003.
        ASSERT_TRUE(m.write(pcr, uint16_t(upper << 8 | lower)));
        uint16_t v = 0;
        // First, second and last word of a half; a half is 0400 bytes, or 128 words.
        for (int w : {0, 1, 127}) {
            ASSERT_TRUE(m.read(rom + 2u * uint32_t(w), &v));
            EXPECT_EQ(v, target_rom_word(lower, w));
            ASSERT_TRUE(m.read(rom + 0400 + 2u * uint32_t(w), &v));
            EXPECT_EQ(v, target_rom_word(upper, w));
        }
    }
    // Fixed numbers pin down target_rom_word itself, which the loop above uses as its reference:
    // page times 01000 plus word, so page 3, word 5 is 003005.
    EXPECT_EQ(target_rom_word(3, 5), 003005);
    EXPECT_EQ(target_rom_word(15, 127), 017177);
}

// Memory: the fixed regions and the own-address pattern elsewhere.
TEST(target_iopage, MemoryHoldsTheDocumentedImage) {
    Pdp11Machine m(22, true);
    uint16_t v = 0;
    struct Word {
        uint32_t addr;
        uint16_t value;
    };
    // Pattern words hold the low 16 bits of their own address, so 0200000 holds 0 and 0777776
    // holds 0177776.
    for (Word w :
         {Word{0, 0}, Word{0776, 0776}, Word{001000, 012737}, Word{001004, 0177566},
          Word{001056, 000777}, Word{001060, 001060}, Word{001100, 042510}, Word{002004, 000010},
          Word{003000, 000240}, Word{003046, 000002}, Word{004076, 000010}, Word{005016, 0123456},
          Word{0200000, 0}, Word{0777776, 0177776}}) {
        ASSERT_TRUE(m.read(w.addr, &v)) << std::oct << w.addr;
        EXPECT_EQ(v, w.value) << std::oct << w.addr;
    }
    // With 22 bits, memory ends at 01000000, far below the I/O page; with 16 or 18 bits it reaches
    // up to the page's base.
    EXPECT_EQ(m.memory_bytes(), 01000000u);
    EXPECT_EQ(Pdp11Machine(16, false).memory_bytes(), 0160000u);
    EXPECT_EQ(Pdp11Machine(18, true).memory_bytes(), 0760000u);
}

}  // namespace
