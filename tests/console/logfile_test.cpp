// The log file, byte for byte.
#include "console/logfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/terminal.h"
#include "kelmo/console.h"
#include "pc/keyboard.h"
#include "pc/video.h"
#include "tests/console/rig.h"

namespace {

using ConsoleLog = ConsoleRig;

int bar_attr(int col) {
    return pc_video_cell(0, 24, col) >> 8;
}

TEST_F(ConsoleLog, FourAltLPressesAppendTwoHeadersEachWithWhatWasShown) {
    start(RigOptions().screen_stdout());
    write_file("kelmo.log", "older run\r\n");
    console_handle_key(KEY_ALT_L);
    ASSERT_TRUE(log_is_open());
    for (int c = 0; c < 9; ++c)
        EXPECT_EQ(bar_attr(c), 0x70) << c;
    EXPECT_EQ(bar_attr(9), 7);
    receive("one\r\n");
    console_handle_key(KEY_ALT_L);
    ASSERT_FALSE(log_is_open());
    for (int c = 0; c < 9; ++c)
        EXPECT_EQ(bar_attr(c), 7) << c;
    EXPECT_EQ(row(24).substr(0, 7), "ALT-Log") << "characters kept";
    receive("not logged\r\n");
    console_handle_key(KEY_ALT_L);
    EXPECT_EQ(bar_attr(0), 0x70);
    receive("two");
    console_handle_key(KEY_ALT_L);
    EXPECT_EQ(bar_attr(8), 7);
    EXPECT_EQ(log_body(file("kelmo.log")), "older run\r\n<open>one\r\n<open>two\r\n");
}

TEST_F(ConsoleLog, LongLineIsWrittenInPiecesOf128) {
    start();
    ASSERT_EQ(log_open("long.log"), 0);
    std::string line;
    for (int i = 0; i < 200; ++i)
        line += char('a' + i % 26);
    receive(line);
    EXPECT_EQ(log_body(file("long.log")), "<open>" + line.substr(0, 128))
        << "written before the line ends";
    receive("\b\b\r\n");  // takes back two of the 72 not yet written
    EXPECT_EQ(log_body(file("long.log")), "<open>" + line.substr(0, 198) + "\r\n");
    log_close();
}

TEST_F(ConsoleLog, BackspaceNeverReachesWrittenText) {
    start();
    ASSERT_EQ(log_open("bs.log"), 0);
    receive("AB\r\n\b\b\bC\r\n");
    EXPECT_EQ(log_put(8), 1) << "nothing left to take back";
    log_close();
    EXPECT_EQ(log_body(file("bs.log")), "<open>AB\r\nC\r\n");
}

struct LogCase {
    const char* name;
    std::string input;
    std::string body;
};

const LogCase log_cases[] = {
    {"BackspaceTakesBackB", "AB\bC\r\n", "AC\r\n"},
    {"PromptClosedMidLineGetsLineEnd", "\r\n@", "\r\n@\r\n"},
    {"PercentSignUnchanged", "100% %s %d %%\r\n", "100% %s %d %%\r\n"},
    {"BelNeverLogged", "\a\ax\ay\a\r\n\a", "xy\r\n"},
    {"DoubledCarriageReturnDropped", "A\r\r\r\nB\r\n", "A\r\nB\r\n"},
    // The 11/03 ends its lines LF CR; a line end is CR LF in the log all the
    // same.  An LF alone moves down without a line end and stays.
    {"LfCrLineEndsBecomeCrLf", "@1000/1\n\r001002/000000 \n\r@\n\rR?\r\n@",
     "@1000/1\r\n001002/000000 \r\n@\r\nR?\r\n@\r\n"},
    {"LfAloneStays", "A\nB\n\n\rC\r\n\n", "A\nB\n\r\nC\r\n\n"},
};

void PrintTo(const LogCase& c, std::ostream* os) {
    *os << c.name;
}

class ConsoleLogBytes : public ConsoleRig, public ::testing::WithParamInterface<LogCase> {};

TEST_P(ConsoleLogBytes, ReceivedTextAsShown) {
    start();
    console_handle_key(KEY_ALT_L);
    ASSERT_TRUE(log_is_open());
    testing::internal::CaptureStdout();  // the bells
    receive(GetParam().input);
    testing::internal::GetCapturedStdout();
    console_handle_key(KEY_ALT_L);
    EXPECT_EQ(log_body(file("kelmo.log")), "<open>" + GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleLogBytes, ::testing::ValuesIn(log_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleLog, PrintedLinesAndReceivedTextInterleaveInWindowOrder) {
    start();
    ASSERT_EQ(log_open("mix.log"), 0);
    receive("@");
    win_print_line(term_win, "Memory Dump: 001000");
    receive("\r\n@");
    log_close();
    EXPECT_EQ(log_body(file("mix.log")), "<open>@Memory Dump: 001000\r\n\r\n@\r\n");
}

TEST_F(ConsoleLog, CommentGoesToWindowAndLogNotToTarget) {
    start();
    console_handle_key(KEY_ALT_L);
    receive("@");
    keys({'n', 'o', 't', 'e', 8, 'E', '\r'});
    console_handle_key(KEY_ALT_C);
    EXPECT_EQ(peer->sent(), "");
    EXPECT_EQ(term_text(), "@\n!notE");
    int r = 0, c = 0;
    pc_video_cursor(0, &r, &c);
    EXPECT_EQ(r, 3 + 2) << "cursor placed after the comment's line end";
    EXPECT_EQ(c, 0);
    receive("next\r\n");
    console_handle_key(KEY_ALT_L);
    EXPECT_EQ(log_body(file("kelmo.log")), "<open>@\r\n!notE\r\nnext\r\n");
}

// A key without a character (F1, an ALT combination) in a comment is not
// text; the rest of the comment line is still written.
TEST_F(ConsoleLog, KeyWithoutCharacterInCommentLosesNothing) {
    start();
    console_handle_key(KEY_ALT_L);
    keys({'a', 0x3B00, 'b', 0x2D00, 'c', '\r'});
    console_handle_key(KEY_ALT_C);
    console_handle_key(KEY_ALT_L);
    EXPECT_EQ(log_body(file("kelmo.log")), "<open>\r\n!abc\r\n");
    EXPECT_EQ(term_text(), "\n!abc") << "the comment starts with a carriage return";
}

TEST_F(ConsoleLog, CommentEndedWithEscContinuesLogLine) {
    start();
    console_handle_key(KEY_ALT_L);
    keys({'h', 'i', 0x011B});
    console_handle_key(KEY_ALT_C);
    receive("more\r\n");
    console_handle_key(KEY_ALT_L);
    EXPECT_EQ(log_body(file("kelmo.log")), "<open>\r\n!hi\x1bmore\r\n");
}

// Without a log the comment has nowhere to go: the row says so, nothing
// goes to the PDP-11, and the keys after it are not taken as a comment.
TEST_F(ConsoleLog, AltCWithoutLogSaysNoLogOpen) {
    start();
    keys({'h', 'i'});
    console_handle_key(KEY_ALT_C);
    drain_ticks(2);
    EXPECT_EQ(peer->sent(), "");
    EXPECT_EQ(row(23), "ALT-C: no log open, no comment written (ALT-L opens one)");
    EXPECT_EQ(pc_keyboard_pending(), 2);
}

TEST_F(ConsoleLog, OpenAndCloseResults) {
    start();
    EXPECT_EQ(log_close(), 1) << "none open";
    EXPECT_EQ(log_put('x'), 1) << "none open";
    EXPECT_EQ(log_open("a.log"), 0);
    EXPECT_EQ(log_open("b.log"), 1) << "already open: nothing changes";
    EXPECT_EQ(file("b.log"), "");
    EXPECT_EQ(log_put('x'), 0);
    EXPECT_EQ(log_close(), 0);
    EXPECT_EQ(log_body(file("a.log")), "<open>x\r\n");
}

// A log that cannot be opened says so once on the status row, with the
// file's name and the C library's reason, and nowhere else; ALT-L tries
// again.
TEST_F(ConsoleLog, FileThatCannotBeOpenedIsNamedWithTheReasonAndCanBeRetried) {
    start();
    std::filesystem::create_directory(dir / "a-dir");
    const struct {
        const char* name;
        const char* status;
    } cases[] = {
        {"no-such-dir/kelmo.log",
         "cannot open log file no-such-dir/kelmo.log: No such file or directory"},
        {"a-dir", "cannot open log file a-dir: Is a directory"},
    };
    for (const auto& c : cases) {
        log_set_name(c.name);
        testing::internal::CaptureStdout();
        console_handle_key(KEY_ALT_L);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_FALSE(log_is_open());
        EXPECT_EQ(bar_attr(0), 7);
        EXPECT_EQ(term_text(), "");
        EXPECT_EQ(row(23), c.status);
    }
    std::filesystem::create_directory(dir / "no-such-dir");
    log_set_name("no-such-dir/kelmo.log");
    console_handle_key(KEY_ALT_L);
    EXPECT_TRUE(log_is_open());
    EXPECT_EQ(row(23), "COM2 script  2400 8N1  log no-such-dir/kelmo.log");
    console_handle_key(KEY_ALT_L);
    EXPECT_EQ(row(23), "COM2 script  2400 8N1");
}

// A log on a full disk: the first write that fails closes it with one
// message naming the file and the reason; nothing more is tried.
TEST_F(ConsoleLog, WriteThatFailsClosesTheLogWithOneMessage) {
    start();
    log_set_name("/dev/full");
    console_handle_key(KEY_ALT_L);
    EXPECT_FALSE(log_is_open()) << "the header could not be written";
    EXPECT_EQ(row(23), "cannot write log file /dev/full: No space left on device");
    EXPECT_EQ(bar_attr(0), 7);

    // Opened where writing works, then the disk fills: the open log's
    // descriptor is pointed at /dev/full.
    ASSERT_EQ(log_open("fills.log"), 0);
    const std::string path = std::filesystem::canonical(dir / "fills.log");
    int log_fd = -1;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(e.path(), ec) == path)
            log_fd = std::stoi(e.path().filename());
    }
    ASSERT_GE(log_fd, 0);
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    ASSERT_EQ(dup2(full, log_fd), log_fd);
    close(full);
    receive("lost\r\n");
    EXPECT_FALSE(log_is_open());
    EXPECT_EQ(row(23), "log closed, cannot write fills.log: No space left on device");
    EXPECT_EQ(bar_attr(0), 7);
    receive("more\r\n");
    EXPECT_EQ(row(23), "log closed, cannot write fills.log: No space left on device");
    EXPECT_EQ(log_close(), 1);
}

// The log is an output sink: it draws nothing, and tells the program what
// became of it only through its hooks, in the order it happened.  No
// machine and no window here: the log needs neither.
std::vector<std::string> heard;

TEST_F(ConsoleLog, HooksHearOpenedClosedAndTheProblemInOrder) {
    const LogHooks hooks = {[] { heard.push_back("opened"); }, [] { heard.push_back("closed"); },
                            [](const char* text) { heard.push_back(text); }};
    const struct {
        const char* name;
        std::vector<std::string> heard;
    } cases[] = {
        {"ok.log", {"opened", "closed"}},
        {"/dev/full", {"closed", "cannot write log file /dev/full: No space left on device"}},
        {"no-such-dir/x.log",
         {"cannot open log file no-such-dir/x.log: No such file or directory"}},
    };
    for (const auto& c : cases) {
        heard.clear();
        log_set_hooks(&hooks);
        log_open(c.name);
        log_put('a');
        log_close();
        EXPECT_EQ(heard, c.heard) << c.name;
    }
    EXPECT_EQ(log_body(file("ok.log")), "<open>a\r\n");

    // Without hooks (as after log_reset) the log still works, telling nobody.
    heard.clear();
    log_reset();
    ASSERT_EQ(log_open("quiet.log"), 0);
    log_put('b');
    EXPECT_EQ(log_close(), 0);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(log_body(file("quiet.log")), "<open>b\r\n");
}

}  // namespace
