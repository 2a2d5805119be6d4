// Garbage and line errors from the line: random bytes, characters with
// parity, framing or break errors, an overrun in polled operation, a stream
// that never stops, and text already waiting when an operation starts.  The
// console must go on working, every operation must end within its bound,
// and the port must be put back at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kelmo/commands.h"
#include "kelmo/console.h"
#include "console/odt.h"
#include "console/terminal.h"
#include "kelmo/upload.h"
#include "lines/line_script.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "probe/probe.h"
#include "serial/driver.h"
#include "serial/queue.h"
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
// Ticks one character takes at BAUD (10 bits), as a fraction.
constexpr double CHAR_TICKS = 10.0 / BAUD * 1193182.0 / 65536.0;

uint32_t chars_ticks(size_t n) {
    return uint32_t(double(n) * CHAR_TICKS) + 1;
}

class faults_garbage : public FaultRig {
  protected:
    SimLine* sim(NoiseLine* n) { return dynamic_cast<SimLine*>(n->inner()); }

    // The line capture holds terminated lines of at most 80 characters.
    static void expect_capture_sound() {
        EXPECT_LE(line_len, 80);
        EXPECT_LE(std::strlen(cur_line), 80u);
        EXPECT_LE(std::strlen(prev_line), 80u);
    }

    // Polled, the console leaves the interrupt side alone: no write to
    // either interrupt controller's mask or to the UART's modem control
    // (OUT2) in the whole run traced since boot.
    static void expect_no_interrupt_set_up() {
        const uint16_t mcr = uint16_t(console_port.base + 4);
        for (const IoEvent& e : pc_io_events()) {
            if (!e.write) continue;
            EXPECT_NE(e.port, 0x21);
            EXPECT_NE(e.port, 0xA1);
            EXPECT_NE(e.port, mcr);
        }
    }

    // At the prompt, the user opens 1000 and sees ODT's answer.
    static void expect_odt_answers() {
        type_to_target("\r");
        type_to_target("1000/");
        EXPECT_EQ(last_addr, 01000u);
        const std::vector<std::string> rows = last_rows(1);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0], "@1000/012737") << window();
    }
};

TEST_F(faults_garbage, random_bytes_are_shown_and_the_console_goes_on) {
    for (const Mode& mode : MODES) {
        SCOPED_TRACE(mode.name);
        console_reset();
        NoiseLine* noise = boot_noisy_sim("bits=22,mmu=1", port_ini(BAUD, mode.irq));
        sim(noise)->machine().write(01000, 012737);
        std::filesystem::remove(dir / "g.log");
        pc_io_trace(true);
        ASSERT_EQ(start({"-lg.log"}), -1);
        odt_pump(4);

        // 600 random bytes: every value, NULs, line ends, backspaces.  Each
        // drain as the key loop makes ends at a NUL (or, polled, at an
        // error), so the loop drains again.
        noise->babble(600, 7);
        const uint32_t t0 = pc_ticks();
        for (int i = 0; i < 1000 && noise->babble_left() > 0; ++i)
            odt_pump_keys(1, 0);
        odt_pump_keys(1, 0);
        const uint32_t spent = pc_ticks() - t0;
        EXPECT_EQ(noise->babble_left(), 0u);
        EXPECT_LE(spent, chars_ticks(600) + 4);
        std::fprintf(stderr, "[ ticks ] 600 random bytes %s: shown in %u ticks (bound %u)\n",
                     mode.name, spent, chars_ticks(600) + 4);
        expect_capture_sound();

        expect_odt_answers();
        stop_and_check_restored();
        if (mode.irq == 0) expect_no_interrupt_set_up();
        pc_io_trace(false);
        pc_io_clear();
        const std::vector<std::string> log = log_lines("g.log");
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "@1000/012737");
    }
}

