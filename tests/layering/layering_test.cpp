// The tree keeps its folder arrows (layers.txt), and the check catches what
// breaks them.
#include "tests/layering/layering.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as "". layer_read_rules accepts that as empty rules, so a
// missing rules file shows up later as source files that belong to no unit.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// KELMO_SRC in the environment takes precedence over the path built into the test.
fs::path source_root() {
    const char* src = std::getenv("KELMO_SRC");
    return src ? fs::path(src) : fs::path(KELMO_SOURCE_DIR);
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    return text;
}

TEST(Layering, TheTreeKeepsItsArrows) {
    LayerRules rules;
    std::string error;
    const fs::path root = source_root();
    ASSERT_TRUE(layer_read_rules(read_file(root / "tests/layering/layers.txt"), &rules, &error))
        << error;
    const LayerReport report = layer_check(root, rules);
    // The arrows are printed on every run: they are the map of the house.
    std::cout << layer_arrows_text(report, rules);
    EXPECT_TRUE(report.errors.empty()) << joined(report.errors);
    // With empty rules and a tree without sources there would be no errors either; this keeps such
    // a run from passing.
    EXPECT_FALSE(report.arrows.empty()) << "no include found under " << root;
}

// A small tree of its own for the check itself.
class LayeringCheck : public ::testing::Test {
  protected:
    // Builds a tree that keeps its rules, so that a test has to add only the fault it looks for.
    // The test's name is part of the folder name, which keeps tests that run at the same time
    // apart.
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("layering_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                 "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        // The text starts with a newline, which the reader passes over as a blank line.
        // mid/top.cpp is a unit of its own: counted as mid, its include of high/c.h would close
        // the cycle high -> mid -> high.
        const char* rules = R"(
skip build*
place low/ low
place mid/ mid
place mid/top.cpp top
place high/ high
allow mid low
allow high mid
allow top *
)";
        std::string error;
        ASSERT_TRUE(layer_read_rules(rules, &rules_, &error)) << error;
        // Each allowed arrow without "*" gets one include that uses it, or the check would report
        // it as unused.
        write("low/a.h", "#pragma once\n");
        write("mid/b.h", "#include \"low/a.h\"\n");
        write("mid/top.cpp", "#include \"high/c.h\"\n");
        write("high/c.h", "#include \"mid/b.h\"\n#include <vector>\n");
        // The junk files lie in no placed folder, so walking one of them would add an error.
        write("build/junk.cpp", "#include \"high/c.h\"\n");
        write("build-asan/junk.cpp", "#include \"high/c.h\"\n");
        write("out/CMakeCache.txt", "");  // a build tree under another name
        write("out/CMakeFiles/id.cpp", "#include \"high/c.h\"\n");
    }
    void TearDown() override { fs::remove_all(root_); }
    // The temporary stream closes at the end of its statement, so the text is in the file before
    // layer_check reads it.
    void write(const std::string& path, const std::string& text) {
        fs::create_directories((root_ / path).parent_path());
        std::ofstream(root_ / path) << text;
    }
    fs::path root_;
    LayerRules rules_;
};

TEST_F(LayeringCheck, DownwardIncludesPassAndAreCounted) {
    const LayerReport report = layer_check(root_, rules_);
    EXPECT_TRUE(report.errors.empty()) << joined(report.errors);
    // Names fill 28 columns and the count four, so each "1" stands in column 32.
    EXPECT_EQ(layer_arrows_text(report, rules_),
              "high -> mid                    1\n"
              "mid -> low                     1\n"
              "top -> high                    1\n");
}

TEST_F(LayeringCheck, FaultsOfTheTreeAreEachReported) {
    struct Case {
        const char* what;
        const char* path;
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"an upward include", "low/up.cpp", "#include \"mid/b.h\"\n",
         "low/up.cpp:1: low -> mid is not allowed (low/up.cpp includes mid/b.h)"},
        {"an include written with spaces", "mid/x.cpp", "  # include \"high/c.h\"\n",
         "mid/x.cpp:1: mid -> high is not allowed (mid/x.cpp includes high/c.h)"},
        {"an include of no file", "mid/y.cpp", "#include \"low/none.h\"\n",
         "mid/y.cpp:1: includes \"low/none.h\", which is no file"},
        {"a file in no unit", "stray/z.h", "#pragma once\n", "stray/z.h: belongs to no unit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.path, c.text);
        const LayerReport report = layer_check(root_, rules_);
        // Removed again so that the next case starts from the clean tree.
        fs::remove(root_ / c.path);
        ASSERT_FALSE(report.errors.empty());
        // Only the first error is compared, because a fault can cause a second one: low -> mid
        // also closes a cycle with mid -> low. Errors of single files come before those of unused
        // arrows and cycles.
        EXPECT_EQ(report.errors.front(), c.error) << joined(report.errors);
    }
}

// The fixture's rules with one addition: high may also include low, which no file there does.
TEST_F(LayeringCheck, AnAllowedArrowNoFileUsesIsReported) {
    LayerRules wide;
    std::string error;
    ASSERT_TRUE(
        layer_read_rules("skip build*\nplace low/ low\nplace mid/ mid\n"
                         "place mid/top.cpp top\n"
                         "place high/ high\nallow mid low\nallow high mid low\n"
                         "allow top *\n",
                         &wide, &error))
        << error;
    const LayerReport report = layer_check(root_, wide);
    ASSERT_EQ(report.errors.size(), 1u) << joined(report.errors);
    EXPECT_EQ(report.errors.front(), "allow high low: no file of high includes low");
}

TEST_F(LayeringCheck, AnIncludeCycleIsReportedEvenWhereEachArrowIsAllowed) {
    LayerRules open;
    std::string error;
    // The rules pass although both units may include each other, since "*" adds no edge to the
    // graph of allowed arrows.
    ASSERT_TRUE(layer_read_rules("place a/ a\nplace b/ b\nallow a *\nallow b *\n", &open, &error));
    write("a/x.h", "#include \"b/y.h\"\n");
    write("b/y.h", "#include \"a/x.h\"\n");
    // The root is spelled through "a/..", which needs the folder a to exist already; the paths are
    // still reported relative to the real root.
    const LayerReport report = layer_check(root_ / "a" / "..", open);
    // The fixture's own files belong to no unit under these rules and add errors too, so the cycle
    // is searched for among them all.
    bool cycle = false;
    for (const std::string& e : report.errors)
        cycle |= e == "the includes form a cycle: a -> b -> a";
    EXPECT_TRUE(cycle) << joined(report.errors);
}

TEST(LayeringRules, BadRulesAreRefused) {
    struct Case {
        const char* text;
        const char* error;
    };
    // One case for each stage of the reader: the line itself, the targets of allow, the cycle
    // search. The last case places both units, or the second stage would refuse it first.
    const Case cases[] = {
        {"place a/ a\nfrobnicate a\n", "line 2: not understood: frobnicate a"},
        {"place a/ a\nallow a b\n", "allow a: unit b is placed nowhere"},
        {"place a/ a\nplace b/ b\nallow a b\nallow b a\n",
         "the allowed arrows form a cycle: a -> b -> a"},
    };
    for (const Case& c : cases) {
        LayerRules rules;
        std::string error;
        EXPECT_FALSE(layer_read_rules(c.text, &rules, &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
