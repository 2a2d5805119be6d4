// The simulated PDP-11: memory, the I/O page with its devices, and the
// processor, as one machine.
//
// Addresses are physical byte addresses.  A word access answers when the
// address is even, within the machine's address bits and either in memory
// or in a register block of the I/O page that is present on this machine
// (pdp11/iopage_table.h).  Console ODT (pdp11/console_odt.h) reads with
// read(), which has no side effects, and deposits with write(), which acts
// on the devices as a bus write does (a character deposited into the
// console's transmit buffer goes out on the line).
//
// Devices: the DLV11 console line (pdp11/dlv11.h), the KW11-L line clock
// (pdp11/kw11l.h), the memory management where fitted (pdp11/mmu.h); the
// other blocks of the I/O page are plain registers.
//
// Time: the machine runs on machine time (nanoseconds since power-up, the
// time of the line it sits on).  Each instruction takes a fixed machine
// time: FULL_SPEED_NS unthrottled, so little that no host keeps up (the
// processor runs flat out, as fast as the host can), or with throttle=1
// about that of a real 11/23+.  run_until(now) lets it catch up with now,
// at most one slice of instructions per call so the console stays
// responsive; while it is further behind than MAX_LAG_NS, the time it
// cannot keep up with is dropped (never past a console event that is due,
// and never within MIN_EVENT_GAP instructions after one, so a program
// always has time to answer the line).  Characters typed to the running
// program reach the console receiver at their due machine time inside the
// run, and the line takes the transmitter's character at its own due time
// there too: the batch of instructions stops at the next due event.
// Halted, or waiting (WAIT) with nothing due, it costs nothing and
// next_run_ns() says when it next has work.  Everything depends only on
// the machine times it is given, so it is deterministic on a virtual
// clock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "pdp11/cpu.h"
#include "pdp11/disk_dma.h"
#include "pdp11/disk_image.h"
#include "pdp11/dlv11.h"
#include "pdp11/iopage_table.h"
#include "pdp11/kw11l.h"
#include "pdp11/mmu.h"
#include "pdp11/odt_dialects.h"
#include "pdp11/qbus_irq.h"

class Rl11;
class Rxv21;

// The instruction set the processor runs (pdp11/cpu.h): that of the 11/23+
// (KDF11), or only what an 11/20 has, everything else trapping as a
// reserved instruction, so that programs meant to run on every PDP-11 can
// be checked on it.
enum class InstructionSet { Kdf11, Pdp1120 };

// What target_make_sim builds: "bits=16|18|22", "mmu=0|1", "dspace=0|1",
// "fast=0|1", "clock=50|60|0", "throttle=0|1", "slowrx=MS",
// "odt=kdf11|kd11|lenient|m9312|m9301|kdj11b|kdf11u", "isa=kdf11|1120", "noise=N",
// "noisestart=S", and per drive "rlN=FILE", "rlNro=0|1", "rlNbad=LIST" (N 0-3,
// the RLV12's drives) and "rxN=", "rxNro=", "rxNbad=" (N 0-1, the RXV21's).
// odt=kd11 (an 11/03), m9312 and m9301 (the console emulator of an 11/04 or
// 11/05) make a 16-bit machine without memory management; odt=kdf11u an
// 18-bit 11/24 whose ROMs answer at 765000 and 773000 (each word its own
// 16-bit address) and which has no BDV11.
struct SimOptions {
    int bits = 22;          // physical address bits
    bool mmu = true;        // memory management fitted (never on 16 bits)
    bool dspace = true;     // D space on 22 bits with mmu; false: as the 11/23+, without
    bool fast = false;      // the built-in fast block-read responder answers 0x13 requests
    int clock_hz = 60;      // line clock frequency, 0 = no ticks
    bool throttle = false;  // run at about the speed of a real 11/23+
    // A slow console: its receiver keeps one character and ODT looks at it
    // only every slow_rx_ms milliseconds; a character that arrives while the
    // one before is still waiting replaces it (that one is lost), as on a
    // console whose receiver has no FIFO.  0 = every character is taken at
    // once.  A running program reads the console DLV11 itself.
    int slow_rx_ms = 0;
    OdtDialect odt = OdtDialect::Kdf11;
    // What ODT answers at an address where nothing answers, in place of
    // what its dialect does: 0 as the dialect, 1 silence until the next
    // character (missing=silent), 2 "?" at once (missing=refuse; some 11/03
    // boards do so).
    int odt_missing = 0;
    InstructionSet isa = InstructionSet::Kdf11;
    // A noisy line (pdp11/sim_line.h): about one byte in noise_n changed or
    // lost in each direction, 0 = a clean line; the damage follows a
    // pseudo-random sequence from noise_start, the same for the same start.
    uint32_t noise_n = 0;
    uint64_t noise_start = 1;
    // The drives of the RXV21 (image file, read-only, bad sectors); a
    // drive without a file has no medium.
    DriveOptions rx[2];
    // The drives of the RLV12; a drive without a file is absent.
    DriveOptions rl[4];
};

