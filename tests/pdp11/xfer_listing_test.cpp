// The hand-assembled listing data/xfer.lst: its code lines in the layout of
// the portable MACRO-11 cross-assembler, only instructions of the 11/20,
// vostix's disassembly of framlet's conversion naming the instructions and
// targets of the source, and every instruction word the same as SIMH's own
// symbolic deposit makes of the source line (skipped without pdp11).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/tmux.h"
#include "tests/pdp11/reference_machine.h"
#include "tests/pdp11/xfer_image.h"

namespace {

using xfer::oct;
using xfer::source_dir;

// An empty string is refused as well as any character outside 0 to 7. The callers rely on that
// before std::stoul, which throws when it finds no digit and would accept leading blanks or a
// sign.
bool all_octal(const std::string& s) {
    return !s.empty() && s.find_first_not_of("01234567") == std::string::npos;
}

// One code line: its address, its words and its statement.
struct CodeLine {
    // Used only in failure messages; the order of the numbers is checked from the raw listing.
    int line_no = 0;
    uint16_t addr = 0;
    // Never empty in what code_lines returns, so size() - 1 may be used for the address of the
    // last word.
    std::vector<uint16_t> words;
    // The label is kept without its colon, and operands without blanks or tabs.
    std::string label, mnemonic, operands;
};

// The source text without its comment (a ';' in 'c is a character).
std::string strip_comment(const std::string& text) {
    // After a quote the next character is stepped over whatever it is: in "CMPB R0,#'; ; end" the
    // first semicolon belongs to the operand and the text is cut at the second.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\'') {
            ++i;
            continue;
        }
        if (text[i] == ';') return text.substr(0, i);
    }
    return text;
}

// Code lines of the blank-aligned layout: line number in columns 0-7, the
// address in 9-14, words of six digits at 16, 24 and 32, the source from 40.
// Continuation lines (no line number) add their words to the line before.
std::vector<CodeLine> code_lines(const std::string& listing, std::string* bad) {
    std::vector<CodeLine> out;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "Symbol table") break;
        // The address ends in column 14, so a shorter line cannot hold one. Comment lines and
        // others without six octal digits there are passed over, not reported.
        if (line.size() < 15 || !all_octal(line.substr(9, 6))) continue;
        std::vector<uint16_t> words;
        // Looks at columns 16, 24 and 32 only; the bound on the line's size keeps a field that is
        // cut off from being read. The first blank field ends the words.
        for (size_t f = 16; f + 6 <= line.size() && f < 40; f += 8) {
            const std::string w = line.substr(f, 6);
            if (w == "      ") break;
            // The line is noted in *bad, but words read before the wrong field are kept and
            // parsing goes on, so that one run collects the bad lines together. SetUp then
            // requires *bad to be empty.
            if (!all_octal(w)) {
                *bad += line + "\n";
                break;
            }
            words.push_back(uint16_t(std::stoul(w, nullptr, 8)));
        }
        // A line with an address but no words yields no CodeLine, so a label standing on such a
        // line is not compared with the symbol table.
        if (words.empty()) continue;
        const std::string number = line.substr(0, 8);
        // A continuation's words belong to the instruction above it. With no code line yet there
        // is nothing to add them to, and the line counts as bad.
        if (number == "        ") {
            if (out.empty())
                *bad += line + "\n";
            else
                out.back().words.insert(out.back().words.end(), words.begin(), words.end());
            continue;
        }
        CodeLine c;
        c.line_no = std::atoi(number.c_str());
        c.addr = uint16_t(std::stoul(line.substr(9, 6), nullptr, 8));
        c.words = words;
        // The comment goes first, so its words cannot be taken for a mnemonic or operands.
        std::istringstream text(strip_comment(line.size() > 40 ? line.substr(40) : ""));
        std::string w;
        // The first token is a label only if it ends in a colon; then the token after it is the
        // mnemonic.
        text >> w;
        if (!w.empty() && w.back() == ':') {
            c.label = w.substr(0, w.size() - 1);
            text >> w;
        }
        c.mnemonic = w;
        std::getline(text, c.operands);
        c.operands.erase(std::remove_if(c.operands.begin(), c.operands.end(),
                                        [](char ch) { return ch == ' ' || ch == '\t'; }),
                         c.operands.end());
        out.push_back(c);
    }
    return out;
}

