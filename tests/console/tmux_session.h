// Runs programs in a private tmux server (80 x 25) as a person would use
// them: keys typed into a shell, the screen read back.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Runs argv[0] (searched in PATH) with the arguments, standard output and
// error captured; returns the output.  *status gets the exit status.
std::string run_program(const std::vector<std::string>& argv, int* status = nullptr);

// Whether a program of that name is on PATH.
bool have_program(const std::string& name);

// The directory of the built programs: KELMO_BIN, else ../bin beside the
// running test program.
std::string programs_dir();

class TmuxSession {
  public:
    // A new server with its own socket and no configuration; one window of
    // 80 x 25 running sh in dir.
    explicit TmuxSession(const std::string& dir);
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    bool ok() const { return ok_; }

    // Types text literally.
    void type(const std::string& text);
    // Sends tmux key names ("Enter", "M-l", "C-b", "Escape").
    void keys(const std::vector<std::string>& names);
    // Types a command line and Enter.
    void command(const std::string& line) {
        type(line);
        keys({"Enter"});
    }

    // The visible screen, rows ended by '\n'.
    std::string screen();
    // Waits up to seconds for text to appear on the screen; true when it did.
    bool wait_for(const std::string& text, double seconds = 10.0);
    // Waits until the screen has not changed for quiet_ms (at most seconds).
    void settle(int quiet_ms = 300, double seconds = 5.0);

  private:
    std::string socket_;
    bool ok_ = false;
};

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
