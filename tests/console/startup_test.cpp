// Start-up, key loop and shut-down.  This test program is linked with
// q_alloc and win_open wrapped, so a test can make either allocation fail.
#include <poll.h>
#include <pty.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/logfile.h"
#include "console/odt.h"
#include "console/status.h"
#include "console/terminal.h"
#include "kelmo/console.h"
#include "kelmo/longopts.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/uart.h"
#include "pc/video.h"
#include "screen/win.h"
#include "serial/line.h"
#include "serial/queue.h"
#include "tests/console/rig.h"
#include "tests/host/tool_harness.h"

// ---- allocation failures on request ------------------------------------------

namespace {
bool fail_rx_queue = false;  // q_alloc of the 1024-byte receive queue fails
bool fail_window = false;    // win_open fails
}  // namespace

namespace {

// Storage hooks of the queue and the window module.  Blocks handed out stay
// reachable for the rest of the run, as the heap's own queue blocks do.
std::vector<void*>& kept_blocks() {
    static std::vector<void*> blocks;
    return blocks;
}
void* queue_storage(uint16_t size) {
    if (fail_rx_queue && size == 1024) return nullptr;
    void* block = std::malloc(size);
    if (block) kept_blocks().push_back(block);
    return block;
}
void* window_memory(size_t bytes) {
    return fail_window ? nullptr : std::malloc(bytes);
}

constexpr uint16_t COM2_BASE = 0x2F8;
constexpr unsigned IRQ3_VECTOR = 0x0B * 4;

class ConsoleStartup : public ConsoleRig {
  protected:
    void SetUp() override {
        ConsoleRig::SetUp();
        q_set_storage(queue_storage);
        win_set_alloc(window_memory);
    }
    void TearDown() override {
        fail_rx_queue = false;
        fail_window = false;
        q_set_storage(nullptr);
        win_set_alloc(nullptr);
        ConsoleRig::TearDown();
    }
    static uint32_t irq3_vector() {
        return uint32_t(peek(0, IRQ3_VECTOR + 2)) << 16 | peek(0, IRQ3_VECTOR);
    }
    // Runs console_start capturing standard output.
    static int start_capturing(std::string* out) {
        char name[] = "kelmo";
        char* argv[] = {name, nullptr};
        testing::internal::CaptureStdout();
        const int status = console_start(1, argv);
        *out = testing::internal::GetCapturedStdout();
        return status;
    }
    static bool pic_touched() {
        for (const IoEvent& e : pc_io_events())
            if (e.port == 0x21 || e.port == 0xA1) return true;
        return false;
    }
};

TEST_F(ConsoleStartup, WithoutConsoleIniSecondPortAt2400InterruptDriven) {
    boot(RigOptions().screen_stdout());
    const uint32_t vector_before = irq3_vector();
    std::string out;
    ASSERT_EQ(start_capturing(&out), -1);
    EXPECT_EQ(out, "") << "everything on the screen";
    EXPECT_EQ(console_port.port_index, 1);
    EXPECT_EQ(console_port.base, COM2_BASE);
    EXPECT_EQ(console_port.irq, 3);
    EXPECT_EQ(console_port.rx.size, 1024);
    EXPECT_EQ(peer->settings().baud, 2400u);
    EXPECT_EQ(peer->settings().parity, 'N');
    EXPECT_EQ(peer->settings().data_bits, 8);
    EXPECT_EQ(peer->settings().stop_bits, 1);
    EXPECT_NE(irq3_vector(), vector_before) << "IRQ 3 hooked";
    EXPECT_EQ(inp(0x21) & 0x08, 0) << "IRQ 3 enabled";

    for (int r : {0, 1, 2, 21, 22})
        EXPECT_EQ(row(r), "") << r;
    // The status row: the port, what it is wired to, the line settings.
    EXPECT_EQ(row(23), "COM2 script  2400 8N1");
    const std::string bar = pc_video_row_text(0, 24);
    const std::pair<int, const char*> labels[] = {{0, "ALT-Log"},     {11, "ALT-Dump"},
                                                  {23, "ALT-Macro"},  {36, "ALT-Regs"},
                                                  {48, "ALT-Upload"}, {62, "ALT-eXit"}};
    for (const auto& [col, label] : labels)
        EXPECT_EQ(bar.substr(col, strlen(label)), label);
    int r = 0, c = 0;
    pc_video_cursor(0, &r, &c);
    EXPECT_EQ(r, 3);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(term_win->top, 3);
    EXPECT_EQ(term_win->bottom, 20);
    EXPECT_EQ(term_win->right, 79);
    EXPECT_EQ(term_win->frame, WIN_NO_FRAME);
}

// Once the exchange has told the ODT, the status row names it after the
// settings; a message on the row stays until the settings are shown again.
TEST_F(ConsoleStartup, StatusRowNamesTheOdtOnceItIsKnown) {
    const struct {
        const char* options;
        const char* row;
    } cases[] = {
        {"", "COM2 built-in simulated PDP-11 (22-bit, MMU)  2400 8N1  ODT 11/23+"},
        {"odt=kd11", "COM2 built-in simulated PDP-11 (16-bit)  2400 8N1  ODT 11/03"},
    };
    for (const auto& c : cases) {
        console_reset();
        status_reset();
        start(RigOptions().pdp11(c.options));
        status_show();  // the settings (the rig's COM1 script draws a warning instead)
        drain_ticks(3);
        ASSERT_EQ(odt_prompt(), 0) << c.options;
        status_follow_dialect();
        EXPECT_EQ(row(23), c.row) << c.options;
    }
    console_reset();
    status_reset();
    start(RigOptions().pdp11());
    drain_ticks(3);
    status_message("a message");
    ASSERT_EQ(odt_prompt(), 0);
    status_follow_dialect();
    EXPECT_EQ(row(23), "a message");
}

// A command line as main hands it over: argv[0] "kelmo", the arguments,
// a null pointer; the strings live as long as the record.
struct CommandLine {
    std::vector<std::string> args;
    std::vector<char*> argv;
    int argc = 0;
    explicit CommandLine(std::vector<std::string> a) : args(std::move(a)) {
        args.insert(args.begin(), "kelmo");
        for (std::string& s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        argc = int(args.size());
    }
};

// --port and --baud win over console.ini; the line settings of console.ini
// go to the port --port chose.
TEST_F(ConsoleStartup, LongPortAndBaudOverConsoleIni) {
    const struct {
        const char* ini;
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        // A console.ini without a port line keeps COM2.
        {"baud 1200\n", {"--baud", "9600,E,7"}, "9600 7E1"},
        {"baud 1200,O\n", {"--baud=4800"}, "4800 8N1"},
        {"port 0\nbaud 4800,E\n", {"--port", "COM2"}, "4800 8E1"},
        {"port 0\nbaud 4800\n", {"--port=com2", "--baud", "19200"}, "19200 8N1"},
        {"", {"--port", "COM2", "--baud", "1200"}, "1200 8N1"},
        {"irq 3\n", {"--baud", "115200"}, "115200 8N1"},
    };
    for (const auto& c : cases) {
        console_reset();
        boot(RigOptions().ini(c.ini));
        CommandLine cmd(c.args);
        ASSERT_EQ(console_long_options(&cmd.argc, cmd.argv.data()), -1) << c.ini;
        EXPECT_EQ(cmd.argc, 1);
        ASSERT_EQ(console_start(cmd.argc, cmd.argv.data()), -1) << c.ini;
        EXPECT_EQ(console_port.port_index, 1) << c.ini;
        char line[32];
        com_line_text(COM2_BASE, line, sizeof line);
        EXPECT_STREQ(line, c.line) << c.ini;
        console_stop();
    }
}

// Each --baud field that does not read gets one message naming it and the
// value used, on standard error and in the window; the port runs with it.
TEST_F(ConsoleStartup, BaudFieldsThatDoNotReadAreNamed) {
    const struct {
        const char* baud;
        const char* message;
        const char* line;
    } cases[] = {
        {"9600,x", "parity 'x' is not N, E or O, N is used", "9600 8N1"},
        {"9600,n,9", "data bits '9' is not 5 to 8, 8 is used", "9600 8N1"},
        {"9600,N,8,3", "stop bits '3' is not 1 or 2, 1 is used", "9600 8N1"},
        {"9600,N,4", "data bits '4' is not 5 to 8, 8 is used", "9600 8N1"},
        {"4800,E,7", nullptr, "4800 7E1"},
    };
    for (const auto& c : cases) {
        console_reset();
        boot();
        CommandLine cmd({"--baud", c.baud});
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(console_long_options(&cmd.argc, cmd.argv.data()), -1) << c.baud;
        ASSERT_EQ(console_start(cmd.argc, cmd.argv.data()), -1) << c.baud;
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string message =
            c.message != nullptr ? std::string("--baud ") + c.baud + ": " + c.message : "";
        EXPECT_EQ(err, message.empty() ? "" : "kelmo: " + message + "\n");
        if (!message.empty()) {
            EXPECT_TRUE(window_has(message)) << term_text();
        }
        char line[32];
        com_line_text(COM2_BASE, line, sizeof line);
        EXPECT_STREQ(line, c.line) << c.baud;
        console_stop();
    }
}

// "-l FILE", the way other serial terminals take it, is one "-lFILE" for
// the passes; the log is opened under that name.
TEST_F(ConsoleStartup, LogFileAsTheNextArgument) {
    boot();
    CommandLine cmd({"-l", "session.log", "-f"});
    ASSERT_EQ(console_long_options(&cmd.argc, cmd.argv.data()), -1);
    ASSERT_EQ(cmd.argc, 3);
    EXPECT_STREQ(cmd.argv[1], "-lsession.log");
    EXPECT_STREQ(cmd.argv[2], "-f");
    ASSERT_EQ(console_start(cmd.argc, cmd.argv.data()), -1);
    EXPECT_EQ(log_is_open(), 1);
    EXPECT_STREQ(log_name, "session.log");
    console_stop();
    EXPECT_NE(file("session.log").find("pdp11.log opened"), std::string::npos);
}

// Each problem of console.ini gets one message naming the line and what
// is used instead, on standard error and in the window; the status row
// shows the settings in force.
TEST_F(ConsoleStartup, ConsoleIniProblemsAreNamedWithTheFallbackUsed) {
    const std::string defaults = "; the defaults are used: COM2 2400 8N1, irq 3";
    const struct {
        std::string ini;
        std::vector<std::string> messages;
        const char* status;
    } cases[] = {
        {"baud 12345\n",
         {"console.ini line 1 'baud 12345': the port cannot be set to that" + defaults},
         "COM2 script  2400 8N1"},
        {"; a remark\nport 7\n",
         {"console.ini line 2 'port 7': no such port" + defaults},
         "COM2 script  2400 8N1"},
        {"buffer 0\nbaud 9600\n",
         {"console.ini line 1 'buffer 0': not a size from 1 to 65535" + defaults},
         "COM2 script  2400 8N1"},
        {"baud 4800\nport\nspeed 9600\n",
         {"console.ini line 2 'port': no value; the line is ignored",
          "console.ini line 3 'speed 9600': unknown setting; the line is ignored"},
         "COM2 script  4800 8N1"},
        // A bad baud line cancels the ones before it: the rate the rig's
        // BIOS set at boot stays.
        {"baud 4800\nbaud fast\n",
         {"console.ini line 2 'baud fast': not a line setting; the line settings are left as "
          "they are"},
         "COM2 script  9600 8N1"},
        {"x1\nx2\nx3\nx4\nx5\nx6\nbaud 9600\n",
         {"console.ini line 1 'x1': unknown setting; the line is ignored",
          "console.ini line 2 'x2': unknown setting; the line is ignored",
          "console.ini line 3 'x3': unknown setting; the line is ignored",
          "console.ini line 4 'x4': unknown setting; the line is ignored",
          "console.ini: 2 more lines like these"},
         "COM2 script  9600 8N1"},
        {"# all good\nbaud 9600\n", {}, "COM2 script  9600 8N1"},
        // Fields that do not read are named with the value used instead.
        {"baud 9600,x,9\n",
         {"console.ini line 1 'baud 9600,x,9': parity 'x' is not N, E or O, N is used; data "
          "bits '9' is not 5 to 8, 8 is used"},
         "COM2 script  9600 8N1"},
        {"baud 9600 extra words\n",
         {"console.ini line 1 'baud 9600 extra words': the words 'extra words' after the rate "
          "are ignored"},
         "COM2 script  9600 8N1"},
        {"irq 99\n",
         {"console.ini line 1 'irq 99': not an irq the port can use (0 for polled, or 2, 3, 4, "
          "5 or 7)" +
          defaults},
         "COM2 script  2400 8N1"},
        // Binary junk, shown without its control characters; a NUL does not
        // hide the line or shift the numbers of the lines after it.
        {"\x01\x02 junk\x1b[2J\x7f\nbaud 4800\n",
         {"console.ini line 1 '?? junk?[2J?': binary characters, not a setting; the line is "
          "ignored"},
         "COM2 script  4800 8N1"},
        {std::string("baud 1200\0junk\nport 9\n", 21),
         {"console.ini line 1 'baud 1200': binary characters, not a setting" + defaults,
          "console.ini line 2 'port 9': no such port" + defaults},
         "COM2 script  2400 8N1"},
    };
    for (const auto& c : cases) {
        console_reset();
        boot(RigOptions().ini(c.ini));
        std::string out;
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(start_capturing(&out), -1) << c.ini;
        std::string err;
        for (const std::string& m : c.messages) {
            err += "kelmo: " + m + "\n";
            std::string line_start(1, '\n');  // (not "\n" + ...: a false -Wrestrict of g++ 12 -O3)
            line_start.append(m, 0, 60);
            EXPECT_NE(term_text().find(line_start), std::string::npos) << m;
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), err) << c.ini;
        if (c.messages.empty()) {
            EXPECT_EQ(term_text().find("console.ini"), std::string::npos);
        }
        EXPECT_EQ(row(23), c.status) << c.ini;
        console_stop();
    }
}

TEST_F(ConsoleStartup, ConsoleIniWithIrqZeroIsPolledWithoutOpeningThePort) {
    boot(RigOptions().ini("port 1\nbaud 9600\nirq 0\n"));
    const uint32_t vector_before = irq3_vector();
    pc_io_trace(true);
    std::string out;
    ASSERT_EQ(start_capturing(&out), -1);
    pc_io_trace(false);
    EXPECT_EQ(out.find("\n"), std::string::npos) << "no message";
    EXPECT_EQ(console_port.irq, 0);
    EXPECT_EQ(peer->settings().baud, 9600u);
    EXPECT_FALSE(pic_touched());
    for (const IoEvent& e : pc_io_events())
        EXPECT_FALSE(e.port == COM2_BASE + 4) << "MCR touched";
    EXPECT_EQ(irq3_vector(), vector_before);
    receive("@1000/000123 ");
    EXPECT_EQ(term_text(), "@1000/000123") << "polled reading works";
    EXPECT_EQ(console_stop(), 0);
    EXPECT_EQ(irq3_vector(), vector_before);
}

// Polled, nothing reads the UART while the console sends a text, and ODT
// echoes it meanwhile: the console turns the UART's FIFO on for the run so
// the echo waits there, and puts the FIFO back as it found it.  A FIFO that
// was on already is left alone (its trigger level too); an 8250 has none.
// Interrupt-driven, the receive queue keeps everything and the FIFO is not
// touched.
TEST_F(ConsoleStartup, PolledOperationHasTheFifoOnForTheRunAndPutsItBack) {
    struct Case {
        const char* name;
        int irq;
        UartChip chip;
        bool on_before, on_during;
        bool writes_fcr;  // at start-up or shut-down
    };
    const Case CASES[] = {
        {"polled, FIFO off", 0, UartChip::U16550A, false, true, true},
        {"polled, FIFO on", 0, UartChip::U16550A, true, true, false},
        {"polled, 8250", 0, UartChip::U8250, false, false, true},  // the probe's write
        {"interrupt-driven", 3, UartChip::U16550A, false, false, false},
    };
    constexpr uint8_t FCR_ON_TRIGGER_8 = 0x81;
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        console_reset();
        boot(RigOptions()
                 .ini("port 1\nbaud 9600\nirq " + std::to_string(c.irq) + "\n")
                 .com2_uart(c.chip));
        if (c.on_before) outp(COM2_BASE + 2, FCR_ON_TRIGGER_8);
        Uart* u = pc_uart(1);
        const int trigger_before = u->rx_trigger();
        pc_io_trace(true);
        std::string out;
        ASSERT_EQ(start_capturing(&out), -1);
        EXPECT_EQ(u->fifo_enabled(), c.on_during);
        receive("@1000/000123 ");
        EXPECT_EQ(term_text(), "@1000/000123");
        EXPECT_EQ(console_stop(), 0);
        pc_io_trace(false);
        EXPECT_EQ(u->fifo_enabled(), c.on_before) << "put back as found";
        EXPECT_EQ(u->rx_trigger(), trigger_before);
        bool fcr_written = false;
        for (const IoEvent& e : pc_io_events())
            fcr_written = fcr_written || (e.write && e.port == COM2_BASE + 2);
        EXPECT_EQ(fcr_written, c.writes_fcr);
        pc_io_clear();
    }
}

