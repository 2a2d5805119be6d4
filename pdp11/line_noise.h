// The damage of a noisy console line (sim option noise=N): about one byte
// in N is changed (one or more of its bits flipped) or lost (it never
// arrives).  Each direction of the line has its own LineNoise, so what the
// machine sends and what it receives are damaged independently.  The
// damage follows a fixed-start pseudo-random sequence (splitmix64), so the
// same start and the same bytes give the same damage on every run.  A break
// condition is not a byte and is never damaged.
#pragma once

#include <cstdint>

class LineNoise {
  public:
    // one_in: 0 = a clean line, else about one byte in one_in is damaged;
    // the start and the direction pick the sequence (the two directions of one line
    // differ by direction).
    LineNoise(uint32_t one_in, uint64_t start, uint64_t direction)
        : one_in_(one_in), state_(start ^ (direction * 0x9E3779B97F4A7C15ull)) {}

    // Passes *byte along the line, whose characters have `mask` as their
    // data bits: false when it is lost; otherwise *byte is what arrives
    // (changed within mask, or as it was).
    bool pass(uint8_t* byte, uint8_t mask = 0377) {
        if (one_in_ == 0 || next() % one_in_ != 0) return true;
        const uint64_t r = next();
        if (r & 1) {
            ++lost_;
            return false;
        }
        uint8_t flip = uint8_t((r >> 8) & mask);
        if (flip == 0) flip = lowest_bit_of(mask, unsigned(r >> 16));
        *byte = uint8_t(*byte ^ flip);
        ++changed_;
        return true;
    }

    uint64_t changed() const { return changed_; }
    uint64_t lost() const { return lost_; }

  private:
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // One bit of mask, chosen by pick among those set (bit 0 without any).
    static uint8_t lowest_bit_of(uint8_t mask, unsigned pick) {
        unsigned bits = 0;
        for (uint8_t m = mask; m; m &= uint8_t(m - 1))
            ++bits;
        if (bits == 0) return 1;
        unsigned k = pick % bits;
        for (unsigned b = 0; b < 8; ++b)
            if ((mask >> b & 1) && k-- == 0) return uint8_t(1u << b);
        return 1;
    }

    uint32_t one_in_;
    uint64_t state_;
    uint64_t changed_ = 0;
    uint64_t lost_ = 0;
};
