// The offline tools: vostix on a 1000-word dump, as a whole process (what
// the user waits for) and in-process; framlet throughput in both modes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dumpdis/dumpdis.h"
#include "listconv/listconv.h"

namespace {

std::vector<std::string> g_scratch_files;  // removed when the run ends

std::string scratch_file(const char* name, const std::string& bytes) {
    std::string path =
        std::string("/tmp/kelmo_tools_bench_") + std::to_string(getpid()) + "_" + name;
    g_scratch_files.push_back(path);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

// 1000 words of code in runs of 100, each run behind its address line: a
// mix of one-, two- and three-word instructions, PC-relative operands
// included, and no word that does not decode.
const std::string& dump_file() {
    static const std::string path = [] {
        static const uint16_t program[] = {
            012737, 001000, 0177566,  // MOV #1000,@#177566
            016700, 000010,           // MOV 10(PC),R0
            004767, 000100,           // JSR PC,100(PC)
            017700, 000002,           // MOV @2(PC),R0
            010001, 001376, 000401,  0104377, 077512, 000207, 0105737, 0177564, 005000, 000240,
        };
        const int n = int(sizeof program / sizeof program[0]);
        std::string text = "; generated dump\n";
        int words = 0;
        for (int run = 0; run < 10; ++run) {
            char line[32];
            uint16_t addr = uint16_t(01000 + run * 02000);
            int k = 0;
            for (int i = 0; i < 100; ++i) {
                // Keep every instruction whole inside its run.
                uint16_t w = program[k % n];
                if (i == 0 || k % n == 0) {
                    std::snprintf(line, sizeof line, "%06" PRIo16 "/%06" PRIo16 "\n",
                                  uint16_t(addr + 2 * i), w);
                } else {
                    std::snprintf(line, sizeof line, "%06" PRIo16 "\n", w);
                }
                text += line;
                ++k;
                ++words;
            }
        }
        return scratch_file("dump.dmp", text);
    }();
    return path;
}

// A listing of `lines` code lines of one to four words with source text.
std::string listing(int lines) {
    std::string text;
    char line[160];
    uint16_t addr = 01000;
    for (int i = 0; i < lines; ++i) {
        int words = 1 + i % 4;
        int len =
            std::snprintf(line, sizeof line, "%8d\t%06" PRIo16 "\t%06o ", i + 1, addr, 012737);
        for (int w = 1; w < words; ++w) {
            len += std::snprintf(line + len, sizeof line - size_t(len), "\t%06o ", 0177566);
        }
        std::snprintf(line + len, sizeof line - size_t(len), "\t\tMOV\t#1000,@#177566\t; line %d\n",
                      i);
        text += line;
        if (i % 50 == 49) text += "\fHELLO  MACRO V05.06   Page 2\n\n";
        addr = uint16_t(addr + 2 * words);
    }
    return text;
}

int run_program(const char* path, const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv = {const_cast<char*>(path)};
        for (auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The whole vostix process on the 1000-word dump: start, load, list, exit.
void BM_vostix_process_1000_words(benchmark::State& state) {
    const std::string& dump = dump_file();
    for (auto _ : state) {
        if (run_program(VOSTIX_PATH, {dump}) != 0) {
            state.SkipWithError("vostix did not list the whole dump");
            break;
        }
    }
}
BENCHMARK(BM_vostix_process_1000_words)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same work without the process start.
void BM_vostix_in_process_1000_words(benchmark::State& state) {
    std::string dump = dump_file();
    FILE* null = std::fopen("/dev/null", "w");
    std::string name = "vostix";
    char* argv[] = {name.data(), dump.data(), nullptr};
    for (auto _ : state) {
        if (dump_main(2, argv, null) != DUMP_EXIT_OK) {
            state.SkipWithError("vostix did not list the whole dump");
            break;
        }
    }
    std::fclose(null);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_vostix_in_process_1000_words)->Unit(benchmark::kMicrosecond);

// framlet in-process over a 20,000-line listing: bytes of input per second.
void BM_framlet_throughput(benchmark::State& state) {
    static const std::string text = listing(20000);
    static const std::string path = scratch_file("listing.lst", text);
    const bool macro = state.range(0) != 0;
    FILE* null = std::fopen("/dev/null", "w");
    std::string name = "framlet", file = path, option = macro ? "-l" : "-s8";
    char* argv[] = {name.data(), file.data(), option.data(), nullptr};
    for (auto _ : state)
        lst_main(3, argv, null);
    std::fclose(null);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.SetItemsProcessed(int64_t(state.iterations()) * 20000);
    state.SetLabel(macro ? "macro list mode" : "plain mode");
}
BENCHMARK(BM_framlet_throughput)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The whole framlet process on the same listing.
void BM_framlet_process(benchmark::State& state) {
    static const std::string path = scratch_file("listing.lst", listing(20000));
    for (auto _ : state)
        run_program(FRAMLET_PATH, {path, "-l"});
}
BENCHMARK(BM_framlet_process)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string& path : g_scratch_files)
        std::remove(path.c_str());
    return 0;
}