TEST_F(faults_garbage, dump_drops_what_was_waiting_and_reads_right) {
    for (const Mode& mode : MODES) {
        SCOPED_TRACE(mode.name);
        console_reset();
        NoiseLine* noise = boot_noisy_sim("bits=22,mmu=1", port_ini(BAUD, mode.irq));
        for (int i = 0; i < 20; ++i)
            sim(noise)->machine().write(uint32_t(01000 + 2 * i), uint16_t(0100 + i));
        ASSERT_EQ(start({}), -1);
        odt_pump(4);
        type_to_target("1000/");
        type_to_target("\r");
        // A burst the target sent (with ODT-like text in it) is still
        // arriving when ALT-D is pressed.
        noise->inject("\r\n001000/177777 @?\r\n@1000/ 555555 \r\n");
        const uint32_t t0 = pc_ticks();
        const Bounds b(mode.irq == 0);
        EXPECT_EQ(cmd_dump(), 40);
        const uint32_t spent = pc_ticks() - t0;
        const uint32_t bound = 20 * b.block_word() + b.prompt();
        EXPECT_LE(spent, bound);
        std::fprintf(stderr, "[ ticks ] dump after a burst %s: %u ticks (bound %u)\n", mode.name,
                     spent, bound);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(block_buf[i], 0100 + i) << i;
        stop_and_check_restored();
    }
}

// A character of ODT's answers arrives with a line error.  Interrupt-driven,
// the console takes the character as it came (the UART's data, the error is
// not looked at), and a break puts a NUL in its place; polled, the character
// is lost.  Either way the dump ends in time and the next one is right.
TEST_F(faults_garbage, line_errors_in_a_dump) {
    struct Case {
        const char* name;
        uint8_t errors;
    };
    const Case CASES[] = {{"parity", 0x04}, {"framing", 0x08}, {"break", 0x18}};
    // Characters of the dialogue: in the first echo, in the first contents,
    // the blank after them, in a later line feed's line end.
    const size_t AT[] = {1, 8, 11, 16 * 3 + 1};
    for (const Mode& mode : MODES) {
        for (const Case& c : CASES) {
            for (size_t at : AT) {
                SCOPED_TRACE(std::string(mode.name) + ", " + c.name + " error on character " +
                             std::to_string(at));
                console_reset();
                NoiseLine* noise = boot_noisy_sim("bits=22,mmu=1", port_ini(BAUD, mode.irq));
                for (int i = 0; i < 20; ++i)
                    sim(noise)->machine().write(uint32_t(01000 + 2 * i), uint16_t(012340 + i));
                ASSERT_EQ(start({}), -1);
                odt_pump(4);
                type_to_target("1000/");
                type_to_target("\r");
                noise->mark(at, c.errors);

                const uint32_t t0 = pc_ticks();
                const int16_t n = cmd_dump();
                const uint32_t spent = pc_ticks() - t0;
                const Bounds b(mode.irq == 0);
                const uint32_t bound = 20 * b.block_word() + b.prompt();
                EXPECT_LE(spent, bound);
                int wrong = 0;
                for (int i = 0; i < n / 2; ++i)
                    wrong += block_buf[i] != 012340 + i;
                std::fprintf(stderr,
                             "[ ticks ] dump %s, %s error on character %zu: %u ticks (bound %u), "
                             "%d words, %d wrong\n",
                             mode.name, c.name, at, spent, bound, int(n / 2), wrong);
                if (mode.irq != 0 && !(c.errors & 0x10)) {
                    EXPECT_EQ(n, 40);
                    EXPECT_EQ(wrong, 0);
                }

                // The next dump is whole and right.
                odt_pump(4);
                EXPECT_EQ(cmd_dump(), 40);
                for (int i = 0; i < 20; ++i)
                    EXPECT_EQ(block_buf[i], 012340 + i) << i;
                stop_and_check_restored();
            }
        }
    }
}

