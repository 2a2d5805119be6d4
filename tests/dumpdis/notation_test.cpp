// vostix -d (DEC's notation) and -a (a MACRO-11 source): the listing and
// the source of a program a cross MACRO-11 assembled, the source's labels,
// locations and .WORD lines, and the source put back into memory line by
// line through SIMH's symbolic deposit (there is no MACRO-11 assembler
// here), which must give the words of the dump.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dumpdis/dumpdis.h"
#include "tests/host/tool_harness.h"
#include "tests/pdp11dis/simh_session.h"

using tool_harness::Result;

namespace {

// Falls back to two directories up when KELMO_SRC is unset, so the bare binary must then run from
// a directory two levels below the source root. A variable that is set but empty is still used,
// and gives a path starting at /tests.
std::string fixture(const char* name) {
    const char* src = std::getenv("KELMO_SRC");
    return std::string(src ? src : "../..") + "/tests/fixtures/dumps/" + name;
}

// The vector stands for argv: the program name first, then the dump's path, then the options, so
// the tool has to accept options that follow the file name.
Result vostix_file(const std::string& path, std::vector<std::string> options) {
    std::vector<std::string> args = {"vostix", path};
    args.insert(args.end(), options.begin(), options.end());
    return tool_harness::call(dump_main, args);
}

Result vostix(const std::string& dump, std::vector<std::string> options) {
    return vostix_file(tool_harness::write_file("notation.dmp", dump), options);
}

// An array and not a pointer, because LocationsLabelsAndWords uses sizeof on it to step over the
// heading.
const char kSourceHeading[] =
    "; MACRO-11 source written by vostix: assembling it gives the words of the dump\n"
    "\t.ASECT\n"
    "AC0=%0\nAC1=%1\nAC2=%2\nAC3=%3\nAC4=%4\nAC5=%5\nAC6=%6\nAC7=%7\n";

// hello.mac, assembled: START, MSG, LOOP, DONE and WAIT are 1000, 1034,
// 1010, 1030 and 1014; the message and the table follow the code.
const char kHelloListing[] =
    "001000  012706 001000         MOV     #1000,SP\n"
    "001004  012701 001034         MOV     #1034,R1\n"
    "001010  112100                MOVB    (R1)+,R0\n"
    "001012  001406                BEQ     1030\n"
    "001014  105737 177564         TSTB    @#177564\n"
    "001020  100375                BPL     1014\n"
    "001022  110037 177566         MOVB    R0,@#177566\n"
    "001026  000770                BR      1010\n"
    "001030  000000                HALT\n"
    "001032  000762                BR      1000\n"
    "001034  042510                BIC     (R5)+,(R0)\n"
    "001036  046114 026117         BIC     26117(R1),(R4)\n"
    "001042  053440                BIS     @(R4)+,-(R0)\n"
    "001044  051117                BIS     (R1),(PC)\n"
    "001046  042114                BIC     (R1)+,(R4)\n"
    "001050  000000                HALT\n"
    "001052  000001                WAIT\n"
    "001054  000002                RTI\n"
    "001056  000003                BPT\n"
    "001060  177777                LDCFD   @?,AC3\n"
    "\n25 words processed in file";

// The same with hello.mac's labels where the code branches: the last word
// needs an index word the dump does not hold, so it is a .WORD.
const std::string kHelloSource = std::string(kSourceHeading) +
                                 "\t.=1000\n"
                                 "A01000:\tMOV     #1000,SP\n"
                                 "\tMOV     #1034,R1\n"
                                 "A01010:\tMOVB    (R1)+,R0\n"
                                 "\tBEQ     A01030\n"
                                 "A01014:\tTSTB    @#177564\n"
                                 "\tBPL     A01014\n"
                                 "\tMOVB    R0,@#177566\n"
                                 "\tBR      A01010\n"
                                 "A01030:\tHALT\n"
                                 "\tBR      A01000\n"
                                 "\tBIC     (R5)+,(R0)\n"
                                 "\tBIC     26117(R1),(R4)\n"
                                 "\tBIS     @(R4)+,-(R0)\n"
                                 "\tBIS     (R1),(PC)\n"
                                 "\tBIC     (R1)+,(R4)\n"
                                 "\tHALT\n"
                                 "\tWAIT\n"
                                 "\tRTI\n"
                                 "\tBPT\n"
                                 "\t.WORD   177777\n"
                                 "; 25 words processed in file\n"
                                 "\t.END\n";

TEST(vostix_dec, AssembledProgramByteForByte) {
    Result r = vostix_file(fixture("hello.dmp"), {"-d"});
    EXPECT_EQ(r.out, kHelloListing);
    EXPECT_EQ(r.status, DUMP_EXIT_OK);
    r = vostix_file(fixture("hello.dmp"), {"-D", "-s2000"});
    EXPECT_EQ(r.out, kHelloListing) << "-D works as -d; the file's address wins over -s";
}

TEST(vostix_dec, NotationsSideBySide) {
    struct Case {
        const char* what;
        std::string dump;
        std::vector<std::string> options;
        std::string out;
        int status;
    };
    // Dumps that name no address are expected to start at 001000. SOB's target is worked out from
    // there: 077102 at 1004 holds register 1 and offset 2, so it goes back 2 words from 1006, to
    // 1002. In the '?' case MOV wants a third word, but 2000/ has begun another run by then.
    const Case cases[] = {
        {"the present notation stays the default",
         "070127\n12\n077102\n",
         {},
         "0001000   0070127  MUL        R1, #12\n"
         "0001004   0077102  SOB        102\n"
         "\n3 words processed in file",
         0},
        {"DEC's: the register last, SOB's register and target",
         "070127\n12\n077102\n",
         {"-d"},
         "001000  070127 000012         MUL     #12,R1\n"
         "001004  077102                SOB     R1,1002\n"
         "\n3 words processed in file",
         0},
        {"a word that is no instruction is a .WORD, and the run goes on",
         "000010\n170003\n240\n",
         {"-d"},
         "001000  000010                .WORD   000010\n"
         "001002  170003                .WORD   170003\n"
         "001004  000240                NOP\n"
         "\n3 words processed in file",
         0},
        {"an operand word beyond the run is '?'",
         "012737\n5\n2000/240\n",
         {"-d"},
         "001000  012737 000005         MOV     #5,@#?\n"
         "002000  000240                NOP\n"
         "\n3 words processed in file",
         0},
        {"-d followed by more letters is no option",
         "240\n",
         {"-dx", "-ab"},
         "0001000   0000240  NOP       \n\n1 words processed in file",
         0},
        {"a parse error is reported in its place, after the run before it",
         "240\nzz\n",
         {"-d"},
         "001000  000240                NOP\n\nerror parsing instruction line 2\n"
         "\n1 words processed in file",
         2},
    };
    for (const Case& c : cases) {
        Result r = vostix(c.dump, c.options);
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
    }
}

TEST(vostix_source, AssembledProgramByteForByte) {
    // With both options given, the source is expected and not the listing; the last check shows
    // that -a needs no -d beside it.
    Result r = vostix_file(fixture("hello.dmp"), {"-d", "-a"});
    EXPECT_EQ(r.out, kHelloSource);
    EXPECT_EQ(r.status, DUMP_EXIT_OK);
    EXPECT_EQ(vostix_file(fixture("hello.dmp"), {"-a"}).out, kHelloSource) << "-a alone";
}

TEST(vostix_source, LocationsLabelsAndWords) {
    struct Case {
        const char* what;
        std::string dump;
        std::string body;  // between the heading and the count
    };
    // The targets follow from the words. 000402 at 1000 branches 2 words past 1002, to 1006, which
    // starts a line of the third run and so gets a label. 016700 177776 at 1000 refers to 1004 - 2
    // = 1002, its own index word, where no line starts, so the number stays. 000773 at 1004 goes
    // back 5 words from 1006, to 774, which the dump does not hold.
    const Case cases[] = {
        {"each run sets its location; a branch into another run is labelled",
         "1000/000402\n2000/000240\n1006/240\n",
         "\t.=1000\n\tBR      A01006\n\t.=2000\n\tNOP\n\t.=1006\nA01006:\tNOP\n"},
        {"a target inside an instruction, or outside the dump, stays a number",
         "1000/016700\n177776\n000773\n", "\t.=1000\n\tMOV     1002,R0\n\tBR      774\n"},
        {"an address two runs start a line at gets no label", "1000/000777\n1000/000240\n",
         "\t.=1000\n\tBR      1000\n\t.=1000\n\tNOP\n"},
        {"the wrap past 177776 sets the location again", "177774/000240\n000240\n000777\n",
         "\t.=177774\n\tNOP\n\tNOP\n\t.=0\nA00000:\tBR      A00000\n"},
        {"an instruction that would wrap past 177776 is a .WORD", "177776/012700\n000005\n",
         "\t.=177776\n\t.WORD   012700\n\t.=0\n\tRESET\n"},
        {"a combined condition-code operate is its word, DEC's name beside it", "000243\n000241\n",
         "\t.=1000\n\t.WORD   000243 ; CLC!CLV\n\tCLC\n"},
        {"words that are no instruction; a parse error is a comment", "000010\n170077\nzz\n",
         "\t.=1000\n\t.WORD   000010\n\t.WORD   170077\n"},
    };
    for (const Case& c : cases) {
        Result r = vostix(c.dump, {"-a"});
        // The heading is searched for and not expected at offset 0, since a parse error puts its
        // comment line ahead of it. The assertion has to stop the test when it is absent, as the
        // offset below would otherwise be computed from npos.
        const size_t at = r.out.find(kSourceHeading);
        ASSERT_NE(at, std::string::npos) << c.what << "\n" << r.out;
        // sizeof counts the terminating NUL, hence the 1 taken off.
        const std::string rest = r.out.substr(at + sizeof kSourceHeading - 1);
        EXPECT_EQ(rest.substr(0, c.body.size()), c.body) << c.what;
        // The count's comment must follow at once; a surplus source line would begin with a tab or
        // a label and fail here.
        EXPECT_EQ(rest.substr(c.body.size(), 2), "; ") << c.what;
    }
    Result r = vostix("000010\n170077\nzz\n", {"-a"});
    EXPECT_EQ(r.out.substr(0, 35), "; error parsing instruction line 3\n");
    EXPECT_EQ(r.status, DUMP_EXIT_INCOMPLETE);
}

// ---- through SIMH -------------------------------------------------------------

std::string octal(uint32_t v) {
    // Six digits hold any 16-bit value, the highest being 177777, and the zero padding keeps
    // addresses and words at that width. The buffer has room for the 11 digits a full 32-bit value
    // could take.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06" PRIo32, v);
    return buf;
}

// The words an instruction line of the source takes, from its text alone:
// one, and one more for each operand in a mode with an index or immediate
// word.  Branches, SOB, EMT, TRAP, MARK and SPL have no such operand.
int words_of(const std::string& mnemonic, const std::string& operands) {
    static const std::regex no_operand_mode(
        "BR|BNE|BEQ|BGE|BLT|BGT|BLE|BPL|BMI|BHI|BLOS|BVC|BVS|BCC|BCS|SOB|EMT|TRAP|MARK|SPL");
    // The whole mnemonic has to match. Without this exit a branch target such as 001010 would look
    // like a relative operand and be counted as a second word.
    if (operands.empty() || std::regex_match(mnemonic, no_operand_mode)) return 1;
    // These are the register, deferred, autoincrement and autodecrement forms, floating
    // accumulators included. Whatever fails to match, such as #n, @#n, X(R1) or a plain address,
    // takes a word of its own. MOVB R0,@#177566 thus gives 1 + 0 + 1 = 2 words, in step with the
    // listing going from 1022 to 1026.
    static const std::regex no_word(
        "(R[0-5]|SP|PC|AC[0-7]|@?\\((R[0-5]|SP|PC)\\)\\+|"
        "\\((R[0-5]|SP|PC)\\)|@?-\\((R[0-5]|SP|PC)\\))");
    int n = 1;
    std::stringstream list(operands);
    std::string operand;
    while (std::getline(list, operand, ','))
        n += std::regex_match(operand, no_word) ? 0 : 1;
    return n;
}

// The source's lines as SIMH commands at their locations: labels become
// the addresses they name, .WORD lines plain deposits.
std::string deposits_of(const std::string& source, int* instruction_lines) {
    // Five octal digits reach only 77777, so the letter carries the top bit of the address: A01010
    // is 001010, and B01010 is 101010.
    static const std::regex label("\\b([AB])([0-7]{5})\\b");
    std::string commands;
    // Kept only by adding up line sizes, so it is right only if the source writes .= at the start
    // of each run and after the wrap past 177776; nothing here wraps it.
    uint32_t location = 0;
    std::stringstream lines(source);
    std::string line;
    while (std::getline(lines, line)) {
        // The accumulator definitions are recognised by their first two letters. A label line
        // cannot be taken for one, because a digit follows its A.
        if (line.empty() || line[0] == ';' || line.rfind("AC", 0) == 0) continue;
        // Drops the label with its colon, or just the leading tab, so that both kinds of line are
        // handled alike from here on.
        const std::string text = line.substr(line.find('\t') + 1);
        if (text == ".ASECT" || text == ".END") continue;
        if (text.rfind(".=", 0) == 0) {
            location = uint32_t(std::stoul(text.substr(2), nullptr, 8));
            continue;
        }
        if (text.rfind(".WORD", 0) == 0) {
            // The value starts at column 8, after .WORD and three blanks. Taking exactly six
            // digits leaves out a trailing comment such as ; CLC!CLV.
            commands += "deposit " + octal(location) + " " + text.substr(8, 6) + "\n";
            location += 2;
            continue;
        }
        std::string resolved;
        std::sregex_iterator it(text.begin(), text.end(), label), end;
        size_t from = 0;
        // Copies the text between matches unchanged and puts the octal address in place of each
        // label; from marks the end of what has been copied.
        for (; it != end; ++it) {
            const uint32_t a = ((*it)[1] == "B" ? 0100000u : 0u) +
                               uint32_t(std::stoul((*it)[2].str(), nullptr, 8));
            resolved += text.substr(from, size_t(it->position()) - from) + octal(a);
            from = size_t(it->position() + it->length());
        }
        resolved += text.substr(from);
        // An instruction without operands has no blank. npos then makes the mnemonic the whole
        // text, and the operands have to be set empty separately.
        const size_t blank = resolved.find(' ');
        const std::string mnemonic = resolved.substr(0, blank);
        const std::string operands = blank == std::string::npos
                                         ? ""
                                         : resolved.substr(resolved.find_first_not_of(' ', blank));
        commands +=
            "deposit -m " + octal(location) + " " + simh_session::deposit_syntax(resolved) + "\n";
        // The size comes from the MACRO-11 text, not from SIMH's reply. A wrong count would shift
        // each later deposit up to the next .= line, and PC-relative operands and branches would
        // be encoded for the wrong place.
        location += 2 * uint32_t(words_of(mnemonic, operands));
        // Only added to, so the caller has to start it at zero; .WORD lines are left out of it.
        ++*instruction_lines;
    }
    return commands;
}

// The dump's words by address, from the -d listing's address column
// (every word of an instruction stands in its line).
std::map<uint32_t, uint16_t> words_of_listing(const std::string& listing) {
    std::map<uint32_t, uint16_t> words;
    std::stringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned a = 0, w[3];
        // The address counts as one of the n conversions, so a line holds at most n - 1 words. The
        // closing count line converts just its number and stores nothing, and an error line
        // converts nothing at all.
        const int n = std::sscanf(line.c_str(), "%6o  %6o %6o %6o", &a, &w[0], &w[1], &w[2]);
        // Word k stands at column 8 + 7k, that is 8, 15 or 22, and is taken only if that column is
        // filled. The address is cut to 16 bits, so the word after 177776 belongs to 0. Where runs
        // overlap, the later line replaces the earlier word, just as a later deposit does in
        // memory.
        for (int k = 0; k + 1 < n && line.size() > 8u + 7u * k && line[8 + 7 * k] != ' '; ++k)
            words[(a + 2u * k) & 0xFFFF] = uint16_t(w[k]);
    }
    return words;
}

