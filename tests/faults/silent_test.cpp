// The target goes silent in the middle of ALT-D, ALT-U, -m and -ta: the
// simulated PDP-11 answers normally up to a chosen character of the
// operation's dialogue and nothing arrives after it.  Each operation must
// end within the bound its poll counts give, show what it got, leave the log
// holding what the window showed, and the port must be put back at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kelmo/commands.h"
#include "kelmo/console.h"
#include "console/odt.h"
#include "console/state.h"
#include "console/terminal.h"
#include "kelmo/upload.h"
#include "console/xfer.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/uart.h"
#include "probe/probe.h"
#include "pdp11/sim_backend.h"
#include "pdp11/sim_line.h"
#include "tests/faults/bounds.h"
#include "tests/faults/fault_rig.h"

namespace {

struct Mode {
    const char* name;
    int irq;  // 0 = polled
};
const Mode MODES[] = {{"interrupt-driven", 3}, {"polled", 0}};

constexpr unsigned BAUD = 9600;
constexpr uint16_t DUMP_WORDS[] = {012737, 000001, 0177566, 005000, 0104400, 0177777, 000000,
                                   012345, 054321, 000777,  001000, 002000,  003000,  004000,
                                   005000, 006000, 007000,  010000, 011000,  012000};

class faults_silent : public FaultRig {
  protected:
    SimLine* sim(CutLine* cut) { return dynamic_cast<SimLine*>(cut->inner()); }

    // The dump lines for the first `words` words at 1000.
    static std::vector<std::string> dump_lines(size_t words) {
        std::vector<std::string> out;
        for (size_t i = 0; i < words; ++i) {
            char line[32];
            std::snprintf(line, sizeof line, "%08" PRIo32 "  %06o", uint32_t(01000 + 2 * i),
                          unsigned(DUMP_WORDS[i]));
            out.push_back(line);
        }
        return out;
    }
};

// The last count elements of v (all of it when shorter).
std::vector<std::string> tail(std::vector<std::string> v, size_t count) {
    if (v.size() > count) v.erase(v.begin(), v.end() - long(count));
    return v;
}

TEST_F(faults_silent, dump_ends_in_time_and_shows_the_words_read) {
    // Characters of the block read's dialogue after which the line goes
    // quiet: in the typed address's echo, in the first contents, after the
    // first word, in the middle of the block, in the last word.
    const size_t CUTS[] = {0, 3, 9, 13, 16 * 5 + 7, 16 * 19 + 2};
    for (const Mode& mode : MODES) {
        for (size_t cut_at : CUTS) {
            SCOPED_TRACE(std::string(mode.name) + ", quiet after " + std::to_string(cut_at));
            console_reset();
            CutLine* cut = boot_sim("bits=22,mmu=1", port_ini(BAUD, mode.irq));
            std::filesystem::remove(dir / "d.log");
            for (size_t i = 0; i < 20; ++i)
                sim(cut)->machine().write(01000 + 2 * i, DUMP_WORDS[i]);
            ASSERT_EQ(start({"-ld.log"}), -1);
            odt_pump(4);
            type_to_target("1000/");
            type_to_target("\r");
            ASSERT_EQ(last_addr, 01000u);

            cut->cut_after(cut_at);
            const uint32_t t0 = pc_ticks();
            const int16_t n = cmd_dump();
            const uint32_t spent = pc_ticks() - t0;
            ASSERT_TRUE(cut->is_cut());
            const uint32_t after = ticks_since_ns(cut->cut_ns());
            const Bounds b(mode.irq == 0);
            EXPECT_LE(after, b.block_read_after_silence()) << "spent " << spent;
            std::fprintf(stderr,
                         "[ ticks ] dump %s quiet after %zu: %u ticks after the cut (bound %u), "
                         "%d bytes\n",
                         mode.name, cut_at, after, b.block_read_after_silence(), int(n));

            // What was read is shown, in order; nothing at all without a word.
            const std::string win = window();
            EXPECT_GE(n, 0);
            if (n <= 0) {
                EXPECT_EQ(win.find("Memory Dump"), std::string::npos) << win;
            } else {
                std::vector<std::string> want = dump_lines(size_t(n / 2));
                want.insert(want.begin(), "Memory Dump: 001000");
                const size_t shown = std::min<size_t>(want.size(), 17);
                EXPECT_EQ(tail(want, shown), last_rows(shown)) << win;
            }
            stop_and_check_restored();
            const std::vector<std::string> log = log_lines("d.log");
            EXPECT_TRUE(window_in_log(win, log));
            if (n > 0) {
                // The title continues the prompt line the target left open.
                const std::string title = tail(log, size_t(n / 2) + 1).front();
                EXPECT_TRUE(title.ends_with("Memory Dump: 001000")) << title;
            }
        }
    }
}

}  // namespace

