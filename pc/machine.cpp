// The stand-in PC: building the machine, one step of progress, interrupt
// delivery, idle sleep, and the hooks the other pc/ modules plug into.
#include <poll.h>

#include <algorithm>
#include <array>
#include <ctime>

#include "host/restore.h"
#include "pc/pc_internal.h"

namespace {

PcMachine g_machine;
std::array<SoftIntService, 256> g_services{};
std::vector<const PcPeripheral*> g_peripherals;
SimFactory g_sim_factory = nullptr;
bool g_trace = false;
std::vector<IoEvent> g_events;
bool g_in_reset = false;

// Idle detection with the real clock.  Every change the program could
// notice (a character in or out of a UART, a key, a tick, an interrupt, a
// write of the program's own) counts as activity.  Between two changes the
// program either works (its calls differ from one to the next: it looks at
// this and that, reads its tick, formats a line) or polls: a loop that reads
// the same things over and over (a tick loop, a kbhit poll, an empty
// queue), so that its calls repeat with a short period.  Each call carries
// a key (what it reads); once the keys of the calls since the last change
// have repeated with some period of up to kMaxPeriod calls for a whole
// period and one call more (and at least kQuietCalls calls went by: work
// may read the same thing twice in a row, as the tick before and at the
// start of a send), the machine sleeps in one ppoll until the next event:
// data on a line or a key (their descriptors), a character or time-out due
// in a UART, a backend's or peripheral's own next event, the next clock
// tick.  Work between events is
// never put to sleep, and a poll sleeps after a couple of rounds, so a
// character stream costs one wake-up per character (or per few).  The tick
// (54.9 ms) bounds every sleep; kIdleMaxNs only backs that up.
constexpr int kQuietCalls = 4;
// Characters taken off a UART since the machine last slept: the program
// works through what an interrupt routine queued, possibly asking the same
// thing (whether a stop key was pressed) once per character, so each one
// gives it kCallsPerTaken more calls before a loop is believed (up to
// kMaxTakenCredit of them).
constexpr int kCallsPerTaken = 2;
constexpr uint64_t kMaxTakenCredit = 32;

int taken_credit(const PcMachine& m) {
    return int(std::min(m.taken - m.taken_at_sleep, kMaxTakenCredit));
}

constexpr int kMaxPeriod = 12;
constexpr uint64_t kIdleMaxNs = 60000000;

// The keys of the recent quiet calls, and for each period p how many calls
// in a row have repeated the call p before them.
uint32_t g_keys[kMaxPeriod + 1];
int g_key_pos = 0;
int g_repeats[kMaxPeriod + 1];

void forget_calls() {
    for (int& r : g_repeats)
        r = 0;
}

// Whether the calls since the last change now form a loop.
bool polling(uint32_t key, int quiet_calls) {
    bool loop = false;
    for (int p = 1; p <= kMaxPeriod; ++p) {
        const uint32_t before = g_keys[(g_key_pos + kMaxPeriod + 1 - p) % (kMaxPeriod + 1)];
        g_repeats[p] = quiet_calls > p && before == key ? g_repeats[p] + 1 : 0;
        if (g_repeats[p] > p) loop = true;
    }
    g_keys[g_key_pos] = key;
    g_key_pos = (g_key_pos + 1) % (kMaxPeriod + 1);
    return loop;
}

void shut_down_devices(PcMachine& m) {
    std::vector<const PcPeripheral*> list;
    list.swap(g_peripherals);
    for (const PcPeripheral* p : list)
        if (p->shutdown) p->shutdown();
    for (int i = 0; i < 4; ++i) {
        m.uart[i].reset();
        m.line[i].reset();
    }
}

void idle_check(PcMachine& m, uint32_t key) {
    if (m.activity != m.seen_activity) {
        m.seen_activity = m.activity;
        m.quiet_calls = 0;
        forget_calls();
        return;
    }
    ++m.quiet_calls;
    const bool loop = polling(key, m.quiet_calls);
    if (!loop || m.quiet_calls < kQuietCalls + kCallsPerTaken * taken_credit(m)) return;
    pc_idle_wait(kIdleMaxNs);
}

bool g_held_last = false;

void step(bool hold_tick_change, uint32_t key) {
    PcMachine& m = pc_machine();
    if (m.clock == ClockMode::Real) idle_check(m, key);
    // A tick change is held back for one call only, so a loop that reads
    // nothing but the high word still sees the counter move.
    if (g_held_last) hold_tick_change = false;
    g_held_last = hold_tick_change;
    pc_clock_update(hold_tick_change);
    pc_machine_work();
    pc_deliver_interrupts();
}

}  // namespace

