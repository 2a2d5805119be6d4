/*
 * Boots a machine with a test's far end on COM2, feeds keys to the console running on it and
 * compares the hardware before and after. Each boot variant ends in boot, which saves the port
 * state in `before`; the console has to start after that and stop through stop_and_check_restored,
 * which reads the state again. The text helpers then compare what the window shows with the log.
 */
#include "tests/faults/fault_rig.h"

#include <ostream>
#include <sstream>

#include "kelmo/console.h"
#include "console/terminal.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/uart.h"
#include "pc/video.h"
#include "pdp11/sim_backend.h"

std::ostream& operator<<(std::ostream& os, const PortState& s) {
    return os << "vector " << std::hex << s.vector.seg << ":" << s.vector.off << " ier "
              << int(s.ier) << " mcr " << int(s.mcr) << " pic " << int(s.pic_mask) << std::dec;
}

void FaultRig::SetUp() {
    console_reset();
    ASSERT_TRUE(scratch_.enter("kelmo-faults-"));
    dir = scratch_.dir;
}

void FaultRig::TearDown() {
    console_reset();
    scratch_.leave();
}

void FaultRig::boot(std::unique_ptr<LineBackend> far_end, const std::string& ini,
                    uint64_t step_ns) {
    if (!ini.empty()) write_file("console.ini", ini);
    RigMachine machine;
    machine.step_ns = step_ns;
    rig_boot(std::move(far_end), machine);
    // Read after rig_boot and before the console starts, so a test that boots several times
    // compares each stop with its own boot.
    before = port_state();
}

CutLine* FaultRig::boot_sim(const std::string& sim_options, const std::string& ini,
                            uint64_t step_ns) {
    std::string error;
    auto sim = target_make_sim(sim_options, &error);
    EXPECT_NE(sim, nullptr) << error;
    auto cut = std::make_unique<CutLine>(std::move(sim));
    // The raw pointer is taken before the move, because `cut` is null once boot owns the line.
    CutLine* c = cut.get();
    boot(std::move(cut), ini, step_ns);
    return c;
}

NoiseLine* FaultRig::boot_noisy_sim(const std::string& sim_options, const std::string& ini,
                                    uint64_t step_ns) {
    std::string error;
    auto sim = target_make_sim(sim_options, &error);
    EXPECT_NE(sim, nullptr) << error;
    auto noise = std::make_unique<NoiseLine>(std::move(sim));
    NoiseLine* n = noise.get();
    boot(std::move(noise), ini, step_ns);
    return n;
}

void FaultRig::stop_and_check_restored() {
    EXPECT_EQ(console_stop(), 0);
    int row = -1, col = -1;
    pc_video_cursor(0, &row, &col);
    EXPECT_EQ(row, 24);
    EXPECT_EQ(port_state(), before);
}

void FaultRig::type_to_target(const std::string& text, int ticks) {
    for (char c : text) {
        // Going through uint8_t keeps a char above 0x7F from sign-extending: 0xE9 stays 0x00E9 and
        // not 0xFFE9.
        console_handle_key(uint16_t(uint8_t(c)));
        odt_pump(1);  // the key loop drains between keys
    }
    odt_pump(int16_t(ticks));
}

void FaultRig::push_keys(const std::string& text) {
    for (char c : text)
        ASSERT_TRUE(pc_keyboard_push(c == '\r' ? 0x1C0D : uint16_t(uint8_t(c))));
}

PortState FaultRig::port_state() {
    REGS r{};
    SREGS s{};
    // DOS function 35h returns the vector of the interrupt in AL as ES:BX.
    r.h.ah = 0x35;
    r.h.al = 0x0B;
    int86x(0x21, &r, &r, &s);
    Uart* u = pc_uart(1);
    return PortState{FarPtr{s.es, r.x.bx}, u->ier(), u->mcr(), uint8_t(inp(0x21))};
}

std::vector<std::string> FaultRig::last_rows(size_t count) {
    std::vector<std::string> rows;
    std::istringstream in(window());
    for (std::string row; std::getline(in, row);)
        rows.push_back(row);
    if (rows.size() > count) rows.erase(rows.begin(), rows.end() - long(count));
    return rows;
}

uint32_t FaultRig::ticks_since_ns(uint64_t t_ns) {
    const uint64_t ns = pc_now_ns() - t_ns;
    // The clock runs at 1193182/65536, about 18.2 ticks a second, so one second gives 18. The
    // product needs 128 bits: in 64 it would overflow after about 4.3 hours.
    return uint32_t((unsigned __int128)ns * 1193182u / (65536ull * 1000000000ull));
}

::testing::AssertionResult window_in_log(const std::string& window,
                                         const std::vector<std::string>& log) {
    std::string text;
    for (const std::string& l : log)
        text += l;
    size_t at = 0;
    std::istringstream rows(window);
    for (std::string row; std::getline(rows, row);) {
        if (row.empty()) continue;
        const size_t found = text.find(row, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure()
                   << "window row \"" << row << "\" not in the log after position " << at;
        // The next search starts past this match, so rows "AB" and "BC" are not both found in
        // "ABC".
        at = found + row.size();
    }
    return ::testing::AssertionSuccess();
}
