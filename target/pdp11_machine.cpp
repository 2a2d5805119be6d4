/*
 * Turns an option string into simulator settings and models the machine those settings describe.
 * The Pdp11Machine constructor fixes where the I/O page starts, fills memory word by word and
 * loads the register blocks' reset values; afterwards read and write take an address through the
 * same steps: odd addresses refused, then memory, then a table lookup in the I/O page. The status
 * word has its one copy in the I/O page storage, so reg, set_reg and plain address accesses agree
 * on it.
 */
#include "target/pdp11_machine.h"

#include <cstdlib>

#include "target/iopage_table.h"
#include "target/memory_image.h"

namespace {

// Power-up values of R0..R7: a recognisable pattern in R0-R5, the stack
// below the program at 1000, and the PC on that program.
constexpr uint16_t kResetRegs[8] = {0, 011111, 022222, 033333, 044444, 055555, 001000, 001000};

// Leaves *out as it was when the value is neither "0" nor "1".
bool parse_flag(const std::string& value, bool* out) {
    if (value == "0")
        *out = false;
    else if (value == "1")
        *out = true;
    else
        return false;
    return true;
}

}  // namespace

// Settings gather in a local copy, so *out is untouched when an item is refused. Parsing stops at
// the first bad item; error may be null.
bool target_parse_options(const std::string& text, SimOptions* out, std::string* error) {
    SimOptions o;
    bool mmu_given = false;
    size_t pos = 0;
    // With <= an empty text or a trailing comma costs one more pass with an empty item, which is
    // skipped; pos then stands at size + 1 and the loop ends.
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        std::string item = text.substr(pos, comma - pos);
        pos = comma + 1;
        if (item.empty()) continue;
        size_t eq = item.find('=');
        // Without '=' the whole item becomes the key, so a bare "mmu" is refused with mmu's own
        // message instead of as an unknown option.
        std::string key = item.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        bool ok = eq != std::string::npos;
        if (key == "bits") {
            ok = ok && (value == "16" || value == "18" || value == "22");
            if (ok) o.bits = std::atoi(value.c_str());
            if (!ok && error) *error = "sim option '" + item + "': bits must be 16, 18 or 22";
        } else if (key == "mmu") {
            ok = ok && parse_flag(value, &o.mmu);
            mmu_given = mmu_given || ok;
            if (!ok && error) *error = "sim option '" + item + "': mmu must be 0 or 1";
        } else if (key == "fast") {
            ok = ok && parse_flag(value, &o.fast);
            if (!ok && error) *error = "sim option '" + item + "': fast must be 0 or 1";
        } else if (key == "slowrx") {
            // Milliseconds between the console's looks at its receiver, 0..1000.
            char* end = nullptr;
            const long ms = std::strtol(value.c_str(), &end, 10);
            // The empty check is needed because strtol stops at the terminator for "" too and
            // would give 0. A number too large for long comes back clamped and fails the range
            // test.
            ok = ok && !value.empty() && *end == '\0' && ms >= 0 && ms <= 1000;
            if (ok) o.slow_rx_ms = int(ms);
            if (!ok && error)
                *error = "sim option '" + item + "': slowrx must be 0 to 1000 (milliseconds)";
        } else {
            ok = false;
            if (error)
                *error = "unknown sim option '" + item +
                         "' (options: bits=16|18|22, mmu=0|1, fast=0|1, slowrx=MS)";
        }
        if (!ok) return false;
    }
    // Checked after the loop so that the order of bits and mmu doesn't matter. The default
    // mmu=true is dropped quietly; one that was asked for is an error.
    if (o.bits == 16 && o.mmu) {
        if (mmu_given) {
            if (error) *error = "sim option 'mmu=1': a 16-bit machine has no memory management";
            return false;
        }
        o.mmu = false;
    }
    *out = o;
    return true;
}

