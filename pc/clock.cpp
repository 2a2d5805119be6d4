// Machine time and the BIOS tick counter.
//
// Virtual clock: machine time starts at 0 and advances by a fixed step per
// stand-in call; the counter at 0x40:0x6C starts at the configured tick and
// counts the ticks that machine time has passed, as the BIOS timer
// interrupt would.  Real clock: machine time is the host's monotonic time
// since the machine was built, and the counter is set from the host's local
// time of day.  Either way the counter wraps at PC_TICKS_PER_DAY and the
// BIOS midnight flag at 0x40:0x70 is set when it does.
//
// The timer interrupt itself (IRQ 0) is not raised: the counter is kept by
// the clock directly, so it runs on while the program has interrupts
// disabled.
#include <ctime>

#include "pc/pc_internal.h"

namespace {

constexpr uint32_t kTickCounter = 0x46C;   // 0x40:0x6C
constexpr uint32_t kMidnightFlag = 0x470;  // 0x40:0x70
constexpr uint64_t kNsPerDay = 86400ull * 1000000000ull;
constexpr uint64_t kPitHz = 1193182;  // ticks per second = kPitHz / 65536

uint64_t g_host_base_ns = 0;
int64_t g_utc_offset_ns = 0;
uint64_t g_offset_checked_ns = 0;
bool g_offset_valid = false;
// Real clock: the machine time at which the time of day reaches the next
// tick.  Before it the counter cannot change, so a step need not read the
// time of day at all (one clock read per step instead of two).
uint64_t g_next_real_tick_ns = 0;

// Ticks in ns nanoseconds (floor) and the time of tick k (ceiling).
uint64_t ticks_in(uint64_t ns) {
    return uint64_t((unsigned __int128)ns * kPitHz / (65536ull * 1000000000ull));
}
uint64_t time_of_tick(uint64_t k) {
    unsigned __int128 num = (unsigned __int128)k * 65536ull * 1000000000ull;
    return uint64_t((num + kPitHz - 1) / kPitHz);
}

uint64_t host_realtime_ns() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// Nanoseconds since local midnight.  The UTC offset is looked up again
// once a minute (a call to localtime_r per step would cost too much).
uint64_t host_time_of_day_ns() {
    uint64_t now = host_realtime_ns();
    if (!g_offset_valid || now - g_offset_checked_ns > 60ull * 1000000000ull) {
        time_t secs = time_t(now / 1000000000ull);
        tm local;
        localtime_r(&secs, &local);
        g_utc_offset_ns = int64_t(local.tm_gmtoff) * 1000000000ll;
        g_offset_checked_ns = now;
        g_offset_valid = true;
    }
    int64_t local_ns = int64_t(now) + g_utc_offset_ns;
    int64_t tod = local_ns % int64_t(kNsPerDay);
    if (tod < 0) tod += int64_t(kNsPerDay);
    return uint64_t(tod);
}

uint32_t read_counter() {
    return uint32_t(pc_mem_read16(kTickCounter)) | uint32_t(pc_mem_read16(kTickCounter + 2)) << 16;
}

void write_counter(uint32_t v) {
    pc_mem_write16(kTickCounter, uint16_t(v));
    pc_mem_write16(kTickCounter + 2, uint16_t(v >> 16));
}

}  // namespace

uint64_t pc_host_monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

uint32_t pc_host_tick_of_day() {
    uint64_t t = ticks_in(host_time_of_day_ns());
    return t >= PC_TICKS_PER_DAY ? PC_TICKS_PER_DAY - 1 : uint32_t(t);
}

void pc_clock_reset(const PcConfig& cfg) {
    PcMachine& m = pc_machine();
    m.clock = cfg.clock;
    m.step_ns = cfg.step_ns;
    m.now_ns = 0;
    m.ticks_applied = 0;
    g_host_base_ns = pc_host_monotonic_ns();
    g_offset_valid = false;
    g_next_real_tick_ns = 0;
    if (m.clock == ClockMode::Virtual) {
        m.start_tick = cfg.start_tick % PC_TICKS_PER_DAY;
        write_counter(m.start_tick);
    } else {
        write_counter(pc_host_tick_of_day());
    }
    pc_mem_write8(kMidnightFlag, 0);
}

void pc_clock_apply_ticks() {
    PcMachine& m = pc_machine();
    uint32_t old = read_counter();
    if (m.clock == ClockMode::Virtual) {
        uint64_t total = ticks_in(m.now_ns);
        if (total == m.ticks_applied) return;
        uint64_t delta = total - m.ticks_applied;
        m.ticks_applied = total;
        uint64_t next = uint64_t(old) + delta;
        if (next >= PC_TICKS_PER_DAY) {
            next %= PC_TICKS_PER_DAY;
            pc_mem_write8(kMidnightFlag, 1);
        }
        write_counter(uint32_t(next));
    } else {
        if (m.now_ns < g_next_real_tick_ns) return;
        uint32_t now = pc_host_tick_of_day();
        g_next_real_tick_ns = pc_next_tick_ns();
        if (now == old) return;
        // A backwards step of more than half a day is midnight; a small one
        // is the host's clock being set back.
        if (now < old && old - now > PC_TICKS_PER_DAY / 2) pc_mem_write8(kMidnightFlag, 1);
        write_counter(now);
    }
    pc_note_activity();
}

void pc_clock_update(bool hold_tick_change) {
    PcMachine& m = pc_machine();
    if (m.clock == ClockMode::Virtual)
        m.now_ns += m.step_ns;
    else
        m.now_ns = pc_host_monotonic_ns() - g_host_base_ns;
    // A call that reads the counter's high word does not see the counter
    // move under it: the change waits for the next call, so a program that
    // reads the low word and then the high word gets a consistent value.
    if (!hold_tick_change) pc_clock_apply_ticks();
}

uint64_t pc_next_tick_ns() {
    PcMachine& m = pc_machine();
    if (m.clock == ClockMode::Virtual) return time_of_tick(ticks_in(m.now_ns) + 1);
    if (g_next_real_tick_ns > m.now_ns) return g_next_real_tick_ns;
    uint64_t tod = host_time_of_day_ns();
    uint64_t next = time_of_tick(ticks_in(tod) + 1);
    if (next > kNsPerDay) next = kNsPerDay;
    return m.now_ns + (next > tod ? next - tod : 0);
}

uint32_t pc_ticks() {
    pc_machine();
    return read_counter();
}

uint64_t pc_now_ns() {
    return pc_machine().now_ns;
}
