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

namespace e2e {

// Runs argv (argv[0] searched in PATH), standard output and error captured.
// *status gets the exit status, -1 when the program did not run or died.
std::string run(const std::vector<std::string>& argv, int* status = nullptr);
bool have_program(const std::string& name);

// The built programs: KELMO_BIN, else ../bin beside the test executable.
std::string programs_dir();
// The source tree: KELMO_SRC, else the directory this file was compiled in.
std::filesystem::path source_dir();

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& text);
// Polls the file until it holds text (at most seconds); returns its contents.
std::string wait_file(const std::filesystem::path& p, const std::string& text,
                      double seconds = 10.0);

// A scratch directory laid out like the repository as far as the guide's
// commands need it: build/bin (a link to the built programs) and
// data/device.db (a copy).  Removed at the end.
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

// One tmux server on its own socket, no configuration file, status line off;
// window 0 runs sh in dir at 80 x 25 with the prompt "$ ".
class Tmux {
  public:
    explicit Tmux(const std::filesystem::path& dir);
    ~Tmux();
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;
    bool ok() const { return ok_; }

    // Another window running sh in the same directory ("another terminal");
    // returns its index.  Keys and screens take the window index.
    int new_window();

    void type(const std::string& text, int window = 0);                // literally
    void keys(const std::vector<std::string>& names, int window = 0);  // tmux key names
    void command(const std::string& line, int window = 0);             // text and Enter
    std::string screen(int window = 0);
    // The screen with the escape sequences of its attributes (SGR).
    std::string screen_escaped(int window = 0);
    // Polls the escaped screen until text is on it (present) or gone.
    bool wait_escaped(const std::string& text, bool present, double seconds = 10.0, int window = 0);

    // Polls the screen until it holds text (at most seconds).
    bool wait_for(const std::string& text, double seconds = 10.0, int window = 0);
    // Polls until the screen holds no text (at most seconds).
    bool wait_gone(const std::string& text, double seconds = 10.0, int window = 0);
    // Polls until every line of lines appears on the screen, one right below
    // the other, starting in the first column (trailing blanks ignored).
    bool wait_lines(const std::vector<std::string>& lines, double seconds = 10.0, int window = 0);
    // Polls until the screen has not changed for quiet_ms (at most seconds);
    // false when it kept changing.
    bool settle(int quiet_ms, double seconds, int window = 0);

  private:
    std::vector<std::string> base() const;
    std::string target(int window) const;
    std::string socket_;
    std::filesystem::path dir_;
    int windows_ = 1;
    bool ok_ = false;
};

// Whether the screen shows lines consecutively from the left edge.
bool screen_has_lines(const std::string& screen, const std::vector<std::string>& lines);

// Whether the last line with text above kelmo's key bar (or of the whole
// screen) is line, trailing blanks ignored.
bool last_line_is(const std::string& screen, const std::string& line);

// "" when got equals want; else the counts and the first lines missing
// from got and the first lines in got that are not wanted.
std::string list_diff(const std::vector<std::string>& want, const std::vector<std::string>& got);

// Splits text at '\n' (a '\r' before it is dropped).
std::vector<std::string> split_lines(const std::string& text);

// The user's guide between <!-- guide:begin --> and <!-- guide:end --> of
// README.md:
// - commands: every line "$ command" inside a fenced block, in order;
// - files: fenced blocks right after a line "<!-- e2e:file NAME -->", their
//   contents by NAME (what the guide tells the user to write);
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

// A TCP port on 127.0.0.1 that nothing listens on just now; 0 if none.
int free_tcp_port();

// Replaces every occurrence of from by to.
std::string replace_all(std::string s, const std::string& from, const std::string& to);

}  // namespace e2e
