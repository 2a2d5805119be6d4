// The user's guide in docs/guide.md says what the suite runs: its "$ " command
// lines are exactly the commands of guide_commands.h (which the cases type),
// and the lines it quotes from repository files stand in those files.  The
// files it tells the user to write and the screens it shows are used by the
// cases that run its commands (console_test, chain_test).
#include <gtest/gtest.h>

#include <set>

#include "tests/e2e/e2e.h"
#include "tests/e2e/guide_commands.h"

namespace e2e {
namespace {

Guide guide() {
    return read_guide(source_dir() / "docs" / "guide.md");
}

TEST(Guide, CommandsAreTheOnesTheSuiteRuns) {
    const Guide g = guide();
    ASSERT_TRUE(g.found) << "no <!-- guide:begin --> in docs/guide.md";
    const std::set<std::string> in_guide(g.commands.begin(), g.commands.end());
    const std::set<std::string> in_suite(std::begin(kGuideCommands), std::end(kGuideCommands));
    for (const std::string& c : in_guide)
        EXPECT_TRUE(in_suite.count(c)) << "the guide shows a command the suite does not run: " << c;
    for (const std::string& c : in_suite)
        EXPECT_TRUE(in_guide.count(c)) << "the suite runs a command the guide does not show: " << c;
}

TEST(Guide, QuotedLinesStandInTheirFiles) {
    const Guide g = guide();
    ASSERT_TRUE(g.found);
    EXPECT_FALSE(g.excerpts.empty()) << "the guide quotes no file";
    for (const auto& [path, lines] : g.excerpts) {
        const std::vector<std::string> file = split_lines(read_file(source_dir() / path));
        ASSERT_FALSE(file.empty()) << path << " cannot be read";
        const std::set<std::string> have(file.begin(), file.end());
        for (const std::string& line : lines)
            EXPECT_TRUE(have.count(line)) << path << " has no line: " << line;
    }
}

TEST(Guide, FilesAndScreensTheCasesUse) {
    const Guide g = guide();
    ASSERT_TRUE(g.found);
    for (const char* name : {"console.ini", "clear.lst", "hello.cmd"})
        EXPECT_TRUE(g.files.count(name)) << "the guide shows no file " << name;
    for (const char* name : {"odt", "registers", "hello-upload", "echo-upload"})
        EXPECT_TRUE(g.screens.count(name)) << "the guide shows no screen " << name;
}

// The reader itself, on a small text: commands only from fenced blocks of
// the guide region, tagged blocks kept whole and not taken as commands.
TEST(Guide, ReaderTakesOnlyTheGuideRegion) {
    Scratch s;
    write_file(s / "guide.md",
               "```\n$ outside\n```\n"
               "<!-- guide:begin -->\n"
               "text $ not a command\n"
               "```sh\n$ first\nprinted\n$ second\n```\n"
               "<!-- e2e:file a.txt -->\n```\nline 1\n$ kept\n```\n"
               "<!-- e2e:screen s -->\n```\n@1000/012737\n```\n"
               "<!-- guide:end -->\n"
               "```\n$ after\n```\n");
    const Guide g = read_guide(s / "guide.md");
    ASSERT_TRUE(g.found);
    EXPECT_EQ(g.commands, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(g.files.at("a.txt"), "line 1\n$ kept\n");
    EXPECT_EQ(g.screens.at("s"), (std::vector<std::string>{"@1000/012737"}));
}

}  // namespace
}  // namespace e2e
