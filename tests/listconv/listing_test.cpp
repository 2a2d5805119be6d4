// framlet -l on the cross-assembler's listings and on RT-11 listings whose
// TABs were expanded: lines by their shape, bytes paired into words, the
// .END address as the go line, relocatable listings refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listconv/listconv.h"
#include "tests/host/tool_harness.h"
#include "tests/listconv/upload_image.h"

using tool_harness::Result;
using upload_image::fixture;

namespace {

// Standard output puts the newline before each line, so this message carries none at its end.
// Expected outputs are appended straight to it, and an output equal to it alone holds no deposit
// line.
const char kForcing[] = "\nforcing macro list file conversion";

Result framlet(const std::vector<std::string>& args) {
    return tool_harness::run(tool_harness::program("framlet"), args);
}

// A caller's options replace the default list instead of adding to it, so a test that wants list
// mode with something else has to name -l again, as {"-l", "-n"} does.
Result framlet_text(const std::string& listing, std::vector<std::string> options = {"-l"}) {
    std::vector<std::string> args = {tool_harness::write_file("in.lst", listing)};
    args.insert(args.end(), options.begin(), options.end());
    return framlet(args);
}

// A line of the cross-assembler's layout: line number, address, fields,
// source text in their columns.
std::string cross(const std::string& number, const std::string& address,
                  const std::vector<std::string>& fields, const std::string& text) {
    // snprintf cuts a line at 255 characters; the newline is added after that, so even a cut line
    // still ends properly.
    char line[256];
    std::string code;
    for (const std::string& f : fields) {
        char field[16];
        // Padding to eight columns lets three fields fill the 24 that the line format gives them;
        // a fourth would push the text to the right. A byte brings its own three leading blanks ("
        // 001"), and a flag takes the seventh column ("000000G").
        std::snprintf(field, sizeof field, "%-8s", f.c_str());
        code += field;
    }
    // Counted from 0, the number ends in column 7, the address starts at 9, the fields at 16 and
    // the text at 40. An empty number or address still takes its width in blanks, so the later
    // columns stay where they are.
    std::snprintf(line, sizeof line, "%8s %-6s %-24s%s", number.c_str(), address.c_str(),
                  code.c_str(), text.c_str());
    std::string s = line;
    // With no source text the padding of the fields would be left at the end of the line, so it is
    // trimmed before the newline goes on.
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s + "\n";
}

}  // namespace