// A MACRO-11 expression, left to right, <> grouping: octal numbers,
// decimal ones with a point, 'c, symbols and '.'.
class Expr {
  public:
    // The symbol map is held by reference and must outlive the Expr. The value of '.' is fixed
    // here, so each code line needs an Expr of its own.
    Expr(const std::map<std::string, uint16_t>& sym, uint16_t dot) : sym_(sym), dot_(dot) {}
    // Starts afresh on each call, so one Expr serves all operands of a line. It succeeds only if
    // the whole text was used up. *out is set even on failure, to the low 16 bits: "-2" gives
    // 0177776.
    bool eval(const std::string& text, uint16_t* out) {
        s_ = text;
        at_ = 0;
        ok_ = true;
        const int v = expr();
        *out = uint16_t(v);
        return ok_ && at_ == s_.size();
    }

  private:
    int term() {
        // The assignment yields 0 as the value and leaves ok_ false, which makes eval() fail
        // however the rest parses.
        if (at_ >= s_.size()) return ok_ = false;
        const char c = s_[at_];
        // The inner expr() stops at '>' because that is no operator, and a missing '>' fails.
        if (c == '<') {
            ++at_;
            const int v = expr();
            if (at_ >= s_.size() || s_[at_] != '>') return ok_ = false;
            ++at_;
            return v;
        }
        // The minus takes in one term only: "-2+5" is 3, not -7.
        if (c == '-') {
            ++at_;
            return -term();
        }
        // The character after the quote is taken before any other meaning it has, so "'+" is 053
        // and not the start of an addition.
        if (c == '\'') {
            if (at_ + 1 >= s_.size()) return ok_ = false;
            at_ += 2;
            return uint8_t(s_[at_ - 1]);
        }
        size_t end = at_;
        while (end < s_.size() &&
               (std::isalnum(uint8_t(s_[end])) || s_[end] == '.' || s_[end] == '$'))
            ++end;
        const std::string t = s_.substr(at_, end - at_);
        at_ = end;
        // The order of the tests matters: a lone point is the location, "10" is octal and gives 8,
        // "10." is decimal and gives 10. What fits none of these must be a symbol, and an unknown
        // one fails.
        if (t == ".") return dot_;
        if (all_octal(t)) return int(std::stoul(t, nullptr, 8));
        if (t.size() > 1 && t.back() == '.' &&
            t.substr(0, t.size() - 1).find_first_not_of("0123456789") == std::string::npos)
            return std::atoi(t.c_str());
        auto it = sym_.find(t);
        if (it == sym_.end()) return ok_ = false;
        return it->second;
    }
    // There is no precedence, as in MACRO-11: "2+3*4" is 5*4 = 20, not 14. Values stay signed ints
    // until eval() cuts them to a word.
    int expr() {
        int v = term();
        while (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-' || s_[at_] == '*')) {
            const char op = s_[at_++];
            const int w = term();
            v = op == '+' ? v + w : op == '-' ? v - w : v * w;
        }
        return v;
    }
    const std::map<std::string, uint16_t>& sym_;
    uint16_t dot_;
    std::string s_;
    size_t at_ = 0;
    bool ok_ = true;
};

// These names are passed on as they stand; Expr would look them up as symbols.
const std::set<std::string> kRegisters = {"R0", "R1", "R2", "R3", "R4", "R5", "SP", "PC"};

