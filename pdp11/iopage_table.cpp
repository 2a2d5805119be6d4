#include "pdp11/iopage_table.h"

namespace {

constexpr uint8_t MMU18_22 = IO_BITS18 | IO_BITS22 | IO_NEEDS_MMU;
constexpr uint8_t MMU22 = IO_BITS22 | IO_NEEDS_MMU;
constexpr uint8_t MMU22_D = IO_BITS22 | IO_NEEDS_MMU | IO_NEEDS_DSPACE;
constexpr uint8_t MMU18 = IO_BITS18 | IO_NEEDS_MMU;

// Page descriptor: page length field 177 (128 blocks), upward, read/write.
constexpr uint16_t PDR_RW = 077406;
constexpr uint16_t PDR_RO = 077402;
// A short downward read/write page (length field 1, expansion bit set).
constexpr uint16_t PDR_DOWN = 000416;
// Bits of a PDR a deposit changes: length field, expansion direction, access code.
constexpr uint16_t PDR_BITS = 077416;
constexpr uint16_t PAR22_BITS = 0177777;
constexpr uint16_t PAR18_BITS = 0007777;

// Kernel pages map virtual to physical one to one, page 7 onto the I/O
// page (0177600; an 18-bit machine keeps its low 12 bits, 07600).
#define KERNEL_PARS 0, 0200, 0400, 0600, 01000, 01200, 01400, 0177600
#define KERNEL_PARS18 0, 0200, 0400, 0600, 01000, 01200, 01400, 07600
// User pages 0-5 start at 64 KB (0-3 read/write, 4-5 read only); page 6 is the short downward page
// at 01000 (physical 100000); page 7 is not resident.
#define USER_PARS 02000, 02200, 02400, 02600, 03000, 03200, 01000, 0
#define USER_PDRS PDR_RW, PDR_RW, PDR_RW, PDR_RW, PDR_RO, PDR_RO, PDR_DOWN, 0
#define EIGHT(v) v, v, v, v, v, v, v, v

// A serial line of the DLV11 kind: receiver status, receiver buffer,
// transmitter status (ready), transmitter buffer (write only, reads 0).
#define DLV11_RESET \
    { 0, 0, 0200, 0 }
#define DLV11_WRITABLE \
    { 0100, 0, 0105, 0 }

using K = IoBlockKind;
constexpr K MM = K::MemoryManagement;

// clang-format off
const IoBlock kBlocks[] = {
    // name                       offset  length present      kind        power-up values / writable bits
    {"MSV11 memory CSR",          012100, 2,     IO_ALL_BITS, K::Registers, {0}, {0100005}},
    // Initialisation and polling register; status and address register.
    {"MSCP disk controller",      012150, 4,     IO_ALL_BITS, K::Registers, {0, 004000}, {0, 0177777}},
    // Kernel mode pages; D space only on a 22-bit machine.
    {"MMU kernel I-space PDR 0-7", 012300, 020,  MMU18_22,    MM,           {EIGHT(PDR_RW)}, {EIGHT(PDR_BITS)}},
    {"MMU kernel D-space PDR 0-7", 012320, 020,  MMU22_D,     MM,           {EIGHT(PDR_RW)}, {EIGHT(PDR_BITS)}},
    {"MMU kernel I-space PAR 0-7", 012340, 020,  MMU22,       MM,           {KERNEL_PARS}, {EIGHT(PAR22_BITS)}},
    {"MMU kernel I-space PAR 0-7", 012340, 020,  MMU18,       MM,           {KERNEL_PARS18}, {EIGHT(PAR18_BITS)}},
    {"MMU kernel D-space PAR 0-7", 012360, 020,  MMU22_D,     MM,           {KERNEL_PARS}, {EIGHT(PAR22_BITS)}},
    {"MMU MMR3",                  012516, 2,     MMU18_22,    MM,           {0}, {000077}},
    // Bus address / data buffer; status register (subsystem ready).
    {"TSV05 tape",                012520, 4,     IO_ALL_BITS, K::Registers, {0, 0200}, {0177776, 0}},
    {"BDV11 boot ROM window",     IO_OFFSET_ROM, IO_ROM_LENGTH, IO_ALL_BITS, K::RomWindow, {0}, {0}},
    // Control/status (controller ready; drive ready only with a drive),
    // bus address, disk address, multipurpose, bus address extension.
    {"RLV12 disk controller",     IO_OFFSET_DISK, 012, IO_ALL_BITS, K::Disk,
        {0200, 0, 0, 0, 0}, {001776, 0177776, 0177777, 0177777, 000077}},
    // Station address 08-00-2B-01-02-03 in the low bytes (read only), then
    // the vector and the control/status register.
    {"DEQNA Ethernet",            014440, 020,   IO_ALL_BITS, K::Registers,
        {0177410, 0177400, 0177453, 0177401, 0177402, 0177403, 0, 0},
        {0, 0, 0, 0, 0, 0, 001774, 0177777}},
    {"DLV11-J serial line 0",     016500, 010,   IO_ALL_BITS, K::Registers, DLV11_RESET, DLV11_WRITABLE},
    {"DLV11-J serial line 1",     016510, 010,   IO_ALL_BITS, K::Registers, DLV11_RESET, DLV11_WRITABLE},
    {"DLV11-J serial line 2",     016520, 010,   IO_ALL_BITS, K::Registers, DLV11_RESET, DLV11_WRITABLE},
    // Command and status (done, an RX02 system); data buffer (the error
    // and status register: initialise done).
    {"RXV21 floppy controller",   IO_OFFSET_FLOPPY, 4, IO_ALL_BITS, K::Floppy, {004040, 04}, {030536, 0177777}},
    // Page control register: ROM pages 0 and 1 at power-up.
    {"BDV11 page control register (PCR)", IO_OFFSET_PCR, 2, IO_ALL_BITS, K::Registers, {000400}, {007417}},
    {"BDV11 display register",    017522, 2,     IO_ALL_BITS, K::Registers, {0}, {0177777}},
    {"BDV11 configuration switches", 017524, 2,  IO_ALL_BITS, K::Registers, {0}, {0}},
    {"KW11-L line clock",         IO_OFFSET_CLOCK, 2, IO_ALL_BITS, K::LineClock, {0200}, {0300}},
    {"DLV11 console",             IO_OFFSET_CONSOLE, 010, IO_ALL_BITS, K::Console, DLV11_RESET, DLV11_WRITABLE},
    // MMR0: the abort bits and the enable; mode, space and page of an abort
    // are set by the hardware only.
    {"MMU MMR0-MMR2",             017572, 6,     MMU18_22,    MM,           {0, 0, 0}, {0160001, 0, 0}},
    // User mode pages; D space only on a 22-bit machine.
    {"MMU user I-space PDR 0-7",  017600, 020,   MMU18_22,    MM,           {USER_PDRS}, {EIGHT(PDR_BITS)}},
    {"MMU user D-space PDR 0-7",  017620, 020,   MMU22_D,     MM,           {USER_PDRS}, {EIGHT(PDR_BITS)}},
    {"MMU user I-space PAR 0-7",  017640, 020,   MMU22,       MM,           {USER_PARS}, {EIGHT(PAR22_BITS)}},
    {"MMU user I-space PAR 0-7",  017640, 020,   MMU18,       MM,           {USER_PARS}, {EIGHT(PAR18_BITS)}},
    {"MMU user D-space PAR 0-7",  017660, 020,   MMU22_D,     MM,           {USER_PARS}, {EIGHT(PAR22_BITS)}},
    // Priority 7 at power-up; mode bits, priority and condition codes can
    // be deposited (the trace bit cannot).
    {"Processor status word",     IO_OFFSET_PSW, 2, IO_ALL_BITS, K::ProcessorStatus, {000340}, {0170357}},
};
// clang-format on

#undef KERNEL_PARS
#undef KERNEL_PARS18
#undef USER_PARS
#undef USER_PDRS
#undef EIGHT
#undef DLV11_RESET
#undef DLV11_WRITABLE

int bits_flag(int bits) {
    switch (bits) {
        case 16:
            return IO_BITS16;
        case 18:
            return IO_BITS18;
        case 22:
            return IO_BITS22;
        default:
            return 0;
    }
}

}  // namespace

std::span<const IoBlock> target_iopage_table() {
    return kBlocks;
}

bool target_iopage_present(const IoBlock& b, int bits, bool mmu, bool dspace) {
    if (!(b.present & bits_flag(bits))) return false;
    if ((b.present & IO_NEEDS_DSPACE) && !dspace) return false;
    return mmu || !(b.present & IO_NEEDS_MMU);
}

const IoBlock* target_iopage_find(uint16_t offset, int bits, bool mmu, bool dspace) {
    for (const IoBlock& b : kBlocks) {
        if (offset >= b.offset && offset < b.offset + b.length &&
            target_iopage_present(b, bits, mmu, dspace))
            return &b;
    }
    return nullptr;
}

uint16_t target_rom_word(int page, int index) {
    return uint16_t((page & 017) * 01000 + (index & 0177));
}
