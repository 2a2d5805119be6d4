// kelmo started with its keys from something that is not a terminal (a
// file, a pipe) says so and ends with status 1 at once; help still works.
#include <gtest/gtest.h>

#include <string>

#include "tests/common/tmux.h"

namespace {

using testtmux::programs_dir;
using testtmux::run;

TEST(StandardInput, NotATerminalEndsWithAMessage) {
    const std::string kelmo = programs_dir() + "/kelmo";
    // The outer timeout bounds a kelmo that would wait for keys for ever
    // (it then reports 124, not 1).
    const struct {
        const char* what;
        std::vector<std::string> argv;
    } cases[] = {
        {"/dev/null", {"timeout", "30", kelmo}},
        {"a pipe", {"sh", "-c", "echo 1000/ | timeout 30 \"$0\"", kelmo}},
        {"/dev/null, with a scan",
         {"sh", "-c", "timeout 30 \"$0\" -mr1000:1002 < /dev/null", kelmo}},
    };
    for (const auto& c : cases) {
        int status = -1;
        const std::string out = run(c.argv, &status);
        EXPECT_EQ(status, 1) << c.what << ": " << out;
        EXPECT_NE(out.find("kelmo: standard input is not a terminal"), std::string::npos)
            << c.what << ": " << out;
    }
}

// The options are checked first: a bad one is named as such, whatever the
// terminal.
TEST(StandardInput, ABadOptionIsNamedBeforeTheTerminal) {
    const std::string kelmo = programs_dir() + "/kelmo";
    const struct {
        const char* option;
        const char* message;
    } cases[] = {
        {"-a20", "kelmo: error is -a##, ## must be: 16, 18, or 22"},
        {"-mx", "kelmo: unknown option '-mx'"},
        {"--baudrate=9600", "kelmo: unknown option '--baudrate'"},
    };
    for (const auto& c : cases) {
        int status = -1;
        const std::string out =
            run({"sh", "-c", "timeout 30 \"$0\" \"$1\" < /dev/null", kelmo, c.option}, &status);
        EXPECT_EQ(status, 1) << c.option << ": " << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(out.find("not a terminal"), std::string::npos) << out;
    }
}

TEST(StandardInput, HelpNeedsNoTerminal) {
    int status = -1;
    const std::string out = run({"timeout", "30", programs_dir() + "/kelmo", "-h"}, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("usage: kelmo"), std::string::npos) << out;
}

}  // namespace