PcMachine& pc_machine() {
    if (!g_machine.built && !g_in_reset) pc_reset(PcConfig{});
    return g_machine;
}

// ---- building the machine ----------------------------------------------------

void pc_reset(PcConfig cfg) {
    PcMachine& m = g_machine;
    g_in_reset = true;
    if (m.built) shut_down_devices(m);
    m.built = false;
    m.memory.assign(0x100000, 0);
    for (bool& level : m.irq_level)
        level = false;
    m.iflag = true;
    m.irq_depth = 0;
    m.quiet_calls = 0;
    m.taken_at_sleep = m.taken;
    pc_clock_reset(cfg);
    m.pic = PicPair{};
    m.pic.reset();
    for (int i = 0; i < 4; ++i) {
        if (!cfg.com[i]) continue;
        m.line[i] = std::move(cfg.com[i]);
        m.uart[i] = std::make_unique<Uart>(PC_COM_BASE[i], PC_COM_IRQ[i], cfg.chip[i],
                                           m.line[i].get(), UartCounters{&m.activity, &m.taken});
        m.uart[i]->reset(m.now_ns);
        m.uart[i]->set_hold_when_full(cfg.clock == ClockMode::Real);
    }
    pc_bios_reset(cfg);
    g_events.clear();
    m.built = true;
    g_in_reset = false;
    pc_update_irq_lines();
}

void pc_shutdown() {
    PcMachine& m = g_machine;
    if (m.built) shut_down_devices(m);
    m.built = false;
    host_restore_all();
}

void pc_set_sim_factory(SimFactory factory) {
    g_sim_factory = factory;
}
SimFactory pc_sim_factory() {
    return g_sim_factory;
}

// ---- one step ------------------------------------------------------------------

void pc_step(uint32_t key) {
    step(false, key);
}
void pc_step_holding_tick(uint32_t key) {
    step(true, key);
}

void pc_machine_work() {
    PcMachine& m = g_machine;
    for (int i = 0; i < 4; ++i) {
        if (!m.uart[i]) continue;
        m.line[i]->advance(m.now_ns);
        m.uart[i]->advance(m.now_ns);
    }
    pc_update_irq_lines();
    for (size_t i = 0; i < g_peripherals.size(); ++i)
        if (g_peripherals[i]->step) g_peripherals[i]->step(m.now_ns);
}

void pc_deliver_interrupts() {
    PcMachine& m = g_machine;
    // Nested delivery (a routine that enables interrupts) is bounded so a
    // routine that keeps re-enabling cannot recurse without end.
    if (m.irq_depth > 8) return;
    for (int n = 0; n < 16 && m.iflag; ++n) {
        int vector = m.pic.acknowledge();
        if (vector < 0) return;
        pc_note_activity();
        pc_call_vector(uint8_t(vector));
    }
}

void pc_call_vector(uint8_t vector) {
    PcMachine& m = g_machine;
    EntryRoutine routine = pc_entry_routine(pc_vector(vector));
    bool saved = m.iflag;
    m.iflag = false;  // the processor clears IF when it takes an interrupt
    ++m.irq_depth;
    if (routine) routine();
    --m.irq_depth;
    m.iflag = saved;  // IRET restores the flags
}

namespace {

// The earliest machine time at which something happens by itself.
uint64_t next_event(const PcMachine& m) {
    uint64_t t = pc_next_tick_ns();
    for (int i = 0; i < 4; ++i) {
        if (!m.uart[i]) continue;
        t = std::min(t, m.uart[i]->next_event_ns());
        // A backend whose time has come and that still has something after
        // this step's work is waiting for its UART to take a character
        // (a receiver that holds one nobody reads, a port nobody opened).
        // The UART's own events and the program's reads move that on, so
        // it is no reason to wake.
        const uint64_t line_t = m.line[i]->next_event_ns();
        if (line_t > m.now_ns) t = std::min(t, line_t);
    }
    for (const PcPeripheral* p : g_peripherals)
        if (p->next_event_ns) t = std::min(t, p->next_event_ns());
    return t;
}

}  // namespace