TEST_F(faults_silent, fast_dump_ends_in_time_and_shows_nothing_unchecked) {
    // Quiet after the hello's first characters, in the middle of the words.
    const size_t CUTS[] = {3, 30};
    for (const Mode& mode : MODES) {
        for (size_t cut_at : CUTS) {
            SCOPED_TRACE(std::string(mode.name) + ", quiet after " + std::to_string(cut_at));
            console_reset();
            CutLine* cut = boot_sim("bits=22,mmu=1", port_ini(BAUD, mode.irq));
            std::filesystem::remove(dir / "f.log");
            for (size_t i = 0; i < 20; ++i)
                sim(cut)->machine().write(01000 + 2 * i, DUMP_WORDS[i]);
            ASSERT_EQ(start({"-f", "-lf.log"}), -1);
            odt_pump(4);
            type_to_target("1000/");
            type_to_target("\r");
            console_handle_key(KEY_ALT_T);  // the transfer program, kept running
            ASSERT_TRUE(xfer_running());

            cut->cut_after(cut_at);
            const uint32_t t0 = pc_ticks();
            EXPECT_LE(cmd_dump(), 0);
            const uint32_t spent = pc_ticks() - t0;
            // The hello and the request each wait a few ticks, then give up.
            EXPECT_LE(spent, 200u);
            std::fprintf(stderr, "[ ticks ] fast dump %s quiet after %zu: %u ticks\n", mode.name,
                         cut_at, spent);
            EXPECT_EQ(window().find("Memory Dump"), std::string::npos) << window();
            const std::string win = window();
            stop_and_check_restored();
            EXPECT_TRUE(window_in_log(win, log_lines("f.log")));
        }
    }
}

TEST_F(faults_silent, registers_end_in_time) {
    // Quiet in R0's answer, after R3, in RS.
    const size_t CUTS[] = {8, 60, 150};
    for (const Mode& mode : MODES) {
        for (size_t cut_at : CUTS) {
            SCOPED_TRACE(std::string(mode.name) + ", quiet after " + std::to_string(cut_at));
            console_reset();
            CutLine* cut = boot_sim("bits=22,mmu=1", port_ini(BAUD, mode.irq));
            std::filesystem::remove(dir / "r.log");
            ASSERT_EQ(start({"-lr.log"}), -1);
            odt_pump(4);
            cut->cut_after(cut_at);
            const uint32_t t0 = pc_ticks();
            cmd_registers();
            const uint32_t spent = pc_ticks() - t0;
            const uint32_t after = cut->is_cut() ? ticks_since_ns(cut->cut_ns()) : spent;
            const Bounds b(mode.irq == 0);
            // The prompts before and after, R0, seven line feeds, RS.
            const uint32_t bound = 3 * b.prompt() + 9 * b.command();
            EXPECT_LE(after, bound) << "spent " << spent;
            std::fprintf(stderr,
                         "[ ticks ] registers %s quiet after %zu: %u ticks after the cut "
                         "(bound %u)\n",
                         mode.name, cut_at, after, bound);
            const std::string win = window();
            EXPECT_NE(win.find("Registers:"), std::string::npos) << win;
            stop_and_check_restored();
            EXPECT_TRUE(window_in_log(win, log_lines("r.log")));
        }
    }
}

