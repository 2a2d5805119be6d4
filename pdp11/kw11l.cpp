#include "pdp11/kw11l.h"

namespace {
constexpr uint64_t kNsPerSecond = 1000000000ull;
}

uint64_t Kw11l::tick_time(uint64_t k) const {
    return (k * kNsPerSecond + uint64_t(hz_) - 1) / uint64_t(hz_);
}

uint64_t Kw11l::next_tick_ns() const {
    return hz_ > 0 ? tick_time(next_tick_) : UINT64_MAX;
}

void Kw11l::catch_up(uint64_t now_ns) {
    if (hz_ <= 0 || now_ns < tick_time(next_tick_)) return;
    *lks_ = uint16_t(*lks_ | LKS_MONITOR);
    if (*lks_ & LKS_IE) irq_->raise(source_);
    // Ticks the machine slept through are one: the monitor bit and the
    // request cannot count them.
    next_tick_ = now_ns / kNsPerSecond * uint64_t(hz_) +
                 (now_ns % kNsPerSecond) * uint64_t(hz_) / kNsPerSecond + 1;
    if (tick_time(next_tick_) <= now_ns) ++next_tick_;
}

void Kw11l::after_write(uint16_t old_value) {
    // A write clears the monitor bit with a 0; a 1 leaves it as it was.
    if (!(old_value & LKS_MONITOR)) *lks_ = uint16_t(*lks_ & ~LKS_MONITOR);
    if (!(*lks_ & LKS_IE)) irq_->clear(source_);
}

void Kw11l::reset() {
    *lks_ = LKS_MONITOR;
    irq_->clear(source_);
}