// Garbage arrives in the middle of an upload.  The upload ends in time, and
// what it stored is either the file's value or what was there before; when
// a store was not made, "Upload error" says so.
TEST_F(faults_garbage, garbage_in_the_middle_of_an_upload) {
    // After the first open's echo, after two stores, later.
    const size_t AT[] = {5, 40, 90};
    const char* const GARBAGE[] = {"\r\n@", "?\r\n@", "\x7f\x7f\x7f  9/", "\r\r\n\n"};
    for (const Mode& mode : MODES) {
        for (size_t at : AT) {
            for (const char* garbage : GARBAGE) {
                SCOPED_TRACE(std::string(mode.name) + ", after character " + std::to_string(at) +
                             ", garbage of " + std::to_string(std::strlen(garbage)));
                console_reset();
                NoiseLine* noise = boot_noisy_sim("bits=22,mmu=1", port_ini(BAUD, mode.irq));
                std::string file;
                for (int i = 0; i < 8; ++i) {
                    char line[32];
                    std::snprintf(line, sizeof line, i % 3 ? "%06o\n" : "%06o/%06o\n",
                                  i % 3 ? unsigned(0300 + i) : unsigned(03000 + 2 * i),
                                  unsigned(0300 + i));
                    file += line;
                }
                write_file("prog.txt", file);
                uint16_t old[8];
                for (int i = 0; i < 8; ++i)
                    sim(noise)->machine().read(uint32_t(03000 + 2 * i), &old[i]);
                ASSERT_EQ(start({}), -1);
                odt_pump(4);
                push_keys("prog.txt\r");
                noise->inject_after(at, garbage);
                const uint32_t t0 = pc_ticks();
                const int16_t result = cmd_upload();
                const uint32_t spent = pc_ticks() - t0;
                const Bounds b(mode.irq == 0);
                const uint32_t bound = 8 * (b.prompt() + 2 * b.command()) + b.prompt();
                EXPECT_LE(spent, bound);
                int stored = 0;
                for (int i = 0; i < 8; ++i) {
                    uint16_t v = 0;
                    sim(noise)->machine().read(uint32_t(03000 + 2 * i), &v);
                    EXPECT_TRUE(v == old[i] || v == 0300 + i) << "word " << i << " holds " << v;
                    stored += v == 0300 + i;
                }
                std::fprintf(
                    stderr,
                    "[ ticks ] upload %s, garbage after %zu: %u ticks (bound %u), result %d, "
                    "%d of 8 stored\n",
                    mode.name, at, spent, bound, int(result), stored);
                if (stored < 8) {
                    EXPECT_NE(window().find("Upload error"), std::string::npos) << window();
                }
                stop_and_check_restored();
            }
        }
    }
}

// Polled, the UART keeps one received character, sixteen with the FIFO the
// console turns on: a longer burst that arrives while the console is not
// reading overruns.  The drain reports the overrun, the
// characters are lost, and the console goes on.  Interrupt-driven, the same
// burst goes into the receive queue whole.
TEST_F(faults_garbage, burst_while_not_reading) {
    const std::string burst = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG";
    for (const Mode& mode : MODES) {
        SCOPED_TRACE(mode.name);
        console_reset();
        NoiseLine* noise = boot_noisy_sim("bits=22,mmu=1", port_ini(BAUD, mode.irq));
        sim(noise)->machine().write(01000, 012737);
        ASSERT_EQ(start({}), -1);
        odt_pump(4);
        noise->inject(burst);
        com_delay(3);  // busy elsewhere: nothing reads the UART
        const int16_t first = odt_pump(1);
        if (mode.irq == 0) {
            EXPECT_EQ(first, -2);  // the overrun ended the drain
            EXPECT_EQ(window().find(burst), std::string::npos) << window();
        } else {
            EXPECT_EQ(first, -1);
            EXPECT_NE(window().find(burst), std::string::npos) << window();
        }
        odt_pump(2);
        expect_odt_answers();
        stop_and_check_restored();
    }
}

