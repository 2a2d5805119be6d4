// The register blocks of the simulated PDP-11's I/O page.
//
// One table describes every block that answers in the I/O page: its name,
// its byte offset from the I/O page base (the same on 16, 18 and 22-bit
// machines), its length, the machines it is present on and, per register,
// the power-up value and the bits a deposit changes.  The machine model
// reads and writes registers through this table, and the device database
// check walks it to see that data/device.db names every block.
//
// All numbers are octal, as on the PDP-11.  Every register keeps its value
// in the machine's register storage: a write changes the writable bits and
// keeps the others; a read returns the stored value.  Blocks of the kinds
// below Registers belong to a device that acts on the accesses as well (the
// console line, the line clock, the memory management, the processor).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Machines a block is present on: any of the address-space sizes, and
// optionally only when memory management is fitted.
enum : uint8_t {
    IO_BITS16 = 1,
    IO_BITS18 = 2,
    IO_BITS22 = 4,
    IO_ALL_BITS = IO_BITS16 | IO_BITS18 | IO_BITS22,
    IO_NEEDS_MMU = 8,
    IO_NEEDS_DSPACE = 16,  // only with the D-space page registers fitted
};

enum class IoBlockKind : uint8_t {
    Registers,         // up to IO_MAX_REGS words of plain register storage
    RomWindow,         // the boot ROM window; pages chosen by the page control register
    ProcessorStatus,   // the processor status word, which ODT also opens as RS
    Console,           // the DLV11 console line (pdp11/dlv11.h)
    LineClock,         // the KW11-L line clock (pdp11/kw11l.h)
    MemoryManagement,  // page registers and MMR0-MMR3 (pdp11/mmu.h)
    Disk,              // the RLV12 disk controller (pdp11/rl11.h)
    Floppy,            // the RXV21 floppy disk controller (pdp11/rxv21.h)
};

constexpr int IO_MAX_REGS = 8;

struct IoBlock {
    const char* name;  // device name; data/device.db has an entry at the same offset
    uint16_t offset;   // byte offset of the first register from the I/O page base
    uint16_t length;   // bytes (even)
    uint8_t present;   // IO_BITS* flags, plus IO_NEEDS_MMU
    IoBlockKind kind;
    uint16_t reset[IO_MAX_REGS];     // power-up value of each register
    uint16_t writable[IO_MAX_REGS];  // bits a deposit changes, per register
};

// Offsets used by the model itself.
constexpr uint16_t IO_OFFSET_PSW = 017776;
constexpr uint16_t IO_OFFSET_CONSOLE = 017560;
constexpr uint16_t IO_OFFSET_CLOCK = 017546;
constexpr uint16_t IO_OFFSET_PCR = 017520;
constexpr uint16_t IO_OFFSET_FLOPPY = 017170;
constexpr uint16_t IO_OFFSET_DISK = 014400;
constexpr uint16_t IO_OFFSET_ROM = 013000;
constexpr uint16_t IO_ROM_LENGTH = 01000;  // 256 words: two halves of one ROM page each
constexpr int IO_ROM_PAGES = 16;           // pages of 128 words the ROM holds
constexpr int IO_ROM_PAGE_WORDS = 128;

// The whole table, in ascending offset order.  Blocks that exist in two
// variants (the memory-management registers of 18 and 22-bit machines) have
// one row per variant (the page address registers, 12 bits wide on 18 bits,
// 16 on 22 bits); for any one machine at most one row covers an offset.
std::span<const IoBlock> target_iopage_table();

// Whether block b is present on a machine with that many address bits
// (16, 18, 22), with or without memory management, and with or without the
// D-space page registers (which need memory management and 22 bits too).
bool target_iopage_present(const IoBlock& b, int bits, bool mmu, bool dspace = true);

// The block present on that machine that covers the byte offset, or nullptr.
const IoBlock* target_iopage_find(uint16_t offset, int bits, bool mmu, bool dspace = true);

// Word `index` (0..127) of boot ROM page `page` (0..15): page * 01000 + index,
// so page 3 word 5 reads 003005 and every word of every page is distinct.
uint16_t target_rom_word(int page, int index);
