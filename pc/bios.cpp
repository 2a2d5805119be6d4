// The stand-in's BIOS and DOS pieces: memory of the first megabyte, the
// interrupt vector table with its defaults in segment F000, the BIOS data
// area, the default hardware-interrupt handlers, the entry-point registry,
// int 14h (serial) and int 21h functions 25h / 35h (set / get vector).
#include <array>
#include <utility>
#include <vector>

#include "pc/pc_internal.h"

namespace {

// BIOS data area (segment 0x40) by linear address.
constexpr uint32_t kComTable = 0x400;
constexpr uint32_t kLptTable = 0x408;
constexpr uint32_t kEquipment = 0x410;
constexpr uint32_t kComTimeouts = 0x47C;
constexpr uint32_t kRomStart = 0xF0000;

// Where the default vectors point.
constexpr uint16_t kIretOffset = 0xFF53;       // a handler that only returns
constexpr uint16_t kMasterIrqOffset = 0xE100;  // + 0x10 * line, lines 0-7
constexpr uint16_t kSlaveIrqOffset = 0xE200;   // + 0x10 * (line - 8), lines 8-15
constexpr uint16_t kVideoOffset = 0xF065;
constexpr uint16_t kSerialOffset = 0xE739;
constexpr uint16_t kKeyboardOffset = 0xE82E;
constexpr FarPtr kDosEntry{0x0070, 0x0100};  // int 21h: the DOS kernel

std::vector<EntryRoutine> g_entries;  // the program's entry points, by offset

// Default handler of hardware line n.  Master lines acknowledge the master.
// Slave lines acknowledge the slave and then the master, except line 9:
// a card on bus line IRQ 2 arrives there, so its handler acknowledges the
// slave and passes control on through vector 0x0A, whose handler (the
// default one below, or a program's) acknowledges the master.
template <int Line>
void bios_irq() {
    if (Line >= 8) pc_bus_write(0xA0, 0x20);
    if (Line == 9) {
        pc_call_vector(0x0A);
        return;
    }
    pc_bus_write(0x20, 0x20);
}

template <int... L>
constexpr std::array<EntryRoutine, sizeof...(L)> irq_table(std::integer_sequence<int, L...>) {
    return {bios_irq<L>...};
}
constexpr auto kIrqHandlers = irq_table(std::make_integer_sequence<int, 16>{});

void bios_iret() {}

// ---- int 14h -----------------------------------------------------------------

constexpr uint16_t kBiosBaud[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};

uint8_t bus(uint16_t base, unsigned reg) {
    return pc_bus_read(uint16_t(base + reg));
}
void bus(uint16_t base, unsigned reg, uint8_t v) {
    pc_bus_write(uint16_t(base + reg), v);
}

// Polls base + reg until (value & mask) == mask, letting machine time pass,
// for at most limit_ns.  *seen collects every value read.
bool bios_wait(uint16_t base, unsigned reg, uint8_t mask, uint64_t limit_ns, uint8_t* seen) {
    PcMachine& m = pc_machine();
    uint64_t start = m.now_ns;
    for (;;) {
        uint8_t v = bus(base, reg);
        if (seen) *seen |= v;
        if ((v & mask) == mask) return true;
        if (m.now_ns - start >= limit_ns) return false;
        pc_step();
    }
}

// Services AH = 0 init, 1 send, 2 receive, 3 status; DX = port index.  The
// waits of send and receive last up to the port's time-out byte at
// 0x40:0x7C + index, in seconds of machine time.  A port the BIOS does not
// list answers AH = 0x80 (time-out).
void int14(REGS* r, SREGS*) {
    uint16_t index = r->x.dx;
    uint16_t base = index < 4 ? pc_mem_read16(kComTable + 2u * index) : 0;
    if (!base) {
        r->h.ah = 0x80;
        return;
    }
    uint64_t limit = uint64_t(pc_mem_read8(kComTimeouts + index)) * 1000000000ull;
    switch (r->h.ah) {
        case 0: {
            uint8_t al = r->h.al;
            uint16_t divisor = uint16_t(115200u / kBiosBaud[al >> 5]);
            bus(base, Uart::REG_LCR, Uart::LCR_DLAB);
            bus(base, Uart::REG_DATA, uint8_t(divisor));
            bus(base, Uart::REG_IER, uint8_t(divisor >> 8));
            bus(base, Uart::REG_LCR, al & 0x1F);
            bus(base, Uart::REG_IER, 0);
            r->h.ah = bus(base, Uart::REG_LSR);
            r->h.al = bus(base, Uart::REG_MSR);
            return;
        }
        case 1: {
            // DTR and RTS on (OUT2 and loopback are left as they are), wait for
            // DSR and CTS, then for THR empty.
            bus(base, Uart::REG_MCR, bus(base, Uart::REG_MCR) | Uart::MCR_DTR | Uart::MCR_RTS);
            uint8_t lsr = 0;
            if (!bios_wait(base, Uart::REG_MSR, MODEM_DSR | MODEM_CTS, limit, nullptr) ||
                !bios_wait(base, Uart::REG_LSR, Uart::LSR_THRE, limit, &lsr)) {
                r->h.ah = uint8_t(bus(base, Uart::REG_LSR) | lsr | 0x80);
                return;
            }
            bus(base, Uart::REG_DATA, r->h.al);
            r->h.ah = uint8_t(lsr & 0x7F);
            return;
        }
        case 2: {
            // DTR on, wait for DSR, then for a character.
            bus(base, Uart::REG_MCR, bus(base, Uart::REG_MCR) | Uart::MCR_DTR);
            uint8_t lsr = 0;
            if (!bios_wait(base, Uart::REG_MSR, MODEM_DSR, limit, nullptr) ||
                !bios_wait(base, Uart::REG_LSR, Uart::LSR_DATA_READY, limit, &lsr)) {
                r->h.ah = uint8_t(lsr | 0x80);
                return;
            }
            r->h.al = bus(base, Uart::REG_DATA);
            r->h.ah = lsr & 0x1E;  // the error bits: 0 = a good character
            return;
        }
        case 3:
            r->h.ah = bus(base, Uart::REG_LSR);
            r->h.al = bus(base, Uart::REG_MSR);
            return;
        default:
            return;
    }
}

// ---- int 21h -------------------------------------------------------------------

void int21(REGS* r, SREGS* s) {
    switch (r->h.ah) {
        case 0x25:  // set vector AL to DS:DX
            pc_set_vector(r->h.al, FarPtr{s->ds, r->x.dx});
            return;
        case 0x35: {  // get vector AL into ES:BX
            FarPtr v = pc_vector(r->h.al);
            s->es = v.seg;
            r->x.bx = v.off;
            return;
        }
        default:
            return;
    }
}

}  // namespace