Pdp11Machine::Pdp11Machine(int bits, bool mmu)
    : bits_(bits),
      mmu_(mmu && bits != 16),
      iopage_base_(bits == 16   ? 0160000u
                   : bits == 18 ? 0760000u
                                : 017760000u) {
    // On 16 and 18 bits memory runs right up to the I/O page. On 22 bits it ends at 01000000, and
    // addresses from there to 017760000 get no answer.
    uint32_t bytes = bits == 16 ? 0160000u : bits == 18 ? 0760000u : 01000000u;
    memory_.resize(bytes / 2);
    for (uint32_t a = 0; a < bytes; a += 2)
        memory_[a / 2] = target_memory_word(a);
    for (const IoBlock& b : target_iopage_table()) {
        // ROM words come from target_rom_word on every read, so the window needs no storage here.
        if (!target_iopage_present(b, bits_, mmu_) || b.kind == IoBlockKind::RomWindow) continue;
        for (int i = 0; i < b.length / 2 && i < IO_MAX_REGS; ++i)
            iopage_[b.offset / 2 + i] = b.reset[i];
    }
    for (int i = 0; i < 8; ++i)
        regs_[i] = kResetRegs[i];
}

// On 22 bits 0177776 becomes 017760000 + 017776 = 017777776; on 16 bits the base is 0160000 and
// the address stays the same.
uint32_t Pdp11Machine::unmapped(uint16_t addr) const {
    return addr < 0160000 ? addr : iopage_base_ + (addr - 0160000u);
}

// *value is left alone when the result is false; SimLine::fast_request relies on that for its
// filler word.
bool Pdp11Machine::read(uint32_t addr, uint16_t* value) const {
    if (addr & 1) return false;
    if (addr < memory_bytes()) {
        *value = memory_[addr / 2];
        return true;
    }
    // The page is 020000 bytes long, so offset / 2 stays within the 4096 words of iopage_.
    if (addr < iopage_base_ || addr - iopage_base_ >= 020000) return false;
    uint16_t offset = uint16_t(addr - iopage_base_);
    const IoBlock* b = target_iopage_find(offset, bits_, mmu_);
    if (!b) return false;
    if (b->kind == IoBlockKind::RomWindow) {
        // The page control register picks the ROM page of each half of the
        // window: its low byte the lower half, its high byte the upper half.
        int word = (offset - IO_OFFSET_ROM) / 2;
        // With 01001 in the register, the lower half shows page 1 and the upper half page 2.
        uint16_t pcr = iopage_[IO_OFFSET_PCR / 2];
        int page = word < IO_ROM_PAGE_WORDS ? (pcr & 0377) : (pcr >> 8);
        *value = target_rom_word(page, word % IO_ROM_PAGE_WORDS);
        return true;
    }
    *value = iopage_[offset / 2];
    return true;
}

bool Pdp11Machine::write(uint32_t addr, uint16_t value) {
    if (addr & 1) return false;
    if (addr < memory_bytes()) {
        memory_[addr / 2] = value;
        return true;
    }
    if (addr < iopage_base_ || addr - iopage_base_ >= 020000) return false;
    uint16_t offset = uint16_t(addr - iopage_base_);
    const IoBlock* b = target_iopage_find(offset, bits_, mmu_);
    if (!b) return false;
    if (b->kind == IoBlockKind::RomWindow) return true;
    uint16_t mask = b->writable[(offset - b->offset) / 2];
    uint16_t& cell = iopage_[offset / 2];
    // Bits outside the mask keep their old value: a cell of 0200 with mask 0100 and a deposit of
    // 0177777 ends as 0300.
    cell = uint16_t((cell & ~mask) | (value & mask));
    return true;
}

uint16_t Pdp11Machine::reg(int n) const {
    // Tested before the masking below, which would turn 8 into R0.
    if (n == REG_PS) return iopage_[IO_OFFSET_PSW / 2];
    return regs_[n & 7];
}

void Pdp11Machine::set_reg(int n, uint16_t value) {
    if (n == REG_PS) {
        // Going through write applies the table's writable mask to the status word as well.
        write(iopage_base_ + IO_OFFSET_PSW, value);
        return;
    }
    regs_[n & 7] = value;
}