namespace {

// An upload file as framlet writes it: an empty line, address/value lines
// and value-alone lines with comments.
constexpr int UPLOAD_WORDS = 12;
std::string upload_file() {
    std::string text = "\n";
    for (int i = 0; i < UPLOAD_WORDS; ++i) {
        char line[48];
        if (i % 4 == 0)
            std::snprintf(line, sizeof line, "%06o/%06o ;word %d\n", unsigned(02000 + 2 * i),
                          unsigned(0100 + i), i);
        else
            std::snprintf(line, sizeof line, "%06o ;word %d\n", unsigned(0100 + i), i);
        text += line;
    }
    return text;
}

TEST_F(faults_silent, upload_ends_in_time_and_reports_the_failure) {
    // Quiet in the first open's echo, in its contents, after a few stores,
    // in the middle of the file.
    const size_t CUTS[] = {2, 10, 40, 120};
    for (const Mode& mode : MODES) {
        for (size_t cut_at : CUTS) {
            SCOPED_TRACE(std::string(mode.name) + ", quiet after " + std::to_string(cut_at));
            console_reset();
            CutLine* cut = boot_sim("bits=22,mmu=1", port_ini(BAUD, mode.irq));
            std::filesystem::remove(dir / "u.log");
            write_file("prog.txt", upload_file());
            ASSERT_EQ(start({"-lu.log"}), -1);
            odt_pump(4);
            push_keys("prog.txt\r");

            cut->cut_after(cut_at);
            const uint32_t t0 = pc_ticks();
            const int16_t result = cmd_upload();
            const uint32_t spent = pc_ticks() - t0;
            ASSERT_TRUE(cut->is_cut()) << "every cut falls inside the upload's dialogue";
            const uint32_t after = ticks_since_ns(cut->cut_ns());
            const Bounds b(mode.irq == 0);
            const uint32_t bound = UPLOAD_WORDS * (b.prompt() + 2 * b.command()) + b.prompt();
            EXPECT_LE(after, bound) << "spent " << spent;
            std::fprintf(stderr,
                         "[ ticks ] upload %s quiet after %zu: %u ticks after the cut "
                         "(bound %u), result %d\n",
                         mode.name, cut_at, after, bound, int(result));

            // The target went quiet before the last store: the upload failed,
            // and says so where the user looks.
            const std::string win = window();
            EXPECT_NE(result, 0);
            EXPECT_NE(win.find("Upload error"), std::string::npos) << win;
            stop_and_check_restored();
            EXPECT_TRUE(window_in_log(win, log_lines("u.log")));
        }
    }
}

// Once the target is quiet, a value-alone line's store is answered at its
// first poll by the blank of the line still open on the screen; only ODT
// moving on to the next location shows that the value was taken.  Without
// that check the upload ran on to the end of the file and reported success.
TEST_F(faults_silent, upload_into_a_quiet_target_says_it_failed) {
    for (const Mode& mode : MODES) {
        SCOPED_TRACE(mode.name);
        console_reset();
        CutLine* cut = boot_sim("bits=22,mmu=1", port_ini(BAUD, mode.irq));
        write_file("prog.txt", upload_file());
        ASSERT_EQ(start({"-lu.log"}), -1);
        odt_pump(4);
        push_keys("prog.txt\r");
        cut->cut_after(40);  // after the first stores
        const int16_t result = cmd_upload();
        EXPECT_NE(result, 0);
        EXPECT_NE(window().find("Upload error"), std::string::npos) << window();
        stop_and_check_restored();
    }
}

}  // namespace