// ---- memory --------------------------------------------------------------------------

uint8_t pc_mem_read8(uint32_t linear) {
    return pc_machine().memory[linear & 0xFFFFF];
}

void pc_mem_write8(uint32_t linear, uint8_t value) {
    linear &= 0xFFFFF;
    if (linear >= kRomStart) return;  // ROM
    pc_machine().memory[linear] = value;
}

uint16_t pc_mem_read16(uint32_t linear) {
    return uint16_t(pc_mem_read8(linear) | pc_mem_read8(linear + 1) << 8);
}

void pc_mem_write16(uint32_t linear, uint16_t value) {
    pc_mem_write8(linear, uint8_t(value));
    pc_mem_write8(linear + 1, uint8_t(value >> 8));
}

// ---- vectors and entry points -------------------------------------------------------

FarPtr pc_vector(uint8_t vector) {
    uint32_t a = uint32_t(vector) * 4;
    return FarPtr{pc_mem_read16(a + 2), pc_mem_read16(a)};
}

void pc_set_vector(uint8_t vector, FarPtr value) {
    uint32_t a = uint32_t(vector) * 4;
    pc_mem_write16(a, value.off);
    pc_mem_write16(a + 2, value.seg);
}

EntryRoutine pc_bios_routine(FarPtr entry) {
    if (entry.seg != PC_BIOS_SEGMENT) return nullptr;
    uint16_t off = entry.off;
    if (off == kIretOffset || off == kVideoOffset || off == kSerialOffset || off == kKeyboardOffset)
        return bios_iret;
    if (off >= kMasterIrqOffset && off < kMasterIrqOffset + 0x80 && off % 0x10 == 0)
        return kIrqHandlers[(off - kMasterIrqOffset) / 0x10];
    if (off >= kSlaveIrqOffset && off < kSlaveIrqOffset + 0x80 && off % 0x10 == 0)
        return kIrqHandlers[8 + (off - kSlaveIrqOffset) / 0x10];
    return nullptr;
}