// A stream that never stops (a target printing in a loop, noise at the full
// rate) must not lock the keyboard out: ALT-X still ends the console, after
// the final drain of about a second.
TEST_F(faults_garbage, alt_x_ends_the_console_during_an_endless_stream) {
    for (const Mode& mode : MODES) {
        SCOPED_TRACE(mode.name);
        console_reset();
        NoiseLine* noise = boot_noisy_sim("bits=22,mmu=1", port_ini(BAUD, mode.irq));
        ASSERT_EQ(start({"-ls.log"}), -1);
        // The key is pressed while the key loop drains the stream.
        uint32_t pressed = 0;
        noise->babble(UINT64_MAX, 3, true);
        noise->on_babbled(500, [&] {
            pressed = pc_ticks();
            pc_keyboard_push(KEY_ALT_X);
        });
        console_key_loop();
        ASSERT_NE(pressed, 0u);
        const uint32_t spent = pc_ticks() - pressed;
        // The final drain stops after 18 ticks; one more read may be waiting.
        const Bounds b(mode.irq == 0);
        EXPECT_LE(spent, 18u + b.read1 + 1);
        std::fprintf(stderr, "[ ticks ] ALT-X in an endless stream %s: %u ticks (bound %u)\n",
                     mode.name, spent, 18u + b.read1 + 1);
        noise->babble(0, 0);
        stop_and_check_restored();
    }
}

// A long burst while nothing reads, interrupt-driven: the 1024-byte receive
// queue keeps 1023 characters, the rest is dropped and bit 1 of errors says
// so.  What was kept is shown and logged in order, and the console goes on.
TEST_F(faults_garbage, receive_queue_overflow_keeps_the_first_1023) {
    auto line = std::make_unique<ScriptedLine>();
    ScriptedLine* peer = line.get();
    boot(std::move(line), port_ini(BAUD, 3));
    ASSERT_EQ(start({"-lq.log"}), -1);
    std::string burst;
    for (int i = 0; burst.size() < 1500; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "line %04d of a long listing the target prints\r\n", i);
        burst += text;
    }
    burst.resize(1500);
    peer->feed(burst);
    com_delay(uint16_t(chars_ticks(burst.size()) + 2));  // busy elsewhere
    EXPECT_EQ(peer->pending(), 0u);
    EXPECT_NE(console_port.errors & COM_ERR_RX_FULL, 0);
    EXPECT_EQ(q_count(&console_port.rx), 1023);

    const uint32_t t0 = pc_ticks();
    odt_pump(1);
    const uint32_t spent = pc_ticks() - t0;
    EXPECT_LE(spent, 3u);  // the queue drains at once; then a whole quiet tick
    EXPECT_EQ(q_count(&console_port.rx), 0);
    const std::string kept = burst.substr(0, 1023);
    // The window's last line is the kept text's unfinished last line.
    const size_t last_end = kept.rfind("\r\n");
    EXPECT_EQ(last_rows(1).at(0), kept.substr(last_end + 2));

    // The console goes on with what comes next.
    peer->feed("\r\nAFTER THE BURST\r\n@");
    odt_pump(2);
    EXPECT_EQ(last_rows(2), (std::vector<std::string>{"AFTER THE BURST", "@"}));
    stop_and_check_restored();
    const std::string log = read_file("q.log");
    const size_t body = log.find("\r\n\r\n", log.find("pdp11.log opened")) + 4;
    EXPECT_EQ(log.substr(body), kept + "\r\nAFTER THE BURST\r\n@\r\n");
}

// A stream that never stops while a command runs.  The exchange and the
// block read drain until the line is quiet, so without a limit on a drain
// they drained for as long as the stream lasted, and no key got through.
// Every drain ends after ODT_PUMP_MAX characters, as after a quiet line, and
// the commands' fixed poll counts then end them, each drain costing the
// line time of that many characters.  The stream here lasts about a minute;
// the commands must end long before it does.
TEST_F(faults_garbage, commands_end_during_an_endless_stream) {
    struct Op {
        const char* name;
        void (*run)();
        uint32_t (*bound)(const Bounds&);
    };
    const Op OPS[] = {
        {"ALT-D", [] { cmd_dump(); },
         [](const Bounds& b) { return 20 * b.block_word() + b.prompt(); }},
        {"ALT-R", [] { cmd_registers(); },
         [](const Bounds& b) { return 2 * b.prompt() + 9 * b.command() + b.prompt(); }},
    };
    constexpr uint64_t STREAM = 60000;  // characters, about 62 s at 9600 baud
    for (const Mode& mode : MODES) {
        for (const Op& op : OPS) {
            SCOPED_TRACE(std::string(mode.name) + ", " + op.name);
            console_reset();
            NoiseLine* noise = boot_noisy_sim("bits=22,mmu=1", port_ini(BAUD, mode.irq));
            ASSERT_EQ(start({}), -1);
            odt_pump(4);
            noise->babble(STREAM, 11, true);
            const uint32_t t0 = pc_ticks();
            op.run();
            const uint32_t spent = pc_ticks() - t0;
            const Bounds b(mode.irq == 0, chars_ticks(ODT_PUMP_MAX));
            EXPECT_LE(spent, op.bound(b));
            std::fprintf(stderr,
                         "[ ticks ] %s in an endless stream %s: %u ticks (bound %u, the stream "
                         "lasts %u)\n",
                         op.name, mode.name, spent, op.bound(b), chars_ticks(STREAM));
            EXPECT_GT(noise->babble_left(), 0u) << "ended only with the stream";
            noise->babble(0, 0);
            stop_and_check_restored();
        }
    }
}