// The minimum keeps the round trip meaningful: a source made of nothing but .WORD lines would
// restore memory too, without testing one instruction. It returns void because the ASSERT macros
// leave the function with a plain return.
void assembles_back(const std::string& dump_path, int min_instruction_lines) {
    const Result source = vostix_file(dump_path, {"-a"});
    const Result listing = vostix_file(dump_path, {"-d"});
    const std::map<uint32_t, uint16_t> expected = words_of_listing(listing.out);
    ASSERT_FALSE(expected.empty());
    int instruction_lines = 0;
    std::string commands = "set cpu 11/73\n" + deposits_of(source.out, &instruction_lines);
    EXPECT_GE(instruction_lines, min_instruction_lines);
    // Separates the replies to the deposits from the examined words, as both come back in one list
    // of lines.
    commands += "echo ==== memory\n";
    for (const auto& [a, w] : expected)
        commands += "examine " + octal(a) + "\n";
    std::string error;
    const std::vector<std::string> out = simh_session::run(commands, &error);
    ASSERT_EQ(error, "");
    size_t at = 0;
    // Up to the marker, a line that mentions deposit is taken as a complaint about one; the loop
    // goes on, so each refused line is reported and not just the first.
    while (at < out.size() && out[at] != "==== memory") {
        EXPECT_EQ(out[at].find("deposit"), std::string::npos) << "SIMH refused: " << out[at];
        ++at;
    }
    // Fails if the marker never came back, in which case no examined words could follow it.
    ASSERT_LT(at, out.size());
    std::map<uint32_t, uint16_t> got;
    for (++at; at < out.size(); ++at) {
        unsigned a = 0, w = 0;
        // Lines of another shape are passed over. An address whose reply is lost this way is then
        // missing from the map, and the comparison below fails.
        if (std::sscanf(out[at].c_str(), "%o:\t%o", &a, &w) == 2) got[a] = uint16_t(w);
    }
    EXPECT_EQ(got, expected);
}

