#include "pdp11/pdp11_machine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "pdp11/iopage_table.h"
#include "pdp11/memory_image.h"
#include "pdp11/rl11.h"
#include "pdp11/rxv21.h"

namespace {

// Power-up values of R0..R7: a recognisable pattern in R0-R5, the stack
// below the program at 1000, and the PC on that program.
constexpr uint16_t kResetRegs[8] = {0, 011111, 022222, 033333, 044444, 055555, 001000, 001000};

// Interrupt levels and vectors of the devices (Q-bus jumper settings of a
// console DLV11 and the 11/23+'s line clock input).
constexpr uint8_t CONSOLE_LEVEL = 4;
constexpr uint16_t CONSOLE_RX_VECTOR = 060;
constexpr uint16_t CONSOLE_TX_VECTOR = 064;
constexpr uint8_t CLOCK_LEVEL = 6;
constexpr uint16_t CLOCK_VECTOR = 0100;
constexpr uint8_t DISK_LEVEL = 4;
constexpr uint16_t DISK_VECTOR = 0160;
constexpr uint8_t FLOPPY_LEVEL = 4;
constexpr uint16_t FLOPPY_VECTOR = 0264;

bool parse_flag(const std::string& value, bool* out) {
    if (value == "0")
        *out = false;
    else if (value == "1")
        *out = true;
    else
        return false;
    return true;
}

const char kOptionList[] =
    "bits=16|18|22, mmu=0|1, dspace=0|1, fast=0|1, clock=50|60|0, throttle=0|1, slowrx=MS, "
    "odt=kdf11|kd11|lenient|m9312|m9301|kdj11b|kdf11u, missing=silent|refuse, isa=kdf11|1120, "
    "noise=N, "
    "noisestart=S, "
    "rl0..rl3=FILE, "
    "rlNro=0|1, rlNbad=LIST, rx0/rx1=FILE, rxNro=0|1, rxNbad=LIST";

// A drive option: "rx0", "rx1ro", "rx0bad" and the like.  Returns the
// drive's number and sets *what to "", "ro" or "bad"; -1 when key is none.
int drive_option(const std::string& key, const char* prefix, int drives, std::string* what) {
    const size_t n = std::strlen(prefix);
    if (key.size() <= n || key.compare(0, n, prefix) != 0) return -1;
    const char d = key[n];
    if (d < '0' || d >= '0' + drives) return -1;
    *what = key.substr(n + 1);
    if (*what != "" && *what != "ro" && *what != "bad") return -1;
    return d - '0';
}

// Sets the drive option `what` of drive from value; false with *error set.
bool set_drive_option(DriveOptions* drive, const std::string& item, const std::string& what,
                      const std::string& value, bool with_head, int max_cylinder, int first_sector,
                      int last_sector, std::string* error) {
    if (what.empty()) {
        drive->file = value;
        return true;
    }
    if (what == "ro") {
        if (parse_flag(value, &drive->read_only)) return true;
        if (error) *error = "sim option '" + item + "': must be 0 or 1";
        return false;
    }
    std::string why;
    if (disk_parse_bad_list(value, with_head, max_cylinder, first_sector, last_sector, &drive->bad,
                            &why))
        return true;
    if (error) *error = "sim option '" + item + "': " + why;
    return false;
}

// A decimal number of at most max, all of value; false otherwise.
bool parse_count(const std::string& value, uint64_t max, uint64_t* out) {
    if (value.empty() || value.size() > 20) return false;
    uint64_t v = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = uint64_t(c - '0');
        if (v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *out = v;
    return true;
}

const IoBlock* table_block(uint16_t offset, int bits, bool mmu, bool dspace) {
    return target_iopage_find(offset, bits, mmu, dspace);
}

uint16_t lane_mask(uint8_t lanes) {
    return uint16_t(((lanes & Pdp11Machine::LOW_BYTE) ? 0377 : 0) |
                    ((lanes & Pdp11Machine::HIGH_BYTE) ? 0177400 : 0));
}

SimOptions machine_options(int bits, bool mmu) {
    SimOptions o;
    o.bits = bits;
    o.mmu = mmu;
    return o;
}

}  // namespace

bool target_parse_options(const std::string& text, SimOptions* out, std::string* error) {
    SimOptions o;
    bool mmu_given = false;
    bool bits_given = false;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        std::string item = text.substr(pos, comma - pos);
        pos = comma + 1;
        if (item.empty()) continue;
        size_t eq = item.find('=');
        std::string key = item.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        bool ok = eq != std::string::npos;
        if (key == "bits") {
            ok = ok && (value == "16" || value == "18" || value == "22");
            if (ok) o.bits = std::atoi(value.c_str());
            bits_given = bits_given || ok;
            if (!ok && error) *error = "sim option '" + item + "': bits must be 16, 18 or 22";
        } else if (key == "mmu") {
            ok = ok && parse_flag(value, &o.mmu);
            mmu_given = mmu_given || ok;
            if (!ok && error) *error = "sim option '" + item + "': mmu must be 0 or 1";
        } else if (key == "dspace") {
            ok = ok && parse_flag(value, &o.dspace);
            if (!ok && error) *error = "sim option '" + item + "': dspace must be 0 or 1";
        } else if (key == "fast") {
            ok = ok && parse_flag(value, &o.fast);
            if (!ok && error) *error = "sim option '" + item + "': fast must be 0 or 1";
        } else if (key == "slowrx") {
            // Milliseconds between the console's looks at its receiver, 0..1000.
            char* end = nullptr;
            const long ms = std::strtol(value.c_str(), &end, 10);
            ok = ok && !value.empty() && *end == '\0' && ms >= 0 && ms <= 1000;
            if (ok) o.slow_rx_ms = int(ms);
            if (!ok && error)
                *error = "sim option '" + item + "': slowrx must be 0 to 1000 (milliseconds)";
        } else if (key == "odt") {
            const OdtDialectRow* row = odt_dialect_by_option(value);
            ok = ok && row != nullptr;
            if (ok) o.odt = row->id;
            if (!ok && error)
                *error = "sim option '" + item + "': odt must be " + odt_dialect_options();
        } else if (key == "missing") {
            ok = ok && (value == "silent" || value == "refuse");
            if (ok) o.odt_missing = value == "silent" ? 1 : 2;
            if (!ok && error)
                *error = "sim option '" + item + "': missing must be silent or refuse";
        } else if (key == "isa") {
            ok = ok && (value == "kdf11" || value == "1120");
            if (ok) o.isa = value == "1120" ? InstructionSet::Pdp1120 : InstructionSet::Kdf11;
            if (!ok && error) *error = "sim option '" + item + "': isa must be kdf11 or 1120";
        } else if (key == "noise") {
            // One byte in N damaged; 1 would damage every byte, which is no line.
            uint64_t n = 0;
            ok = ok && parse_count(value, 1000000000, &n) && n != 1;
            if (ok) o.noise_n = uint32_t(n);
            if (!ok && error)
                *error = "sim option '" + item + "': noise must be 0 (off) or 2 to 1000000000";
        } else if (key == "noisestart") {
            ok = ok && parse_count(value, UINT64_MAX, &o.noise_start);
            if (!ok && error)
                *error = "sim option '" + item + "': noisestart must be a decimal number";
        } else if (key == "clock") {
            ok = ok && (value == "50" || value == "60" || value == "0");
            if (ok) o.clock_hz = std::atoi(value.c_str());
            if (!ok && error) *error = "sim option '" + item + "': clock must be 50, 60 or 0";
        } else if (key == "throttle") {
            ok = ok && parse_flag(value, &o.throttle);
            if (!ok && error) *error = "sim option '" + item + "': throttle must be 0 or 1";
        } else if (std::string what; drive_option(key, "rl", 4, &what) >= 0) {
            DriveOptions* d = &o.rl[drive_option(key, "rl", 4, &what)];
            ok = ok &&
                 set_drive_option(d, item, what, value, true, 511, 0, Rl11::SECTORS - 1, error);
            if (eq == std::string::npos && error)
                *error = "sim option '" + item + "': needs a value";
        } else if (std::string what; drive_option(key, "rx", 2, &what) >= 0) {
            DriveOptions* d = &o.rx[drive_option(key, "rx", 2, &what)];
            ok = ok && set_drive_option(d, item, what, value, false, Rxv21::TRACKS - 1, 1,
                                        Rxv21::SECTORS, error);
            if (eq == std::string::npos && error)
                *error = "sim option '" + item + "': needs a value";
        } else {
            ok = false;
            if (error) *error = "unknown sim option '" + item + "' (options: " + kOptionList + ")";
        }
        if (!ok) return false;
    }
    const OdtDialectRow& row = odt_dialect_row(o.odt);
    if (row.address_bits != 0) {
        if (bits_given && o.bits != row.address_bits) {
            if (error) {
                const std::string bits = std::to_string(row.address_bits);
                *error = std::string("sim option 'odt=") + row.option + "': " + row.processor +
                         " has " + bits + "-bit addresses (bits=" + bits + ")";
            }
            return false;
        }
        o.bits = row.address_bits;
    }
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
    : Pdp11Machine(machine_options(bits, mmu), nullptr) {}

Pdp11Machine::Pdp11Machine(const SimOptions& options, ConsoleLine* line)
    : bits_(options.bits),
      mmu_(options.mmu && options.bits != 16),
      dspace_(mmu_ && options.bits == 22 && options.dspace),
      fixed_roms_(odt_dialect_row(options.odt).fixed_rom_windows),
      iopage_base_(options.bits == 16   ? 0160000u
                   : options.bits == 18 ? 0760000u
                                        : 017760000u),
      cost_ns_(options.throttle ? THROTTLED_NS : FULL_SPEED_NS),
      slice_ns_(std::min<uint64_t>(SLICE_NS, uint64_t(cost_ns_) * SLICE_INSTRUCTIONS)) {
    uint32_t bytes = bits_ == 16 ? 0160000u : bits_ == 18 ? 0760000u : 01000000u;
    memory_.resize(bytes / 2);
    for (uint32_t a = 0; a < bytes; a += 2)
        memory_[a / 2] = target_memory_word(a);
    auto table = target_iopage_table();
    for (size_t row = 0; row < table.size(); ++row) {
        const IoBlock& b = table[row];
        if (!target_iopage_present(b, bits_, mmu_, dspace_)) continue;
        for (int off = b.offset; off < b.offset + b.length; off += 2)
            block_index_[off / 2] = uint8_t(row + 1);
        if (b.kind == IoBlockKind::RomWindow) continue;
        for (int i = 0; i < b.length / 2 && i < IO_MAX_REGS; ++i)
            iopage_[b.offset / 2 + i] = b.reset[i];
    }
    // Sources nearest the processor first: the receiver before the
    // transmitter, as on the card.
    int rx = irq_.add_source(CONSOLE_LEVEL, CONSOLE_RX_VECTOR);
    int tx = irq_.add_source(CONSOLE_LEVEL, CONSOLE_TX_VECTOR);
    int clock = irq_.add_source(CLOCK_LEVEL, CLOCK_VECTOR);
    int disk = irq_.add_source(DISK_LEVEL, DISK_VECTOR);
    int floppy = irq_.add_source(FLOPPY_LEVEL, FLOPPY_VECTOR);
    console_ = std::make_unique<Dlv11>(&iopage_[IO_OFFSET_CONSOLE / 2], &irq_, rx, tx, line);
    clock_ = std::make_unique<Kw11l>(&iopage_[IO_OFFSET_CLOCK / 2], &irq_, clock, options.clock_hz);
    if (mmu_) mmu_unit_ = std::make_unique<Mmu>(iopage_, bits_, dspace_);
    disk_ = std::make_unique<Rl11>(&iopage_[IO_OFFSET_DISK / 2], &irq_, disk,
                                   static_cast<DiskDma*>(this));
    floppy_ = std::make_unique<Rxv21>(&iopage_[IO_OFFSET_FLOPPY / 2], &irq_, floppy,
                                      static_cast<DiskDma*>(this));
    cpu_ = std::make_unique<Pdp11Cpu>(this, mmu_unit_.get(), &irq_,
                                      options.isa == InstructionSet::Pdp1120);
    for (int i = 0; i < 8; ++i)
        cpu_->set_reg(i, kResetRegs[i]);
    const IoBlock* psw = table_block(IO_OFFSET_PSW, bits_, mmu_, dspace_);
    cpu_->set_psw(psw ? psw->reset[0] : 0340);
}

Pdp11Machine::~Pdp11Machine() = default;

bool Pdp11Machine::attach_disks(const SimOptions& options, std::string* error,
                                std::vector<std::string>* notices) {
    for (int unit = 0; unit < 4; ++unit)
        if (!disk_->attach(unit, options.rl[unit], error)) return false;
    for (int unit = 0; unit < 2; ++unit) {
        std::string notice;
        if (!floppy_->attach(unit, options.rx[unit], error, &notice)) return false;
        if (!notice.empty() && notices) notices->push_back(notice);
    }
    return true;
}

bool Pdp11Machine::dma_read(uint32_t address, uint16_t* value) {
    // The address lines the bus has; beyond them a transfer wraps.
    address &= (1u << bits_) - 1;
    if ((address & 1) || address >= memory_bytes()) return false;
    *value = memory_[address / 2];
    return true;
}

bool Pdp11Machine::dma_write(uint32_t address, uint16_t value) {
    address &= (1u << bits_) - 1;
    if ((address & 1) || address >= memory_bytes()) return false;
    memory_[address / 2] = value;
    return true;
}

uint64_t Pdp11Machine::disk_due_ns() const {
    return std::min(disk_->next_event_ns(), floppy_->next_event_ns());
}

void Pdp11Machine::disk_events(uint64_t now_ns) {
    if (disk_due_ns() > now_ns) return;
    disk_->catch_up(now_ns);
    floppy_->catch_up(now_ns);
    cpu_->end_wait_if_due();
}

uint32_t Pdp11Machine::unmapped(uint16_t addr) const {
    return addr < 0160000 ? addr : iopage_base_ + (addr - 0160000u);
}

const IoBlock* Pdp11Machine::block_at(uint32_t offset) const {
    if (offset >= 020000 || (offset & 1)) return nullptr;
    if (fixed_roms_) {
        // An 11/24 is a Unibus machine: what only the Q-bus has is absent
        // (the RLV12's bus address extension, which the RL11 lacks; the
        // DEQNA; the BDV11's page control, display and switch registers).
        static constexpr uint32_t kQbusOnly[][2] = {
            {014410, 014410}, {014440, 014456}, {IO_OFFSET_PCR, IO_OFFSET_PCR + 4}};
        for (const auto& range : kQbusOnly)
            if (offset >= range[0] && offset <= range[1]) return nullptr;
    }
    int row = block_index_[offset / 2];
    return row ? &target_iopage_table()[size_t(row - 1)] : nullptr;
}

uint16_t Pdp11Machine::rom_read(uint32_t offset) const {
    // The page control register picks the ROM page of each half of the
    // window: its low byte the lower half, its high byte the upper half.
    int word = int(offset - IO_OFFSET_ROM) / 2;
    uint16_t pcr = iopage_[IO_OFFSET_PCR / 2];
    int page = word < IO_ROM_PAGE_WORDS ? (pcr & 0377) : (pcr >> 8);
    return target_rom_word(page, word % IO_ROM_PAGE_WORDS);
}

bool Pdp11Machine::fixed_rom(uint32_t offset, uint16_t* value) const {
    if (!fixed_roms_) return false;
    for (uint32_t base : {FIXED_ROM_DIAGNOSTICS, uint32_t(IO_OFFSET_ROM)}) {
        if (offset >= base && offset < base + FIXED_ROM_BYTES) {
            // Each word holds its own 16-bit address: a pattern a dump
            // shows at a glance, and no processor's code.
            *value = uint16_t(0160000u + offset);
            return true;
        }
    }
    return false;
}

// ---- ODT's view ----------------------------------------------------------------

bool Pdp11Machine::read(uint32_t addr, uint16_t* value) const {
    if (addr & 1) return false;
    if (addr < memory_bytes()) {
        *value = memory_[addr / 2];
        return true;
    }
    if (addr < iopage_base_ || addr - iopage_base_ >= 020000) return false;
    uint32_t offset = addr - iopage_base_;
    if (offset == Mmu::OFFSET_MMR2) cpu_->note_instruction_address();
    if (fixed_rom(offset, value)) return true;
    const IoBlock* b = block_at(offset);
    if (!b) return false;
    if (b->kind == IoBlockKind::RomWindow)
        *value = rom_read(offset);
    else if (b->kind == IoBlockKind::ProcessorStatus)
        *value = cpu_->psw();
    else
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
    return io_write(addr - iopage_base_, value, BOTH_BYTES);
}

uint16_t Pdp11Machine::reg(int n) const {
    if (n == REG_PS) return cpu_->psw();
    return cpu_->reg(n & 7);
}

void Pdp11Machine::set_reg(int n, uint16_t value) {
    if (n == REG_PS) {
        io_write(IO_OFFSET_PSW, value, BOTH_BYTES);
        return;
    }
    cpu_->set_reg(n & 7, value);
}

// ---- the processor's bus ----------------------------------------------------------

bool Pdp11Machine::io_read(uint32_t offset, uint16_t* value) {
    if (offset == Mmu::OFFSET_MMR2) cpu_->note_instruction_address();
    if (fixed_rom(offset, value)) return true;
    const IoBlock* b = block_at(offset);
    if (!b) return false;
    switch (b->kind) {
        case IoBlockKind::RomWindow:
            *value = rom_read(offset);
            return true;
        case IoBlockKind::ProcessorStatus:
            *value = cpu_->psw();
            return true;
        case IoBlockKind::Console:
            *value = iopage_[offset / 2];
            console_->after_read(int(offset - b->offset) / 2);
            return true;
        case IoBlockKind::Disk:
            *value = iopage_[offset / 2];
            disk_->after_read(int(offset - b->offset) / 2);
            return true;
        default:
            *value = iopage_[offset / 2];
            return true;
    }
}

bool Pdp11Machine::io_write(uint32_t offset, uint16_t value, uint8_t lanes) {
    uint16_t rom = 0;
    if (fixed_rom(offset, &rom)) return true;  // a ROM keeps its words
    const IoBlock* b = block_at(offset);
    if (!b) return false;
    if (b->kind == IoBlockKind::RomWindow) return true;
    const int reg = int(offset - b->offset) / 2;
    const uint16_t mask = b->writable[reg] & lane_mask(lanes);
    if (b->kind == IoBlockKind::ProcessorStatus) {
        cpu_->set_psw(uint16_t((cpu_->psw() & ~mask) | (value & mask)));
        return true;
    }
    uint16_t& cell = iopage_[offset / 2];
    const uint16_t old = cell;
    cell = uint16_t((cell & ~mask) | (value & mask));
    switch (b->kind) {
        case IoBlockKind::Console:
            console_->after_write(reg, old, value, lanes & LOW_BYTE, time_ns());
            break;
        case IoBlockKind::LineClock:
            clock_->after_write(old);
            break;
        case IoBlockKind::MemoryManagement:
            if (mmu_unit_) mmu_unit_->after_write(uint16_t(offset));
            cpu_->mapping_changed();
            break;
        case IoBlockKind::Disk:
            disk_->after_write(reg, old, uint16_t(value & lane_mask(lanes)), lanes, time_ns());
            cpu_->stop_batch();
            break;
        case IoBlockKind::Floppy:
            floppy_->after_write(reg, old, uint16_t(value & lane_mask(lanes)), lanes, time_ns());
            // It may have something due sooner than the batch's end.
            cpu_->stop_batch();
            break;
        default:
            break;
    }
    return true;
}

void Pdp11Machine::bus_init() {
    const IoBlock* console = table_block(IO_OFFSET_CONSOLE, bits_, mmu_, dspace_);
    if (console) console_->reset(console->reset);
    clock_->reset();
    disk_->bus_init(time_ns());
    floppy_->bus_init(time_ns());
    if (mmu_unit_) mmu_unit_->reset();
    cpu_->mapping_changed();
}

// ---- running ----------------------------------------------------------------------

void Pdp11Machine::start(uint16_t pc) {
    bus_init();
    cpu_->set_psw(0);
    cpu_->set_reg(7, pc);
    proceed();
}

void Pdp11Machine::proceed() {
    batch_start_ = cpu_->instructions();
    cpu_->set_state(Pdp11Cpu::State::Running);
}

bool Pdp11Machine::rom_trap(uint16_t vector, uint16_t pc) {
    batch_start_ = cpu_->instructions();
    return cpu_->trap_at(vector, pc);
}

void Pdp11Machine::halt() {
    time_ns_ = time_ns();
    batch_start_ = cpu_->instructions();
    cpu_->set_state(Pdp11Cpu::State::Halted);
}

uint64_t Pdp11Machine::time_ns() const {
    return time_ns_ + (cpu_->instructions() - batch_start_) * cost_ns_;
}

uint64_t Pdp11Machine::next_event_ns() const {
    // Characters typed while it is halted go to ODT: only a running
    // processor has them arrive.
    const uint64_t typed = cpu_->running() ? next_typed_ns() : UINT64_MAX;
    return std::min({typed, line_takes_ns_, disk_due_ns()});
}

void Pdp11Machine::console_events() {
    bool happened = false;
    if (line_takes_ns_ <= time_ns_) {
        line_takes_ns_ = UINT64_MAX;
        console_->line_took();
        happened = true;
    }
    if (cpu_->running() && next_typed_ns() <= time_ns_) {
        console_->receive(typed_.front().value);
        typed_free_ns_ = time_ns_ + typed_.front().spacing_ns;
        typed_.pop_front();
        happened = true;
    }
    if (!happened) return;
    jump_ok_from_ = cpu_->instructions() + MIN_EVENT_GAP;
    cpu_->end_wait_if_due();
}

bool Pdp11Machine::run_until(uint64_t now_ns) {
    latest_ns_ = std::max(latest_ns_, now_ns);
    if (!cpu_->running()) {
        time_ns_ = std::max(time_ns_, now_ns);
        clock_->catch_up(time_ns_);
        disk_events(time_ns_);
        console_events();
        return false;
    }
    // The slice counts the instructions executed; the passes of a poll loop
    // that are skipped cost the host nothing, so they do not count, and a
    // program that waits for the line catches up with the line at once.
    const uint64_t budget = slice_ns_ / cost_ns_;
    uint64_t executed = 0;
    for (;;) {
        clock_->catch_up(time_ns_);
        disk_events(time_ns_);
        console_events();
        cpu_->end_wait_if_due();
        if (time_ns_ >= now_ns) return false;
        const uint64_t event = next_event_ns();
        if (cpu_->state() == Pdp11Cpu::State::Waiting) {
            // Nothing to execute: on to the next tick or event, or to now.
            const uint64_t next = std::min(clock_->next_tick_ns(), event);
            time_ns_ = std::min(now_ns, std::max(time_ns_ + 1, next));
            continue;
        }
        if (executed >= budget) return false;
        // Too far behind: the older time is dropped, but not past the next
        // console event, nor right after one.
        const bool behind = now_ns - time_ns_ > MAX_LAG_NS;
        if (behind && cpu_->instructions() >= jump_ok_from_) {
            const uint64_t to = std::min(now_ns - MAX_LAG_NS, event);
            if (to > time_ns_) {
                time_ns_ = to;
                continue;
            }
        }
        const uint64_t stop = std::min({now_ns, clock_->next_tick_ns(), event});
        const uint64_t to_stop = (stop - time_ns_ + cost_ns_ - 1) / cost_ns_;
        uint64_t n = std::min(to_stop, budget - executed);
        // Behind, the batch ends where time may be dropped again, so that a
        // backlog of typed characters is not worked off at the line's pace.
        if (behind && jump_ok_from_ > cpu_->instructions())
            n = std::min(n, jump_ok_from_ - cpu_->instructions());
        batch_start_ = cpu_->instructions();
        const uint64_t done = cpu_->execute(n);
        executed += done;
        // A poll loop runs on unchanged to the stop: the next tick, console
        // event, or now.
        if (cpu_->spinning() && cpu_->running()) cpu_->skip((to_stop - done) & ~uint64_t(1));
        time_ns_ = time_ns();
        batch_start_ = cpu_->instructions();
        if (!cpu_->running()) {
            clock_->catch_up(time_ns_);
            return true;
        }
    }
}

uint64_t Pdp11Machine::next_run_ns() const {
    switch (cpu_->state()) {
        case Pdp11Cpu::State::Halted:
            // The line may still take a character sent before the halt, and
            // a disk finish what it was doing.
            return std::min(line_takes_ns_, disk_due_ns());
        case Pdp11Cpu::State::Waiting: {
            if (cpu_->interrupt_due()) return time_ns_;
            // Only a tick whose interrupt can be taken ends the wait; a
            // console event may.
            const uint64_t tick =
                CLOCK_LEVEL > cpu_->priority() ? clock_->next_request_ns() : UINT64_MAX;
            return std::min(tick, next_event_ns());
        }
        case Pdp11Cpu::State::Running:
            break;
    }
    // Caught up: half a slice after the time reached, so a host that wakes
    // it a little late still finds at most a slice to do.  Behind: a slice
    // after the latest time given, which is still to come when the host
    // looks after the slice it just ran, so a host that keeps up runs it a
    // constant lag behind.  A host that cannot keep up finds that time gone
    // by and runs it at once, flat out: the lag rule then drops the time it
    // cannot make up.
    return time_ns_ >= latest_ns_ ? time_ns_ + wake_ns() : latest_ns_ + slice_ns_;
}

void Pdp11Machine::console_receive(uint8_t c) {
    console_->receive(c);
    cpu_->end_wait_if_due();
}

void Pdp11Machine::console_line_took() {
    console_->line_took();
    cpu_->end_wait_if_due();
}

void Pdp11Machine::console_type(uint8_t c, uint64_t arrival_ns, uint64_t spacing_ns) {
    typed_.push_back(TypedChar{c, arrival_ns, spacing_ns});
}

void Pdp11Machine::console_line_takes_at(uint64_t at_ns) {
    line_takes_ns_ = std::min(line_takes_ns_, at_ns);
    // Called from the transmit buffer's write: the batch under way must not
    // run past the time the line takes the character.
    cpu_->stop_batch();
}