// Only the first word needs an address, since the rest follow on without a gap. A line's text
// stands behind the last word on that line, so in TABLE it follows 000003, and the continuation
// line's 177777 has none. The bytes 110 and 105 (H, E) give 042510, low byte first. The string's
// 13 bytes, with the closing zero, and the one from .EVEN make seven words, so no byte is left
// alone and standard error stays empty.
TEST(framlet_cross_listing, HelloExactly) {
    Result r = framlet({fixture("hello.lst"), "-l"});
    EXPECT_EQ(r.out, std::string(kForcing) +
                         "\n001000/012706"
                         "\n001000 ;START:  MOV     #1000,SP"
                         "\n012701"
                         "\n001034 ;MOV     #MSG,R1"
                         "\n112100 ;LOOP:   MOVB    (R1)+,R0"
                         "\n001406 ;BEQ     DONE"
                         "\n105737"
                         "\n177564 ;WAIT:   TSTB    @#177564"
                         "\n100375 ;BPL     WAIT"
                         "\n110037"
                         "\n177566 ;MOVB    R0,@#177566"
                         "\n000770 ;BR      LOOP"
                         "\n000000 ;DONE:   HALT"
                         "\n000762 ;BR      START"
                         "\n042510 ;MSG:    .ASCIZ  /HELLO, WORLD/"
                         "\n046114\n026117\n053440\n051117\n042114"
                         "\n000000 ;.EVEN"
                         "\n000001\n000002\n000003 ;TABLE:  .WORD   1,2,3,177777"
                         "\n177777"
                         "\n!001000");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// The tapes were made from the same sources: every word the listing gives
// is the tape's word at that address, and the start addresses agree.
TEST(framlet_cross_listing, ListingsLoadWhatTheirTapesLoad) {
    struct Case {
        const char* name;
        // For hello this is 14 instruction words, 7 for the string and 4 for the table: 25.
        size_t words;       // words the listing gives
        const char* notes;  // what standard error says
    } cases[] = {
        {"hello", 25, ""},
        // .EVEN after BUF (.BLKB 73.) fills 002321; 002320 is not listed.
        {"echo", 77, "the byte 000 at 002321 has no partner at 002320"},
    };
    for (const Case& c : cases) {
        Result r = framlet({fixture(std::string(c.name) + ".lst"), "-l"});
        ASSERT_EQ(r.status, 0) << c.name << r.err;
        // An empty note demands a silent run; otherwise the note only has to occur somewhere in
        // standard error.
        if (*c.notes == '\0') {
            EXPECT_EQ(r.err, "") << c.name;
        } else {
            EXPECT_NE(r.err.find(c.notes), std::string::npos) << c.name << r.err;
        }
        const upload_image::Image image = upload_image::upload(r.out);
        const upload_image::Tape tape =
            upload_image::tape(upload_image::read_bytes(fixture(std::string(c.name) + ".bin")));
        const auto tape_words = upload_image::tape_words(tape);
        EXPECT_EQ(image.words.size(), c.words) << c.name;
        // The map keeps one word per address, so a second store to the same address would go
        // unseen in its size. The count of deposit lines shows it.
        EXPECT_EQ(image.deposits, int(c.words)) << c.name << ": a word stored twice";
        // The comparison runs one way: each word from the listing must be on the tape, while a
        // tape word that the listing does not give passes without a message.
        for (const auto& [address, word] : image.words) {
            auto it = tape_words.find(address);
            ASSERT_NE(it, tape_words.end()) << c.name << " " << std::oct << address;
            EXPECT_EQ(word, it->second) << c.name << " at " << std::oct << address;
        }
        // Both sides use -1 for no start address, so this also holds a listing without a go line
        // against a tape without an end block.
        EXPECT_EQ(image.go, tape.start) << c.name;
        EXPECT_EQ(image.other, std::vector<std::string>{"forcing macro list file conversion"});
    }
}

TEST(framlet_cross_listing, RelocatableAndGlobalValuesAreRefused) {
    Result r = framlet({fixture("reloc.lst"), "-l"});
    EXPECT_EQ(r.status, LST_EXIT_BAD_INPUT);
    // Equality, not a search: a deposit line written for code ahead of the refused line would fail
    // here.
    EXPECT_EQ(r.out, kForcing);  // nothing to upload by mistake
    EXPECT_NE(r.err.find("reloc.lst: line 3 is relocatable (flag ')"), std::string::npos) << r.err;

    // The first field is a plain word and only the second carries the flag, so one flagged field
    // is enough to refuse the whole listing.
    r = framlet_text(cross("1", "001000", {"012737", "000000G"}, "MOV     #EXT,R0"));
    EXPECT_EQ(r.status, LST_EXIT_BAD_INPUT);
    EXPECT_EQ(r.out, kForcing);
    EXPECT_NE(r.err.find("line 1 refers to a global symbol (flag G)"), std::string::npos) << r.err;
}

TEST(framlet_cross_listing, NoCodeLineIsAnError) {
    const std::string no_code = "       1                                        .TITLE  X\n" +
                                cross("2", "", {"177560"}, "RCSR    =       177560") +
                                cross("3", "", {"001000"}, ".=1000") +
                                cross("4", "001000", {}, "START:") +
                                "       5                                        .END\n";
    // An empty file and text that is no listing at all must end in the same error as a listing
    // without code.
    for (const std::string& text : {no_code, std::string(), std::string("just text\n")}) {
        Result r = framlet_text(text);
        EXPECT_EQ(r.status, LST_EXIT_BAD_INPUT) << text;
        EXPECT_EQ(r.out, kForcing) << text;
        EXPECT_NE(r.err.find("no code line found"), std::string::npos) << r.err;
    }
}

// One input line and what lst_shape_line should make of it. Where shaped is false, the members
// after it are not compared.
struct ShapeCase {
    const char* what;
    std::string line;
    bool shaped;
    // LST_NONE stands for a line without an address, which differs from address 0, as the flag
    // column case shows.
    int32_t address;
    std::vector<uint16_t> values;
    // Runs parallel to values, with 1 for a three-digit byte and 0 for a six-digit word; both
    // lists must have the same length, as one index serves the two.
    std::vector<uint8_t> bytes;
    std::string text;
};

TEST(framlet_shape, LinesByTheirShape) {
    // The cases fix where the fields end and the text begins. 377 is the highest byte, so 400 is
    // no field and becomes the text, and 0000001 does the same for having seven digits. A line
    // number is optional if an address and fields are there, but a number with nothing behind it
    // is no shaped line.
    const ShapeCase cases[] = {
        {"code line",
         "       4 001000 012706  001000          START:  MOV     #1000,SP",
         true,
         01000,
         {012706, 01000},
         {0, 0},
         "START:  MOV     #1000,SP"},
        {"three words, text at column 40",
         "      16 001052 000001  000002  000003  TABLE:  .WORD   1,2,3",
         true,
         01052,
         {1, 2, 3},
         {0, 0, 0},
         "TABLE:  .WORD   1,2,3"},
        {"continuation line: no line number",
         "         001037    114     117     054  ",
         true,
         01037,
         {0114, 0117, 054},
         {1, 1, 1},
         ""},
        {"a lone byte",
         "      15 001051    000                          .EVEN",
         true,
         01051,
         {0},
         {1},
         ".EVEN"},
        {"a flag column",
         "       3 000000 012701  000010'         START:  MOV     #MSG,R1",
         true,
         0,
         {012701, 010},
         {0, 0},
         "START:  MOV     #MSG,R1"},
        {"assignment: fields but no address",
         "       3        177560                  RCSR =",
         true,
         LST_NONE,
         {0177560},
         {0},
         "RCSR ="},
        {"address alone (a label)",
         "      33 002066                         EOL:    PUTC",
         true,
         02066,
         {},
         {},
         "EOL:    PUTC"},
        {"source line without code",
         "       1                                        .TITLE  X",
         true,
         LST_NONE,
         {},
         {},
         ".TITLE  X"},
        {"RT-11 layout expanded: address at 8, text at 32",
         "      2 001006  000777          BR      .",
         true,
         01006,
         {0777},
         {0},
         "BR      ."},
        {"eight-digit line number", "12345678 001000 000240", true, 01000, {0240}, {0}, ""},
        {"a byte field above 377 ends the fields",
         "       1 001000    400",
         true,
         01000,
         {},
         {},
         "400"},
        {"seven digits are no word", "       1 001000 0000001", true, 01000, {}, {}, "0000001"},
        {"page header",
         "HELLO   MACRO V05.06  Tuesday 01-Jan-80 00:00  Page 1",
         false,
         0,
         {},
         {},
         ""},
        {"symbol table", "DONE  = 001030           MSG   = 001034", false, 0, {}, {}, ""},
        {"line number alone", "      18                                ", false, 0, {}, {}, ""},
        {"empty", "", false, 0, {}, {}, ""},
    };
    for (const ShapeCase& c : cases) {
        // Cleared for each case, so nothing from the line before can make a later comparison pass.
        LstFields f{};
        ASSERT_EQ(lst_shape_line(c.line.data(), c.line.size(), &f), c.shaped) << c.what;
        if (!c.shaped) continue;
        EXPECT_EQ(f.address, c.address) << c.what;
        // This has to stop the test on a mismatch, because the loop below reads as many fields as
        // the case expects.
        ASSERT_EQ(f.count, int16_t(c.values.size())) << c.what;
        for (size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_EQ(f.value[i], c.values[i]) << c.what << " field " << i;
            EXPECT_EQ(f.is_byte[i], c.bytes[i]) << c.what << " field " << i;
        }
        // The text is taken by pointer and length, and a null pointer counts as empty text.
        EXPECT_EQ(std::string(f.text ? f.text : "", f.text_len), c.text) << c.what;
    }
}

// An RT-11 listing with TABs, and the same with the TABs expanded by an
// editor: the same words; the TAB layout byte for byte as it always was.
TEST(framlet_rt11_listing, ExpandedTabsGiveTheSameWords) {
    const std::string with_tabs =
        "CLEAR\tMACRO V05.06  Sunday 20-Dec-26 03:40  Page 1\n"
        "\n"
        "      1\t\t\t\t\t.TITLE\tCLEAR\n"
        "      2\t002000\t012700 \t002100 \t\tSTART:\tMOV\t#2100,R0\n"
        "      3\t002004\t012701 \t000005 \t\tMOV\t#5,R1\n"
        "      4\t002010\t005020 \t\t\tCLR\t(R0)+\n"
        "      5\t002012\t077102 \t\t\tSOB\tR1,.-2\n"
        "      6\t002014\t000000 \t\t\tHALT\n"
        "      7\t002016\t   110 \t   111 \t   000 \tMSG:\t.ASCIZ\t/HI/\n"
        "      8\t002021\t   000 \t\t\t.EVEN\n"
        "      9\t\t002000\t\t\t.END\tSTART\n";
    std::string expanded;
    size_t start = 0;
    // Each line is expanded without its newline, which is put back afterwards. The loop relies on
    // every line of with_tabs, the last included, ending in a newline, because the result of find
    // is used unchecked.
    while (start < with_tabs.size()) {
        size_t nl = with_tabs.find('\n', start);
        std::string line;
        lst_expand_tabs(with_tabs.data() + start, nl - start, &line);
        expanded += line + "\n";
        start = nl + 1;
    }
    // A TAB left over would send the second run through the TAB layout again, and the comparison
    // would prove nothing about blanks.
    ASSERT_EQ(expanded.find('\t'), std::string::npos);

    Result tabs = framlet_text(with_tabs);
    // The TABs inside the source text are kept behind the semicolon. The bytes 110 and 111 make
    // 044510, and the string's closing 000 pairs with the 000 of .EVEN.
    EXPECT_EQ(tabs.out, std::string(kForcing) +
                            "\n002000/012700"
                            "\n002100 ;START:\tMOV\t#2100,R0"
                            "\n012701"
                            "\n000005 ;MOV\t#5,R1"
                            "\n005020 ;CLR\t(R0)+"
                            "\n077102 ;SOB\tR1,.-2"
                            "\n000000 ;HALT"
                            "\n044510 ;MSG:\t.ASCIZ\t/HI/"
                            "\n000000 ;.EVEN"
                            "\n!002000");
    EXPECT_EQ(tabs.status, 0);
    Result blanks = framlet_text(expanded);
    EXPECT_EQ(blanks.status, 0) << blanks.err;
    // The two outputs differ in their comments, TABs in one and blanks in the other, so memory
    // contents and go address are compared instead of the text.
    const upload_image::Image a = upload_image::upload(tabs.out);
    const upload_image::Image b = upload_image::upload(blanks.out);
    EXPECT_EQ(a.words, b.words);
    EXPECT_EQ(a.go, b.go);
    // Two empty images would be equal as well, so the count is checked: seven instruction words
    // and two from the string.
    EXPECT_EQ(a.words.size(), 9u);
}

// Bytes pair across lines; the text of a line that completed no word goes
// behind the next word; a byte without its partner is completed with 0.
TEST(framlet_cross_listing, BytesIntoWords) {
    Result r = framlet_text(cross("1", "001000", {"   001"}, ".BYTE   1") +
                            cross("2", "001001", {"   002", "   003"}, ".BYTE   2,3") +
                            cross("3", "001003", {"   004"}, ".BYTE   4") +
                            cross("4", "001004", {"   005"}, ".BYTE   5") +
                            cross("5", "", {"001010"}, ".=.+3") +
                            cross("6", "001011", {"   006"}, ".BYTE   6") +
                            cross("7", "001012", {"   007"}, ".BYTE   7") +
                            cross("8", "001014", {"012345"}, ".WORD   12345") +
                            cross("9", "001016", {"   010"}, ".BYTE   10"));
    EXPECT_EQ(r.out, std::string(kForcing) +
                         "\n001000/001001 ;.BYTE   1 ;.BYTE   2,3"
                         "\n002003 ;.BYTE   4"
                         "\n000005 ;.BYTE   5"
                         "\n001010/003000 ;.BYTE   6"
                         "\n000007 ;.BYTE   7"
                         "\n012345 ;.WORD   12345"
                         "\n000010 ;.BYTE   10");
    // A byte without a partner is reported but is no error; the output stays usable.
    EXPECT_EQ(r.status, 0);
    // Four lone bytes, each named with its address.
    for (const char* note : {"the byte 005 at 001004 has no partner at 001005",
                             "the byte 006 at 001011 has no partner at 001010",
                             "the byte 007 at 001012 has no partner at 001013",
                             "the byte 010 at 001016 has no partner at 001017"}) {
        // The partner's address is one above an even byte and one below an odd one, so both
        // directions are covered by these notes.
        EXPECT_NE(r.err.find(note), std::string::npos) << note << "\n" << r.err;
    }
}

struct EndCase {
    const char* what;
    std::string end_line;
    std::vector<std::string> options;
    // Empty when no go line may appear; the output must then end with the last deposit line.
    std::string go;    // the output's last line
    std::string note;  // on standard error, "" for none
};

TEST(framlet_cross_listing, GoLineFromTheEndStatement) {
    // Three ways a symbol gets its value: START from a label's address, LATER from a global label
    // with two colons, and ODD from an assignment, which adds nothing to the output.
    const std::string code = cross("1", "001000", {"000240"}, "START:  NOP") +
                             cross("2", "", {"001001"}, "ODD     =       1001") +
                             cross("3", "001002", {"000000"}, "LATER:: HALT");
    const char* nop = "\n001000/000240 ;START:  NOP\n000000 ;LATER:: HALT";
    // An operand may be a symbol in either case, an octal number, or a decimal one with a point
    // (512. is octal 1000); a comment behind it is ignored. An odd address or a missing operand
    // drops the go line silently, whereas a name that cannot be found, START+2 included, also
    // leaves a note.
    const EndCase cases[] = {
        {"a label", cross("4", "", {}, ".END    START"), {"-l"}, "\n!001000", ""},
        {"a global label, in lower case",
         cross("4", "", {}, ".end    later"),
         {"-l"},
         "\n!001002",
         ""},
        {"an octal number", cross("4", "", {}, ".END    1000 ; go"), {"-l"}, "\n!001000", ""},
        {"a decimal number", cross("4", "", {}, ".END    512."), {"-l"}, "\n!001000", ""},
        {"RT-11 lists the address",
         cross("4", "", {"001002"}, ".END    LATER"),
         {"-l"},
         "\n!001002",
         ""},
        {"000001: no start address", cross("4", "", {"000001"}, ".END"), {"-l"}, "", ""},
        {"an odd address does not start", cross("4", "", {}, ".END    ODD"), {"-l"}, "", ""},
        {"no operand", cross("4", "", {}, ".END"), {"-l"}, "", ""},
        {"-n leaves it out", cross("4", "", {}, ".END    START"), {"-l", "-n"}, "", ""},
        {"an unknown symbol",
         cross("4", "", {}, ".END    MAIN"),
         {"-l"},
         "",
         "the start address .END names (MAIN) is not in the listing"},
        {"an expression",
         cross("4", "", {}, ".END    START+2"),
         {"-l"},
         "",
         "the start address .END names (START+2) is not in the listing"},
    };
    for (const EndCase& c : cases) {
        // Code after .END is not read (the symbol table comes there).
        Result r =
            framlet_text(code + c.end_line + cross("5", "002000", {"000777"}, "BR ."), c.options);
        // The whole output is compared, so a deposit for the line at 002000 behind .END would show
        // up here.
        EXPECT_EQ(r.out, kForcing + std::string(nop) + c.go) << c.what;
        // A start address that cannot be found costs the go line but not the run: the status stays
        // 0.
        EXPECT_EQ(r.status, 0) << c.what;
        if (c.note.empty()) {
            EXPECT_EQ(r.err, "") << c.what;
        } else {
            EXPECT_NE(r.err.find(c.note), std::string::npos) << c.what << ": " << r.err;
        }
    }
}