namespace {

// Characters the simulated PDP-11 sends at power-up, before any dialogue.
size_t power_up_length(const std::string& sim_options) {
    std::string error;
    auto sim = target_make_sim(sim_options, &error);
    RxChar c;
    size_t n = 0;
    while (sim->receive(&c, 0))
        ++n;
    return n;
}

// Every "addr/contents" row of the window is what the machine holds there,
// and the addresses rise: what the scan listed is true and in order, in
// polled operation too (a typed address's echo that lost characters would
// list a wrong address, "00/012737" for "1000/012737").
::testing::AssertionResult listing_is_true(const std::string& window, SimLine* sim,
                                           size_t* rows_listed) {
    std::istringstream in(window);
    uint32_t previous = 0;
    *rows_listed = 0;
    for (std::string row; std::getline(in, row);) {
        unsigned long addr = 0;
        unsigned value = 0;
        if (row.find("Scanning") != std::string::npos) continue;
        if (std::sscanf(row.c_str(), "%lo/%o", &addr, &value) != 2) continue;
        uint16_t held = 0;
        if (!sim->machine().read(uint32_t(addr), &held) || held != value ||
            (addr <= previous && *rows_listed > 0))
            return ::testing::AssertionFailure() << "row \"" << row << "\"";
        previous = uint32_t(addr);
        ++*rows_listed;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(faults_silent, range_scan_ends_in_time_and_lists_what_answered) {
    const size_t power_up = power_up_length("bits=22,mmu=1");
    const uint32_t FIRST = 01000, LAST = 01100;
    const uint32_t addresses = (LAST - FIRST) / 2 + 1;
    // Quiet in the first answer, after a few words, near the end.
    const size_t CUTS[] = {4, 16 * 5, 16 * 30};
    for (const Mode& mode : MODES) {
        for (size_t cut_at : CUTS) {
            SCOPED_TRACE(std::string(mode.name) + ", quiet after " + std::to_string(cut_at));
            console_reset();
            CutLine* cut = boot_sim("bits=22,mmu=1", port_ini(BAUD, mode.irq));
            std::filesystem::remove(dir / "m.log");
            cut->cut_after(power_up + cut_at);
            const uint32_t t0 = pc_ticks();
            ASSERT_EQ(start({"-lm.log", "-mr1000:1100"}), -1);
            const uint32_t spent = pc_ticks() - t0;
            const uint32_t after = cut->is_cut() ? ticks_since_ns(cut->cut_ns()) : spent;
            const Bounds b(mode.irq == 0);
            // Every address left costs at most one word's reads; the drain
            // at the end one more read.
            const uint32_t bound = addresses * b.block_word() + 2 * b.read1;
            EXPECT_LE(after, bound) << "spent " << spent;

            const std::string win = window();
            size_t listed = 0;
            EXPECT_TRUE(listing_is_true(win, dynamic_cast<SimLine*>(cut->inner()), &listed)) << win;
            std::fprintf(stderr,
                         "[ ticks ] -mr %s quiet after %zu: %u ticks after the cut (bound %u), "
                         "%zu words listed\n",
                         mode.name, cut_at, after, bound, listed);
            stop_and_check_restored();
            const std::vector<std::string> log = log_lines("m.log");
            EXPECT_TRUE(window_in_log(win, log));
            EXPECT_EQ(std::count_if(
                          log.begin(), log.end(),
                          [](const std::string& l) { return l.ends_with("Scanning 1000 - 1100"); }),
                      1);
        }
    }
}

TEST_F(faults_silent, esc_ends_a_scan_of_the_io_page_that_went_quiet) {
    // A quiet target makes each address of the I/O page cost 25 ticks, over
    // an hour for the page: ESC is the way out and must work at once.
    for (const Mode& mode : MODES) {
        SCOPED_TRACE(mode.name);
        console_reset();
        CutLine* cut = boot_sim("bits=22,mmu=1", port_ini(BAUD, mode.irq));
        std::filesystem::remove(dir / "m.log");
        // Quiet a few words into the memory management's registers.
        cut->cut_after_text("17772300/", 60);
        cut->on_cut([] { pc_keyboard_push(0x011B); });
        const uint32_t t0 = pc_ticks();
        ASSERT_EQ(start({"-lm.log", "-m"}), -1);
        const uint32_t spent = pc_ticks() - t0;
        ASSERT_TRUE(cut->is_cut());
        const uint32_t after = ticks_since_ns(cut->cut_ns());
        const Bounds b(mode.irq == 0);
        const uint32_t bound = 2 * b.block_word() + 2 * b.read1;
        EXPECT_LE(after, bound) << "spent " << spent;
        std::fprintf(stderr, "[ ticks ] -m %s quiet, ESC: %u ticks after the cut (bound %u)\n",
                     mode.name, after, bound);
        const std::string win = window();
        size_t listed = 0;
        EXPECT_TRUE(listing_is_true(win, dynamic_cast<SimLine*>(cut->inner()), &listed)) << win;
        EXPECT_GT(listed, 0u) << win;
        stop_and_check_restored();
        EXPECT_TRUE(window_in_log(win, log_lines("m.log")));
    }
}

TEST_F(faults_silent, address_space_probe_ends_in_time) {
    // Quiet from the start, in the first prompt, in the status word's
    // answer, in the RS check, in the MMU count, near its end.
    const size_t CUTS[] = {0, 2, 15, 45, 90, 200};
    for (const Mode& mode : MODES) {
        for (size_t cut_at : CUTS) {
            SCOPED_TRACE(std::string(mode.name) + ", quiet after " + std::to_string(cut_at));
            console_reset();
            CutLine* cut = boot_sim("bits=22,mmu=1", port_ini(BAUD, mode.irq));
            std::filesystem::remove(dir / "a.log");
            ASSERT_EQ(start({"-la.log"}), -1);
            odt_pump(4);  // the power-up message (see the garbage tests)
            cut->cut_after(cut_at);
            const uint32_t t0 = pc_ticks();
            probe_address_space();
            const uint32_t spent = pc_ticks() - t0;
            const uint32_t after = cut->is_cut() ? ticks_since_ns(cut->cut_ns()) : spent;
            const Bounds b(mode.irq == 0);
            EXPECT_LE(after, b.address_space_after_silence()) << "spent " << spent;
            const std::string win = window();
            std::vector<std::string> rows = last_rows(2);
            std::fprintf(stderr,
                         "[ ticks ] -ta %s quiet after %zu: %u ticks after the cut (bound %u), "
                         "shows \"%s\"\n",
                         mode.name, cut_at, after, b.address_space_after_silence(),
                         rows.empty() ? "" : rows.back().c_str());
            stop_and_check_restored();
            EXPECT_TRUE(window_in_log(win, log_lines("a.log")));
        }
    }
}

}  // namespace

namespace {

// Polled operation (irq 0) on a target that answers every character.  The
// UART keeps one received character, sixteen with its FIFO on; the console
// turns the FIFO on for the run (and off again at the end), which holds the
// echo of a text while the text is still being sent, and waits for ODT's
// answers by reading them, not with com_delay, so the rest of an answer
// does not overrun either.  Without both, odt_prompt never saw a line end,
// ALT-R, ALT-U and -ta got nothing done and the scan listed a typed
// address without its first digits.
TEST_F(faults_silent, polled_exchange_works_with_a_healthy_target) {
    console_reset();
    // A fine clock step: a polling loop here is far faster than a
    // character, as on a PC.
    // The lenient ODT, whose status word opens at 17777776 only on 22 bits.
    CutLine* cut = boot_sim("bits=22,mmu=1,odt=lenient", port_ini(BAUD, 0), 2000);
    SimLine* s = dynamic_cast<SimLine*>(cut->inner());
    for (uint32_t a = 01000; a < 01050; a += 2)
        s->machine().write(a, uint16_t(0123400 + a));
    std::filesystem::remove(dir / "p.log");
    ASSERT_FALSE(pc_uart(1)->fifo_enabled());
    ASSERT_EQ(start({"-lp.log", "-mr1000:1040"}), -1);
    EXPECT_TRUE(pc_uart(1)->fifo_enabled());
    size_t listed = 0;
    EXPECT_TRUE(listing_is_true(window(), s, &listed)) << window();
    EXPECT_EQ(listed, 17u) << window();

    odt_pump(4);
    EXPECT_EQ(odt_prompt(), 0);

    EXPECT_EQ(probe_address_space(), 0);
    EXPECT_NE(window().find("MMU exists"), std::string::npos) << window();

    // ALT-D over the same words reads them all, and ALT-R steps through
    // every register.
    last_addr = 01000;
    ASSERT_EQ(cmd_dump(), 40);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(block_buf[i], uint16_t(0123400 + 01000 + 2 * i)) << i;
    cmd_registers();
    EXPECT_NE(window().find("R7/"), std::string::npos) << window();

    write_file("prog.txt", "002000/000100\n000101\n");
    push_keys("prog.txt\r");
    EXPECT_EQ(cmd_upload(), 0);
    uint16_t v = 0;
    EXPECT_TRUE(s->machine().read(02002, &v));
    EXPECT_EQ(v, 0101);
    stop_and_check_restored();
    EXPECT_FALSE(pc_uart(1)->fifo_enabled()) << "the FIFO is put back off";
    const std::vector<std::string> log = log_lines("p.log");
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [](const std::string& l) { return l.ends_with("22 Bit"); }));
}

// The map of the whole I/O page, polled with the FIFO on, lists the same
// rows as interrupt-driven, each one whole and true.
TEST_F(faults_silent, polled_io_page_map_is_whole) {
    std::vector<std::string> maps[2];
    for (const Mode& mode : MODES) {
        SCOPED_TRACE(mode.name);
        console_reset();
        CutLine* cut = boot_sim("bits=22,mmu=1", port_ini(BAUD, mode.irq));
        std::filesystem::remove(dir / "m.log");
        ASSERT_EQ(start({"-lm.log", "-m"}), -1);
        stop_and_check_restored();
        std::vector<std::string>& rows = maps[mode.irq == 0];
        std::string listing;
        for (const std::string& l : log_lines("m.log")) {
            unsigned long addr = 0;
            unsigned value = 0;
            if (std::sscanf(l.c_str(), "%lo/%o", &addr, &value) != 2) continue;
            rows.push_back(l);
            listing += l + "\n";
        }
        size_t listed = 0;
        EXPECT_TRUE(listing_is_true(listing, dynamic_cast<SimLine*>(cut->inner()), &listed));
        EXPECT_EQ(listed, rows.size());
        std::fprintf(stderr, "[ rows ] -m %s: %zu addresses listed\n", mode.name, listed);
    }
    EXPECT_GT(maps[0].size(), 100u);
    EXPECT_EQ(maps[1], maps[0]);
}

}  // namespace

