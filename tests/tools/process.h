// Test helpers for the set-up scripts: a scratch folder, and a program run
// with a given environment and its output (standard output and error
// together, in order) captured in a file.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace setup_test {

// A folder of its own under /tmp, removed with everything in it.
class Scratch {
  public:
    Scratch() {
        char tmpl[] = "/tmp/kelmo-setup-XXXXXX";
        if (mkdtemp(tmpl) != nullptr) dir_ = tmpl;
    }
    ~Scratch() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::filesystem::path& path() const { return dir_; }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

  private:
    std::filesystem::path dir_;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& text,
                       bool executable = false) {
    std::ofstream(p, std::ios::binary) << text;
    if (executable)
        std::filesystem::permissions(p, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
}

struct Ran {
    int status = -1;  // exit status, -1 when the program did not exit
    std::string output;
};

// Runs argv[0] (a path) with exactly the environment env ("NAME=value"),
// standard input from /dev/null.
inline Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::filesystem::path& output_file) {
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char*> args, envp;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    Ran r;
    int wstatus = 0;
    if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    r.output = read_file(output_file);
    return r;
}

inline std::filesystem::path source_dir() {
    if (const char* src = std::getenv("KELMO_SRC")) return src;
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

}  // namespace setup_test
