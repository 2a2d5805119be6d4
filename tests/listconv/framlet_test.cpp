// framlet: macro list mode, plain mode, the options and their messages, the
// ESC check, long lines and bad input; in-process and as the built program.
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>

#include <deque>
#include <string>
#include <vector>

#include "host/conio.h"
#include "listconv/listconv.h"
#include "tests/host/tool_harness.h"

using tool_harness::Result;

namespace {

// The listing of the example: three code lines, with a relocation mark (')
// after the first code word and TABs between the fields.
const std::string kExampleListing =
    "      1\t001000\t012737'\t001000 \t177566 \t\tMOV\t#1000,@#177566\n"
    "      2\t001006\t000777 \t\tBR\t.\n"
    "      3\t002000\t000000 \t\tHALT\n";
const std::string kExampleOutput =
    "\n001000/012737"
    "\n001000"
    "\n177566 ;MOV\t#1000,@#177566"
    "\n000777 ;BR\t."
    "\n002000/000000 ;HALT";

// Keys for the in-process runs: the program calls kbhit once per line, so
// a key planned for call k is seen after line k is read.
struct KeyScript {
    int hit_at = -1;  // kbhit call (from 1) at which the keys become waiting
    std::deque<int> keys;
    int calls = 0;
};
KeyScript g_keys;

int script_kbhit() {
    ++g_keys.calls;
    return g_keys.hit_at >= 0 && g_keys.calls >= g_keys.hit_at && !g_keys.keys.empty();
}
int script_getch() {
    if (g_keys.keys.empty()) return -1;
    int c = g_keys.keys.front();
    g_keys.keys.pop_front();
    return c;
}
const ConsoleInput kScriptInput = {script_kbhit, script_getch};

class framlet_run : public ::testing::Test {
  protected:
    void SetUp() override {
        g_keys = KeyScript{};
        host_set_console_input(&kScriptInput);
    }
    void TearDown() override { host_set_console_input(nullptr); }

    Result convert(const std::string& input, std::vector<std::string> options = {}) {
        std::vector<std::string> args = {"framlet", tool_harness::write_file("in.lst", input)};
        args.insert(args.end(), options.begin(), options.end());
        return tool_harness::call(lst_main, args);
    }
};

// One line in macro list mode, converted on its own.
std::string convert_line(int32_t prev, const std::string& line, int32_t* last = nullptr) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    LstListing listing;
    lst_listing_begin(&listing, out, "test.lst");
    listing.writer.prev = prev;
    const int16_t kind = lst_convert_line(&listing, line.data(), line.size());
    const int32_t result = kind == LST_LINE_CODE ? listing.writer.prev : LST_NONE;
    std::fclose(out);
    std::string text(buf, size);
    std::free(buf);
    if (last) *last = result;
    return text;
}

}  // namespace

TEST_F(framlet_run, ExampleListingByteForByte) {
    Result r = convert(kExampleListing, {"-l"});
    EXPECT_EQ(r.out, "\nforcing macro list file conversion" + kExampleOutput);
    EXPECT_EQ(r.status, LST_EXIT_OK);
}

TEST_F(framlet_run, DosLineEndsReadLikeUnixOnes) {
    std::string dos;
    for (char c : kExampleListing) {
        if (c == '\n') dos += '\r';
        dos += c;
    }
    dos += "\x1A      4\t003000\t000001 \t\tgarbage after Ctrl-Z\r\n";
    EXPECT_EQ(convert(dos, {"-l"}).out, "\nforcing macro list file conversion" + kExampleOutput);
}

struct LineCase {
    const char* what;
    int32_t prev;
    std::string line;
    std::string out;
    int32_t last;
};

