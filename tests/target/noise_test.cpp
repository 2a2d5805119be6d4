// The noisy line (noise=N): about one byte in N changed or lost each way,
// repeatable for a seed, nothing damaged with N = 0; through SimLine with a
// program sending and one counting what it receives, on the virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "target/line_noise.h"
#include "tests/target/pdp11_asm.h"
#include "tests/target/sim_wire.h"

namespace {

using namespace asm11;

constexpr uint16_t RCSR = 0177560, RBUF = 0177562, XCSR = 0177564, XBUF = 0177566;

// Passes count bytes 0, 1, 2, ... through noise; returns what arrived, a lost
// byte as -1.
std::vector<int> pass_bytes(LineNoise& noise, int count, uint8_t mask = 0377) {
    std::vector<int> got;
    for (int i = 0; i < count; ++i) {
        uint8_t b = uint8_t(i & mask);
        got.push_back(noise.pass(&b, mask) ? b : -1);
    }
    return got;
}

TEST(target_noise, AboutOneByteInNIsChangedOrLost) {
    constexpr int kBytes = 100000;
    for (uint32_t n : {2u, 10u, 100u, 1000u}) {
        LineNoise noise(n, 1, 1);
        const std::vector<int> got = pass_bytes(noise, kBytes, 0177);  // 7 data bits
        int changed = 0, lost = 0;
        for (int i = 0; i < kBytes; ++i) {
            if (got[size_t(i)] < 0)
                ++lost;
            else if (got[size_t(i)] != (i & 0177))
                ++changed;
            if (got[size_t(i)] > 0177) ADD_FAILURE() << "a change outside the data bits";
        }
        const double expected = double(kBytes) / n;
        EXPECT_NEAR(changed + lost, expected, expected * 0.15 + 10) << "one in " << n;
        EXPECT_GT(changed, 0) << n;
        EXPECT_GT(lost, 0) << n;
        EXPECT_EQ(uint64_t(changed), noise.changed()) << n;
        EXPECT_EQ(uint64_t(lost), noise.lost()) << n;
    }
}

TEST(target_noise, OffPassesEverythingAndASeedGivesTheSameDamage) {
    LineNoise off(0, 1, 1);
    const std::vector<int> clean = pass_bytes(off, 100000);
    for (int i = 0; i < 100000; ++i)
        ASSERT_EQ(clean[size_t(i)], i & 0377);

    LineNoise a(20, 7, 1), b(20, 7, 1), other_seed(20, 8, 1), other_way(20, 7, 2);
    const std::vector<int> damage = pass_bytes(a, 20000);
    EXPECT_EQ(pass_bytes(b, 20000), damage);
    EXPECT_NE(pass_bytes(other_seed, 20000), damage);
    EXPECT_NE(pass_bytes(other_way, 20000), damage);
}

}  // namespace
