/*
 * Turns a virtual address into a physical one through page registers kept in the shared I/O page
 * storage. A refused access leaves its cause in MMR0 and gives no address; an accepted write marks
 * its page in the PDR until either register of that page is loaded. Mapping here ignores the
 * enable bit, so callers test it themselves.
 */
#include "pdp11/mmu.h"

namespace {

constexpr uint16_t KERNEL_PDR = 012300;
constexpr uint16_t USER_PDR = 017600;
constexpr uint16_t D_SPACE = 020;  // D-space PDRs follow the I-space ones, PARs 040 after PDRs
constexpr uint16_t PAR_AFTER_PDR = 040;

constexpr uint16_t PDR_LENGTH_SHIFT = 8;
constexpr uint16_t PDR_WRITTEN = 0100;
constexpr uint16_t PDR_DOWNWARD = 010;
constexpr uint16_t PDR_ACCESS = 06;
constexpr uint16_t ACCESS_READ_ONLY = 02;
constexpr uint16_t ACCESS_READ_WRITE = 06;

constexpr uint16_t MMR0_FROZEN_BITS = 0176;  // mode, space and page of the abort
constexpr uint16_t MMR0_USER_MODE = 0140;
constexpr uint16_t MMR0_D_SPACE = 020;

bool is_page_register(uint16_t offset) {
    return (offset >= KERNEL_PDR && offset < KERNEL_PDR + 0100) ||
           (offset >= USER_PDR && offset < USER_PDR + 0100);
}

}  // namespace

bool Mmu::map(uint16_t va, int mode, bool data, bool write, uint32_t iopage_base, uint32_t* pa) {
    const bool user = mode != 0;
    const uint16_t mmr3 = io_[OFFSET_MMR3 / 2];
    const bool d = dspace_ && data && (mmr3 & (user ? MMR3_USER_D : MMR3_KERNEL_D));
    const int page = va >> 13;
    // User D-space page 7 gives PDR 017600 + 020 + 016 = 017636, and its PAR is at 017676.
    const uint16_t pdr_offset =
        uint16_t((user ? USER_PDR : KERNEL_PDR) + (d ? D_SPACE : 0) + 2 * page);
    uint16_t& pdr = io_[pdr_offset / 2];
    const uint16_t par = io_[(pdr_offset + PAR_AFTER_PDR) / 2];

    const uint16_t access = pdr & PDR_ACCESS;
    const int block = (va >> 6) & 0177;
    const int length = (pdr >> PDR_LENGTH_SHIFT) & 0177;
    uint16_t aborts = 0;
    if (access != ACCESS_READ_ONLY && access != ACCESS_READ_WRITE) aborts |= MMR0_NONRESIDENT;
    // Both limits are inclusive: an upward page of length 0 still admits block 0, a downward one
    // of length 0177 only block 0177.
    if ((pdr & PDR_DOWNWARD) ? block < length : block > length) aborts |= MMR0_LENGTH;
    if (write && access == ACCESS_READ_ONLY) aborts |= MMR0_READ_ONLY;
    if (aborts) {
        uint16_t& mmr0 = io_[OFFSET_MMR0 / 2];
        // A later abort returns false too but must not overwrite the first one's record.
        if (!(mmr0 & MMR0_ABORTS)) {
            uint16_t where =
                uint16_t((user ? MMR0_USER_MODE : 0) | (d ? MMR0_D_SPACE : 0) | page << 1);
            mmr0 = uint16_t((mmr0 & ~MMR0_FROZEN_BITS) | aborts | where);
        }
        return false;
    }
    // Set only after every check has passed, so an aborted write leaves the page unmarked.
    if (write) pdr = uint16_t(pdr | PDR_WRITTEN);

    const uint32_t offset = va & 017777u;
    if (bits_ == 22 && (mmr3 & MMR3_22BIT)) {
        *pa = (uint32_t(par) * 64u + offset) & 017777777u;
        return true;
    }
    // PAR 07600 with offset 017776 gives 0777776, which becomes iopage_base + 017776; larger sums
    // wrap at 18 bits.
    uint32_t a = (uint32_t(par & 07777) * 64u + offset) & 0777777u;
    *pa = a >= 0760000u ? iopage_base + (a - 0760000u) : a;
    return true;
}

void Mmu::after_write(uint16_t offset) {
    if (!is_page_register(offset)) return;
    // Loading either register of a page starts its written bit afresh.
    uint16_t pdr_offset = uint16_t(offset & ~PAR_AFTER_PDR);
    // A PAR offset such as 012344 folds onto its PDR, 012304.
    io_[pdr_offset / 2] = uint16_t(io_[pdr_offset / 2] & ~PDR_WRITTEN);
}

void Mmu::reset() {
    io_[OFFSET_MMR0 / 2] = 0;
    io_[OFFSET_MMR3 / 2] = 0;
}
