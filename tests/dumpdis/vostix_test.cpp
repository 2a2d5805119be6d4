// vostix: the dump file format, runs, the word store, every message and the
// count line; in-process and as the built program.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "dumpdis/dumpdis.h"
#include "tests/host/tool_harness.h"

using tool_harness::Result;

namespace {

// Holds five words in two runs. The number before '/' sets the address and each line without one
// goes on 2 further, so 012737, 001000, 177566 and 000777 lie at 1000, 1002, 1004 and 1006, and
// 000000 at 2000. The ';' line and the '!' line give no word and take no address.
const std::string kExampleDump =
    "; boot block, loaded at 1000\n"
    "001000/012737 ; MOV #1000,@#177566\n"
    "001000\n"
    "177566\n"
    "000777\n"
    "002000/000000\n"
    "!end\n";
// Five words give only three instruction lines, because MOV takes 001000 and 177566 as its
// operands. HALT is padded with blanks to ten characters, and the count line has no newline after
// it; both matter since the output is compared byte for byte.
const std::string kExampleListing =
    "0001000   0012737  MOV        #1000, @#177566\n"
    "0001006   0000777  BR         177777  => 1006\n"
    "0002000   0000000  HALT      \n"
    "\n"
    "5 words processed in file";

// Runs dump_main inside the test process on a file holding dump. The options are placed after the
// file name, so the tests that use this helper cover only that order.
Result vostix(const std::string& dump, std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"vostix", tool_harness::write_file("in.dmp", dump)};
    args.insert(args.end(), options.begin(), options.end());
    return tool_harness::call(dump_main, args);
}

// The listing line of an instruction without operands (NOP, HALT, ...).
std::string bare(uint16_t addr, uint16_t word, const char* mnemonic) {
    char line[64];
    // The blanks that pad the mnemonic to ten characters stay at the end of the line, so an
    // expected string typed by hand needs them too. A 16-bit address has at most six octal digits,
    // so it shows at least one leading zero.
    std::snprintf(line, sizeof line, "%07" PRIo16 "   %07" PRIo16 "  %-10s\n", addr, word,
                  mnemonic);
    return line;
}
// The same for a run above 16 bits: the address as given, eight digits.
std::string wide(uint32_t addr, uint16_t word, const char* mnemonic) {
    char line[64];
    // Only the address column widens to eight digits, enough for the greatest 22-bit address,
    // 17777777; the word column keeps its seven.
    std::snprintf(line, sizeof line, "%08" PRIo32 "   %07" PRIo16 "  %-10s\n", addr, word,
                  mnemonic);
    return line;
}
// Word 000240 takes no operand words, so in the cases each one gives one line and moves the
// address on by 2.
std::string nop(uint16_t addr) {
    return bare(addr, 0240, "NOP");
}

// The leading newline makes the blank line between the listing and the count. Nothing follows the
// text, and -1 is a valid argument: it is what the output shows for a file that cannot be opened.
std::string count_line(int words) {
    return "\n" + std::to_string(words) + " words processed in file";
}

std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

}  // namespace

TEST(vostix_run, ExampleByteForByte) {
    Result r = vostix(kExampleDump);
    EXPECT_EQ(r.out, kExampleListing);
    EXPECT_EQ(r.status, DUMP_EXIT_OK);
}

TEST(vostix_run, DosTextFileReadsTheSame) {
    std::string dos;
    for (char c : kExampleDump) {
        if (c == '\n') dos += '\r';
        dos += c;
    }
    // The literal is split after \x1A because a hex escape takes in every hex digit that follows
    // it. The word 000010 behind that byte is one that does not decode, so reading past the byte
    // would add a fatal error message and break the comparison.
    EXPECT_EQ(vostix(dos + "\x1A"
                           "000010\r\n")
                  .out,
              kExampleListing);
}

// One row of the table below: the file's text and options go in, the complete output and the exit
// status are compared.
struct DumpCase {
    const char* what;
    std::string dump;
    std::vector<std::string> options;
    std::string out;  // the whole output
    // Written as a plain number, 0 or 2 in the table, so a change to the values of the exit codes
    // shows up here.
    int status;
};

