// The simulated PDP-11's address space: memory, the I/O page, the general
// registers and the processor status word, as console ODT reaches them.
//
// Addresses are physical byte addresses (ODT on a Q-bus processor works on
// physical addresses, without the memory management).  A word access
// answers when the address is even, within the machine's address bits and
// either in memory or in a register block of the I/O page that is present
// on this machine (target/iopage_table.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What target_make_sim builds: "bits=16|18|22", "mmu=0|1", "fast=0|1".
struct SimOptions {
    int bits = 22;      // physical address bits
    bool mmu = true;    // memory management fitted (never on 16 bits)
    bool fast = false;  // the fast block-read responder answers 0x13 requests
    // A slow console: its receiver keeps one character and ODT looks at it
    // only every slow_rx_ms milliseconds; a character that arrives while the
    // one before is still waiting replaces it (that one is lost), as on a
    // console whose receiver has no FIFO.  0 = every character is taken at
    // once.
    int slow_rx_ms = 0;
};

// Parses a comma-separated option string ("" = the defaults; empty items
// are skipped; a later setting of the same option wins).  Returns false and
// sets *error to a message naming the option on an unknown option, a bad
// value, or mmu=1 together with bits=16.  bits=16 alone implies mmu=0.
bool target_parse_options(const std::string& text, SimOptions* out, std::string* error);

// Register numbers for Pdp11Machine::reg: R0..R7, then the status word.
constexpr int REG_PS = 8;

class Pdp11Machine {
  public:
    Pdp11Machine(int bits, bool mmu);

    int bits() const { return bits_; }
    bool mmu() const { return mmu_; }
    // 160000, 760000 or 17760000.
    uint32_t iopage_base() const { return iopage_base_; }
    // Bytes of memory from address 0: 56 KB on 16 bits, else 256 KB
    // (the 18-bit machine's memory ends where its I/O page starts).
    uint32_t memory_bytes() const { return uint32_t(memory_.size() * 2); }

    // Reads the word at addr; false when nothing answers there.
    bool read(uint32_t addr, uint16_t* value) const;
    // Deposits value at addr; false when nothing answers there.  Read-only
    // bits, read-only registers and the ROM take the deposit without change.
    bool write(uint32_t addr, uint16_t value);

    // R0..R7 (0..7) and REG_PS, the status word also at I/O page offset 17776.
    uint16_t reg(int n) const;
    void set_reg(int n, uint16_t value);

    // The physical address a 16-bit program address reaches with memory
    // management off: itself below 160000, the I/O page above.
    uint32_t unmapped(uint16_t addr) const;

  private:
    int bits_;
    bool mmu_;
    uint32_t iopage_base_;
    std::vector<uint16_t> memory_;
    uint16_t iopage_[4096] = {};  // register storage, by offset / 2
    uint16_t regs_[8] = {};
};