TEST(vostix_source, AssemblesBackThroughSimh) {
    if (!simh_session::available()) GTEST_SKIP() << "SIMH's pdp11 is not installed";
    // 19 is the number of instruction lines in kHelloSource; its twentieth line of code is the
    // .WORD.
    assembles_back(fixture("hello.dmp"), 19);

    // 30000 words of every kind, in runs: one from 000000, one up to the top
    // of memory and on past it.  Words whose instructions SIMH cannot write
    // (floating mode 0 of accumulators 6 and 7) are left out.
    std::string dump = "0/0\n";
    // A fixed seed makes the same dump on every run, so a failure can be repeated.
    uint32_t state = 12345;
    for (int i = 1; i < 30000; ++i) {
        state = state * 1103515245u + 12345u;
        // Takes bits 12 to 27, since the low bits of such a generator repeat after short periods.
        uint16_t w = uint16_t(state >> 12);
        // The mask ignores bit 0, so low six bits of 06 and 07 both match: 171006 becomes a NOP,
        // while 171016, in mode 1, stays. Replacing the word instead of dropping it keeps the
        // count at 30000.
        if (w >= 0170400 && (w & 076) == 06) w = 0240;
        dump += octal(w) + "\n";
        // No newline follows, so the address joins the next word on its line. Of the 4999 words
        // still to come, 256 fill 177000 to 177776 and the others wrap to 0, over the start of the
        // first run.
        if (i == 25000) dump += "177000/";
    }
    assembles_back(tool_harness::write_file("mixed.dmp", dump), 15000);
}

}  // namespace