// The operand as SIMH's symbolic input takes it: expressions evaluated,
// a relative operand or branch target as the address it names.
bool simh_operand(const std::string& op, Expr* e, std::string* out) {
    // op must not be empty, since its first character is read at once. False means that an
    // expression in it could not be evaluated.
    uint16_t v = 0;
    // "-(" has to be told from a negative index here: "-(R1)" is copied, while "-2(R1)" goes on to
    // the indexed case and becomes "177776(R1)".
    if (kRegisters.count(op) || op.front() == '(' || op.rfind("-(", 0) == 0) {
        *out = op;
        return true;
    }
    // Of the deferred forms only "@#" is converted. Expr knows no '@', so another one returns
    // false and stops the calling test.
    if (op.rfind("@#", 0) == 0) {
        if (!e->eval(op.substr(2), &v)) return false;
        *out = "@#" + oct(v);
        return true;
    }
    if (op[0] == '#') {
        if (!e->eval(op.substr(1), &v)) return false;
        *out = "#" + oct(v);
        return true;
    }
    // Only the index before the parenthesis is evaluated; the register part is copied.
    const size_t paren = op.find('(');
    if (paren != std::string::npos) {
        if (!e->eval(op.substr(0, paren), &v)) return false;
        *out = oct(v) + op.substr(paren);
        return true;
    }
    // The address is given, not the offset, so the simulator works out the offset word itself and
    // the comparison covers the one in the listing.
    if (!e->eval(op, &v)) return false;
    *out = oct(v);
    return true;
}