TEST(framlet_convert_line, CodeLineLayouts) {
    const LineCase cases[] = {
        {"first code line carries its address, even 000001", LST_NONE,
         "      1\t000001\t000240 \t\tNOP\n", "\n000001/000240 ;NOP", 1},
        {"address 2 past the previous one is left out", 001004, "      1\t001006\t000240 \t\n",
         "\n000240", 001006},
        {"also in the upper half of the address space", 0177000, "      1\t177002\t000240 \t\n",
         "\n000240", 0177002},
        {"and across the wrap to 000000", 0177776, "      1\t000000\t000240 \t\n", "\n000240", 0},
        {"a backward address is written out", 001010, "      1\t001006\t000240 \t\n",
         "\n001006/000240", 001006},
        {"the same address again is written out", 001006, "      1\t001006\t000240 \t\n",
         "\n001006/000240", 001006},
        {"more than four words: four lines, the rest joins the comment", LST_NONE,
         "      1\t001000\t000001 \t000002 \t000003 \t000004 \t000005 \tBYTES\n",
         "\n001000/000001\n000002\n000003\n000004 ;000005 \tBYTES", 001006},
        {"blank address columns take the first code word as address", LST_NONE,
         "      1\t      \t000010 \t\tX\n", "\n000010/000010 ;X", 010},
        {"no source text: no comment", LST_NONE, "      1\t001000\t000000 \t \t\n",
         "\n001000/000000", 001000},
        {"a word field needs six octal digits", LST_NONE, "      1\t001000\t000001 \t00008  \tX\n",
         "\n001000/000001 ;00008  \tX", 001000},
        {"six digits beyond 16 bits are no word", LST_NONE, "      1\t001000\t000001 \t277777 Y\n",
         "\n001000/000001 ;277777 Y", 001000},
        {"the last line of a file has no line end", LST_NONE, "      1\t001000\t000001 \t\tEND",
         "\n001000/000001 ;END", 001000},
        {"a carriage return kept in the text stays in the comment", LST_NONE,
         "      1\t001000\t000001 \t\tA\rB\n", "\n001000/000001 ;A\rB", 001000},
    };
    for (const LineCase& c : cases) {
        int32_t last = -2;
        EXPECT_EQ(convert_line(c.prev, c.line, &last), c.out) << c.what;
        EXPECT_EQ(last, c.last) << c.what;
    }
}

TEST(framlet_convert_line, LinesThatCarryNoCode) {
    const char* what_and_line[][2] = {
        {"page header", "HELLO   MACRO V05.06  Tuesday 01-Jan-80 00:00  Page 1\n"},
        {"source line without code", "      4\t\t\t\t.TITLE\tHELLO\n"},
        {"blank line", "\n"},
        {"22 characters and the line end", "      1\t001000\t000001\t\n"},
        {"no TAB in column 22", "      1\t001000\t000001 X\n"},
        {"no TAB in column 14", "      1\t001000 000001\t\n"},
        {"no TAB in column 7", "       \t001000\t000001\t\n"},
        {"no octal address", "      1\t??????\t000001\t\n"},
        {"no code word", "      1\t001000\t\t\t\n"},
        {"30 digits in the address columns break the layout",
         "      1\t000000000000000000000000001000\t000001\t\n"},
        {"code word beyond 16 bits", "      1\t001000\t200000\t\n"},
        {"code word of 30 digits", "      1\t001000\t       \t123456712345671234567123456712\n"},
    };
    for (auto& c : what_and_line) {
        int32_t last = 0;
        EXPECT_EQ(convert_line(001000, c[1], &last), "") << c[0];
        EXPECT_EQ(last, LST_NONE) << c[0];
    }
}

TEST(framlet_convert_line, ExtraWordField) {
    EXPECT_EQ(lst_extra_word("\t012345 ", 8), 012345);
    EXPECT_EQ(lst_extra_word("\t012345'", 8), 012345);
    EXPECT_EQ(lst_extra_word("\t177777", 7), 0177777);
    EXPECT_EQ(lst_extra_word(" 012345 ", 8), LST_NONE);  // no TAB
    EXPECT_EQ(lst_extra_word("\t01234 ", 7), LST_NONE);  // five digits
    EXPECT_EQ(lst_extra_word("\t012345", 6), LST_NONE);  // field cut off
    EXPECT_EQ(lst_extra_word("\t-12345", 7), LST_NONE);  // sign is no digit
    // The eighth column is not examined, so a seventh digit is read too.
    EXPECT_EQ(lst_extra_word("\t0123456", 8), 0123456);
    EXPECT_EQ(lst_extra_word("\t1234567", 8), LST_NONE);  // does not fit in 16 bits
}

