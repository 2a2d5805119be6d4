// Test helpers for the offline tools: files in a scratch folder, running a
// built program with its output captured, and calling a program's main
// logic in-process with its output in memory.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace tool_harness {

// A scratch folder of this test process (tests run in parallel processes),
// removed with the files in it when the process exits.
inline const std::string& scratch_dir() {
    static std::string dir = [] {
        std::string pattern = ::testing::TempDir() + "/kelmo_tools_XXXXXX";
        char* made = mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        return pattern;
    }();
    static const bool cleanup_registered = [] {
        std::atexit([] {
            if (DIR* d = opendir(dir.c_str())) {
                while (struct dirent* e = readdir(d)) {
                    std::string name = e->d_name;
                    if (name != "." && name != "..") unlink((dir + "/" + name).c_str());
                }
                closedir(d);
            }
            rmdir(dir.c_str());
        });
        return true;
    }();
    (void)cleanup_registered;
    return dir;
}

// A file with the given bytes in the scratch folder; gives its path.
inline std::string write_file(const std::string& name, const std::string& bytes) {
    std::string path = scratch_dir() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path;
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

// A path in the scratch folder that names no file.
inline std::string missing_file(const std::string& name) {
    std::string path = scratch_dir() + "/" + name;
    std::remove(path.c_str());
    return path;
}

struct Result {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Calls a program's main logic (argv[0] included in args) with its standard
// output going to memory.  Standard error is left alone.
inline Result call(const std::function<int(int, char**, FILE*)>& main_logic,
                   std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    Result r;
    r.status = main_logic(int(args.size()), argv.data(), out);
    std::fclose(out);
    r.out.assign(buf, size);
    std::free(buf);
    return r;
}

inline std::string read_fd(int fd) {
    std::string s;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        s.append(chunk, size_t(n));
    return s;
}

// Path of a built program (KELMO_BIN is set by the test registration).
inline std::string program(const char* name) {
    const char* bin = std::getenv("KELMO_BIN");
    return std::string(bin ? bin : ".") + "/" + name;
}

// Runs a built program with standard input from /dev/null and standard
// output and error captured in files (no pipe to fill up and block).
inline Result run(const std::string& path, const std::vector<std::string>& args) {
    std::string out_path = scratch_dir() + "/run_stdout";
    std::string err_path = scratch_dir() + "/run_stderr";
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    Result r;
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    int fd = open(out_path.c_str(), O_RDONLY);
    r.out = read_fd(fd);
    close(fd);
    fd = open(err_path.c_str(), O_RDONLY);
    r.err = read_fd(fd);
    close(fd);
    return r;
}

}  // namespace tool_harness