namespace {

// The target goes quiet while -ta counts the memory management's
// registers.  odt_read_words returns the count so far whether ODT refused
// the next register (a "?") or nothing came at all; the registers answered,
// so 18 or 22 bits is for a page address register to tell, and on the quiet
// line it cannot be opened: no "MMU says" line, and the size stays the one
// the status word gave.
TEST_F(faults_silent, quiet_during_the_mmu_count_keeps_the_status_word_size) {
    // Quiet in the first register of the count, and after the fourth.
    const size_t CUTS[] = {45, 90};
    for (size_t cut_at : CUTS) {
        SCOPED_TRACE("quiet after " + std::to_string(cut_at));
        console_reset();
        // The cuts count the lenient ODT's bytes.
        CutLine* cut = boot_sim("bits=22,mmu=1,odt=lenient", port_ini(BAUD, 3));
        ASSERT_EQ(start({}), -1);
        odt_pump(4);
        cut->cut_after(cut_at);
        EXPECT_EQ(probe_address_space(), 0) << "the status word was verified";
        ASSERT_TRUE(cut->is_cut());
        const std::string win = window();
        EXPECT_NE(win.find("22 Bit"), std::string::npos) << win;
        EXPECT_EQ(win.find("MMU exists"), std::string::npos) << win;
        EXPECT_EQ(win.find("MMU says"), std::string::npos) << win;
        EXPECT_EQ(win.find("not restored"), std::string::npos) << win;
        EXPECT_EQ(iopage_base(), 017760000u);
        stop_and_check_restored();
    }
}

// On a line where nothing answers, -ta and ALT-D print nothing, as
// designed: -ta returns 1 when its first odt_prompt gets no line end, and
// ALT-D shows nothing at all, not even its title, when the first word does
// not open.  Both end within their bounds (see the tests above).
TEST_F(faults_silent, dead_line_prints_nothing) {
    console_reset();
    CutLine* cut = boot_sim("bits=22,mmu=1", port_ini(BAUD, 3));
    ASSERT_EQ(start({}), -1);
    odt_pump(4);
    cut->cut_after(0);
    const std::string before_ta = window();
    EXPECT_EQ(probe_address_space(), 1);
    EXPECT_EQ(window(), before_ta) << "-ta printed something";
    EXPECT_EQ(OptionFlags & (OPT_16BIT | OPT_18BIT), 0) << "the size is unchanged";
    const std::string before_dump = window();
    EXPECT_EQ(cmd_dump(), 0);
    EXPECT_EQ(window(), before_dump) << "ALT-D printed something";
    stop_and_check_restored();
}

}  // namespace