TEST_F(framlet_run, PreviousAddressFollowsTheLastWordWritten) {
    Result r = convert(
        "      1\t001000\t000001 \t000002 \t\tA\n"  // words at 1000 and 1002
        "      2\t001004\t000003 \t\n"              // follows: no address
        "  header line\n"                           // skipped, changes nothing
        "      3\t001006\t000004 \t\n"              // follows
        "      4\t001006\t000005 \t\n",             // same address: written
        {"-l"});
    EXPECT_EQ(r.out,
              "\nforcing macro list file conversion"
              "\n001000/000001\n000002 ;A\n000003\n000004\n001006/000005");
}

struct PlainCase {
    const char* what;
    std::vector<std::string> options;
    std::string input;
    std::string out;
};

TEST_F(framlet_run, PlainModeDropsTheMargin) {
    const PlainCase cases[] = {
        {"seven characters dropped by default", {}, "      1001000/012737\n", "001000/012737\n"},
        {"comment behind at most seven blanks is kept from its ';'", {}, "   ;text\n", ";text\n"},
        {"comment right at column 7", {}, "       ;c\n", ";c\n"},
        {"more than seven blanks: from column 7", {}, "          x\n", "   x\n"},
        {"seven characters and the line end write nothing", {}, "abcdef\nabcdefg\n", "\n"},
        {"a ';' after other text is no comment line", {}, " x ;comment\n", "ment\n"},
        {"last line without line end", {}, "1234567890", "890"},
        {"-s3 keeps from column 3",
         {"-s3"},
         "abc001000/012737\n",
         "\nskipping 1st 3 chars if not a comment line\n001000/012737\n"},
        {"-S3 as -s3", {"-S3"}, "abcdef\n", "\nskipping 1st 3 chars if not a comment line\ndef\n"},
        {"-s with blanks and a sign",
         {"-s +2"},
         "abX\n",
         "\nskipping 1st 2 chars if not a comment line\nX\n"},
        {"-s0, -s-4, -sx and a 30-digit -s change nothing and say nothing",
         {"-s0", "-s-4", "-sx", "-s123456789012345678901234567890"},
         "1234567X\n",
         "X\n"},
        {"other arguments are ignored", {"x", "-q", "-"}, "1234567X\n", "X\n"},
        {"-l then -s: the last wins",
         {"-l", "-s1"},
         "1X\n",
         "\nforcing macro list file conversion\nskipping 1st 1 chars if not a comment line\nX\n"},
    };
    for (const PlainCase& c : cases) {
        Result r = convert(c.input, c.options);
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.status, LST_EXIT_OK) << c.what;
    }
}

TEST_F(framlet_run, MacroModeOptionSpellings) {
    for (const char* option : {"-l", "-L", "-list"}) {
        EXPECT_EQ(convert(kExampleListing, {option}).out,
                  "\nforcing macro list file conversion" + kExampleOutput)
            << option;
    }
    // -s then -l: macro list mode, both messages.
    EXPECT_EQ(convert(kExampleListing, {"-s3", "-l"}).out,
              "\nskipping 1st 3 chars if not a comment line"
              "\nforcing macro list file conversion" +
                  kExampleOutput);
}

TEST_F(framlet_run, LongLinesAreConvertedWhole) {
    // Plain mode: the whole line behind the margin, nothing dropped inside.
    std::string body(10000, 'x');
    body[5000] = '7';
    Result r = convert("1234567" + body + "\nABCDEFGtail\n");
    EXPECT_EQ(r.out, body + "\ntail\n");

    // Macro list mode: a long source text stays one comment, and its rest
    // is not taken for a line of its own.
    std::string text = std::string(200, 'c') + "\t001000\t000001\t\t";
    r = convert("      1\t002000\t000002 \t\t" + text + "\n", {"-l"});
    EXPECT_EQ(r.out, "\nforcing macro list file conversion\n002000/000002 ;" + text);
}

