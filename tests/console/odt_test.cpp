// The ODT command exchange against the simulated PDP-11 and against
// scripted far ends for the odd cases.
#include "console/odt.h"

#include <string>

#include "console/odt_ops.h"
#include "console/terminal.h"
#include "kelmo/console.h"
#include "pc/machine.h"
#include "pc/pc_internal.h"
#include "tests/console/rig.h"

namespace {

class ConsoleExchange : public ConsoleRig {
  protected:
    // On the simulated PDP-11, with its power-up prompt shown.
    void start_sim(const std::string& options = "") {
        start(RigOptions().pdp11(options));
        drain_ticks(3);
        ASSERT_EQ(cur_line[0], '@');
        ASSERT_EQ(line_len, 1);
        tap->take_sent();
    }
    static uint32_t ticks_since(uint32_t t0) { return pc_ticks() - t0; }
};

// ---- against the simulated PDP-11 -----------------------------------------------

TEST_F(ConsoleExchange, CommandOpensLocationOnSameLine) {
    start_sim();
    EXPECT_EQ(odt_command("1000/"), 0);
    EXPECT_EQ(std::string(cur_line), "@1000/012737 ");
    EXPECT_EQ(tap->sent(), "1000/");
}

TEST_F(ConsoleExchange, RefusedAddressStartsNewLine) {
    start_sim("bits=18");
    EXPECT_EQ(odt_command("777660/"), 1);
    EXPECT_EQ(std::string(prev_line), "@777660/?");
    EXPECT_EQ(cur_line[0], '@');
}

TEST_F(ConsoleExchange, LineFeedCommandSucceedsThoughOdtMovesToNewLine) {
    start_sim();
    ASSERT_EQ(odt_command("1000/"), 0);
    EXPECT_EQ(odt_command("\n"), 0);
    EXPECT_EQ(std::string(prev_line), "@1000/012737 ");
    EXPECT_EQ(std::string(cur_line), "001002/000101 ");
    EXPECT_EQ(last_addr, 01002u);
}

TEST_F(ConsoleExchange, PromptClosesOpenLocation) {
    start_sim();
    ASSERT_EQ(odt_command("1000/"), 0);
    EXPECT_EQ(odt_prompt(), 0);
    EXPECT_EQ(cur_line[0], '@');
    EXPECT_EQ(line_len, 1);
    EXPECT_EQ(tap->sent(), "1000/\r");
}

TEST_F(ConsoleExchange, ReadWordsAtFreshPromptSendsNoCarriageReturnFirst) {
    start_sim();
    uint16_t w[3] = {1, 1, 1};
    EXPECT_EQ(odt_read_words(01000, 3, w), 3);
    EXPECT_EQ(w[0], 012737);
    EXPECT_EQ(w[1], 0101);
    EXPECT_EQ(w[2], 0177566);
    EXPECT_EQ(tap->sent(), "1000/\n\n\r");
    EXPECT_EQ(cur_line[0], '@') << "ends at the prompt";
    EXPECT_EQ(line_len, 1);
}

TEST_F(ConsoleExchange, ReadWordsAfterCompletedCommandGetsPromptFirst) {
    start_sim();
    ASSERT_EQ(odt_command("2000/"), 0);
    tap->take_sent();
    uint16_t w[2] = {};
    EXPECT_EQ(odt_read_words(05000, 2, w), 2);
    EXPECT_EQ(tap->sent(), "\r5000/\n\r");
    EXPECT_EQ(w[1], 0177777);
}

TEST_F(ConsoleExchange, ReadWordsOfMemoryManagementRegisters) {
    start_sim("bits=22,mmu=1");
    uint16_t w[16];
    EXPECT_EQ(odt_read_words(017772300, 16, w), 16);
    EXPECT_EQ(cur_line[0], '@');
    EXPECT_EQ(line_len, 1);
}

TEST_F(ConsoleExchange, ReadWordsWithoutMemoryManagementIsRefusedAtOnce) {
    start_sim("bits=22,mmu=0");
    uint16_t w[16];
    EXPECT_EQ(odt_read_words(017772300, 16, w), -2);
}

TEST_F(ConsoleExchange, ReadWordsStopsWhereMemoryEnds) {
    start_sim("bits=18");
    uint16_t w[8] = {};
    EXPECT_EQ(odt_read_words(0757766, 8, w), 5);
    EXPECT_EQ(w[4], 0157776) << "each word holds the low 16 bits of its own address";
    EXPECT_EQ(cur_line[0], '@');
}

TEST_F(ConsoleExchange, ReadWordsCountOneLeavesLocationOpen) {
    start_sim();
    uint16_t w = 0;
    EXPECT_EQ(odt_read_words(01000, 1, &w), 1);
    EXPECT_EQ(w, 012737);
    EXPECT_EQ(tap->sent(), "1000/");
}

// ---- against scripted far ends ---------------------------------------------------

TEST_F(ConsoleExchange, SilentLinePromptGivesUpAfterTenPolls) {
    start();
    const uint32_t t0 = pc_ticks();
    EXPECT_EQ(odt_prompt(), ODT_NO_ANSWER);
    const uint32_t spent = ticks_since(t0);
    EXPECT_GE(spent, 20u) << "10 polls of 2 ticks";
    EXPECT_LE(spent, 31u) << "plus a drain of at most a tick each";
    EXPECT_EQ(peer->sent(), "\r");
}

// Typing waits for each echo: on a silent line the first character gets
// none, the command is given up with the refused character, and the prompt
// is asked for; nothing of the address beyond its first digit goes out.
TEST_F(ConsoleExchange, SilentLineCommandGivesMinusOneAfterItsPromptToo) {
    start();
    const uint32_t t0 = pc_ticks();
    EXPECT_EQ(odt_command("1000/"), -1);
    EXPECT_LE(ticks_since(t0), 62u) << "no longer than the polls of a silent line always took";
    EXPECT_EQ(peer->sent(), "1?\r");
}

TEST_F(ConsoleExchange, SilentLineReadWordsGivesMinusTwo) {
    start();
    uint16_t w[4] = {7, 7, 7, 7};
    EXPECT_EQ(odt_read_words(01000, 4, w), -2);
    EXPECT_EQ(peer->sent(), "\r");
    EXPECT_EQ(w[0], 7);
}

// A buffer that still holds a blank of an older line beyond the new
// characters does not end the wait: the command returns once the answer's
// own blank is there, with the location's contents in the line.
TEST_F(ConsoleExchange, OlderBlankInReusedBufferWaitsForTheAnswer) {
    start();
    peer->set_responder([](uint8_t b, ScriptedLine& line) {
        line.feed(std::string(1, char(b)));
        if (b == '/') line.feed("007070 ");
    });
    receive("@1000/123456 \r\nX\r\n");
    ASSERT_EQ(std::string(cur_line), "@1000/123456 ");
    const uint32_t t0 = pc_ticks();
    EXPECT_EQ(odt_command("R0/"), 0);
    EXPECT_LE(ticks_since(t0), 4u);
    EXPECT_EQ(std::string(cur_line, line_len), "R0/007070 ");
}

// A refusing target: "?" then CR LF and the prompt.
TEST_F(ConsoleExchange, RefusingTargetGivesOne) {
    start();
    peer->set_responder([](uint8_t b, ScriptedLine& line) {
        line.feed(std::string(1, char(b)));
        if (b == '/') line.feed("?\r\n@");
    });
    receive("\r\n@");
    EXPECT_EQ(odt_command("7/"), 1);
    EXPECT_EQ(std::string(prev_line), "@7/?");
    EXPECT_EQ(cur_line[0], '@');
}

// A target that opens the first location and then goes quiet.
TEST_F(ConsoleExchange, ReadWordsReturnsCountSoFarWhenLocationStopsAnswering) {
    start();
    peer->set_responder([](uint8_t b, ScriptedLine& line) {
        if (b == '/')
            line.feed("/000001 ");
        else if (b != '\n' && b != '\r')
            line.feed(std::string(1, char(b)));
    });
    receive("\r\n@");
    uint16_t w[4] = {};
    EXPECT_EQ(odt_read_words(01000, 4, w), 1);
    EXPECT_EQ(w[0], 1);
    EXPECT_EQ(peer->sent(), "1000/\n") << "no carriage return: the location stays open";
}

TEST_F(ConsoleExchange, SendFlags) {
    start();
    peer->set_responder([](uint8_t b, ScriptedLine& line) {
        if (b == '\r')
            line.feed("ok");
        else
            line.feed(std::string(1, char(b)));
    });
    odt_send("ab", 0);
    EXPECT_EQ(term_text(), "ab") << "each echo taken before the next character";
    EXPECT_EQ(peer->take_sent(), "ab");

    odt_send("cd", ODT_SEND_CR);
    EXPECT_EQ(term_text(), "abcd") << "no drain without bit 0";
    drain_ticks(2);
    EXPECT_EQ(term_text(), "abcdok");
    EXPECT_EQ(peer->take_sent(), "cd\r");

    const uint32_t t0 = pc_ticks();
    odt_send("ef", ODT_SEND_CR | ODT_SEND_DRAIN);
    EXPECT_EQ(term_text(), "abcdokefok") << "drained before returning";
    EXPECT_GE(ticks_since(t0), 3u) << "a 4-tick wait ends the drain";
    EXPECT_EQ(peer->take_sent(), "ef\r");
}

// A go command's G echoed and at once followed by what the program it
// started prints: the echo is still taken, nothing is given up.
TEST_F(ConsoleExchange, EchoFollowedAtOnceByMoreOutputIsTaken) {
    start();
    peer->set_responder([](uint8_t b, ScriptedLine& line) {
        line.feed(std::string(1, char(b)) + (b == 'G' ? "ECHO READY\r\n" : ""));
    });
    receive("\r\n@");
    peer->take_sent();
    odt_send("2000G", ODT_SEND_DRAIN);
    EXPECT_EQ(peer->take_sent(), "2000G") << "no refused character after the echo";
    EXPECT_NE(term_text().find("2000GECHO READY"), std::string::npos) << term_text();
}

// A host that runs the console late: right after the G goes out, one call
// of the stand-in takes longer than the echo wait (as a long interrupt
// routine on a busy machine does).  The echo and what the program prints
// were queued meanwhile; they are the answer, not a time-out.
int g_stall_steps = 0;
uint64_t g_normal_step_ns = 0;
void end_stall(uint64_t) {
    if (g_stall_steps > 0 && --g_stall_steps == 0) pc_machine().step_ns = g_normal_step_ns;
}
const PcPeripheral kStaller{end_stall, nullptr, nullptr, nullptr};

TEST_F(ConsoleExchange, EchoQueuedWhileTheHostRanLateIsTaken) {
    start();
    g_normal_step_ns = pc_machine().step_ns;
    pc_add_peripheral(&kStaller);
    peer->set_responder([](uint8_t b, ScriptedLine& line) {
        line.feed(std::string(1, char(b)) + (b == 'G' ? "ECHO READY\r\n" : ""));
        if (b != 'G') return;
        // The next call takes six clock ticks.
        pc_machine().step_ns = 6 * 55000000ull;
        g_stall_steps = 2;
    });
    receive("\r\n@");
    peer->take_sent();
    odt_send("2000G", ODT_SEND_DRAIN);
    EXPECT_EQ(peer->take_sent(), "2000G") << "no refused character after the echo";
    EXPECT_NE(term_text().find("2000GECHO READY"), std::string::npos) << term_text();
}

// An echo that is missing or differs gives the command up before anything
// is opened or stored: the refused character goes out instead of the rest,
// an address is typed once more from the prompt, a value is not.
TEST_F(ConsoleExchange, WrongEchoGivesTheCommandUp) {
    const struct {
        const char* name;
        const char* text;
        int lose;  // which typed character the target swallows (0 = first)
        int16_t result;
        const char* sent;
    } cases[] = {
        {"address, second try succeeds", "1000/", 2, 0, "100?1000/"},
        {"value into an open location", "123\n", 1, -1, "12?\r"},
    };
    for (const auto& c : cases) {
        console_reset();  // one console per case; start-up's storage stays reachable
        start();
        int seen = 0;
        peer->set_responder([&seen, lose = c.lose](uint8_t b, ScriptedLine& line) {
            if (b == '?') {
                line.feed("?\r\n@");
                return;
            }
            if (b == '\r') {
                line.feed("\r\n@");
                return;
            }
            if (seen++ == lose) return;  // lost: no echo
            line.feed(std::string(1, char(b)));
            if (b == '/') line.feed("000001 ");
        });
        receive("\r\n@");
        peer->take_sent();
        EXPECT_EQ(odt_command(c.text), c.result) << c.name;
        EXPECT_EQ(peer->take_sent(), c.sent) << c.name;
    }
}

}  // namespace

namespace {

// The block read stops where ODT shows an address cut to fewer bits: the
// 11/23+'s ODT steps from 777776 to 000000, not to 01000000.
TEST_F(ConsoleExchange, BlockReadStopsWhereOdtShowsACutAddress) {
    start_at_odt(RigOptions().pdp11("bits=22"));
    uint16_t w[2] = {};
    OdtResult why = ODT_DONE;
    EXPECT_EQ(odt_read_block(w, 4, 0777776, &why), 2);
    EXPECT_EQ(why, ODT_ELSEWHERE);
    char text[96];
    odt_elsewhere_text(text, sizeof text);
    EXPECT_STREQ(text, "ODT shows 000000 for 01000000: beyond what this ODT reaches");
    EXPECT_EQ(cur_line[0], '@');
}

}  // namespace
