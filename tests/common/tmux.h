// Helpers for tests that run the built programs as a person does: child
// processes with their output captured, and a private tmux server whose
// window the test types into and reads back.  Every wait is a bounded poll.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testtmux {

// Runs argv (argv[0] searched in PATH) with standard input from /dev/null,
// standard output and error captured; returns the output.  *status gets the
// exit status, -1 when the program did not run or died.
std::string run(const std::vector<std::string>& argv, int* status = nullptr);
bool have_program(const std::string& name);

// The built programs: KELMO_BIN, else ../bin beside the test executable.
std::string programs_dir();

std::string read_file(const std::filesystem::path& p);

// Calls done every poll_ms until it returns true (true) or seconds have
// passed (false).  done is called at least once.
bool poll_until(const std::function<bool()>& done, double seconds, int poll_ms = 100);

// A child process with its standard output and error in a file.
struct Child {
    pid_t pid = -1;
    std::string output_file;
};
Child spawn_logged(const std::vector<std::string>& argv, const std::string& output_file);
// Waits up to seconds for the child's output to contain text; returns the
// output read so far.
std::string wait_output(const Child& child, const std::string& text, double seconds = 10.0);
void stop_child(Child* child);

// Splits text at '\n' (a '\r' before it is dropped).
std::vector<std::string> split_lines(const std::string& text);
// Whether the screen shows lines consecutively from the left edge, trailing
// blanks ignored.
bool screen_has_lines(const std::string& screen, const std::vector<std::string>& lines);

// How the first window of a Tmux starts.
struct TmuxOptions {
    int width = 80;
    int height = 25;
    // The program of window 0; by default sh with the prompt "$ ".
    std::vector<std::string> command = {"env", "PS1=$ ", "TERM=xterm", "sh"};
};

// One tmux server on its own socket, no configuration file, status line
// off; window 0 runs the command of the options in dir.  The server is
// killed at the end.
class Tmux {
  public:
    explicit Tmux(const std::filesystem::path& dir, const TmuxOptions& options = {});
    ~Tmux();
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;
    bool ok() const { return ok_; }

    // Runs a tmux command on this server ("resize-window", ...); returns its
    // output.
    std::string tmux(const std::vector<std::string>& args);
    // The pane's value of a format ("#{pane_pid}"), without the line end.
    std::string display(const std::string& format, int window = 0);

    // Another window running sh in the same directory ("another terminal");
    // returns its index.  Keys and screens take the window index.
    int new_window();

    void type(const std::string& text, int window = 0);                // literally
    void keys(const std::vector<std::string>& names, int window = 0);  // tmux key names
    void command(const std::string& line, int window = 0);             // text and Enter
    // The processes of the window's session, one line each (pid, name,
    // state, what it sleeps in, its system call): what a test shows when a
    // program under it stopped making progress.
    std::string processes(int window = 0);
    // The visible screen, rows ended by '\n'.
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
    bool settle(int quiet_ms = 300, double seconds = 5.0, int window = 0);

  private:
    std::vector<std::string> base() const;
    std::string target(int window) const;
    std::string socket_;
    std::filesystem::path dir_;
    int windows_ = 1;
    bool ok_ = false;
};

}  // namespace testtmux
