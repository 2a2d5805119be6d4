// The memory management of the simulated PDP-11 (18 and 22-bit machines
// that have it): virtual to physical mapping through the page registers,
// whose storage is the memory-management blocks of the I/O page table.
//
// Registers (offsets from the I/O page base):
//   kernel I-space PDR 0-7  12300    user I-space PDR 0-7  17600
//   kernel D-space PDR 0-7  12320    user D-space PDR 0-7  17620  (22 bits)
//   kernel I-space PAR 0-7  12340    user I-space PAR 0-7  17640
//   kernel D-space PAR 0-7  12360    user D-space PAR 0-7  17660  (22 bits)
//   MMR0 17572: bit 15 abort, page not resident; bit 14 abort, page
//        length; bit 13 abort, write to a read-only page; bits 6-5 the mode
//        of the aborted access (00 kernel, 11 user); bit 4 it was a D-space
//        page; bits 3-1 its page number; bit 0 mapping enabled.  While any of
//        bits 15-13 is set, bits 6-1 and MMR2 keep what the first abort left.
//   MMR1 17574: reads 0 (not fitted on this processor)
//   MMR2 17576: the virtual address of the instruction last fetched
//   MMR3 12516: bit 4 22-bit mapping, bit 2 kernel D space, bit 0 user D
//        space (D space only where its registers are fitted)
//
// A virtual address selects page va >> 13 and block (va >> 6) & 0177 in it.
// PDR: bits 14-8 page length field (the last block of an upward page, the
// first of a downward one), bit 6 written (set by a write into the page,
// cleared when the PDR or PAR is written), bit 3 downward page, bits 2-1
// access: 00 and 10 not resident, 01 read only, 11 read and write.
// The physical address is PAR * 64 + (va & 017777): 22 bits with 22-bit
// mapping, else 18 bits of which 760000-777777 reach the I/O page.
#pragma once

#include <cstdint>

class Mmu {
  public:
    static constexpr uint16_t MMR0_ENABLE = 1;
    static constexpr uint16_t MMR0_NONRESIDENT = 0100000;
    static constexpr uint16_t MMR0_LENGTH = 040000;
    static constexpr uint16_t MMR0_READ_ONLY = 020000;
    static constexpr uint16_t MMR0_ABORTS = 0160000;
    static constexpr uint16_t MMR3_22BIT = 020;
    static constexpr uint16_t MMR3_KERNEL_D = 04;
    static constexpr uint16_t MMR3_USER_D = 01;

    static constexpr uint16_t OFFSET_MMR0 = 017572;
    static constexpr uint16_t OFFSET_MMR2 = 017576;
    static constexpr uint16_t OFFSET_MMR3 = 012516;

    // iopage: the register storage of the whole I/O page, by offset / 2.
    // bits: 18 or 22; dspace: the D-space registers are fitted.
    Mmu(uint16_t* iopage, int bits, bool dspace) : io_(iopage), bits_(bits), dspace_(dspace) {}

    bool enabled() const { return io_[OFFSET_MMR0 / 2] & MMR0_ENABLE; }

    // Maps va for an access in `mode` (0 kernel, otherwise user pages) to the
    // data (D) or instruction (I) space.  Returns true with the physical
    // address in *pa, or false after recording the abort in MMR0.
    // iopage_base is where 18-bit addresses 760000-777777 go.
    bool map(uint16_t va, int mode, bool data, bool write, uint32_t iopage_base, uint32_t* pa);

    // An instruction fetched at va: MMR2, unless an abort froze it.
    void instruction_fetched(uint16_t va) {
        if (!(io_[OFFSET_MMR0 / 2] & MMR0_ABORTS)) io_[OFFSET_MMR2 / 2] = va;
    }
    // After a write into the page registers at that offset.
    void after_write(uint16_t offset);
    // Bus init: MMR0 and MMR3 cleared.
    void reset();

  private:
    uint16_t* io_;
    int bits_;
    bool dspace_;
};