void pc_advance_ns(uint64_t ns) {
    PcMachine& m = pc_machine();
    if (m.clock == ClockMode::Virtual) {
        uint64_t target = m.now_ns + ns;
        // Whatever is ready now starts now (a receiver takes a character
        // the far end has just queued) before time jumps to the next event.
        pc_machine_work();
        pc_deliver_interrupts();
        while (m.now_ns < target) {
            uint64_t t = std::min(target, next_event(m));
            if (t <= m.now_ns) t = std::min(target, m.now_ns + m.step_ns);
            m.now_ns = t;
            pc_clock_apply_ticks();
            pc_machine_work();
            pc_deliver_interrupts();
        }
        return;
    }
    uint64_t target = m.now_ns + ns;
    for (;;) {
        pc_clock_update(false);
        pc_machine_work();
        pc_deliver_interrupts();
        if (m.now_ns >= target) return;
        pc_idle_wait(target - m.now_ns);
    }
}

void pc_await_event(uint64_t virtual_step_ns) {
    PcMachine& m = pc_machine();
    if (m.clock == ClockMode::Virtual) {
        pc_advance_ns(virtual_step_ns);
        return;
    }
    pc_clock_update(false);
    pc_machine_work();
    pc_deliver_interrupts();
    pc_idle_wait(kIdleMaxNs);
    pc_clock_update(false);
    pc_machine_work();
    pc_deliver_interrupts();
}

void pc_idle_wait(uint64_t max_ns) {
    PcMachine& m = g_machine;
    pc_clock_update(true);
    uint64_t deadline = std::min(m.now_ns + max_ns, next_event(m));
    if (deadline <= m.now_ns) return;
    pollfd fds[12];
    LineBackend* waited[4];
    nfds_t n = 0;
    for (int i = 0; i < 4; ++i) {
        if (!m.uart[i] || !m.uart[i]->waits_for_rx()) continue;
        int fd = m.line[i]->wait_fd();
        if (fd < 0) continue;
        waited[n] = m.line[i].get();
        fds[n++] = pollfd{fd, POLLIN, 0};
    }
    const nfds_t lines = n;
    for (const PcPeripheral* p : g_peripherals) {
        if (n >= 12 || !p->wait_fd) continue;
        int fd = p->wait_fd();
        if (fd >= 0) fds[n++] = pollfd{fd, POLLIN, 0};
    }
    m.taken_at_sleep = m.taken;
    uint64_t wait = deadline - m.now_ns;
    timespec ts{time_t(wait / 1000000000ull), long(wait % 1000000000ull)};
    if (ppoll(fds, n, &ts, nullptr) < 0) return;
    for (nfds_t i = 0; i < lines; ++i)
        waited[i]->note_wait((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0);
}

// ---- hooks --------------------------------------------------------------------------

void pc_set_service(uint8_t intno, SoftIntService service) {
    g_services[intno] = service;
}
SoftIntService pc_service(uint8_t intno) {
    return g_services[intno];
}

void pc_add_peripheral(const PcPeripheral* peripheral) {
    if (!peripheral) return;
    pc_machine();
    if (std::find(g_peripherals.begin(), g_peripherals.end(), peripheral) == g_peripherals.end())
        g_peripherals.push_back(peripheral);
}

void pc_note_activity() {
    ++g_machine.activity;
}

// ---- test access ----------------------------------------------------------------------

Uart* pc_uart(int com_index) {
    if (com_index < 0 || com_index > 3) return nullptr;
    return pc_machine().uart[com_index].get();
}

PicPair* pc_pic() {
    return &pc_machine().pic;
}

LineBackend* pc_line(int com_index) {
    if (com_index < 0 || com_index > 3) return nullptr;
    return pc_machine().line[com_index].get();
}

std::string pc_com_far_end(int com_index) {
    const LineBackend* line = pc_line(com_index);
    return line != nullptr ? line->far_end() : std::string();
}

void pc_io_trace(bool on) {
    g_trace = on;
}
const std::vector<IoEvent>& pc_io_events() {
    return g_events;
}
void pc_io_clear() {
    g_events.clear();
}
void pc_io_record(uint16_t port, uint8_t value, bool write) {
    if (g_trace) g_events.push_back(IoEvent{port, value, write});
}

bool pc_interrupts_enabled() {
    return pc_machine().iflag;
}