// A quoted character is copied together with its quote, so a comma can be an operand's character:
// "#',,R0" splits into "#'," and "R0". An empty text gives no operands, as for NOP.
std::vector<std::string> split_operands(const std::string& ops) {
    std::vector<std::string> out;
    std::string cur;
    for (size_t i = 0; i < ops.size(); ++i) {
        if (ops[i] == '\'' && i + 1 < ops.size()) {
            cur += ops.substr(i, 2);
            ++i;
        } else if (ops[i] == ',') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += ops[i];
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// The listings of data/: the transfer program and its disk driver part,
// each with the label where its code goes on after its reserved space.
struct Listing {
    const char* file;
    const char* after_reserved;
};
// GoogleTest finds this by argument lookup and shows the file name for the parameter instead of
// its bytes.
void PrintTo(const Listing& l, std::ostream* os) {
    *os << l.file;
}
const Listing kListings[] = {{"xfer.lst", "XFBOOT"}, {"xdisk.lst", "DKRX"}};

class target_xfer_listing : public ::testing::TestWithParam<Listing> {
  protected:
    // A failed ASSERT here keeps the test body from running, so the tests may count on a listing
    // that was read and at least one code line.
    void SetUp() override {
        const std::filesystem::path lst = source_dir() / "data" / GetParam().file;
        listing_ = testtmux::read_file(lst);
        ASSERT_FALSE(listing_.empty()) << lst;
        sym_ = xfer::parse_symbols(listing_);
        std::string bad;
        code_ = code_lines(listing_, &bad);
        ASSERT_EQ(bad, "") << "code fields that are not six octal digits";
        ASSERT_FALSE(code_.empty());
    }
    std::string listing_;
    // The tests read it with [], which enters 0 for a name that is missing. The fixture is made
    // anew for each test, so such entries do not carry over.
    std::map<std::string, uint16_t> sym_;
    std::vector<CodeLine> code_;
};

// Lines numbered 1, 2, 3 ... (the .END line repeated); addresses follow on
// where no location-counter line comes between; labels in the symbol table
// with the address of their line.
TEST_P(target_xfer_listing, LayoutAndSymbolTable) {
    std::istringstream in(listing_);
    std::string line;
    int expect = 1;
    // The first empty line ends the numbered part.
    while (std::getline(in, line) && !line.empty()) {
        ASSERT_GE(line.size(), 8u) << line;
        const int n = std::atoi(line.substr(0, 8).c_str());
        // The repeated number is accepted only on a line of exactly 40 characters, one with no
        // source text; expect stays as it is.
        if (n == expect - 1 && line.size() == 40) continue;  // after .END
        if (line.substr(0, 8) == "        ") continue;       // continuation
        ASSERT_EQ(n, expect) << line;
        ++expect;
    }
    for (size_t i = 1; i < code_.size(); ++i) {
        const CodeLine& p = code_[i - 1];
        if (code_[i].addr == sym_[GetParam().after_reserved]) continue;  // past the reserved space
        // A word takes two bytes: after three words at 01000 the next line must be at 01006.
        EXPECT_EQ(code_[i].addr, uint16_t(p.addr + 2 * p.words.size())) << code_[i].line_no;
    }
    for (const CodeLine& c : code_) {
        if (c.label.empty()) continue;
        EXPECT_EQ(sym_[c.label], c.addr) << c.label;
    }
}

// Every mnemonic is one of the 11/20's; none of the later processors'.
TEST_P(target_xfer_listing, OnlyInstructionsOfThe1120) {
    // Later additions such as SOB, XOR, SXT and RTT are left out, so a line using one fails. Both
    // names of a shared opcode are listed, and .WORD is there because data lines are code lines
    // too.
    const std::set<std::string> k1120 = {
        "HALT", "WAIT", "RTI",  "BPT",  "IOT",  "RESET", "RTS",  "JMP",  "JSR",  "SWAB", "BR",
        "BNE",  "BEQ",  "BGE",  "BLT",  "BGT",  "BLE",   "BPL",  "BMI",  "BHI",  "BLOS", "BVC",
        "BVS",  "BCC",  "BHIS", "BCS",  "BLO",  "EMT",   "TRAP", "CLR",  "CLRB", "COM",  "COMB",
        "INC",  "INCB", "DEC",  "DECB", "NEG",  "NEGB",  "ADC",  "ADCB", "SBC",  "SBCB", "TST",
        "TSTB", "ROR",  "RORB", "ROL",  "ROLB", "ASR",   "ASRB", "ASL",  "ASLB", "MOV",  "MOVB",
        "CMP",  "CMPB", "BIT",  "BITB", "BIC",  "BICB",  "BIS",  "BISB", "ADD",  "SUB",  "CLC",
        "CLV",  "CLZ",  "CLN",  "SEC",  "SEV",  "SEZ",   "SEN",  "NOP",  "CCC",  "SCC",  ".WORD"};
    for (const CodeLine& c : code_)
        EXPECT_TRUE(k1120.count(c.mnemonic)) << c.line_no << ": " << c.mnemonic;
}

// vostix, given framlet's lines, names the source's instruction at every
// code line, and branches, calls and relative operands reach the labels
// the source names.
TEST_P(target_xfer_listing, VostixDisassemblesWhatTheListingSays) {
    const std::string framlet = testtmux::programs_dir() + "/framlet";
    const std::string vostix = testtmux::programs_dir() + "/vostix";
    if (!std::filesystem::exists(framlet) || !std::filesystem::exists(vostix))
        GTEST_SKIP() << "framlet or vostix is not built";
    int status = -1;
    const std::string converted =
        testtmux::run({framlet, (source_dir() / "data" / GetParam().file).string(), "-l"}, &status);
    ASSERT_EQ(status, 0) << converted;
    // The process number keeps test processes running side by side from writing the same file.
    const std::filesystem::path dump_path =
        std::filesystem::temp_directory_path() / ("xfer_" + std::to_string(getpid()) + ".txt");
    // Drops what precedes the first line starting with 1. If no line does, npos + 1 wraps to 0 and
    // the whole output is written. The temporary stream closes at the end of the statement, so the
    // file is complete before vostix reads it.
    std::ofstream(dump_path) << converted.substr(converted.find("\n1") + 1);
    const std::string out = testtmux::run({vostix, dump_path.string()}, &status);
    std::filesystem::remove(dump_path);
    ASSERT_EQ(status, 0) << out;

    std::map<uint16_t, std::string> shown;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (line.size() > 19 && line[0] == '0')
            shown[uint16_t(std::stoul(line.substr(0, 8), nullptr, 8))] = line;
    // These pairs are one opcode each, so a disassembler cannot tell which name the source used;
    // the carry names are expected.
    const std::map<std::string, std::string> other_name = {{"BLO", "BCS"}, {"BHIS", "BCC"}};
    for (const CodeLine& c : code_) {
        // A data word may disassemble as anything.
        if (c.mnemonic == ".WORD") continue;
        ASSERT_TRUE(shown.count(c.addr)) << oct(c.addr) << "\n" << out;
        std::istringstream f(shown[c.addr]);
        std::string addr, word, mnemonic;
        f >> addr >> word >> mnemonic;
        auto alias = other_name.find(c.mnemonic);
        EXPECT_EQ(mnemonic, alias == other_name.end() ? c.mnemonic : alias->second)
            << shown[c.addr];
        // The last operand, when it is a label of the listing.
        const std::vector<std::string> ops = split_operands(c.operands);
        // Checks the target only where the last operand is a bare label; "#NAME" or "NAME+2" is
        // not a key of the symbol table.
        if (ops.empty() || !sym_.count(ops.back())) continue;
        std::string got = shown[c.addr];
        // Without blanks the spacing around the arrow does not matter. The target may be shown
        // bare or in parentheses.
        got.erase(std::remove(got.begin(), got.end(), ' '), got.end());
        const std::string want = "=>" + oct(sym_[ops.back()]);
        const std::string want_data = "=>(" + oct(sym_[ops.back()]) + ")";
        EXPECT_TRUE(got.find(want) != std::string::npos || got.find(want_data) != std::string::npos)
            << shown[c.addr] << " for " << ops.back();
    }
}

// SIMH's pdp11 assembles every source line at its address into the words
// of the listing.
TEST_P(target_xfer_listing, SimhAssemblesTheSameWords) {
    if (!ref_simh_available()) GTEST_SKIP() << "SIMH's pdp11 is not on the PATH";
    // mkstemp writes the unique name into this array, so it cannot be a string constant. It also
    // creates the file, which is then reopened as a stream.
    char script_path[] = "/tmp/kelmo_xfer_simh_XXXXXX";
    const int fd = mkstemp(script_path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::map<uint16_t, uint16_t> want;
    {
        // The block ends the stream's life, so the script is flushed and closed before pdp11 reads
        // it.
        std::ofstream s(script_path);
        s << "set cpu 11/20\n";
        for (const CodeLine& c : code_) {
            for (size_t i = 0; i < c.words.size(); ++i)
                want[uint16_t(c.addr + 2 * i)] = c.words[i];
            if (c.mnemonic == ".WORD") continue;
            Expr e(sym_, c.addr);
            // Builds lines such as "deposit -m 1000 MOV #340,@#177776".
            std::string line = "deposit -m " + oct(c.addr) + " " + c.mnemonic;
            const std::vector<std::string> ops = split_operands(c.operands);
            for (size_t i = 0; i < ops.size(); ++i) {
                std::string op;
                ASSERT_TRUE(simh_operand(ops[i], &e, &op)) << c.line_no << ": " << ops[i];
                line += (i == 0 ? " " : ",") + op;
            }
            s << line << "\n";
        }
        // The range ends at the last word's address: two words at 01000 are examined as 1000-1002.
        for (const CodeLine& c : code_)
            if (c.mnemonic != ".WORD")
                s << "examine " << oct(c.addr) << "-" << oct(c.addr + 2 * (c.words.size() - 1))
                  << "\n";
        s << "quit\n";
    }
    // With input from /dev/null the simulator cannot wait for a terminal, and its error messages
    // land in the text that failures show.
    const std::string out =
        testtmux::run({"sh", "-c", std::string("pdp11 ") + script_path + " </dev/null 2>&1"});
    std::remove(script_path);
    std::map<uint16_t, uint16_t> got;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // Keeps only lines of an octal address, a colon and a tab; banners and messages fall
        // through.
        const size_t colon = line.find(":\t");
        if (colon == std::string::npos || !all_octal(line.substr(0, colon))) continue;
        got[uint16_t(std::stoul(line.substr(0, colon), nullptr, 8))] =
            uint16_t(std::stoul(line.substr(colon + 2), nullptr, 8));
    }
    for (const CodeLine& c : code_) {
        if (c.mnemonic == ".WORD") continue;
        for (size_t i = 0; i < c.words.size(); ++i) {
            const uint16_t a = uint16_t(c.addr + 2 * i);
            // Must come before got[a], which would enter 0 for an address without an answer, and 0
            // is the word of HALT.
            ASSERT_TRUE(got.count(a)) << "SIMH gave nothing at " << oct(a) << "\n" << out;
            EXPECT_EQ(got[a], c.words[i])
                << "line " << c.line_no << ": " << c.mnemonic << " " << c.operands << " word " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Data, target_xfer_listing, ::testing::ValuesIn(kListings),
    [](const ::testing::TestParamInfo<Listing>& i) {
        // Test names may hold only letters, digits and underscores, so the name is cut at the
        // point: "xfer.lst" becomes "xfer".
        return std::string(i.param.file).substr(0, std::string(i.param.file).find('.'));
    });

}  // namespace