// Parses a comma-separated option string ("" = the defaults; empty items
// are skipped; a later setting of the same option wins).  Returns false and
// sets *error to a message naming the option on an unknown option, a bad
// value, or mmu=1 together with bits=16.  bits=16 alone implies mmu=0.
// odt=kd11 implies bits=16; with bits=18 or 22 it is refused.
bool target_parse_options(const std::string& text, SimOptions* out, std::string* error);

// Register numbers for Pdp11Machine::reg: R0..R7, then the status word.
constexpr int REG_PS = 8;

class Pdp11Machine : private DiskDma {
  public:
    // Byte lanes of a bus write.
    enum : uint8_t { LOW_BYTE = 1, HIGH_BYTE = 2, BOTH_BYTES = 3 };

    // Machine time per instruction unthrottled (a budget of 1000 million
    // instructions a second, more than any host reaches: the processor runs
    // as fast as the host can, and the lag rule drops the machine time it
    // cannot keep up with) and throttled (about 300,000 per second, a real
    // 11/23+).
    static constexpr uint32_t FULL_SPEED_NS = 1;
    static constexpr uint32_t THROTTLED_NS = 3300;
    // A run_until call runs at most a slice: SLICE_INSTRUCTIONS (about a
    // millisecond of a host of today), and no more than SLICE_NS of machine
    // time, so that the host gets its console work done between calls.
    // Caught up, the processor asks to run again half a slice later, so that
    // a host that wakes it a little late still finds no more than a slice to
    // do.  Behind by more than MAX_LAG_NS, it drops the older time.
    static constexpr uint64_t SLICE_NS = 1000000;
    static constexpr uint64_t SLICE_INSTRUCTIONS = 250000;
    static constexpr uint64_t MAX_LAG_NS = 10000000;
    // Instructions a program is given after each console event (a character
    // received, the transmitter ready again) before the lag rule may drop
    // time: over six times what a real 11/23+ executes in a character time at
    // 9600 baud, and few enough that a host of today hands a program its
    // typed characters far faster than any line brings them.
    static constexpr uint64_t MIN_EVENT_GAP = 2000;

    // A machine with the default clock and speed and no line.
    Pdp11Machine(int bits, bool mmu);
    // line: where the console's transmitter sends (may be null: characters
    // are then dropped and the transmitter is ready at once).
    Pdp11Machine(const SimOptions& options, ConsoleLine* line);
    ~Pdp11Machine() override;
    Pdp11Machine(const Pdp11Machine&) = delete;
    Pdp11Machine& operator=(const Pdp11Machine&) = delete;

    // Opens the disk images the options name.  False with *error set on a
    // missing file or one of a wrong size (the drives opened before stay
    // open); *notices gets what the user should be told (an RX image
    // without track 0).  RL drives first, then RX.
    bool attach_disks(const SimOptions& options, std::string* error,
                      std::vector<std::string>* notices);

    int bits() const { return bits_; }
    bool mmu() const { return mmu_; }
    bool dspace() const { return dspace_; }
    // 160000, 760000 or 17760000.
    uint32_t iopage_base() const { return iopage_base_; }
    // Bytes of memory from address 0: 56 KB on 16 bits, else 256 KB
    // (the 18-bit machine's memory ends where its I/O page starts).
    uint32_t memory_bytes() const { return uint32_t(memory_.size() * 2); }
    uint16_t* memory_words() { return memory_.data(); }

    // Reads the word at addr without side effects; false when nothing
    // answers there.
    bool read(uint32_t addr, uint16_t* value) const;
    // Deposits value at addr as a bus write; false when nothing answers
    // there.  Read-only bits, read-only registers and the ROM take the
    // deposit without change.
    bool write(uint32_t addr, uint16_t value);

    // R0..R7 (0..7; R6 of the current mode) and REG_PS, the status word
    // also at I/O page offset 17776.
    uint16_t reg(int n) const;
    void set_reg(int n, uint16_t value);

    // The physical address a 16-bit program address reaches with memory
    // management off: itself below 160000, the I/O page above.
    uint32_t unmapped(uint16_t addr) const;

    // ---- the processor's bus ------------------------------------------------
    // A read or write of the register at I/O page offset `offset` (even),
    // with the devices' side effects; false when nothing answers there.
    bool io_read(uint32_t offset, uint16_t* value);
    bool io_write(uint32_t offset, uint16_t value, uint8_t lanes);
    // Bus init (RESET, and ODT's G): the devices to their power-up state,
    // memory management off.
    void bus_init();

