// End-to-end harness: the built programs run from a shell in a private tmux
// server at 80 x 25, as a person runs them.  Keys go in with send-keys, the
// screen comes back with capture-pane, and every wait is a bounded poll of
// the screen (or of a file) for the text expected.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/common/tmux.h"

namespace e2e {

using testtmux::have_program;
using testtmux::programs_dir;
using testtmux::read_file;
using testtmux::run;
using testtmux::screen_has_lines;
using testtmux::split_lines;
using testtmux::Tmux;

// The source tree: KELMO_SRC, else the directory this file was compiled in.
std::filesystem::path source_dir();

void write_file(const std::filesystem::path& p, const std::string& text);
// Polls the file until it holds text (at most seconds); returns its contents.
std::string wait_file(const std::filesystem::path& p, const std::string& text,
                      double seconds = 10.0);

// A scratch directory laid out like the repository as far as the guide's
// commands need it: build/bin (a link to the built programs),
// data/device.db and tests/fixtures/macro11 (copies).  Removed at the end.
class Scratch {
  public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::filesystem::path& path() const { return dir_; }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

  private:
    std::filesystem::path dir_;
};

// Whether the last line with text above kelmo's key bar (or of the whole
// screen) is line, trailing blanks ignored.
bool last_line_is(const std::string& screen, const std::string& line);

// "" when got equals want; else the counts and the first lines missing
// from got and the first lines in got that are not wanted.
std::string list_diff(const std::vector<std::string>& want, const std::vector<std::string>& got);

// The user's guide between <!-- guide:begin --> and <!-- guide:end --> of
// docs/guide.md:
// - commands: every line "$ command" inside a fenced block, in order;
// - files: fenced blocks right after a line "<!-- e2e:file NAME -->", their
//   contents by NAME (what the guide tells the user to write, or what one
//   of its commands writes);
// - excerpts: fenced blocks after "<!-- e2e:excerpt PATH -->", lines that
//   must stand in that file of the repository;
// - screens: fenced blocks after "<!-- e2e:screen NAME -->", what the
//   terminal shows at some point of a guide dialogue.
struct Guide {
    bool found = false;
    std::vector<std::string> commands;
    std::map<std::string, std::string> files;
    std::map<std::string, std::vector<std::string>> excerpts;
    std::map<std::string, std::vector<std::string>> screens;
};
Guide read_guide(const std::filesystem::path& readme);

// Replaces every occurrence of from by to.
std::string replace_all(std::string s, const std::string& from, const std::string& to);

}  // namespace e2e
