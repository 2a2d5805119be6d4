// Formatting of whole instruction lines in both forms: the reference examples
// byte for byte, the edge cases of each operand form, runs that end early,
// addresses that wrap, and a sweep of every first word.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pdp11dis/pdp11dis.h"

namespace {

// Feeds runs of words to the formatter and compares the text of the line and the returned word
// count. Two tables give exact lines for the console and dump forms; the sweep instead works out
// the count with extension_words and checks the layout of each line. The last tests call the
// neighbouring functions directly: the operand formatter, which moves the caller's position in the
// run, the two group handlers, and the printer, whose stream output is read back. A result of 0
// means that nothing was decoded; otherwise it counts the first word and its extension words, even
// those past the end of the run.
struct Formatted {
    std::string line;
    int16_t result;
};

// run_addr is the address of words[0] and index counts words, not bytes, so index 1 in a run at
// 01000 is the instruction at 01002. The buffer starts full of 'x', so a line can match only if
// the call writes its own terminator, which the empty line expected for an index past the run
// needs as well.
Formatted format(const std::vector<uint16_t>& words, uint16_t run_addr, DisForm form,
                 uint16_t index = 0) {
    char line[DIS_LINE_SIZE];
    memset(line, 'x', sizeof line);
    const int16_t result = dis_format_instruction(
        line, words.data(), static_cast<uint16_t>(words.size()), run_addr, index, form);
    return {line, result};
}

// Gives the six digits without the extra leading 0 of the formatted lines: 0240 is 000240 here and
// 0000240 in a line.
std::string octal(uint16_t word) {
    char buf[8];
    snprintf(buf, sizeof buf, "%06o", word);
    return buf;
}

// The words may go on past the instruction; they are then memory from which the dump form resolves
// a deferred operand. For JMP with 0000177, 0000002, 0000000, 0002000 the extension word lies at
// 01002, so the pointer is at 2 + 01002 + 2 = 01006, the fourth word, and the line shows 2000.
struct Example {
    std::vector<uint16_t> words;
    const char* console_line;
    const char* dump_line;  // "" when it is the console line
    // Words the instruction occupies, which can be fewer than words.size(): 2 for that JMP.
    int16_t result;
};

// Instructions at 001000.
const Example examples[] = {
    {{0012737, 0001000, 0177566}, "0001000   0012737  MOV        #1000, @#177566", "", 3},
    {{0010001}, "0001000   0010001  MOV        R0, R1", "", 1},
    {{0016700, 0000010},
     "0001000   0016700  MOV        10+pc+2=>op adr, R0",
     "0001000   0016700  MOV        10+pc+2=>(1014), R0",
     2},
    {{0004767, 0000100},
     "0001000   0004767  JSR        PC, 100+pc+2=>op adr",
     "0001000   0004767  JSR        PC, 100+pc+2=>1104",
     2},
    {{0000177, 0000002, 0000000, 0002000},
     "0001000   0000177  JMP        @(2+pc+2)=>op ptr adr",
     "0001000   0000177  JMP       (2+pc+2)=>2000",
     2},
    {{0017700, 0000002, 0000000, 0004444},
     "0001000   0017700  MOV        @(2+pc+2)=>op ptr adr, R0",
     "0001000   0017700  MOV        @(2+pc+2) =>(4444), R0",
     2},
    {{0016767, 0000004, 0177776},
     "0001000   0016767  MOV        4+pc+2=>op adr, 177776+pc+2=>op adr",
     "0001000   0016767  MOV        4+pc+2=>(1010), 177776+pc+2=>(1004)",
     3},
    {{0001376}, "0001000   0001376  BNE        177776  => 776", "", 1},
    {{0000401}, "0001000   0000401  BR         1  => 1004", "", 1},
    {{0104377}, "0001000   0104377  EMT        377", "", 1},
    {{0077512}, "0001000   0077512  SOB        512", "", 1},
    {{0070527, 0000005}, "0001000   0070527  MUL        R5, #5", "", 2},
    {{0004737, 0002000}, "0001000   0004737  JSR        PC, @#2000", "", 2},
    {{0000207}, "0001000   0000207  RTS        PC", "", 1},
    {{0106427, 0000340}, "0001000   0106427  MTPS       #340", "", 2},
    {{0000010}, "0001000   0000010  ????", "", 0},
};

// The result must be the same in both forms, because the form changes the text and not the length
// of the instruction.
TEST(pdp11dis_format, reference_examples_in_both_forms) {
    for (const Example& e : examples) {
        SCOPED_TRACE(octal(e.words[0]));
        const Formatted console = format(e.words, 01000, DIS_CONSOLE_FORM);
        EXPECT_EQ(console.line, e.console_line);
        EXPECT_EQ(console.result, e.result);
        const Formatted dump = format(e.words, 01000, DIS_DUMP_FORM);
        EXPECT_EQ(dump.line, *e.dump_line != '\0' ? e.dump_line : e.console_line);
        EXPECT_EQ(dump.result, e.result);
    }
}

// Names the forms for which the expected line holds. kBoth demands the same text from both, so an
// operand that the forms show differently needs one case for each.
enum Forms { kBoth, kConsoleOnly, kDumpOnly };

struct Case {
    const char* what;
    std::vector<uint16_t> words;
    // Address of words[0], not of the instruction; with index 1 the line starts with an address
    // two bytes higher.
    uint16_t run_addr;
    uint16_t index;
    Forms forms;
    const char* line;
    int16_t result;
};

// Targets are counted in 16-bit arithmetic from the address after the word that holds the offset.
// A branch offset is a signed byte counted in words: 0000600 at 01000 holds -128, shown as 177600,
// and goes to 01002 - 0400 = 0402. A relative operand counts in bytes: 0177772 at 01002 gives
// 01004 - 6 = 0776. In the dump form a deferred pointer shows ? when its address is odd or outside
// the run, as with 0177770, which leads to 0774, before the run.
const Case edge_cases[] = {
    // Lines, addresses and results.
    {"last word of memory", {0005000}, 0177776, 0, kBoth, "0177776   0005000  CLR        R0", 1},
    {"extension words wrap to 0",
     {0012737, 0000001, 0000002},
     0177774,
     0,
     kBoth,
     "0177774   0012737  MOV        #1, @#2",
     3},
    {"instruction inside a run",
     {0010001, 0012737, 0001000, 0177566},
     01000,
     1,
     kBoth,
     "0001002   0012737  MOV        #1000, @#177566",
     3},
    {"no instruction past the run", {0010001}, 01000, 1, kBoth, "", 0},

    // Branches, codes, loops.
    {"branch offset 0", {0000400}, 01000, 0, kBoth, "0001000   0000400  BR         0  => 1002", 1},
    {"largest backward branch",
     {0000600},
     01000,
     0,
     kBoth,
     "0001000   0000600  BR         177600  => 402",
     1},
    {"largest forward branch",
     {0100177},
     01000,
     0,
     kBoth,
     "0001000   0100177  BPL        177  => 1400",
     1},
    {"branch target wraps",
     {0000777},
     0,
     0,
     kBoth,
     "0000000   0000777  BR         177777  => 0",
     1},
    {"BCC not BHIS", {0103001}, 01000, 0, kBoth, "0001000   0103001  BCC        1  => 1004", 1},
    {"EMT 0", {0104000}, 01000, 0, kBoth, "0001000   0104000  EMT        0", 1},
    {"TRAP 377", {0104777}, 01000, 0, kBoth, "0001000   0104777  TRAP       377", 1},
    {"SOB R0", {0077001}, 01000, 0, kBoth, "0001000   0077001  SOB        1", 1},
    {"SOB PC", {0077777}, 01000, 0, kBoth, "0001000   0077777  SOB        777", 1},
    {"RTS R5", {0000205}, 01000, 0, kBoth, "0001000   0000205  RTS        R5", 1},

    // Register-first instructions name every register.
    {"XOR PC", {0074727, 0000000}, 01000, 0, kBoth, "0001000   0074727  XOR        PC, #0", 2},
    {"DIV R2,R3", {0071203}, 01000, 0, kBoth, "0001000   0071203  DIV        R2, R3", 1},
    {"ASH SP", {0072605}, 01000, 0, kBoth, "0001000   0072605  ASH        SP, R5", 1},
    {"ASHC R4", {0073427, 0000017}, 01000, 0, kBoth, "0001000   0073427  ASHC       R4, #17", 2},
    {"MUL R0", {0070010}, 01000, 0, kBoth, "0001000   0070010  MUL        R0, (R0)", 1},

    // Instructions without operands end in the padded mnemonic.
    {"HALT", {0000000}, 01000, 0, kBoth, "0001000   0000000  HALT      ", 1},
    {"BPT", {0000003}, 01000, 0, kBoth, "0001000   0000003  BPT       ", 1},
    {"IOT", {0000004}, 01000, 0, kBoth, "0001000   0000004  IOT       ", 1},
    {"NOP", {0000240}, 01000, 0, kBoth, "0001000   0000240  NOP       ", 1},
    {"RESET", {0000005}, 01000, 0, kBoth, "0001000   0000005  RESET     ", 1},

    // PC in modes 0, 1, 4, 5 and SP in every mode are plain registers.
    {"CLR PC", {0005007}, 01000, 0, kBoth, "0001000   0005007  CLR        PC", 1},
    {"CLR (PC)", {0005017}, 01000, 0, kBoth, "0001000   0005017  CLR        (PC)", 1},
    {"CLR -(PC)", {0005047}, 01000, 0, kBoth, "0001000   0005047  CLR        -(PC)", 1},
    {"CLR @-(PC)", {0005057}, 01000, 0, kBoth, "0001000   0005057  CLR        @-(PC)", 1},
    {"CLR SP", {0005006}, 01000, 0, kBoth, "0001000   0005006  CLR        SP", 1},
    {"CLR (SP)", {0005016}, 01000, 0, kBoth, "0001000   0005016  CLR        (SP)", 1},
    {"CLR (SP)+", {0005026}, 01000, 0, kBoth, "0001000   0005026  CLR        (SP)+", 1},
    {"CLR @(SP)+", {0005036}, 01000, 0, kBoth, "0001000   0005036  CLR        @(SP)+", 1},
    {"CLR -(SP)", {0005046}, 01000, 0, kBoth, "0001000   0005046  CLR        -(SP)", 1},
    {"CLR @-(SP)", {0005056}, 01000, 0, kBoth, "0001000   0005056  CLR        @-(SP)", 1},
    {"CLR X(SP)", {0005066, 0000012}, 01000, 0, kBoth, "0001000   0005066  CLR        12(SP)", 2},
    {"CLR @X(SP)", {0005076, 0000012}, 01000, 0, kBoth, "0001000   0005076  CLR        @12(SP)", 2},
    {"both operands indexed",
     {0016162, 0000002, 0000004},
     01000,
     0,
     kBoth,
     "0001000   0016162  MOV        2(R1), 4(R2)",
     3},
    {"source deferred index",
     {0017102, 0177776},
     01000,
     0,
     kBoth,
     "0001000   0017102  MOV        @177776(R1), R2",
     2},
    {"JMP absolute",
     {0000137, 0002000},
     01000,
     0,
     kBoth,
     "0001000   0000137  JMP        @#2000",
     2},
    {"JSR R5", {0004537, 0002000}, 01000, 0, kBoth, "0001000   0004537  JSR        R5, @#2000", 2},

    // PC-relative operands.
    {"JMP relative, console",
     {0000167, 0000100},
     01000,
     0,
     kConsoleOnly,
     "0001000   0000167  JMP        100+pc+2=>op adr",
     2},
    {"JMP relative, dump",
     {0000167, 0000100},
     01000,
     0,
     kDumpOnly,
     "0001000   0000167  JMP        100+pc+2=>1104",
     2},
    {"JSR deferred, console",
     {0004777, 0000002, 0000000, 0002000},
     01000,
     0,
     kConsoleOnly,
     "0001000   0004777  JSR        PC, @(2+pc+2)=>op ptr adr",
     2},
    {"JSR deferred, dump: no blank after the comma",
     {0004777, 0000002, 0000000, 0002000},
     01000,
     0,
     kDumpOnly,
     "0001000   0004777  JSR        PC,(2+pc+2)=>2000",
     2},
    {"backward relative target",
     {0005067, 0177772},
     01000,
     0,
     kDumpOnly,
     "0001000   0005067  CLR        177772+pc+2=>(776)",
     2},
    {"relative target wraps past 0",
     {0016700, 0000000},
     0177776,
     0,
     kDumpOnly,
     "0177776   0016700  MOV        0+pc+2=>(2), R0",
     2},
    {"pointer found inside the run from a later instruction",
     {0000240, 0017700, 0000002, 0000000, 0004444},
     01000,
     1,
     kDumpOnly,
     "0001002   0017700  MOV        @(2+pc+2) =>(4444), R0",
     2},
    {"pointer past the run",
     {0017700, 0000100},
     01000,
     0,
     kDumpOnly,
     "0001000   0017700  MOV        @(100+pc+2) =>(?), R0",
     2},
    {"pointer before the run",
     {0017700, 0177770},
     01000,
     0,
     kDumpOnly,
     "0001000   0017700  MOV        @(177770+pc+2) =>(?), R0",
     2},
    {"pointer at an odd address",
     {0017700, 0000001, 0000000, 0000000},
     01000,
     0,
     kDumpOnly,
     "0001000   0017700  MOV        @(1+pc+2) =>(?), R0",
     2},

    // Extension words beyond the end of the run still count.
    {"immediate and absolute past the run",
     {0012737},
     01000,
     0,
     kBoth,
     "0001000   0012737  MOV        #?, @#?",
     3},
    {"second extension word past the run",
     {0012737, 0000005},
     01000,
     0,
     kBoth,
     "0001000   0012737  MOV        #5, @#?",
     3},
    {"relative past the run, console",
     {0016700},
     01000,
     0,
     kConsoleOnly,
     "0001000   0016700  MOV        ?+pc+2=>op adr, R0",
     2},
    {"relative past the run, dump",
     {0016700},
     01000,
     0,
     kDumpOnly,
     "0001000   0016700  MOV        ?+pc+2=>(?), R0",
     2},
    {"deferred JMP past the run, dump",
     {0000177},
     01000,
     0,
     kDumpOnly,
     "0001000   0000177  JMP       (?+pc+2)=>?",
     2},
    {"index past the run", {0005066}, 01000, 0, kBoth, "0001000   0005066  CLR        ?(SP)", 2},

    // Words that are not decoded.
    {"FP-11 group",
     {0170000},
     01000,
     0,
     kBoth,
     "0001000   0170000  \nFP-11 instructions not supported",
     0},
    {"CIS group",
     {0076020},
     01000,
     0,
     kBoth,
     "0001000   0076020  \nCIS instructions not supported",
     0},
    {"condition codes combined", {0000243}, 01000, 0, kBoth, "0001000   0000243  ????", 0},
    {"MFPD", {0106527}, 01000, 0, kBoth, "0001000   0106527  ????", 0},
    {"FADD", {0075000}, 01000, 0, kBoth, "0001000   0075000  ????", 0},
};

TEST(pdp11dis_format, edge_cases) {
    for (const Case& c : edge_cases) {
        SCOPED_TRACE(c.what);
        // Excluding the opposite form, rather than asking for this one, lets kBoth through here
        // and below.
        if (c.forms != kDumpOnly) {
            const Formatted f = format(c.words, c.run_addr, DIS_CONSOLE_FORM, c.index);
            EXPECT_EQ(f.line, c.line) << "console form";
            EXPECT_EQ(f.result, c.result) << "console form";
        }
        if (c.forms != kConsoleOnly) {
            const Formatted f = format(c.words, c.run_addr, DIS_DUMP_FORM, c.index);
            EXPECT_EQ(f.line, c.line) << "dump form";
            EXPECT_EQ(f.result, c.result) << "dump form";
        }
    }
}

// Both operands are deferred and PC-relative with six-digit extension words, in the console form,
// whose closing words are longer than an address. Address and word take 19 characters, the padded
// mnemonic and a blank 11, each operand 26, and the comma with its blank 2: 84 in all.
TEST(pdp11dis_format, longest_line_fits_the_buffer) {
    const Formatted f = format({0017777, 0177777, 0177776}, 0177776, DIS_CONSOLE_FORM);
    EXPECT_EQ(
        f.line,
        "0177776   0017777  MOV        @(177777+pc+2)=>op ptr adr, @(177776+pc+2)=>op ptr adr");
    // An exact match, not an upper bound: DIS_LINE_MAX leaves out the terminator and must change
    // with the layout of the line.
    EXPECT_EQ(f.line.size(), static_cast<size_t>(DIS_LINE_MAX));
    EXPECT_EQ(f.result, 3);
}

// Extension words an instruction takes, worked out from its operand fields.
int extension_words(uint16_t word, const OpcodeEntry* row) {
    // Splits a six-bit field into mode (high three bits) and register (low three). Modes 6 and 7
    // take an index word with any register; modes 2 and 3 take a word only with PC, where they
    // mean an immediate value and an absolute address. So 027 takes one word, and 026, which is
    // (SP)+, takes none.
    auto field_words = [](uint16_t field) {
        const uint16_t mode = (field >> 3) & 7;
        const bool pc = (field & 7) == 7;
        return (mode >= 6 || (pc && (mode == 2 || mode == 3))) ? 1 : 0;
    };
    const std::string name = row->mnemonic;
    // JMP and JSR share OC_SPECIAL with the branches, so they are picked by name. Bits 6 to 8 of
    // JSR name a plain register and add no word.
    if (row->operand_class == OC_SINGLE || name == "JMP" || name == "JSR") {
        return field_words(word & 077);
    }
    if (row->operand_class == OC_DOUBLE) {
        // MUL, DIV, ASH, ASHC and XOR hold a plain register in bits 6 to 8. Reading a source field
        // there would miscount: 0073727 yields 037, an apparent absolute address, although the
        // word takes only the one extension word of its low field 027.
        const bool register_first = (word & 0170000) == 0070000;
        // 0012737 has the fields 027 and 037, so it gives 1 + 1 = 2, and with the first word the
        // result is 3.
        return (register_first ? 0 : field_words((word >> 6) & 077)) + field_words(word & 077);
    }
    return 0;
}

// Every first word in both forms, with the largest extension words and at the
// top of memory: the result agrees with the decoder and the operand fields,
// and no line is longer than the buffer allows.
TEST(pdp11dis_format, every_first_word) {
    char line[DIS_LINE_SIZE];
    for (DisForm form : {DIS_CONSOLE_FORM, DIS_DUMP_FORM}) {
        for (uint32_t w = 0; w <= 0xFFFF; ++w) {
            const uint16_t word = static_cast<uint16_t>(w);
            // The first word sits in the last word of memory, so the extension words fall on
            // addresses 0 and 2.
            const uint16_t run[3] = {word, 0177777, 0177776};
            const int16_t result = dis_format_instruction(line, run, 3, 0177776, 0, form);
            const int16_t decoded = dis_decode(word);
            ASSERT_LE(strlen(line), static_cast<size_t>(DIS_LINE_MAX)) << octal(word);
            // Seven digits of address, three blanks and the leading 0 of the word make 11
            // characters; the six digits from octal follow at offset 11.
            ASSERT_EQ(strncmp(line, "0177776   0", 11), 0) << octal(word);
            ASSERT_EQ(strncmp(line + 11, octal(word).c_str(), 6), 0) << octal(word);
            // Covers the unrecognised words and both groups alike: they return 0 and have no row,
            // so the checks below must be skipped.
            if (decoded < 0) {
                ASSERT_EQ(result, 0) << octal(word);
                continue;
            }
            const OpcodeEntry* row = dis_opcode_row(decoded);
            ASSERT_EQ(result, 1 + extension_words(word, row)) << octal(word);
            // The mnemonic starts at 7 + 3 + 7 + 2 = 19. Only its own length is compared; the
            // padding and operands after it are left to the tables above.
            ASSERT_EQ(strncmp(line + 19, row->mnemonic, strlen(row->mnemonic)), 0) << octal(word);
            // A run of one word gives the same count; the words past it show "?".
            ASSERT_EQ(dis_format_instruction(line, run, 1, 0177776, 0, form), result)
                << octal(word);
        }
    }
}

// The operand formatter takes its place in the run from the caller and moves it on, so that a
// second operand finds its own extension word. The text brings its own leading blank, which is why
// each expected string has one after the X.
TEST(pdp11dis_operand, appends_and_moves_the_cursor) {
    // The MOV itself lies at 01000, so its first extension word, 0123, has index 1 and address
    // 01002, the starting values below. The field under test is passed separately and need not be
    // one of this word's own.
    const uint16_t run[3] = {0012767, 0000123, 0000004};
    const OpcodeEntry* mov = dis_opcode_row(dis_decode(0012767));
    struct Case {
        uint16_t field;
        DisForm form;
        const char* text;
        int16_t taken;
    };
    const Case cases[] = {
        {001, DIS_CONSOLE_FORM, "X R1", 0},
        {027, DIS_CONSOLE_FORM, "X #123", 1},
        {037, DIS_DUMP_FORM, "X @#123", 1},
        {067, DIS_CONSOLE_FORM, "X 123+pc+2=>op adr", 1},
        {067, DIS_DUMP_FORM, "X 123+pc+2=>(1127)", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The X is text already written; the operand starts on the terminator behind it and must
        // leave the X alone.
        char line[DIS_LINE_SIZE] = "X";
        uint16_t pos = 1;
        uint16_t addr = 01002;
        const int16_t taken =
            dis_format_operand(line + 1, c.field, mov, run, 3, &pos, &addr, c.form);
        EXPECT_STREQ(line, c.text);
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(pos, 1 + c.taken);
        // One word taken moves addr from 01002 to 01004. The target of field 067 is counted from
        // there: 01004 + 0123 = 01127.
        EXPECT_EQ(addr, 01002 + 2 * c.taken);
    }
}

// The leading line feed puts the notice on a line of its own below the address and the word, as
// the group cases above show.
TEST(pdp11dis_handlers, give_no_words_and_a_notice) {
    const uint16_t run[1] = {0170000};
    const char* text = nullptr;
    EXPECT_EQ(dis_fp11_handler(run, 1, 01000, 0, &text), 0);
    EXPECT_STREQ(text, "\nFP-11 instructions not supported");
    text = nullptr;
    EXPECT_EQ(dis_cis_handler(run, 1, 01000, 0, &text), 0);
    EXPECT_STREQ(text, "\nCIS instructions not supported");
}

// Reads back what dis_print_instruction writes to a stream. Without a temporary file it leaves
// *result as it was and returns a text that matches no expected line, so the comparison fails even
// where an empty string is expected.
std::string print(const std::vector<uint16_t>& words, int16_t* result) {
    FILE* out = tmpfile();
    if (out == nullptr) return "<no temporary file>";
    *result = dis_print_instruction(out, words.data(), static_cast<uint16_t>(words.size()), 01000,
                                    0, DIS_DUMP_FORM);
    // Needed between writing and reading the same stream: it flushes the output and goes back to
    // the start.
    rewind(out);
    std::string text;
    // An int, because EOF must stay distinct from every byte value.
    int c;
    while ((c = fgetc(out)) != EOF)
        text.push_back(static_cast<char>(c));
    fclose(out);
    return text;
}

TEST(pdp11dis_print, writes_only_decoded_lines_without_line_end) {
    // Shared by all the calls below, so each check of it has to follow its own print.
    int16_t result = -1;
    EXPECT_EQ(print({0016700, 0000010}, &result),
              "0001000   0016700  MOV        10+pc+2=>(1014), R0");
    EXPECT_EQ(result, 2);
    EXPECT_EQ(print({0000000}, &result), "0001000   0000000  HALT      ");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(print({0000010}, &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(print({0170000}, &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(print({0076020}, &result), "");
    EXPECT_EQ(result, 0);
}

}  // namespace
