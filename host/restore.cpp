#include "host/restore.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace {

constexpr int kSlots = 32;

struct Slot {
    RestoreFn fn;
    void* arg;
};

Slot g_slots[kSlots];
std::atomic<bool> g_used[kSlots];
bool g_installed = false;

void run_slot(int i) {
    bool expected = true;
    // Claiming the slot first makes each routine run at most once, even when
    // a signal arrives while the exit path is running them.
    if (g_used[i].compare_exchange_strong(expected, false)) g_slots[i].fn(g_slots[i].arg);
}

void on_exit_handler() {
    host_restore_all();
}

void on_signal(int sig) {
    host_restore_all();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void install_once() {
    if (g_installed) return;
    g_installed = true;
    std::atexit(on_exit_handler);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

}  // namespace

int host_restore_add(RestoreFn fn, void* arg) {
    install_once();
    for (int i = 0; i < kSlots; ++i) {
        if (!g_used[i].load()) {
            g_slots[i] = Slot{fn, arg};
            g_used[i].store(true);
            return i;
        }
    }
    return -1;
}

void host_restore_run(int handle) {
    if (handle >= 0 && handle < kSlots) run_slot(handle);
}

void host_restore_remove(int handle) {
    if (handle >= 0 && handle < kSlots) g_used[handle].store(false);
}

void host_restore_all() {
    for (int i = kSlots - 1; i >= 0; --i)
        run_slot(i);
}