// The error cases differ in what a bad line does to address and count. A word that does not decode
// keeps its address and is counted; a value that cannot be read keeps its address but is not
// counted; an address that cannot be read does neither. So after 240 at 1000, the lines "zz" and
// "240" put the next word at 1004, while "xx/240" and "240" put it at 1002.
TEST(vostix_run, DumpFileFormatAndRuns) {
    // Two rows need arithmetic. In the JMP row the operand word at 1002 holds 2, the PC after it
    // is 1004, and 1004+2 gives 1006, whose word 2000 is the target shown; that word is then
    // listed again as BGE. In the row for 17772000 the branch goes back to itself, and the target
    // keeps only the low 16 bits: 172000. Addresses up to 177776 print with seven digits and wrap
    // to 0, those from 200000 with eight.
    const DumpCase cases[] = {
        {"value lines start at 001000",
         "240\n240\n",
         {},
         nop(01000) + nop(01002) + count_line(2),
         0},
        {"-s sets the load address", "240\n", {"-s2000"}, nop(02000) + count_line(1), 0},
        {"-S works as -s", "240\n", {"-S2000"}, nop(02000) + count_line(1), 0},
        {"the last -s wins", "240\n", {"-s2000", "-s3000"}, nop(03000) + count_line(1), 0},
        {"-s takes a 22-bit address",
         "240\n",
         {"-s200000"},
         wide(0200000, 0240, "NOP") + count_line(1),
         0},
        {"words after the file that are no option change nothing",
         "240\n",
         {"x", "-q7"},
         nop(01000) + count_line(1),
         0},
        {"a first address line makes -s irrelevant",
         "4000/240\n240\n",
         {"-s2000"},
         nop(04000) + nop(04002) + count_line(2),
         0},
        {"blank, empty and comment lines are skipped",
         "\n   \n;c\n  ; c\n!x\n  !x\n240\n",
         {},
         nop(01000) + count_line(1),
         0},
        {"';' cuts the line, also before a '/'",
         "240 ; 4000/0\n",
         {},
         nop(01000) + count_line(1),
         0},
        {"a second number on a line is ignored",
         "240 777\n1002/240 777\n",
         {},
         nop(01000) + nop(01002) + count_line(2),
         0},
        {"tabs and blanks before the numbers",
         "\t 240\n 1002/ \t240\n",
         {},
         nop(01000) + nop(01002) + count_line(2),
         0},
        {"a number with 30 digits that fits is read",
         "000000000000000000000000000240\n",
         {},
         nop(01000) + count_line(1),
         0},
        {"an address that continues the run does not split it: extension words join",
         "1000/012737\n1002/001000\n1004/177566\n",
         {},
         "0001000   0012737  MOV        #1000, @#177566\n" + count_line(3),
         0},
        {"dump form: the pointer word is looked up in the run",
         "1000/000177\n2\n0\n2000\n",
         {},
         "0001000   0000177  JMP       (2+pc+2)=>2000\n" + bare(01004, 0, "HALT") +
             "0001006   0002000  BGE        0  => 1010\n" + count_line(4),
         0},
        {"an address break lists the run so far and starts a new one",
         "1000/240\n240\n3000/240\n1004/240\n",
         {},
         nop(01000) + nop(01002) + nop(03000) + nop(01004) + count_line(4),
         0},
        {"addresses wrap at 177776",
         "177776/240\n240\n2/240\n",
         {},
         nop(0177776) + nop(0) + nop(02) + count_line(3),
         0},
        {"a word not decoded is reported in its place; the run goes on after it",
         "1000/240\n000010\n240\n2000/240\n",
         {},
         nop(01000) + "\n\nfatal error in parse started at 1002\n" + nop(01004) + nop(02000) +
             count_line(4),
         2},
        {"a word of the FP-11 group that is no instruction too",
         "240\n170003\n240\n",
         {},
         nop(01000) + "\n\nfatal error in parse started at 1002\n" + nop(01004) + count_line(3),
         2},
        {"MARK, MFPD and FP11 instructions are decoded",
         "6403\n106527\n100\n170000\n",
         {},
         "0001000   0006403  MARK       3\n0001002   0106527  MFPD       #100\n" +
             bare(01006, 0170000, "CFCC") + count_line(4),
         0},
        {"a line holding only a tab is no blank line; its word's place stays empty",
         "240\n\t\n240\n",
         {},
         nop(01000) + "\nerror parsing instruction line 2\n" + nop(01004) + count_line(2),
         2},
        {"no address before the '/': the next line goes on where the run was",
         "240\nxx/240\n240\n",
         {},
         nop(01000) + "\nerror parsing ip line 2\n" + nop(01002) + count_line(2),
         2},
        {"an address with a letter in it is no address",
         "1000/240\n10o2/240\n1004/240\n",
         {},
         nop(01000) + "\nerror parsing ip line 2\n" + nop(01004) + count_line(2),
         2},
        {"nothing after the '/'",
         "240\n1002/\n",
         {},
         nop(01000) + "\nerror parsing instruction line 2\n" + count_line(1),
         2},
        {"line numbers count blank and comment lines",
         ";a\n\n240\n;b\nzzz\n",
         {},
         nop(01000) + "\nerror parsing instruction line 5\n" + count_line(1),
         2},
        {"every bad line is reported in its place and the rest is read",
         "240\nzz\n240\nyy/1\n240\n2000/x\n2002/240\n",
         {},
         nop(01000) + "\nerror parsing instruction line 2\n" + nop(01004) +
             "\nerror parsing ip line 4\n" + nop(01006) + "\nerror parsing instruction line 6\n" +
             nop(02002) + count_line(4),
         2},
        {"an ip error lists the run before it first",
         "240\n2000/240\n/240\n",
         {},
         nop(01000) + nop(02000) + "\nerror parsing ip line 3\n" + count_line(2),
         2},
        {"a value of 30 digits does not fit in a word",
         "240\n123456712345671234567123456712\n",
         {},
         nop(01000) + "\nerror parsing instruction line 2\n" + count_line(1),
         2},
        {"an address of 30 digits does not fit either",
         "240\n123456712345671234567123456712/240\n",
         {},
         nop(01000) + "\nerror parsing ip line 2\n" + count_line(1),
         2},
        {"an address beyond 22 bits does not fit",
         "20000000/240\n",
         {},
         "\nerror parsing ip line 1\n" + count_line(0),
         2},
        {"22-bit addresses are shown as given, with eight digits",
         "00200000/240\n240\n17772000/240\n",
         {},
         wide(0200000, 0240, "NOP") + wide(0200002, 0240, "NOP") + wide(017772000, 0240, "NOP") +
             count_line(3),
         0},
        {"a PC-relative target in a 22-bit run is the address the program sees",
         "17772000/000777\n",
         {},
         "17772000   0000777  BR         177777  => 172000\n" + count_line(1),
         0},
        {"DEC's notation shows 22-bit addresses too",
         "00200000/240\n",
         {"-d"},
         "00200000  000240                NOP\n" + count_line(1),
         0},
        {"200000 after 177776 is a run of its own above 16 bits",
         "177776/240\n200000/240\n",
         {},
         nop(0177776) + wide(0200000, 0240, "NOP") + count_line(2),
         0},
        {"an odd address is listed as given, with a warning",
         "1001/240\n240\n",
         {},
         "\nline 1: odd address 001001; a word lies at an even address\n" + nop(01001) +
             nop(01003) + count_line(2),
         0},
        {"a value just beyond 16 bits",
         "200000\n",
         {},
         "\nerror parsing instruction line 1\n" + count_line(0),
         2},
        {"an empty file", "", {}, count_line(0), 0},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the label tells
    // which row it was.
    for (const DumpCase& c : cases) {
        Result r = vostix(c.dump, c.options);
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
    }
}

TEST(vostix_run, LongLinesAreReadWhole) {
    // A comment of 10,000 characters stays one comment line: its second
    // half is not read as a value line, and the line numbers stay true.
    std::string comment = ";" + std::string(10000, '7') + "/7\n";
    Result r = vostix(comment + "240\n" + std::string(10000, ' ') + "240" +
                      std::string(10000, 'x') + "\nbad\n");
    EXPECT_EQ(r.out,
              nop(01000) + nop(01002) + "\nerror parsing instruction line 4\n" + count_line(2));
}

TEST(vostix_store, DumpsOfAnySizeAreListedWhole) {
    // More than the thousand words a fixed store once held, after a comment.
    std::string dump = repeat("000240\n", 999) + ";more\n" + repeat("000240\n", 3);
    Result r = vostix(dump);
    std::string listing;
    for (int i = 0; i < 1002; ++i)
        listing += nop(uint16_t(01000 + 2 * i));
    EXPECT_EQ(r.out, listing + count_line(1002));
    EXPECT_EQ(r.status, DUMP_EXIT_OK);

    // Many runs.
    dump.clear();
    listing.clear();
    for (int i = 0; i < 1001; ++i) {
        char line[32];
        // Addresses 0, 4, 10, 14 and so on in octal leave a gap of one word each time, so every
        // line starts a run of its own.
        std::snprintf(line, sizeof line, "%o/240\n", 4 * i);
        dump += line;
        listing += nop(uint16_t(4 * i));
    }
    EXPECT_EQ(vostix(dump).out, listing + count_line(1001));
}

TEST(vostix_store, ARunLongerThanTheAddressSpace) {
    // 70000 words from 000000: more than 65535, so no count fits in 16
    // bits; word k lies at 2k modulo 2^16.  Pointer operands are looked up
    // in the 32768 words that hold the instruction: the JMP at word 32768
    // (address 000000 again) finds its pointer at word 32771, not at 3.
    std::vector<uint16_t> words(70000, 0240);
    // Word 3 also has address 000006, as word 32771 does. Its different value makes a lookup in
    // the wrong part of the run visible, since the JMP line would then show 241 instead of 3000.
    words[3] = 0241;
    words[32768] = 0177;  // JMP @2(PC): the pointer at 000006
    words[32769] = 2;
    words[32770] = 0;
    words[32771] = 03000;
    std::string dump = "0/240\n";
    // Starts at 1 because word 0 is already in the dump with its address. No later line carries an
    // address, so all 70000 words form one run.
    for (size_t i = 1; i < words.size(); ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "%06o\n", unsigned(words[i]));
        dump += line;
    }
    Result r = vostix(dump);
    EXPECT_EQ(r.status, DUMP_EXIT_OK);
    const std::string tail = count_line(70000);
    // Must hold before the next line: with shorter output the unsigned subtraction would wrap and
    // substr would throw.
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_NE(r.out.find(bare(06, 0241, "CLC") + nop(010)), std::string::npos);
    // Shows the wrap and the lookup together. After 177776 the addresses start again at 0; the JMP
    // there takes the word at 2, so HALT follows at 4 and the pointer at 6 is listed as an
    // instruction, BGT to 6+2, which is 10.
    EXPECT_NE(r.out.find(nop(0177776) + "0000000   0000177  JMP       (2+pc+2)=>3000\n" +
                         bare(04, 0, "HALT") + "0000006   0003000  BGT        0  => 10\n"),
              std::string::npos);
    // One line an instruction: 70000 words, one of them an operand; and
    // the count line.
    size_t lines = 0;
    for (char c : r.out)
        lines += c == '\n';
    // The operand of the JMP has no line of its own, hence the -1. The +1 is the newline that
    // comes before the count text; the text itself ends without one.
    EXPECT_EQ(lines, 70000u - 1 + 1);
}