// The key loop drains again after each drain, so a stream longer than one
// drain takes is still shown whole, in order, and logged.
TEST_F(faults_garbage, key_loop_shows_a_stream_longer_than_one_drain) {
    for (const Mode& mode : MODES) {
        SCOPED_TRACE(mode.name);
        console_reset();
        auto line = std::make_unique<ScriptedLine>();
        ScriptedLine* peer = line.get();
        boot(std::move(line), port_ini(BAUD, mode.irq));
        std::filesystem::remove(dir / "k.log");
        ASSERT_EQ(start({"-lk.log"}), -1);
        std::string stream;
        for (int i = 0; stream.size() < 3 * size_t(ODT_PUMP_MAX); ++i) {
            char text[64];
            std::snprintf(text, sizeof text, "line %04d of what the target prints\r\n", i);
            stream += text;
        }
        peer->feed(stream);
        // ALT-X once the stream is over and a moment has passed.
        static ScriptedLine* watched;
        static uint64_t quiet_since;
        watched = peer;
        quiet_since = 0;
        static const PcPeripheral exit_when_done = {
            [](uint64_t now_ns) {
                if (watched == nullptr || watched->pending() > 0) return;
                if (quiet_since == 0) quiet_since = now_ns;
                if (now_ns - quiet_since > 200000000ull) {
                    pc_keyboard_push(KEY_ALT_X);
                    watched = nullptr;
                }
            },
            nullptr, nullptr, nullptr};
        pc_add_peripheral(&exit_when_done);
        console_key_loop();
        const size_t last_start = stream.rfind("\r\n", stream.size() - 3) + 2;
        EXPECT_EQ(last_rows(1).at(0), stream.substr(last_start, stream.size() - 2 - last_start));
        stop_and_check_restored();
        const std::string log = read_file("k.log");
        const size_t body = log.find("\r\n\r\n", log.find("pdp11.log opened")) + 4;
        EXPECT_EQ(log.substr(body), stream) << "everything shown, in order";
    }
}

// Shows a fault: -ta started while the target's last line is still
// arriving prints nothing at all.  The probe's first odt_prompt gets that
// line's end and ODT's answer to its carriage return in one drain: two line
// ends leave cur_line the buffer it saved, so it takes the target for
// silent and the probe gives up without a word.  The scan drains such
// output before it starts; the address-space probe does not.
TEST_F(faults_garbage, address_probe_with_output_still_arriving) {
    for (unsigned baud : {2400u, 9600u}) {
        SCOPED_TRACE(std::to_string(baud) + " baud");
        console_reset();
        // The lenient ODT: the probe's label is then "22 Bit".
        NoiseLine* noise = boot_noisy_sim("bits=22,mmu=1,odt=lenient", port_ini(baud, 3));
        std::filesystem::remove(dir / "a.log");
        ASSERT_EQ(start({"-la.log"}), -1);
        odt_pump(4);
        // The line the target printed last is still arriving.
        noise->inject("PDP-11 HALTED\r\n");
        EXPECT_EQ(probe_address_space(), 0);
        stop_and_check_restored();
        // The label continues the log line ODT's last prompt left open.
        const std::vector<std::string> log = log_lines("a.log");
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
            return l.ends_with("22 Bit");
        })) << window();
    }
}

}  // namespace