FarPtr pc_entry_point(EntryRoutine routine) {
    size_t i = 0;
    while (i < g_entries.size() && g_entries[i] != routine)
        ++i;
    if (i == g_entries.size()) g_entries.push_back(routine);
    return FarPtr{PC_CODE_SEGMENT, uint16_t(0x0100 + 0x10 * i)};
}

EntryRoutine pc_entry_routine(FarPtr entry) {
    if (entry.seg == PC_CODE_SEGMENT && entry.off >= 0x0100 && entry.off % 0x10 == 0) {
        size_t i = (entry.off - 0x0100) / 0x10;
        return i < g_entries.size() ? g_entries[i] : nullptr;
    }
    return pc_bios_routine(entry);
}

uint16_t pc_code_segment() {
    return PC_CODE_SEGMENT;
}
uint16_t pc_data_segment() {
    return PC_DATA_SEGMENT;
}

// ---- power-up -------------------------------------------------------------------------

void pc_bios_reset(const PcConfig& cfg) {
    for (int v = 0; v < 256; ++v)
        pc_set_vector(uint8_t(v), FarPtr{PC_BIOS_SEGMENT, kIretOffset});
    for (int n = 0; n < 8; ++n) {
        pc_set_vector(uint8_t(0x08 + n),
                      FarPtr{PC_BIOS_SEGMENT, uint16_t(kMasterIrqOffset + 0x10 * n)});
        pc_set_vector(uint8_t(0x70 + n),
                      FarPtr{PC_BIOS_SEGMENT, uint16_t(kSlaveIrqOffset + 0x10 * n)});
    }
    pc_set_vector(0x10, FarPtr{PC_BIOS_SEGMENT, kVideoOffset});
    pc_set_vector(0x14, FarPtr{PC_BIOS_SEGMENT, kSerialOffset});
    pc_set_vector(0x16, FarPtr{PC_BIOS_SEGMENT, kKeyboardOffset});
    pc_set_vector(0x21, kDosEntry);

    // The ports found, in order and without gaps, as the BIOS lists them.
    int com_count = 0;
    for (int i = 0; i < 4; ++i) {
        pc_mem_write16(kComTable + 2u * i, 0);
        if (pc_machine().uart[i]) pc_mem_write16(kComTable + 2u * com_count++, PC_COM_BASE[i]);
        pc_mem_write8(kComTimeouts + i, 1);
    }
    int lpt_count = cfg.lpt_count < 0 ? 0 : (cfg.lpt_count > 3 ? 3 : cfg.lpt_count);
    for (int i = 0; i < 3; ++i)
        pc_mem_write16(kLptTable + 2u * i, i < lpt_count ? PC_LPT_BASE[i] : 0);
    // Equipment word: bits 9-11 serial ports, bits 14-15 parallel ports,
    // bits 4-5 = 10 (80 x 25 colour start-up video mode).
    pc_mem_write16(kEquipment, uint16_t(com_count << 9 | lpt_count << 14 | 0x0020));

    // ROM: the model byte of an AT.
    pc_machine().memory[0xFFFFE] = 0xFC;

    pc_set_service(0x14, int14);
    pc_set_service(0x21, int21);
}