TEST_F(framlet_run, EmptyAndGarbageInput) {
    EXPECT_EQ(convert("").out, "");
    EXPECT_EQ(convert("", {"-l"}).out, "\nforcing macro list file conversion");

    // Bytes of every value, in lines of random length, through both modes:
    // no crash, every byte behind the margin passes in plain mode.
    std::string garbage;
    uint32_t state = 12345;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1103515245 + 12345;
        char c = char(state >> 16);
        if (c == 0x1A || c == '\r') c = 'z';  // those are text-mode controls
        garbage += c;
    }
    // No code line in it: an error.
    Result r = convert(garbage, {"-l"});
    EXPECT_EQ(r.status, LST_EXIT_BAD_INPUT);
    // Plain mode refuses bytes no text holds, and writes nothing of them.
    r = convert(garbage, {"-s1"});
    EXPECT_EQ(r.status, LST_EXIT_BAD_INPUT);
    EXPECT_EQ(r.out, "\nskipping 1st 1 chars if not a comment line");

    // Without its control characters the same bytes are text: every byte
    // behind the margin passes.
    for (char& c : garbage)
        if ((uint8_t(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7F) c = 'q';
    r = convert(garbage, {"-s1"});
    EXPECT_EQ(r.status, LST_EXIT_OK);
    std::string expected = "\nskipping 1st 1 chars if not a comment line\n";
    size_t start = 0;
    while (start < garbage.size()) {
        size_t nl = garbage.find('\n', start);
        size_t end = nl == std::string::npos ? garbage.size() : nl + 1;
        std::string line = garbage.substr(start, end - start);
        if (line[0] == ';')
            expected += line;
        else if (line.size() > 1)
            expected += line.substr(1);
        start = end;
    }
    EXPECT_EQ(r.out, expected);
}

TEST_F(framlet_run, EscStopsTheConversion) {
    g_keys.hit_at = 2;  // pressed while the second line is read
    g_keys.keys = {27};
    Result r = convert(kExampleListing, {"-l"});
    EXPECT_EQ(
        r.out,
        "\nforcing macro list file conversion\n001000/012737\n001000\n177566 ;MOV\t#1000,@#177566");
    EXPECT_EQ(r.status, LST_EXIT_STOPPED);
}

TEST_F(framlet_run, OtherKeysAreDiscarded) {
    g_keys.hit_at = 1;
    g_keys.keys = {'a', 0, 0x48, 0xE0, 0x50};  // a letter, two keys without a character
    Result r = convert(kExampleListing, {"-l"});
    EXPECT_EQ(r.out, "\nforcing macro list file conversion" + kExampleOutput);
    EXPECT_EQ(r.status, LST_EXIT_OK);
    EXPECT_TRUE(g_keys.keys.empty());
}

TEST_F(framlet_run, UsageAndMissingFile) {
    Result r = tool_harness::call(lst_main, {"framlet"});
    EXPECT_EQ(r.out,
              "\nusage: framlet <filename> [-s#  || -l]"
              "\n-s# skips 1st # chars in output, default is 7"
              "\n-l (mutually exclusive of above, converst macro list file"
              "\n-b absolute loader (paper tape) image, also found by its content"
              "\n-n no go line from the listing's .END or the tape's start address");
    EXPECT_EQ(r.status, LST_EXIT_OK);

    std::string missing = tool_harness::missing_file("no_such.lst");
    r = tool_harness::call(lst_main, {"framlet", missing, "-l"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, LST_EXIT_NO_FILE);
}

// The built program, as the user runs it.
TEST(framlet_program, ExampleUsageAndErrors) {
    const std::string framlet = tool_harness::program("framlet");
    std::string listing = tool_harness::write_file("example.lst", kExampleListing);
    Result r = tool_harness::run(framlet, {listing, "-l"});
    EXPECT_EQ(r.out, "\nforcing macro list file conversion" + kExampleOutput);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    r = tool_harness::run(framlet, {});
    EXPECT_EQ(r.out.substr(0, 40), "\nusage: framlet <filename> [-s#  || -l]\n");
    EXPECT_EQ(r.status, 0);

    std::string missing = tool_harness::missing_file("absent.lst");
    // The message goes to standard error only, with the reason: standard
    // output is the upload file the user redirected it into.
    r = tool_harness::run(framlet, {missing, "-l"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "framlet: failed to open file " + missing + ": No such file or directory\n");
    EXPECT_EQ(r.status, 1);

    // A folder opens on this host but cannot be read: an error, not an
    // empty conversion.
    r = tool_harness::run(framlet, {tool_harness::scratch_dir(), "-l"});
    EXPECT_NE(r.err.find("framlet: error reading"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1);

    r = tool_harness::run(framlet, {tool_harness::write_file("empty.lst", "")});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
}

// What the user gets wrong: each says so on standard error.
TEST(framlet_program, MistakesAreNamed) {
    const std::string framlet = tool_harness::program("framlet");
    const std::string text = tool_harness::write_file("plain.txt", "1234567X\n");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string out;  // the start of standard output
        std::string err;  // a part of standard error
        int status;
    };
    const Case cases[] = {
        {"-h gives the usage", {"-h"}, "Usage: framlet FILE", "", 0},
        {"-h after the file too", {text, "-h"}, "Usage: framlet FILE", "", 0},
        {"--help", {"--help"}, "Usage: framlet FILE", "", 0},
        {"an unknown option is warned about",
         {text, "-x"},
         "X\n",
         "framlet: unknown option '-x' ignored",
         0},
        {"so is a stray word", {text, "extra"}, "X\n", "unknown option 'extra' ignored", 0},
        {"a -s without a number keeps the margin",
         {text, "-sx"},
         "X\n",
         "framlet: -sx: not a number of characters from 1 to 32767; 7 kept",
         0},
        {"binary data is neither listing, tape nor load lines",
         {tool_harness::write_file("junk.bin", std::string("\x7f"
                                                           "ELF\x02\x01\x00\x00",
                                                           8))},
         "",
         "junk.bin: byte 0x7F at offset 0 is no text",
         1},
    };
    for (const Case& c : cases) {
        Result r = tool_harness::run(framlet, c.args);
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.what;
        if (c.out.empty()) {
            EXPECT_EQ(r.out, "") << c.what;
        }
        if (c.err.empty())
            EXPECT_EQ(r.err, "") << c.what;
        else
            EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(r.status, c.status) << c.what;
    }
}

TEST(framlet_program, WriteErrorIsReported) {
    // Standard output on a full device.
    std::string listing = tool_harness::write_file("full.lst", kExampleListing);
    pid_t pid = fork();
    if (pid == 0) {
        int full = open("/dev/full", O_WRONLY);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(full, 1);
        dup2(null, 2);
        std::string framlet = tool_harness::program("framlet");
        execl(framlet.c_str(), framlet.c_str(), listing.c_str(), "-l", (char*)nullptr);
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 1);
}

// The built program on a terminal: ESC typed while it converts ends it at
// once, and the terminal is left as it was found.
TEST(framlet_program, EscOnTheTerminalStopsIt) {
    // Many lines, so that the key is seen long before the end.
    std::string long_listing, full_output;
    for (int i = 0; i < 2000; ++i) {
        long_listing += kExampleListing;
        full_output += kExampleOutput;
    }
    std::string listing = tool_harness::write_file("esc.lst", long_listing);
    std::string out_path = tool_harness::scratch_dir() + "/esc_out";
    int master = -1;
    char slave_name[128] = {};
    pid_t pid = forkpty(&master, slave_name, nullptr, nullptr);
    if (pid == 0) {
        // Wait until the key is typed, so that it is waiting when the
        // program starts.
        char go;
        if (read(0, &go, 1) != 1) _exit(120);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        std::string framlet = tool_harness::program("framlet");
        execl(framlet.c_str(), framlet.c_str(), listing.c_str(), "-l", (char*)nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    struct termios before;
    int slave = open(slave_name, O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    // "g" and a line end release the child (canonical mode); the ESC
    // stays waiting for framlet.
    ASSERT_EQ(write(master, "g\n\x1b", 3), 3);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    close(slave);
    close(master);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), LST_EXIT_STOPPED);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    int fd = open(out_path.c_str(), O_RDONLY);
    std::string out = tool_harness::read_fd(fd);
    close(fd);
    // What was converted before the key is whole; the rest is missing.
    full_output = "\nforcing macro list file conversion" + full_output;
    EXPECT_LT(out.size(), full_output.size() / 2);
    EXPECT_EQ(out, full_output.substr(0, out.size()));
}
