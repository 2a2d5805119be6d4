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

TEST(StandardInput, HelpNeedsNoTerminal) {
    int status = -1;
    const std::string out = run({"timeout", "30", programs_dir() + "/kelmo", "-h"}, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("usage: kelmo"), std::string::npos) << out;
}

}  // namespace
