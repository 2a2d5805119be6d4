// A PDP-11 that does not answer, and the keys that stop a command: the
// status row says "no answer from the PDP-11" with what to look at, ESC and
// ALT-X end every command within a tick or two, a lone ESC from the host
// terminal goes to the PDP-11 only after the second in which a letter would
// have made it an ALT combination.
#include <cstdint>
#include <string>

#include "console/odt.h"
#include "console/progress.h"
#include "console/status.h"
#include "console/terminal.h"
#include "host/report.h"
#include "kelmo/commands.h"
#include "kelmo/console.h"
#include "kelmo/upload.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "pdp11/sim_line.h"
#include "probe/probe.h"
#include "screen/vid.h"
#include "screen/win.h"
#include "tests/console/rig.h"

namespace {

constexpr const char* kNoAnswer = "no answer from the PDP-11: halted at the @ prompt? 2400 8N1";

std::string status_row() {
    std::string row = pc_video_row_text(0, win_status_row());
    while (!row.empty() && row.back() == ' ')
        row.pop_back();
    return row;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ConsoleNoAnswer : public ConsoleRig {
  protected:
    static uint32_t ticks_since(uint32_t t0) { return pc_ticks() - t0; }
    // The command key, after what it needs typed first (ALT-U's file name).
    void press(uint16_t key) {
        if (key == KEY_ALT_U) {
            write_file("cmd.txt", "10000/1\n2\n");
            type("cmd.txt\r");
        }
        console_handle_key(key);
    }
};

struct CommandCase {
    const char* name;
    uint16_t key;
    const char* shows;  // what the command prints when the PDP-11 answers
};
const CommandCase kCommands[] = {
    {"ALT-R", KEY_ALT_R, "Registers:"},
    {"ALT-D", KEY_ALT_D, "Memory Dump"},
    {"ALT-M", KEY_ALT_M, "Macro Disassembly"},
    {"ALT-U", KEY_ALT_U, "upload: 2 words"},
};

// On a silent line every command gives up after one wait for ODT's prompt
// (ALT-R used to show "Registers:" and wait 11.6 s) and the row says why.
TEST_F(ConsoleNoAnswer, SilentLineEveryCommandSaysNoAnswer) {
    for (const CommandCase& c : kCommands) {
        SCOPED_TRACE(c.name);
        start();
        const uint32_t t0 = pc_ticks();
        press(c.key);
        EXPECT_LE(ticks_since(t0), 40u) << "one wait for the prompt, about 1.6 s";
        EXPECT_TRUE(has(status_row(), kNoAnswer)) << status_row();
        EXPECT_TRUE(has(status_row(), "cable?")) << status_row();
        EXPECT_FALSE(has(term_text(), c.shows)) << term_text();
        // The upload names that cause, not a line of the file.
        if (c.key == KEY_ALT_U) {
            EXPECT_TRUE(has(term_text(), "Upload error: no answer from the PDP-11, nothing stored"))
                << term_text();
            EXPECT_FALSE(has(term_text(), "line 1")) << term_text();
        }
        EXPECT_FALSE(progress_leave_wanted);
        TearDown();
        SetUp();
    }
}

// Once the PDP-11 answers again, the settings line comes back.
TEST_F(ConsoleNoAnswer, AnswerAfterNoAnswerBringsTheSettingsBack) {
    start();
    console_handle_key(KEY_ALT_R);
    ASSERT_TRUE(has(status_row(), kNoAnswer)) << status_row();
    peer->set_responder([](uint8_t b, ScriptedLine& line) {
        if (b == '\r') line.feed("\r\n@");
    });
    console_handle_key(KEY_ALT_D);  // reaches the prompt; the words then do not answer
    EXPECT_TRUE(has(status_row(), "COM2")) << status_row();
    EXPECT_TRUE(has(status_row(), "2400 8N1")) << status_row();
}

// What a line backend reports while the screen is drawn (a device gone)
// goes onto the status row, not over the window.
TEST_F(ConsoleNoAnswer, ABackendsNoticeShowsOnTheStatusRow) {
    start();
    host_error_screen(true);
    testing::internal::CaptureStderr();
    host_notice("tcp:pdp:2323: connection closed by the peer; the line is quiet from now on");
    testing::internal::GetCapturedStderr();
    status_show_notices();
    host_error_screen(false);
    EXPECT_TRUE(has(status_row(), "tcp:pdp:2323: connection closed by the peer")) << status_row();
}

// A probe on a silent line is not run (a scan of the I/O page would take
// over half an hour to list nothing); the window says which option was left.
TEST_F(ConsoleNoAnswer, ProbeOptionsOnSilentLineAreNotRun) {
    boot();
    const uint32_t t0 = pc_ticks();
    RigArgs args;
    ASSERT_EQ(args.start({"-mr1000:1020", "-ta"}), -1);
    EXPECT_LE(ticks_since(t0), 80u) << "two waits for the prompt";
    const std::string window = term_text();
    EXPECT_TRUE(has(window, "-mr1000:1020: not run, no answer from the PDP-11")) << window;
    EXPECT_TRUE(has(window, "-ta: not run, no answer from the PDP-11")) << window;
    EXPECT_FALSE(has(window, "Scanning")) << window;
    EXPECT_TRUE(has(status_row(), kNoAnswer)) << status_row();
}

// ESC (a lone ESC byte from the host terminal, which the keyboard would
// otherwise hold for a second) or ALT-X pressed while a command waits on a
// silent line ends it within a tick or two; ALT-X then ends the program.
TEST_F(ConsoleNoAnswer, EscAndAltXStopEveryCommandAtOnce) {
    struct StopCase {
        const char* bytes;
        bool leave;
    };
    const StopCase stops[] = {{"\x1b", false}, {"\x1bx", true}};
    for (const CommandCase& c : kCommands) {
        for (const StopCase& s : stops) {
            SCOPED_TRACE(std::string(c.name) + (s.leave ? " ALT-X" : " ESC"));
            start();
            uint32_t pressed = 0;
            peer->set_responder([&](uint8_t, ScriptedLine&) {
                if (pressed != 0) return;
                pressed = pc_ticks();
                pc_keyboard_feed_bytes(s.bytes, std::string(s.bytes).size());
            });
            press(c.key);
            ASSERT_NE(pressed, 0u);
            EXPECT_LE(ticks_since(pressed), 2u);
            EXPECT_EQ(progress_leave_wanted, s.leave);
            EXPECT_FALSE(has(status_row(), "no answer")) << status_row();
            if (!s.leave) {
                const std::string stopped = c.key == KEY_ALT_U
                                                ? "upload: 0 of 2 words in 0:00, stopped with ESC"
                                                : std::string(c.name) + " stopped with ESC";
                EXPECT_TRUE(has(status_row(), stopped)) << status_row();
            }
            EXPECT_EQ(pc_keyboard_pending(), 0) << "the key was taken by the command";
            TearDown();
            SetUp();
        }
    }
}

// ESC during ALT-R on a PDP-11 that answers: the registers stop where they
// are, ODT is back at its prompt, and the next command runs as usual.
TEST_F(ConsoleNoAnswer, EscStopsRegistersOnAnsweringLine) {
    start(RigOptions().pdp11());
    drain_ticks(3);
    int line_feeds = 0;
    tap->set_hook([&](uint8_t b) {
        if (b == '\n' && ++line_feeds == 2) pc_keyboard_feed_bytes("\x1b", 1);
    });
    console_handle_key(KEY_ALT_R);
    EXPECT_TRUE(has(status_row(), "ALT-R stopped with ESC")) << status_row();
    EXPECT_FALSE(has(tap->sent(), "RS/")) << tap->sent();
    drain_ticks(3);
    EXPECT_EQ(cur_line[0], '@');
    EXPECT_EQ(line_len, 1);
    tap->set_hook(nullptr);
    console_handle_key(KEY_ALT_D);
    EXPECT_TRUE(has(term_text(), "00000046  ")) << term_text();
}

// A scan stops at a lone ESC from the terminal at once, not after the
// second the keyboard holds it.
TEST_F(ConsoleNoAnswer, ScanStopsAtALoneEscAtOnce) {
    start(RigOptions().pdp11());
    drain_ticks(3);
    uint32_t pressed = 0;
    int steps = 0;
    tap->set_hook([&](uint8_t b) {
        if (b == '\n' && ++steps == 3) {
            pressed = pc_ticks();
            pc_keyboard_feed_bytes("\x1b", 1);
        }
    });
    probe_scan(01000, 01776);
    ASSERT_NE(pressed, 0u);
    EXPECT_LE(ticks_since(pressed), 3u);
    EXPECT_TRUE(has(status_row(), "stopped with ESC")) << status_row();
}

// At the terminal a lone ESC goes to the PDP-11 once the second is over in
// which a letter would have made it an ALT combination.
TEST_F(ConsoleNoAnswer, LoneEscGoesToThePdp11AfterASecond) {
    start();
    uint32_t fed = 0, sent = 0;
    peer->set_responder([&](uint8_t b, ScriptedLine&) {
        if (b != 0x1B || sent != 0) return;
        sent = pc_ticks();
        pc_keyboard_push(KEY_ALT_X);
    });
    fed = pc_ticks();
    pc_keyboard_feed_bytes("\x1b", 1);
    console_key_loop();
    ASSERT_NE(sent, 0u) << "ESC never went out";
    EXPECT_GE(sent - fed, 18u) << "about a second: 18.2 ticks";
    EXPECT_LE(sent - fed, 21u);
}

// ESC and a letter typed 0.4 s apart at the terminal is the ALT command,
// and none of it goes to the PDP-11.
TEST_F(ConsoleNoAnswer, EscThenLetterAtAPersonsPaceIsTheAltCommand) {
    start(RigOptions().pdp11());
    drain_ticks(3);
    tap->take_sent();
    pc_keyboard_feed_bytes("\x1b", 1);
    for (int tick = 0; tick < 7; ++tick) {  // the key loop looks all the while
        drain_ticks(1);
        ASSERT_EQ(kbd_peek(), 0) << tick;
    }
    pc_keyboard_feed_bytes("d", 1);
    ASSERT_EQ(kbd_peek(), KEY_ALT_D);
    console_handle_key(kbd_read());
    EXPECT_TRUE(has(term_text(), "00000046  ")) << term_text();
    EXPECT_FALSE(has(tap->sent(), "\x1b")) << tap->sent();
}

// ALT-X at the upload's file name prompt gives it up and ends the program,
// as ALT-X during the upload does; nothing goes to the PDP-11.
TEST_F(ConsoleNoAnswer, AltXAtTheUploadPromptEndsTheProgram) {
    start();
    type("cmd");
    pc_keyboard_feed_bytes("\x1bx", 2);
    EXPECT_EQ(cmd_upload(), 0);
    EXPECT_TRUE(progress_leave_wanted);
    EXPECT_EQ(peer->sent(), "");
}

// ---- the screen ---------------------------------------------------------------

// After a drain the screen's cursor stands where the next character will
// go: after ODT's "@", not on it.
TEST_F(ConsoleNoAnswer, CursorStandsAfterThePrompt) {
    start(RigOptions().pdp11());
    pc_keyboard_push(KEY_ALT_X);  // the loop's last drain shows the power-up prompt
    console_key_loop();
    ASSERT_EQ(cur_line[0], '@');
    uint8_t row = 0, col = 0;
    vid_get_cursor(0, &row, &col);
    EXPECT_EQ(row, 3 + term_win->row);
    EXPECT_EQ(col, term_win->col);
    EXPECT_EQ(char(vid_read_cell(0, row, uint8_t(col - 1)) & 0xFF), '@');
}

// The ALT-U prompt starts on a fresh line of the window, below what the
// last message printed, however long that message was.
TEST_F(ConsoleNoAnswer, UploadPromptStartsOnAFreshLine) {
    start(RigOptions().pdp11().screen_stdout());
    drain_ticks(3);
    win_print_line(term_win, "a message that ends in column 40 .......");
    type("\r");  // no file name: nothing is uploaded
    console_handle_key(KEY_ALT_U);
    int prompt_row = -1, message_row = -1;
    for (int r = 0; r < 18; ++r) {
        if (term_row(r).rfind("command file name:", 0) == 0) prompt_row = r;
        if (term_row(r) == "a message that ends in column 40 .......") message_row = r;
    }
    EXPECT_GE(message_row, 0) << term_text();
    EXPECT_GT(prompt_row, message_row) << term_text();
}

}  // namespace