    // ---- running --------------------------------------------------------------
    bool running() const { return cpu_->running(); }
    // ODT's G: bus init, PSW 0, PC = pc, run.
    void start(uint16_t pc);
    // ODT's P: run on from where it stopped.
    void proceed();
    // BREAK: halt at once.
    void halt();
    // A console ROM's access at pc did not answer: the processor traps
    // through vector and runs; false after a double error (it stays halted).
    bool rom_trap(uint16_t vector, uint16_t pc);
    // Runs the processor to machine time now_ns within the budget.  Returns
    // true when it halted by itself (HALT, a double error) during the call.
    bool run_until(uint64_t now_ns);
    // When run_until should be called next: UINT64_MAX while halted or
    // waiting with nothing due (a WAIT ends at a clock tick that can
    // interrupt or at the next console event); while it runs, half a slice
    // after the time reached, or a slice after the latest time given while
    // it is behind.
    uint64_t next_run_ns() const;
    // Machine time of one slice, and of half of one.
    uint64_t slice_ns() const { return slice_ns_; }
    uint64_t wake_ns() const { return slice_ns_ / 2; }
    // Machine time the processor has reached (while an instruction runs:
    // that instruction's time).
    uint64_t time_ns() const;
    uint32_t ns_per_instruction() const { return cost_ns_; }

    // A character from the console line, at the machine's time.
    void console_receive(uint8_t c);
    // A character typed to the running program: it reaches the receiver at
    // machine time arrival_ns, or spacing_ns (a character time) after the one
    // before it reached it, whichever is later, during a run.
    void console_type(uint8_t c, uint64_t arrival_ns, uint64_t spacing_ns);
    size_t console_typed() const { return typed_.size(); }
    // Drops the typed characters not yet received (the program halted).
    void console_drop_typed() { typed_.clear(); }
    // The console line took the character the transmitter sent.
    void console_line_took();
    // The console line will take the transmitter's character at machine
    // time at_ns (the start of the character on the wire): its ready comes
    // back then, during a run, or at the first call after while halted.
    void console_line_takes_at(uint64_t at_ns);

    Pdp11Cpu& cpu() { return *cpu_; }
    const Pdp11Cpu& cpu() const { return *cpu_; }
    Kw11l& line_clock() { return *clock_; }
    Rxv21& floppy() { return *floppy_; }
    Rl11& disk() { return *disk_; }

  private:
    // DMA of the disk controllers: physical memory only.
    bool dma_read(uint32_t address, uint16_t* value) override;
    bool dma_write(uint32_t address, uint16_t value) override;
    // The disk controllers' next due time, and letting it happen.
    uint64_t disk_due_ns() const;
    void disk_events(uint64_t now_ns);

    const IoBlock* block_at(uint32_t offset) const;
    uint16_t rom_read(uint32_t offset) const;
    // The 11/24's fixed ROM windows: true and the word when offset is in one.
    bool fixed_rom(uint32_t offset, uint16_t* value) const;
    static constexpr uint32_t FIXED_ROM_DIAGNOSTICS = 05000;  // 765000
    static constexpr uint32_t FIXED_ROM_BYTES = 01000;        // 256 words each

    int bits_;
    bool mmu_;
    bool dspace_;
    bool fixed_roms_;  // the ROMs at fixed windows, no BDV11 (the 11/24)
    uint32_t iopage_base_;
    uint32_t cost_ns_;
    uint64_t slice_ns_;
    std::vector<uint16_t> memory_;
    uint16_t iopage_[4096] = {};      // register storage, by offset / 2
    uint8_t block_index_[4096] = {};  // the table row + 1 covering each word, 0 = none
    QbusInterrupts irq_;
    std::unique_ptr<Mmu> mmu_unit_;
    std::unique_ptr<Dlv11> console_;
    std::unique_ptr<Kw11l> clock_;
    std::unique_ptr<Rl11> disk_;
    std::unique_ptr<Rxv21> floppy_;
    std::unique_ptr<Pdp11Cpu> cpu_;

    struct TypedChar {
        uint8_t value;
        uint64_t arrival_ns;
        uint64_t spacing_ns;
    };
    // The next console event: a typed character due, or the line taking
    // the transmitter's character; UINT64_MAX when none.
    uint64_t next_event_ns() const;
    uint64_t next_typed_ns() const {
        return typed_.empty() ? UINT64_MAX : std::max(typed_.front().arrival_ns, typed_free_ns_);
    }
    // Lets the console events due by time_ns_ happen.
    void console_events();

    std::deque<TypedChar> typed_;
    uint64_t typed_free_ns_ = 0;           // when the next typed character may arrive
    uint64_t line_takes_ns_ = UINT64_MAX;  // when the line takes the transmitter's character
    uint64_t jump_ok_from_ = 0;            // instruction count from which time may be dropped

    uint64_t time_ns_ = 0;      // machine time the processor has reached
    uint64_t latest_ns_ = 0;    // latest time run_until was given
    uint64_t batch_start_ = 0;  // instruction count when time_ns_ was last brought up to date
};