TEST(vostix_run, BinaryGarbageEndsWithAMessage) {
    std::string garbage;
    uint32_t state = 99;
    for (int i = 0; i < 50000; ++i) {
        state = state * 1103515245 + 12345;
        // Takes bits 16 to 23 of the state, because the low bits of such a generator repeat after
        // a short period.
        garbage += char(state >> 16);
    }
    // Behind a few good words so that the load has something to list.
    // Every line of it that is no dump line is reported; the good words are
    // listed first.
    Result r = vostix("240\n240\n" + garbage);
    // rfind with position 0 can match only at the very start, so this tests a prefix; the messages
    // for the later garbage lines are left open.
    EXPECT_EQ(r.out.rfind(nop(01000) + nop(01002) + "\nerror parsing instruction line 3\n", 0), 0u)
        << r.out.substr(0, 200);
    EXPECT_EQ(r.status, DUMP_EXIT_INCOMPLETE);

    // NUL bytes are not blanks: a line of them is an error, not skipped.
    r =
        vostix(std::string("\0\0"
                           "240\n",
                           6));
    // The length 6 in the call keeps both NUL bytes, which would otherwise end the string at once.
    // The literal is split because \0 followed by 24 would be read as a single octal escape.
    EXPECT_EQ(r.out, "\nerror parsing instruction line 1\n" + count_line(0));
    // After a number they end the line's content like any other text.
    r = vostix(std::string("240\0/300\n\x1a\n", 10));
    // The length 10 ends the data with the 1A byte, without the last newline. If the '/' behind
    // the NUL still counted, the result would be word 300 at address 240 instead of word 240 at
    // 1000.
    EXPECT_EQ(r.out, nop(01000) + count_line(1));
}