TEST_F(ConsoleStartup, ReceiveQueueThatCannotBeAllocatedForcesPolling) {
    boot();
    fail_rx_queue = true;
    pc_io_trace(true);
    std::string out;
    ASSERT_EQ(start_capturing(&out), -1);
    pc_io_trace(false);
    EXPECT_EQ(out.substr(0, 44), "\nForcing POLLED io, buffer allocation error\n")
        << "then the key bar";
    EXPECT_EQ(console_port.irq, 0);
    EXPECT_FALSE(pic_touched());
    ASSERT_NE(term_win, nullptr) << "goes on to open the window";
    receive("polled\r\n");
    EXPECT_EQ(term_text(), "polled");
}

TEST_F(ConsoleStartup, PortTheBiosDoesNotListIsFatal) {
    boot(RigOptions().no_com2());
    const uint32_t vector_before = irq3_vector();
    std::string out;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(start_capturing(&out), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kelmo: fatal error initializing com port\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(term_win, nullptr);
    EXPECT_EQ(irq3_vector(), vector_before);
}

// Polled operation skips com_open, but a port that is not there has base
// address 0: talking to it would reach whatever sits at I/O port 0.
TEST_F(ConsoleStartup, PolledPortTheBiosDoesNotListIsFatalToo) {
    boot(RigOptions().ini("irq 0\n").no_com2());
    pc_reset(PcConfig{});  // no serial port at all
    pc_video_install(false);
    pc_keyboard_install(false);
    pc_io_trace(true);
    std::string out;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(start_capturing(&out), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kelmo: fatal error initializing com port\n");
    EXPECT_EQ(out, "");
    for (const IoEvent& e : pc_io_events())
        EXPECT_GE(e.port, 8) << "no I/O below port 8";
}

TEST_F(ConsoleStartup, WindowThatCannotBeCreatedEndsWithStatus2AndPortPutBack) {
    boot();
    const uint32_t vector_before = irq3_vector();
    const int mask_before = inp(0x21);
    fail_window = true;
    std::string out;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(start_capturing(&out), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "kelmo: abort window allocation failure\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(irq3_vector(), vector_before);
    EXPECT_EQ(inp(0x21), mask_before);
    EXPECT_EQ(inp(COM2_BASE + 1), 0) << "IER as found";
}

TEST_F(ConsoleStartup, ShutDownPutsPortBackClosesLogAndParksCursor) {
    boot();
    const uint32_t vector_before = irq3_vector();
    const int mask_before = inp(0x21);
    const int mcr_before = inp(COM2_BASE + 4);
    std::string out;
    ASSERT_EQ(start_capturing(&out), -1);
    console_handle_key(KEY_ALT_L);
    receive("@");
    const std::string screen_before = pc_video_dump_text(0);
    EXPECT_EQ(console_stop(), 0);
    EXPECT_EQ(irq3_vector(), vector_before);
    EXPECT_EQ(inp(0x21), mask_before);
    EXPECT_EQ(inp(COM2_BASE + 4), mcr_before);
    EXPECT_EQ(inp(COM2_BASE + 1), 0);
    EXPECT_FALSE(log_is_open());
    EXPECT_EQ(log_body(file("kelmo.log")), "<open>@\r\n");
    int r = 0, c = 0;
    pc_video_cursor(0, &r, &c);
    EXPECT_EQ(r, 24);
    EXPECT_EQ(c, 0);
    // The key bar's highlight goes with the log; the rest stays as it was.
    std::string screen_after = pc_video_dump_text(0);
    EXPECT_EQ(screen_after, screen_before);
}

// ---- keys --------------------------------------------------------------------------

struct KeyCase {
    const char* name;
    uint16_t key;
    std::string sent;
};

const KeyCase key_cases[] = {
    {"PlainCharacter", 0x1E61, "a"},
    {"BackspaceAsDel", 0x0E08, "\x7f"},
    {"CtrlHAsDel", 0x2308, "\x7f"},
    {"EnterIsCarriageReturn", 0x1C0D, "\r"},
    {"FunctionKeySendsNul", 0x3B00, std::string(1, '\0')},
    {"CursorKeySendsNul", 0x4800, std::string(1, '\0')},
    {"OtherAltKeySendsNul", 0x1E00, std::string(1, '\0')},
    {"AltCWithoutLogSendsNothing", 0x2E00, ""},
    {"HighCharacterAsIs", 0x00E9, "\xe9"},
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class ConsoleKeys : public ConsoleRig, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ConsoleKeys, SentToLine) {
    start();
    console_handle_key(GetParam().key);
    drain_ticks(2);
    EXPECT_EQ(peer->sent(), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleKeys, ::testing::ValuesIn(key_cases),
                         [](const auto& info) { return std::string(info.param.name); });

using ConsoleKeyLoop = ConsoleRig;

TEST_F(ConsoleKeyLoop, CtrlBSendsBreakForTwoCharacters) {
    start();
    const int lcr = inp(COM2_BASE + 3);
    console_handle_key(KEY_CTRL_B);
    EXPECT_EQ(peer->breaks(), 1);
    EXPECT_FALSE(peer->break_on());
    EXPECT_EQ(inp(COM2_BASE + 3), lcr);
}

TEST_F(ConsoleKeyLoop, TypedAddressOpensOnSimulatedPdp11AndAltXEnds) {
    start(RigOptions().pdp11());
    drain_ticks(3);  // the power-up halt sequence
    type("1000/");
    keys({KEY_ALT_X});
    console_key_loop();
    EXPECT_EQ(tap->sent(), "1000/");
    EXPECT_EQ(term_text().substr(term_text().rfind('\n') + 1).substr(0, 6), "@1000/");
    EXPECT_EQ(std::string(cur_line).size(), 13u) << cur_line;
    EXPECT_EQ(cur_line[12], ' ') << "the answer after ALT-X is still shown";
    EXPECT_EQ(last_addr, 01000u);
    EXPECT_EQ(console_stop(), 0);
}

// The key loop says why it ended: ALT-X typed at the terminal, or ALT-X
// typed while a command waited on a PDP-11 that does not answer (it stops
// the command, then the program ends).  Both are a normal end.
TEST_F(ConsoleKeyLoop, SaysWhyItEnded) {
    const struct {
        const char* what;
        std::vector<uint16_t> keys;
        int16_t why;
    } cases[] = {
        {"ALT-X", {KEY_ALT_X}, CONSOLE_END_ALT_X},
        {"ALT-X during ALT-R", {KEY_ALT_R, KEY_ALT_X}, CONSOLE_END_STOPPED},
        {"ALT-X during ALT-D", {KEY_ALT_D, KEY_ALT_X}, CONSOLE_END_STOPPED},
    };
    for (const auto& c : cases) {
        console_reset();
        start();
        for (uint16_t k : c.keys)
            ASSERT_TRUE(pc_keyboard_push(k));
        EXPECT_EQ(console_key_loop(), c.why) << c.what;
        EXPECT_EQ(pc_keyboard_pending(), 0) << c.what;
        EXPECT_EQ(console_stop(), 0) << c.what;
    }
}

// Keys are handled before the stream is shown: all of them go out first.
// The far end sees key k when key k + 2 is written (one in the shift
// register, one in the holding register), so at the first two keys nothing
// of the stream, which was waiting before them, is shown.
TEST_F(ConsoleKeyLoop, KeysWaitingAreSentBeforeReceivedTextIsShown) {
    start();
    std::string shown_when_sent;
    peer->set_responder([&](uint8_t, ScriptedLine&) { shown_when_sent += term_text() + "|"; });
    peer->feed("stream");
    pc_advance_ns(30000000);  // the stream is in the receive queue
    type("abcd");
    keys({KEY_ALT_X});
    console_key_loop();
    EXPECT_EQ(shown_when_sent.substr(0, 2), "||") << shown_when_sent;
    EXPECT_EQ(term_text(), "stream");
    EXPECT_EQ(peer->sent(), "abcd");
}

// The drains measure their waits on the tick counter, which starts again at
// 0 at midnight: a wait across midnight still ends after its ticks.
TEST_F(ConsoleKeyLoop, DrainAcrossMidnightEnds) {
    RigOptions o;
    o.start_tick = PC_TICKS_PER_DAY - 1;
    start(o);
    peer->feed("late");
    keys({KEY_ALT_X});
    const uint32_t t0 = pc_ticks();
    console_key_loop();
    EXPECT_EQ(term_text(), "late");
    EXPECT_LT(pc_ticks(), t0) << "midnight passed";
    EXPECT_LE(pc_ticks() + PC_TICKS_PER_DAY - t0, 4u);
}

// A far end that never stops sending; after `key_after` characters it
// presses a key on the PC's keyboard.
class FloodLine : public LineBackend {
  public:
    FloodLine(int key_after, uint16_t key) : key_after_(key_after), key_(key) {}
    std::string name() const override { return "flood"; }
    void set_line(const LineSettings&) override {}
    void set_break(bool) override {}
    void set_modem_control(bool, bool) override {}
    void transmit(uint8_t b, uint64_t) override { sent += char(b); }
    bool receive(RxChar* out, uint64_t) override {
        if (delivered >= kLimit) return false;  // ends a run that would hang
        if (++delivered == key_after_) pc_keyboard_push(key_);
        out->value = uint8_t(delivered % 64 == 0 ? '\n' : delivered % 64 == 63 ? '\r' : 'x');
        out->errors = 0;
        return true;
    }
    static constexpr int kLimit = 20000;
    int delivered = 0;
    std::string sent;

  private:
    int key_after_;
    uint16_t key_;
};

// The choice this console makes: a key typed while the target sends without
// pause still gets through, so ALT-X (or Ctrl-B) works against a program
// that prints forever.
TEST_F(ConsoleKeyLoop, KeyGetsThroughEndlessStream) {
    PcConfig cfg;
    cfg.com[0] = std::make_unique<ScriptedLine>();
    auto flood = std::make_unique<FloodLine>(300, KEY_ALT_X);
    FloodLine* f = flood.get();
    cfg.com[1] = std::move(flood);
    pc_reset(std::move(cfg));
    pc_video_install(false);
    pc_keyboard_install(false);
    char name[] = "kelmo";
    char* argv[] = {name, nullptr};
    ASSERT_EQ(console_start(1, argv), -1);
    console_key_loop();
    EXPECT_LT(f->delivered, FloodLine::kLimit / 2) << "the loop saw ALT-X during the stream";
    EXPECT_GE(f->delivered, 300);
    EXPECT_EQ(console_stop(), 0);
}

}  // namespace

// Runs the built kelmo on a pseudo-terminal (kelmo reads its keys from a
// terminal and draws its screen on one), standard error in a file; with
// out_to_file standard output goes to a file too.  r.out is what standard
// output got, the screen included.
tool_harness::Result run_kelmo(const std::vector<std::string>& args, const char* com2,
                               bool out_to_file = false) {
    const std::string out_path = tool_harness::scratch_dir() + "/kelmo_out";
    const std::string err_path = tool_harness::scratch_dir() + "/kelmo_err";
    const std::string kelmo = tool_harness::program("kelmo");
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (out_to_file) {
            const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
        }
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        if (com2) setenv("KELMO_COM2", com2, 1);
        std::vector<char*> argv = {const_cast<char*>(kelmo.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(kelmo.c_str(), argv.data());
        _exit(127);
    }
    tool_harness::Result r;
    // The screen is read as it comes, so that kelmo never waits on a full
    // terminal; the read ends when kelmo has closed its end.  A kelmo that
    // started a session instead of failing waits for keys: it is ended
    // after a generous bound, and the case fails on its status.
    std::string screen;
    char buf[4096];
    constexpr int WAIT_SECONDS = 60;
    int waited = 0;
    while (master >= 0 && waited < WAIT_SECONDS) {
        pollfd p{master, POLLIN, 0};
        const int ready = poll(&p, 1, 1000);
        if (ready == 0) {
            ++waited;
            continue;
        }
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        screen.append(buf, size_t(n));
    }
    int wstatus = 0;
    if (waited >= WAIT_SECONDS) kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
    if (master >= 0) close(master);
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    if (out_to_file) {
        int fd = open(out_path.c_str(), O_RDONLY);
        r.out = tool_harness::read_fd(fd);
        close(fd);
    } else {
        r.out = screen;
    }
    int fd = open(err_path.c_str(), O_RDONLY);
    r.err = tool_harness::read_fd(fd);
    close(fd);
    return r;
}

// The built program: a failure ends with status 1 and one message on
// standard error, named and ended, before anything is sent.  An argument
// kelmo does not know is warned about and the session goes on (here to the
// failure after it); one that looks like a mistyped known option is refused.
TEST(ConsoleProgram, FailuresExitNonZeroWithTheMessageOnStandardError) {
    const std::string missing = tool_harness::missing_file("no_such_tty");
    const std::string no_dir = tool_harness::missing_file("no_such_dir") + "/session.log";
    const struct {
        std::vector<std::string> args;
        const char* com2;
        std::string err;
    } cases[] = {
        {{"-bx"}, nullptr, "kelmo: abort, must be -bu or -bq\n"},
        {{"-a17"}, nullptr, "kelmo: error is -a##, ## must be: 16, 18, or 22\n"},
        {{}, "none", "kelmo: fatal error initializing com port\n"},
        {{"-mr1000"}, nullptr, "kelmo: -mr1000: no range; give -mr<from>:<to> in octal\n"},
        {{"-z", "foo", "--bogus", "-bx"},
         nullptr,
         "kelmo: unknown argument '-z' ignored (see kelmo --help)\n"
         "kelmo: unknown argument 'foo' ignored (see kelmo --help)\n"
         "kelmo: unknown argument '--bogus' ignored (see kelmo --help)\n"
         "kelmo: abort, must be -bu or -bq\n"},
        // A known letter in none of its forms, a long option one edit or a
        // few letters away from a known one: mistyped, not run.
        {{"-mx"},
         nullptr,
         "kelmo: unknown option '-mx'; did you mean -m, -mr<from>:<to> or -mrom[:PCR|:ALL]? "
         "(see kelmo --help)\n"},
        {{"-tx"},
         nullptr,
         "kelmo: unknown option '-tx'; did you mean -t, -ta, -td or -tm:<file>? (see kelmo "
         "--help)\n"},
        {{"--baudrate", "9600"},
         nullptr,
         "kelmo: unknown option '--baudrate'; did you mean --baud? (see kelmo --help)\n"},
        {{"--prot=COM1"},
         nullptr,
         "kelmo: unknown option '--prot'; did you mean --port? (see kelmo --help)\n"},
        {{"--port", "1"},
         nullptr,
         "kelmo: --port 1: give the port by name, COM1-COM4 (console.ini counts ports from 0, "
         "so a bare number is ambiguous)\n"},
        {{"--port", "7"},
         nullptr,
         "kelmo: --port 7: give the port by name, COM1-COM4 (console.ini counts ports from 0, "
         "so a bare number is ambiguous)\n"},
        {{"--port=COM5"}, nullptr, "kelmo: --port COM5: not a port (COM1-COM4)\n"},
        {{"--port"}, nullptr, "kelmo: --port needs a value (see kelmo --help)\n"},
        {{"--baud", "fast"}, nullptr, "kelmo: --baud fast: not a line setting (e.g. 9600,N,8,1)\n"},
        {{"--baud=12345"}, nullptr, "kelmo: --baud 12345: the port cannot be set to that\n"},
        // A log asked for that cannot be opened, in either form, before the
        // scan after it sends anything; -l without a name.
        {{"-l" + no_dir, "-mr1000:1004"},
         nullptr,
         "kelmo: cannot open log file " + no_dir + ": No such file or directory\n"},
        {{"-mr1000:1004", "-l", no_dir},
         nullptr,
         "kelmo: cannot open log file " + no_dir + ": No such file or directory\n"},
        {{"-l"}, nullptr, "kelmo: -l needs a file name (-l FILE or -lFILE)\n"},
        {{"-l", "-mr1000:1004"}, nullptr, "kelmo: -l needs a file name (-l FILE or -lFILE)\n"},
        // COM3 is not wired unless told.
        {{"--port", "COM3"}, nullptr, "kelmo: fatal error initializing com port\n"},
        // --device wires the port it talks on, COM2 without --port.
        {{"--device", missing}, nullptr, "kelmo: KELMO_COM2: "},
        {{"--port=COM3", "--device=" + missing}, nullptr, "kelmo: KELMO_COM3: "},
    };
    for (const auto& c : cases) {
        tool_harness::Result r = run_kelmo(c.args, c.com2);
        EXPECT_EQ(r.status, 1) << c.err;
        if (c.err.back() == '\n') {
            EXPECT_EQ(r.err, c.err);
        } else {
            EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
            EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
        }
    }
    // Standard output in a file: refused, nothing drawn into the file.
    tool_harness::Result r = run_kelmo({}, nullptr, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "kelmo: standard output is not a terminal; kelmo draws its screen there "
              "(-l FILE keeps a record of the session)\n");
    // Help is no failure.
    r = run_kelmo({"-h"}, nullptr);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// --help and --version of every program in the GNU form: on standard
// output, status 0, nothing started.
TEST(ConsoleProgram, LongHelpAndVersionOfEveryProgram) {
    for (const char* name : {"kelmo", "vostix", "framlet", "pdp11sim"}) {
        tool_harness::Result r = tool_harness::run(tool_harness::program(name), {"--help"});
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_EQ(r.out.rfind(std::string("Usage: ") + name, 0) == 0 ||
                      r.out.rfind(std::string("usage: ") + name, 0) == 0,
                  true)
            << r.out;
        r = tool_harness::run(tool_harness::program(name), {"--version"});
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.out, std::string(name) + " (Tamsery PDP11 tools) Beta 2\n");
    }
    tool_harness::Result r = tool_harness::run(tool_harness::program("kelmo"), {"--help"});
    for (const char* option : {"--port", "--device", "--baud", "--list-ports", "--version"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}
