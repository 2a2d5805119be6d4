// The offline tools: vostix on a 1000-word dump, as a whole process (what
// the user waits for) and in-process; vostix on a whole 22-bit memory (2 M
// words) in both notations, and against SIMH's EXAMINE -m on the same words, each as a whole
// process timed from outside, per instruction; framlet throughput in both
// modes.
//
// SIMH's pdp11 (Debian package simh) is looked for on the PATH; without it
// the comparison reports vostix alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A mix of one-, two- and three-word instructions, PC-relative operands
// included, and no word that does not decode.
const uint16_t kProgram[] = {
    012737, 001000, 0177566,  // MOV #1000,@#177566
    016700, 000010,           // MOV 10(PC),R0
    004767, 000100,           // JSR PC,100(PC)
    017700, 000002,           // MOV @2(PC),R0
    010001, 001376, 000401,  0104377, 077512, 000207, 0105737, 0177564, 005000, 000240,
};
constexpr int kProgramWords = int(sizeof kProgram / sizeof kProgram[0]);

// 1000 words of code in runs of 100, each run behind its address line.
const std::string& dump_file() {
    static const std::string path = [] {
        std::string text = "; generated dump\n";
        for (int run = 0; run < 10; ++run) {
            char line[32];
            uint16_t addr = uint16_t(01000 + run * 02000);
            int k = 0;
            for (int i = 0; i < 100; ++i) {
                // Keep every instruction whole inside its run.
                uint16_t w = kProgram[k % kProgramWords];
                if (i == 0 || k % kProgramWords == 0) {
                    std::snprintf(line, sizeof line, "%06" PRIo16 "/%06" PRIo16 "\n",
                                  uint16_t(addr + 2 * i), w);
                } else {
                    std::snprintf(line, sizeof line, "%06" PRIo16 "\n", w);
                }
                text += line;
                ++k;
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

// Runs a program with standard output into out_path (/dev/null by
// default); gives its exit status.
int run_program(const char* path, const std::vector<std::string>& args,
                const char* out_path = "/dev/null") {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        int out = open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 0);
        dup2(out, 1);
        dup2(null, 2);
        std::vector<char*> argv = {const_cast<char*>(path)};
        for (auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(path, argv.data());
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

// ---- vostix against SIMH ------------------------------------------------------

constexpr uint32_t kWholeMemoryWords = 2u * 1024 * 1024;  // 22 bits of bytes
// SIMH holds the words in its own memory, loaded from a paper tape: the
// 16-bit address space below the I/O page.
constexpr uint32_t kSimhWords = 0160000 / 2;

uint16_t program_word(uint32_t i) {
    return kProgram[i % kProgramWords];
}

// The whole memory as one dump file: the first word behind its address,
// every other word alone on its line.
const std::string& whole_memory_dump() {
    static const std::string path = [] {
        std::string text;
        text.reserve(size_t(kWholeMemoryWords) * 7 + 8);
        char line[16];
        for (uint32_t i = 0; i < kWholeMemoryWords; ++i) {
            std::snprintf(line, sizeof line, i == 0 ? "0/%06" PRIo16 "\n" : "%06" PRIo16 "\n",
                          program_word(i));
            text += line;
        }
        return scratch_file("memory.dmp", text);
    }();
    return path;
}

// Lines of a file that start with what an instruction line starts with.
size_t count_lines(const std::string& path, bool simh) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    size_t n = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        if (simh ? std::strchr(line, ':') && line[0] >= '0' && line[0] <= '7'
                 : line[0] >= '0' && line[0] <= '7') {
            ++n;
        }
    }
    std::fclose(f);
    return n;
}

// An absolute-loader tape of the SIMH words and the pdp11 scripts around it:
// one that loads and examines the whole stretch, one that examines
// instruction by instruction (as a script that walks a listing would).
struct SimhFiles {
    std::string range_script, single_script;
    size_t instructions = 0;  // what the range script lists
};
const SimhFiles& simh_files() {
    static const SimhFiles files = [] {
        std::string tape(16, '\0');
        std::vector<uint8_t> data;
        for (uint32_t i = 0; i < kSimhWords; ++i) {
            data.push_back(uint8_t(program_word(i) & 0xFF));
            data.push_back(uint8_t(program_word(i) >> 8));
        }
        auto block = [&tape](uint32_t address, const uint8_t* bytes, size_t n) {
            std::string b = {1,
                             0,
                             char((n + 6) & 0xFF),
                             char((n + 6) >> 8),
                             char(address & 0xFF),
                             char(address >> 8)};
            b.append(reinterpret_cast<const char*>(bytes), n);
            uint8_t sum = 0;
            for (char c : b)
                sum = uint8_t(sum + uint8_t(c));
            tape += b + char(uint8_t(-sum));
        };
        for (size_t at = 0; at < data.size(); at += 512)
            block(uint32_t(at), data.data() + at, std::min<size_t>(512, data.size() - at));
        block(1, nullptr, 0);
        const std::string tape_path = scratch_file("memory.bin", tape);

        SimhFiles f;
        char last[16];
        std::snprintf(last, sizeof last, "%o", unsigned(2 * (kSimhWords - 1)));
        const std::string head = "set cpu 11/23+ 256K\nload " + tape_path + "\n";
        f.range_script = scratch_file("range.ini", head + "examine -m 0-" + last + "\nquit\n");
        // The instruction addresses, from the range listing.
        const std::string out = scratch_file("range.out", "");
        run_program("pdp11", {f.range_script}, out.c_str());
        f.instructions = count_lines(out, true);
        std::string single = head;
        if (FILE* in = std::fopen(out.c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, in)) {
                if (const char* colon = std::strchr(line, ':')) {
                    if (line[0] >= '0' && line[0] <= '7')
                        single += "examine -m " + std::string(line, size_t(colon - line)) + "\n";
                }
            }
            std::fclose(in);
        }
        f.single_script = scratch_file("single.ini", single + "quit\n");
        return f;
    }();
    return files;
}

bool have_simh() {
    static const bool found = run_program("/bin/sh", {"-c", "command -v pdp11"}) == 0;
    return found;
}

// Nanoseconds per instruction of each side, for the comparison line at the end.
double g_vostix_ns = 0, g_vostix_dec_ns = 0, g_simh_range_ns = 0, g_simh_single_ns = 0;

// Times a whole process from outside: fork to exit.
double process_seconds(const char* path, const std::vector<std::string>& args) {
    const auto t0 = std::chrono::steady_clock::now();
    const int status = run_program(path, args);
    const auto t1 = std::chrono::steady_clock::now();
    return status == 0 ? std::chrono::duration<double>(t1 - t0).count() : -1.0;
}

void per_instruction(benchmark::State& state, double seconds, size_t instructions, double* ns_out) {
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(instructions));
    const double ns = seconds * 1e9 / double(state.iterations()) / double(instructions);
    state.counters["ns_per_instruction"] = ns;
    state.counters["instructions"] = double(instructions);
    *ns_out = ns;
}

// vostix on a whole 22-bit memory, start to exit, with the options given.
void vostix_whole_memory(benchmark::State& state, const char* option, double* ns_out) {
    const std::string& dump = whole_memory_dump();
    static const size_t instructions = [&] {
        const std::string out = scratch_file("memory.out", "");
        run_program(VOSTIX_PATH, {dump}, out.c_str());
        return count_lines(out, false);
    }();
    std::vector<std::string> args = {dump};
    if (option != nullptr) args.push_back(option);
    double seconds = 0;
    for (auto _ : state) {
        const double s = process_seconds(VOSTIX_PATH, args);
        if (s < 0) {
            state.SkipWithError("vostix did not list the whole dump");
            return;
        }
        state.SetIterationTime(s);
        seconds += s;
    }
    per_instruction(state, seconds, instructions, ns_out);
}

void BM_vostix_process_whole_memory(benchmark::State& state) {
    vostix_whole_memory(state, nullptr, &g_vostix_ns);
}
BENCHMARK(BM_vostix_process_whole_memory)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same in DEC's notation (vostix -d).
void BM_vostix_process_whole_memory_dec(benchmark::State& state) {
    vostix_whole_memory(state, "-d", &g_vostix_dec_ns);
}
BENCHMARK(BM_vostix_process_whole_memory_dec)->UseManualTime()->Unit(benchmark::kMillisecond);

// SIMH running one of its scripts over the tape's instructions.
void simh_script(benchmark::State& state, std::string SimhFiles::*script, double* out_ns) {
    if (!have_simh()) {
        state.SkipWithError("pdp11 (SIMH) is not installed: vostix alone");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        const double s = process_seconds("pdp11", {simh_files().*script});
        state.SetIterationTime(s);
        seconds += s;
    }
    per_instruction(state, seconds, simh_files().instructions, out_ns);
}

// SIMH loading the tape and disassembling the stretch with one EXAMINE -m.
void BM_simh_examine_range(benchmark::State& state) {
    simh_script(state, &SimhFiles::range_script, &g_simh_range_ns);
}
BENCHMARK(BM_simh_examine_range)->UseManualTime()->Unit(benchmark::kMillisecond);

// SIMH with one EXAMINE -m command per instruction.
void BM_simh_examine_each(benchmark::State& state) {
    simh_script(state, &SimhFiles::single_script, &g_simh_single_ns);
}
BENCHMARK(BM_simh_examine_each)->UseManualTime()->Unit(benchmark::kMillisecond);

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
    if (g_vostix_ns > 0) {
        std::printf("\nvostix, whole process: %.1f ns per instruction\n", g_vostix_ns);
        if (g_vostix_dec_ns > 0) {
            std::printf("vostix -d (DEC's notation): %.1f ns per instruction (%.2fx)\n",
                        g_vostix_dec_ns, g_vostix_dec_ns / g_vostix_ns);
        }
        if (g_simh_range_ns > 0) {
            std::printf("SIMH EXAMINE -m over the range: %.1f ns per instruction (vostix %.1fx)\n",
                        g_simh_range_ns, g_simh_range_ns / g_vostix_ns);
        }
        if (g_simh_single_ns > 0) {
            std::printf("SIMH EXAMINE -m per instruction: %.1f ns per instruction (vostix %.1fx)\n",
                        g_simh_single_ns, g_simh_single_ns / g_vostix_ns);
        }
        if (g_simh_range_ns <= 0 && g_simh_single_ns <= 0) {
            std::printf("SIMH's pdp11 is not installed: no comparison\n");
        }
    }
    for (const std::string& path : g_scratch_files)
        std::remove(path.c_str());
    return 0;
}