// Start addresses that cannot be read are refused before anything is read.
TEST(vostix_run, BadStartAddressesAreRefused) {
    // Covers no digits at all, the digit 9, which is not octal, text after the number, a sign, the
    // first address beyond 22 bits (17777777 is the last that fits) and a number far too long.
    for (const char* option : {"-sx", "-s", "-s9", "-s1000x", "-s-2", "-s20000000",
                               "-s123456712345671234567123456712"}) {
        // The dump itself is a good one, so the option alone causes the refusal. The output stays
        // empty, without even a count line.
        Result r = vostix("240\n", {option});
        EXPECT_EQ(r.out, "") << option;
        EXPECT_EQ(r.status, DUMP_EXIT_USAGE) << option;
    }
}

TEST(vostix_run, HelpOptionsGiveTheUsage) {
    // The first list names its type because the loop deduces the element type from it. The third
    // row has -h after a file name, and help still wins over reading the file.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"vostix", "-h"}, {"vostix", "--help"}, {"vostix", "f", "-h"}}) {
        Result r = tool_harness::call(dump_main, args);
        EXPECT_EQ(r.out.rfind("Usage: vostix FILE", 0), 0u) << args.back() << r.out;
        EXPECT_EQ(r.status, DUMP_EXIT_OK);
    }
}

