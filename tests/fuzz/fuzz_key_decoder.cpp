// The key decoder: bytes as a host terminal sends them, a millisecond
// apart, with pauses long enough for a waiting ESC to become the ESC key.
// The first byte of the input names the pause: each later byte equal to it
// is a pause instead of a byte.  The same bytes without pauses go through
// key_decode_all.
#include <string>
#include <vector>

#include "host/keydecode.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

constexpr uint64_t kByteGapNs = 1'000'000;

void check_keys(const std::vector<uint16_t>& keys) {
    for (uint16_t k : keys)
        FUZZ_CHECK(k != 0);  // a key code of 0 would read as "no key"
}

}  // namespace

KELMO_FUZZ_TARGET(key_decoder) {
    if (size == 0) return 0;
    const uint8_t pause = data[0];
    KeyDecoder d;
    std::vector<uint16_t> keys;
    std::string bytes;
    uint64_t now = 0;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == pause) {
            const uint64_t deadline = d.deadline();
            FUZZ_CHECK(d.waiting() == (deadline != UINT64_MAX));
            if (d.waiting() && deadline > now) now = deadline;
            d.expire(now, &keys);
            now += kByteGapNs;
            continue;
        }
        bytes.push_back(char(data[i]));
        d.feed(data[i], now, &keys);
        now += kByteGapNs;
    }
    d.flush(&keys);
    FUZZ_CHECK(!d.waiting());
    FUZZ_CHECK(d.deadline() == UINT64_MAX);
    check_keys(keys);
    // Each key takes at least one byte.
    FUZZ_CHECK(keys.size() <= size);

    const std::vector<uint16_t> all = key_decode_all(bytes);
    check_keys(all);
    FUZZ_CHECK(all.size() <= bytes.size());
    return 0;
}