TEST(vostix_run, ExtensionWordsBeyondTheRunStillCount) {
    // MOV #x,@#y with its words missing: one instruction, the run ends.
    Result r = vostix("012737\n2000/240\n");
    // If the output had no newline, npos + 1 would be 0 and first would be empty, so the checks
    // below fail instead of throwing.
    std::string first = r.out.substr(0, r.out.find('\n') + 1);
    // Only the first 30 characters, up to the operand column, are fixed; what is printed for the
    // missing operands is left open.
    EXPECT_EQ(first.substr(0, 30), "0001000   0012737  MOV        ");
    // The word at 2000 is not taken as an operand of the MOV before it, and only the two words
    // present in the file are counted.
    EXPECT_EQ(r.out, first + nop(02000) + count_line(2));
}

TEST(vostix_run, UsageAndMissingFile) {
    // Running without arguments is not treated as an error: the status is OK. This text differs
    // from the one -h prints, which begins with a capital and no newline.
    Result r = tool_harness::call(dump_main, {"vostix"});
    EXPECT_EQ(r.out,
              "\nusage: vostix <filename> [-s<load_adr]>\n"
              "  file must contain asci (octal) dump of RT memory\n"
              "  optional load_adr is octal start address of dump\n"
              "  use ';' in dump file to hide comments during load\n");
    EXPECT_EQ(r.status, DUMP_EXIT_OK);

    r = tool_harness::call(dump_main, {"vostix", tool_harness::missing_file("none.dmp")});
    // The count line appears even when no file was opened, with -1 in place of the count; the
    // status tells the failure apart from an empty file, which gives 0 words.
    EXPECT_EQ(r.out, count_line(-1));
    EXPECT_EQ(r.status, DUMP_EXIT_NO_FILE);
}

// The built program, as the user runs it.
TEST(vostix_program, ExampleMessagesAndStatuses) {
    const std::string vostix_bin = tool_harness::program("vostix");
    Result r = tool_harness::run(vostix_bin, {tool_harness::write_file("ex.dmp", kExampleDump)});
    EXPECT_EQ(r.out, kExampleListing);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    r = tool_harness::run(vostix_bin, {});
    EXPECT_EQ(r.out.substr(0, 41), "\nusage: vostix <filename> [-s<load_adr]>\n");
    EXPECT_EQ(r.status, 0);

    std::string missing = tool_harness::missing_file("gone.dmp");
    r = tool_harness::run(vostix_bin, {missing});
    EXPECT_EQ(r.out, count_line(-1));
    EXPECT_EQ(r.err, "vostix: cannot open " + missing + ": No such file or directory\n");
    EXPECT_EQ(r.status, 1);

    // A directory can be opened but not read, so this reaches the read error and not the "cannot
    // open" message above; both end with status 1.
    r = tool_harness::run(vostix_bin, {tool_harness::scratch_dir()});
    EXPECT_NE(r.err.find("vostix: error reading"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1);

    r = tool_harness::run(vostix_bin, {tool_harness::write_file("big.dmp", repeat("240\n", 1500))});
    // 29 is the length of the expected text with its leading newline.
    EXPECT_EQ(r.out.substr(r.out.size() - 29), "\n1500 words processed in file");
    EXPECT_EQ(r.status, 0);

    // With standard output in a file, the messages are on standard error
    // as well.
    r = tool_harness::run(vostix_bin, {tool_harness::write_file("bad.dmp", "240\n10\nx\n")});
    // 240 is listed at 1000, 10 at 1002 does not decode but is counted, and x is no number and is
    // not counted, which makes 2 words.
    EXPECT_EQ(r.out, nop(01000) + "\n\nfatal error in parse started at 1002\n" +
                         "\nerror parsing instruction line 3\n" + count_line(2));
    // On standard error each message is one line that begins with the program's name, without the
    // blank lines that set it off in the listing.
    EXPECT_EQ(r.err,
              "vostix: fatal error in parse started at 1002\n"
              "vostix: error parsing instruction line 3\n");
    EXPECT_EQ(r.status, 2);
}
