// kelmo's transfer program measured from outside: the kelmo and pdp11sim
// programs of this build, kelmo on a terminal of this program and wired
// straight to the pseudo-terminal pdp11sim serves (pdp11sim keeps a
// character time each way, as a wire does; its kernel read and write counts
// count the line's characters).  Times are of what the screen shows, CPU
// from /proc/PID/stat.  The line time of a word is that of its two bytes
// (10 bits a character): payload_line_s.
//
//   XferUpload/<baud>
//       ALT-U of a 4096-word absolute-loader tape (mixed values, zero words
//       and bytes the binary encoding escapes among them), all of it: from Enter on
//       the file name until the summary row ("upload: 4096 words in ...").
//       wall_s, ratio = wall_s / payload_line_s; phase_s from the first
//       "upload (binary) N/4096" row until the row reaches 4096/4096,
//       phase_ratio against the line time of the words in between;
//       tail_s from that row until the summary (checksums and the restore);
//       via_program, verified, resends (the most the rows counted).
//   XferUploadNoVerify/9600, XferUploadOdt/9600
//       the same tape with -nv, and with -nl (every word an ODT deposit,
//       then read back through ODT).
//   XferSave/38400
//       kelmo --save 0:157776 FILE from kelmo's start: wall_s from the start
//       until the save's row, op_s from "save: through the transfer
//       program" on, phase_s from the first "save (binary) N/28672" row
//       until it reaches 28672/28672 (phase_ratio as for the upload); FILE
//       held against the power-up memory of pdp11sim (mismatches,
//       words_in_file).
//   XferNoise/38400
//       pdp11sim noise=1000: the tape uploaded, then a second kelmo saves
//       the words with --save; exact when FILE holds what the tape put there.
//   XferSaveKilled/38400
//       pdp11sim killed (SIGKILL) once a save of 0:157776 has passed 4096
//       words: error_s until kelmo's row says the save failed, file_absent,
//       part_present, quit_clean (ALT-X ends kelmo with status 0).
//   XferBreakEven/<way>/<words>
//       a tape of that many words at 9600, through ODT (-nl) and through the
//       transfer program (kelmo's own choice: only from its threshold on),
//       for the size where the two ways take the same time.
//
// Nothing here fails on a figure: every wait is bounded, a run that does not
// finish reports what it got, and all of it stops within the time budget
// (XFER_BENCH_SECONDS, default 1200).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/console/outside.h"
#include "pdp11/memory_image.h"
#include "tests/common/tmux.h"

#ifndef KELMO_PATH
#define KELMO_PATH "kelmo"
#endif
#ifndef PDP11SIM_PATH
#define PDP11SIM_PATH "pdp11sim"
#endif

namespace {

namespace fs = std::filesystem;
using benchrig::now_s;
using benchrig::Rig;
using benchrig::Wait;

using benchrig::budget_bounded;

bool out_of_budget(benchmark::State& state, double needs_s) {
    return benchrig::budget_used_up(state, needs_s, "the transfer benchmarks");
}

using benchrig::kelmo_env;
using benchrig::Scratch;
using benchrig::write_console_ini;
using benchrig::write_file;

double line_seconds(uint64_t chars, uint32_t baud) {
    return double(chars) * 10.0 / double(baud);
}

// The line time of n words' bytes.
double payload_seconds(uint32_t words, uint32_t baud) {
    return line_seconds(2ull * words, baud);
}

bool starts_with(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// ---- the tape --------------------------------------------------------------------------

constexpr uint32_t kTapeFirst = 010000;
constexpr uint32_t kTapeWords = 4096;
constexpr size_t kBlockBytes = 128;  // data bytes of a tape block

// Word i of the tape: mixed values, every seventh one of a few special
// ones: 0 (the commonest word of any program), words with the line's
// control bytes (NUL, XON, XOFF, 0175-0177) in them, and two whose bytes
// the binary encoding has to escape both (it sends a byte 040 up, and
// 0340 and 0136 would then be NUL and SYNC).
uint16_t tape_word(uint32_t i) {
    static const uint16_t special[] = {0,      021,     023,     0175,    0176,  0177,
                                       017600, 0176175, 0110421, 0160340, 057536};
    constexpr uint32_t kSpecials = sizeof special / sizeof special[0];
    if (i % 7 == 0) return special[(i / 7) % kSpecials];
    uint32_t x = i * 2654435761u;
    x ^= x >> 15;
    return uint16_t(x ^ (x >> 16));
}

// An absolute-loader tape of n words from first: a leader of NULs, blocks
// of 001 000, the byte count and the address (low byte first), the data and
// the byte that makes the block sum to 0, then an end block whose odd
// address starts nothing.
std::string make_tape(uint32_t first, uint32_t n) {
    std::string t(16, '\0');
    auto block = [&t](uint32_t address, const std::vector<uint8_t>& data) {
        const size_t count = 6 + data.size();
        std::vector<uint8_t> b = {1,
                                  0,
                                  uint8_t(count & 0377),
                                  uint8_t(count >> 8),
                                  uint8_t(address & 0377),
                                  uint8_t(address >> 8 & 0377)};
        b.insert(b.end(), data.begin(), data.end());
        uint8_t sum = 0;
        for (uint8_t v : b)
            sum = uint8_t(sum + v);
        b.push_back(uint8_t(-sum));
        t.append(b.begin(), b.end());
        t.append(4, '\0');
    };
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < n; ++i) {
        bytes.push_back(uint8_t(tape_word(i) & 0377));
        bytes.push_back(uint8_t(tape_word(i) >> 8));
    }
    for (size_t at = 0; at < bytes.size(); at += kBlockBytes) {
        const size_t k = std::min(kBlockBytes, bytes.size() - at);
        block(first + uint32_t(at),
              std::vector<uint8_t>(bytes.begin() + long(at), bytes.begin() + long(at + k)));
    }
    block(1, {});
    t.append(16, '\0');
    return t;
}

// ---- what the status row says ------------------------------------------------------------

// A count row: "<what> (binary, 2 resends) 120/4096 words, 0:14 left", or
// without the brackets when the words go through ODT ("upload 120/4096
// words", "save through ODT 32/28672 words").
struct CountRow {
    bool program = false;  // the brackets of the transfer program
    std::string encoding;
    uint32_t resends = 0;
    uint32_t done = 0, total = 0;
};

bool parse_count_row(const std::string& row, const std::string& what, CountRow* out) {
    if (!starts_with(row, what + " ")) return false;
    size_t p = what.size() + 1;
    CountRow c;
    if (starts_with(row, what + " through ODT ")) p += std::strlen("through ODT ");
    if (p < row.size() && row[p] == '(') {
        const size_t close = row.find(')', p);
        if (close == std::string::npos) return false;
        const std::string inside = row.substr(p + 1, close - p - 1);
        const size_t comma = inside.find(", ");
        c.program = true;
        c.encoding = inside.substr(0, comma);
        if (comma != std::string::npos)
            c.resends = uint32_t(std::strtoul(inside.c_str() + comma + 2, nullptr, 10));
        p = close + 2;
    }
    unsigned done = 0, total = 0;
    char unit[8] = "";
    if (p >= row.size() || std::sscanf(row.c_str() + p, "%u/%u %7s", &done, &total, unit) != 3 ||
        !starts_with(unit, "words"))
        return false;
    c.done = done;
    c.total = total;
    *out = c;
    return true;
}

// The summary of an upload: "upload: 4096 words in 0:09, ..." or "upload:
// 1200 of 4096 words in 0:05, Upload error".
bool is_upload_summary(const std::string& row) {
    unsigned a = 0, b = 0;
    char word[8] = "";
    if (!starts_with(row, "upload: ")) return false;
    if (std::sscanf(row.c_str(), "upload: %u of %u words in", &a, &b) == 2) return true;
    return std::sscanf(row.c_str(), "upload: %u %7s in", &a, word) == 2 &&
           std::string(word) == "words";
}

// "save: <why> after 4096 of 28672 words": a save that broke off.
bool save_failed(const std::string& row) {
    const size_t after = row.find(" after ");
    unsigned n = 0, m = 0;
    return starts_with(row, "save: ") && after != std::string::npos &&
           std::sscanf(row.c_str() + after, " after %u of %u words", &n, &m) == 2;
}

// The end of a save: "save: 28672 words ..." or "save: <why> after N of M
// words" (with or without "; FILE.part kept"), or a file it could not
// write.
bool is_save_summary(const std::string& row) {
    if (!starts_with(row, "save: ")) return false;
    unsigned n = 0;
    return std::sscanf(row.c_str(), "save: %u words", &n) == 1 || save_failed(row) ||
           starts_with(row, "save: cannot write");
}

// Follows an operation's rows as the screen changes: when the count rows
// began, when they reached the total, the most resends they counted, the
// summary and when it came; pdp11sim's line counts at each of those.
struct Watch {
    std::string what;  // "upload" or "save"
    pid_t sim = -1;
    double t_first = -1, t_full = -1, t_summary = -1, t_started = -1;
    uint32_t first_done = 0, last_done = 0, total = 0, resends = 0;
    bool program = false;
    std::string encoding, summary;
    // "transfer program: <why>; uploading through ODT": the program did not
    // load and kelmo goes on without it (a run of the program's way ends
    // there: what follows measures ODT).
    std::string fallback;
    double t_fallback = -1;
    // kelmo's way: in what it received (pdp11sim wrote), out what it sent.
    uint64_t in_first = 0, out_first = 0, in_full = 0, out_full = 0;

    void look(const benchscreen::Screen& s) {
        for (int r = 0; r < benchscreen::kRows; ++r) {
            const std::string row = s.row(r);
            if (row.empty()) continue;
            if (t_started < 0 && starts_with(row, what + ": through the transfer program"))
                t_started = now_s();
            CountRow c;
            if (parse_count_row(row, what, &c)) {
                if (t_first < 0) {
                    t_first = now_s();
                    first_done = c.done;
                    benchrig::io_bytes(sim, &out_first, &in_first);
                }
                if (c.program) program = true, encoding = c.encoding;
                resends = std::max(resends, c.resends);
                last_done = c.done;
                total = c.total;
                if (t_full < 0 && c.total > 0 && c.done == c.total) {
                    t_full = now_s();
                    benchrig::io_bytes(sim, &out_full, &in_full);
                }
            }
            if (t_fallback < 0 && starts_with(row, "transfer program: ") &&
                row.find(what == "upload" ? "; uploading through ODT" : "; saving through ODT") !=
                    std::string::npos) {
                t_fallback = now_s();
                const std::string tail = "through ODT";
                fallback = row.substr(0, row.find(tail) + tail.size());
            }
            const bool end = what == "upload" ? is_upload_summary(row) : is_save_summary(row);
            if (end && t_summary < 0) {
                t_summary = now_s();
                summary = row;
                // "(transfer program, binary, 3 resends)": those after the
                // last count row too (the row may be cut after "3 re").
                const size_t comma = row.rfind(", ");
                unsigned n = 0;
                char re[4] = "";
                if (row.find("transfer program") != std::string::npos &&
                    comma != std::string::npos &&
                    std::sscanf(row.c_str() + comma, ", %u %2s", &n, re) == 2 &&
                    std::string(re) == "re")
                    resends = std::max(resends, uint32_t(n));
            }
        }
    }
    bool ended() const { return t_summary >= 0; }
    // Over, or no longer the transfer program's way when that was wanted.
    bool over(bool want_program) const { return ended() || (want_program && t_fallback >= 0); }
};

// What kelmo said of the way it took and the outcome.
std::string told(const Watch& w) {
    if (w.fallback.empty()) return w.summary;
    return w.summary.empty() ? w.fallback : w.fallback + "; then " + w.summary;
}

// ---- the programs ------------------------------------------------------------------------

bool at_prompt(const benchscreen::Screen& s) {
    return s.row(s.cursor_row()) == "@";
}

bool key_bar_shown(const benchscreen::Screen& s) {
    return s.text().find("ALT-eXit") != std::string::npos;
}

// pdp11sim at baud in dir, with its machine options.
struct Sim {
    pid_t pid = -1;
    std::string path, error;
    Sim(const fs::path& dir, uint32_t baud, const std::string& options = "") {
        pid = benchrig::start_pdp11sim(PDP11SIM_PATH, dir, baud, &path, &error, 10.0, options);
    }
    ~Sim() { benchrig::stop_process(pid); }
    bool counts(uint64_t* in, uint64_t* out) const { return benchrig::io_bytes(pid, out, in); }
};

// kelmo started in dir on pdp11sim's line with args, up to its key bar.
bool start_kelmo(Rig* rig, const fs::path& dir, const Sim& sim,
                 const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KELMO_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    int term = -1;
    const pid_t pid = benchrig::start_on_terminal(dir, argv, kelmo_env(sim.path), &term);
    if (pid < 0) return false;
    rig->attach(pid, term);
    const benchscreen::Screen& s = rig->screen();
    return rig->pump_until([&] { return key_bar_shown(s); }, 10.0) == Wait::Done;
}

// One upload of a file through ALT-U, timed from Enter on its name.
struct UploadRun {
    bool ready = false;
    Wait wait = Wait::Exited;
    double wall = 0, cpu_pct = -1;
    uint64_t chars_in = 0, chars_out = 0;  // what kelmo received, what it sent
    Watch watch;
    std::string screen;
};

// With kelmo on its key bar: a fresh prompt, ALT-U, the file's name.
UploadRun upload(Rig& rig, const Sim& sim, const std::string& file, double bound,
                 bool want_program = true, double stall_s = 30.0) {
    UploadRun u;
    u.watch.what = "upload";
    u.watch.sim = sim.pid;
    const benchscreen::Screen& s = rig.screen();
    rig.type("\r");
    if (rig.pump_until([&] { return at_prompt(s); }, 10.0) != Wait::Done) {
        u.screen = s.text();
        return u;
    }
    rig.pump_for(0.2);
    rig.type("\033u");
    if (rig.pump_until([&] { return s.text().find("command file name:") != std::string::npos; },
                       10.0) != Wait::Done) {
        u.screen = s.text();
        return u;
    }
    rig.pump_for(0.1);
    uint64_t in0 = 0, out0 = 0, in1 = 0, out1 = 0;
    u.ready = sim.counts(&in0, &out0);
    const double cpu0 = benchrig::stat_cpu_s(rig.pid());
    const double t0 = now_s();
    rig.type(file + "\r");
    u.wait = rig.pump_until(
        [&] {
            u.watch.look(s);
            return u.watch.over(want_program);
        },
        budget_bounded(bound), stall_s);
    const double t1 = u.wait == Wait::Done && u.watch.ended() ? u.watch.t_summary : now_s();
    const double cpu1 = benchrig::stat_cpu_s(rig.pid());
    sim.counts(&in1, &out1);
    u.wall = t1 - t0;
    u.cpu_pct = cpu0 >= 0 && cpu1 >= 0 && u.wall > 0 ? 100.0 * (cpu1 - cpu0) / u.wall : -1;
    u.chars_in = in1 - in0;
    u.chars_out = out1 - out0;
    u.watch.t_started = u.watch.t_started >= 0 ? u.watch.t_started - t0 : -1;
    u.screen = s.text();
    // The summary shows before the last characters of the restore may have
    // been counted: a little more pumping so that ODT's prompt is back.
    rig.pump_for(0.3);
    return u;
}

bool verified(const std::string& summary) {
    return summary.find("stored and verified") != std::string::npos;
}

// FILE of --save: "addr/value" then a value a line.  The words from its
// first address, false when it does not read.
bool read_saved(const fs::path& p, uint32_t* first, std::vector<uint16_t>* words) {
    std::ifstream in(p);
    if (!in) return false;
    std::string line;
    words->clear();
    bool head = true;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        unsigned a = 0, v = 0;
        if (head) {
            if (std::sscanf(line.c_str(), "%o/%o", &a, &v) != 2) return false;
            *first = a;
            head = false;
        } else if (std::sscanf(line.c_str(), "%o", &v) != 1) {
            return false;
        }
        words->push_back(uint16_t(v));
    }
    return !head;
}

std::string one_line(std::string s) {
    for (char& c : s)
        if (c == '|' || c == '\n') c = ' ';
    return s;
}

// The transfer alone: from the first count row until the rows reach the
// total, against the line time of the words counted in between.
void phase_counters(benchmark::State& state, const Watch& w, uint32_t baud) {
    if (w.t_first < 0 || w.t_full <= w.t_first) return;
    const uint32_t phase_words = w.total - w.first_done;
    const double phase = w.t_full - w.t_first;
    state.counters["phase_s"] = phase;
    state.counters["phase_words"] = double(phase_words);
    state.counters["phase_ratio"] = phase / payload_seconds(phase_words, baud);
    state.counters["phase_chars_out"] = double(w.out_full - w.out_first);
    state.counters["phase_chars_in"] = double(w.in_full - w.in_first);
}

void upload_counters(benchmark::State& state, const UploadRun& u, uint32_t words, uint32_t baud) {
    const double payload = payload_seconds(words, baud);
    state.SetIterationTime(u.wall);
    state.counters["wall_s"] = u.wall;
    state.counters["payload_line_s"] = payload;
    state.counters["ratio"] = u.wall / payload;
    state.counters["chars_in"] = double(u.chars_in);
    state.counters["chars_out"] = double(u.chars_out);
    // The busier way of the line: what could not go faster.
    const double line_s = line_seconds(std::max(u.chars_in, u.chars_out), baud);
    state.counters["line_s"] = line_s;
    state.counters["line_ratio"] = line_s > 0 ? u.wall / line_s : 0;
    state.counters["cpu_pct"] = u.cpu_pct;
    state.counters["done"] = u.wait == Wait::Done && u.watch.ended() ? 1 : 0;
    state.counters["via_program"] = u.watch.program ? 1 : 0;
    state.counters["fell_back"] = u.watch.t_fallback >= 0 ? 1 : 0;
    state.counters["verified"] = verified(u.watch.summary) ? 1 : 0;
    state.counters["resends"] = double(u.watch.resends);
    phase_counters(state, u.watch, baud);
    if (u.watch.t_full >= 0 && u.watch.t_summary >= u.watch.t_full)
        state.counters["tail_s"] = u.watch.t_summary - u.watch.t_full;
    std::string label = !u.watch.fallback.empty() ? u.watch.fallback
                        : u.wait == Wait::Done
                            ? u.watch.summary
                            : std::string(benchrig::wait_name(u.wait)) + ": " + u.watch.summary;
    state.SetLabel(one_line(label));
}

// ---- uploads -------------------------------------------------------------------------------

void XferUpload(benchmark::State& state, uint32_t baud, uint32_t words, std::string flags) {
    for (auto _ : state) {
        const bool odt = flags == "-nl";
        const double bound = odt ? 60.0 + 40.0 * words / 1000.0 * 9600.0 / baud : 90.0;
        if (out_of_budget(state, std::min(bound, 60.0))) break;
        Scratch scratch;
        write_console_ini(scratch.dir, baud);
        write_file(scratch.dir / "up.bin", make_tape(kTapeFirst, words));
        Sim sim(scratch.dir, baud);
        if (sim.pid < 0) {
            state.SkipWithError(sim.error.c_str());
            break;
        }
        Rig rig;
        std::vector<std::string> args;
        if (!flags.empty()) args.push_back(flags);
        if (!start_kelmo(&rig, scratch.dir, sim, args)) {
            state.SkipWithError(("kelmo did not come up:\n" + rig.screen().text()).c_str());
            break;
        }
        const UploadRun u = upload(rig, sim, "up.bin", bound, !odt);
        rig.quit();
        if (!u.ready) {
            state.SkipWithError(("kelmo did not get ready:\n" + u.screen).c_str());
            break;
        }
        upload_counters(state, u, words, baud);
    }
}

// ---- saves ---------------------------------------------------------------------------------

constexpr uint32_t kSaveLast = 0157776;
constexpr uint32_t kSaveWords = kSaveLast / 2 + 1;

struct SaveRun {
    bool started = false;
    Wait wait = Wait::Exited;
    double wall = 0, cpu_pct = -1;
    uint64_t chars_in = 0, chars_out = 0;
    Watch watch;
    std::string screen;
};

// kelmo --save range file, timed from kelmo's start until the save's
// summary (or, want_program, until kelmo says the transfer program did not
// load).  kill_after: when not 0, pdp11sim is killed once the count rows
// have passed that many words (and the summary waited for after that).
SaveRun save(Rig& rig, const fs::path& dir, Sim& sim, const std::string& range,
             const std::string& file, double bound, bool want_program = true,
             uint32_t kill_after = 0, double* killed_at = nullptr, double stall_s = 30.0) {
    SaveRun r;
    r.watch.what = "save";
    r.watch.sim = sim.pid;
    uint64_t in0 = 0, out0 = 0, in1 = 0, out1 = 0;
    sim.counts(&in0, &out0);
    const double t0 = now_s();
    std::vector<std::string> argv = {KELMO_PATH, "--save", range, file};
    int term = -1;
    const pid_t pid = benchrig::start_on_terminal(dir, argv, kelmo_env(sim.path), &term);
    if (pid < 0) return r;
    rig.attach(pid, term);
    r.started = true;
    const benchscreen::Screen& s = rig.screen();
    auto look = [&] {
        r.watch.look(s);
        return r.watch.over(want_program) || (kill_after > 0 && r.watch.last_done >= kill_after);
    };
    r.wait = rig.pump_until(look, budget_bounded(bound), stall_s);
    if (kill_after > 0 && r.wait == Wait::Done && !r.watch.ended()) {
        sim.counts(&in1, &out1);
        kill(sim.pid, SIGKILL);
        *killed_at = now_s();
        r.wait = rig.pump_until(
            [&] {
                r.watch.look(s);
                return r.watch.ended();
            },
            budget_bounded(60.0));
    } else {
        sim.counts(&in1, &out1);
    }
    const double t1 = r.wait == Wait::Done && r.watch.ended() ? r.watch.t_summary : now_s();
    const double cpu = benchrig::stat_cpu_s(pid);
    r.wall = t1 - t0;
    r.cpu_pct = cpu >= 0 && r.wall > 0 ? 100.0 * cpu / r.wall : -1;
    r.chars_in = in1 - in0;
    r.chars_out = out1 - out0;
    r.watch.t_started = r.watch.t_started >= 0 ? r.watch.t_started - t0 : -1;
    r.screen = s.text();
    return r;
}

void save_counters(benchmark::State& state, const SaveRun& r, uint32_t words, uint32_t baud) {
    const double payload = payload_seconds(words, baud);
    state.SetIterationTime(r.wall);
    state.counters["wall_s"] = r.wall;
    state.counters["payload_line_s"] = payload;
    state.counters["ratio"] = r.wall / payload;
    if (r.watch.t_started >= 0) {
        const double op = r.wall - r.watch.t_started;
        state.counters["op_s"] = op;
        state.counters["op_ratio"] = op / payload;
    }
    phase_counters(state, r.watch, baud);
    state.counters["chars_in"] = double(r.chars_in);
    state.counters["chars_out"] = double(r.chars_out);
    state.counters["cpu_pct"] = r.cpu_pct;
    state.counters["done"] = r.wait == Wait::Done && r.watch.ended() ? 1 : 0;
    state.counters["via_program"] = r.watch.program ? 1 : 0;
    state.counters["fell_back"] = r.watch.t_fallback >= 0 ? 1 : 0;
    state.counters["resends"] = double(r.watch.resends);
    state.SetLabel(one_line(!r.watch.fallback.empty() ? r.watch.fallback
                            : r.wait == Wait::Done    ? r.watch.summary
                                                      : std::string(benchrig::wait_name(r.wait)) +
                                                         ": " + r.watch.summary));
}

// Words of file against want(address): how many differ (all of them when
// the file does not read or starts elsewhere), and the first that does.
template <typename Want>
uint32_t compare_saved(const fs::path& file, uint32_t first, uint32_t n, Want want,
                       uint32_t* in_file, std::string* first_wrong) {
    uint32_t at = 0;
    std::vector<uint16_t> words;
    if (!read_saved(file, &at, &words) || at != first) {
        *in_file = 0;
        *first_wrong = "no file of the range";
        return n;
    }
    *in_file = uint32_t(words.size());
    uint32_t wrong = n > words.size() ? uint32_t(n - words.size()) : 0;
    for (uint32_t i = 0; i < std::min<size_t>(n, words.size()); ++i) {
        const uint16_t w = want(first + 2 * i);
        if (words[i] == w) continue;
        if (wrong++ == 0 || first_wrong->empty()) {
            char text[80];
            std::snprintf(text, sizeof text, "%06o: %06o, memory %06o", unsigned(first + 2 * i),
                          unsigned(words[i]), unsigned(w));
            *first_wrong = text;
        }
    }
    return wrong;
}

void XferSave(benchmark::State& state, uint32_t baud) {
    for (auto _ : state) {
        if (out_of_budget(state, 60)) break;
        Scratch scratch;
        write_console_ini(scratch.dir, baud);
        Sim sim(scratch.dir, baud);
        if (sim.pid < 0) {
            state.SkipWithError(sim.error.c_str());
            break;
        }
        Rig rig;
        // Several times the line time: a save through ODT would take about
        // ten times as long and is cut off.
        const SaveRun r = save(rig, scratch.dir, sim, "0:157776", "mem.sav",
                               10 + 5 * payload_seconds(kSaveWords, baud));
        rig.quit();
        if (!r.started) {
            state.SkipWithError("kelmo did not start");
            break;
        }
        save_counters(state, r, kSaveWords, baud);
        uint32_t in_file = 0;
        std::string first_wrong;
        const uint32_t wrong = compare_saved(scratch.dir / "mem.sav", 0, kSaveWords,
                                             target_memory_word, &in_file, &first_wrong);
        state.counters["words_in_file"] = double(in_file);
        state.counters["mismatches"] = double(wrong);
        state.counters["file_ok"] = wrong == 0 && in_file == kSaveWords ? 1 : 0;
        state.counters["part_left"] = fs::exists(scratch.dir / "mem.sav.part") ? 1 : 0;
        if (wrong > 0)
            state.SetLabel(
                one_line((r.watch.fallback.empty() ? r.watch.summary : r.watch.fallback) +
                         "; first wrong " + first_wrong));
    }
}

// ---- a noisy line -------------------------------------------------------------------------

void XferNoise(benchmark::State& state, uint32_t baud, uint32_t noise) {
    for (auto _ : state) {
        if (out_of_budget(state, 120)) break;
        Scratch scratch;
        write_console_ini(scratch.dir, baud);
        write_file(scratch.dir / "up.bin", make_tape(kTapeFirst, kTapeWords));
        Sim sim(scratch.dir, baud, "noise=" + std::to_string(noise));
        if (sim.pid < 0) {
            state.SkipWithError(
                ("pdp11sim noise=" + std::to_string(noise) + ": " + sim.error).c_str());
            break;
        }
        UploadRun u;
        {
            Rig rig;
            if (!start_kelmo(&rig, scratch.dir, sim, {})) {
                state.SkipWithError(("kelmo did not come up:\n" + rig.screen().text()).c_str());
                break;
            }
            // Whichever way kelmo takes: the words are to arrive exact.
            // The screen may stand still for long while kelmo tests a noisy
            // line one byte at a time.
            u = upload(rig, sim, "up.bin", 240, false, 150);
            rig.quit();
        }
        if (!u.ready) {
            state.SkipWithError(("kelmo did not get ready:\n" + u.screen).c_str());
            break;
        }
        char range[32];
        std::snprintf(range, sizeof range, "%o:%o", unsigned(kTapeFirst),
                      unsigned(kTapeFirst + 2 * (kTapeWords - 1)));
        SaveRun r;
        {
            Rig rig;
            r = save(rig, scratch.dir, sim, range, "up.sav", 240, false, 0, nullptr, 150);
            rig.quit();
        }
        uint32_t in_file = 0;
        std::string first_wrong;
        const uint32_t wrong = compare_saved(
            scratch.dir / "up.sav", kTapeFirst, kTapeWords,
            [](uint32_t a) { return tape_word((a - kTapeFirst) / 2); }, &in_file, &first_wrong);
        state.SetIterationTime(u.wall + r.wall);
        state.counters["upload_s"] = u.wall;
        state.counters["upload_done"] = u.wait == Wait::Done && u.watch.ended() ? 1 : 0;
        state.counters["upload_verified"] = verified(u.watch.summary) ? 1 : 0;
        state.counters["upload_via_program"] = u.watch.program ? 1 : 0;
        state.counters["upload_resends"] = double(u.watch.resends);
        state.counters["save_s"] = r.wall;
        state.counters["save_done"] = r.wait == Wait::Done && r.watch.ended() ? 1 : 0;
        state.counters["save_via_program"] = r.watch.program ? 1 : 0;
        state.counters["save_resends"] = double(r.watch.resends);
        state.counters["mismatches"] = double(wrong);
        state.counters["exact"] = wrong == 0 && in_file == kTapeWords ? 1 : 0;
        state.counters["fell_back"] = u.watch.t_fallback >= 0 || r.watch.t_fallback >= 0 ? 1 : 0;
        auto outcome = [](const Watch& w, Wait wait) {
            const std::string t = told(w);
            return w.ended() ? t : t + (t.empty() ? "" : "; ") + benchrig::wait_name(wait);
        };
        state.SetLabel(one_line(outcome(u.watch, u.wait) + " / " + outcome(r.watch, r.wait) +
                                (wrong > 0 ? "; first wrong " + first_wrong : "")));
        // What the user saw, when the words did not all arrive or a run hung.
        const bool exact = wrong == 0 && in_file == kTapeWords;
        if (u.wait != Wait::Done || !exact)
            std::fprintf(stderr, "XferNoise: the screen of the upload:\n%s\n", u.screen.c_str());
        if (r.wait != Wait::Done || !exact)
            std::fprintf(stderr, "XferNoise: the screen of the save:\n%s\n", r.screen.c_str());
    }
}

// ---- pdp11sim gone in the middle of a save ------------------------------------------------

void XferSaveKilled(benchmark::State& state, uint32_t baud) {
    constexpr uint32_t kKillAfter = 4096;
    for (auto _ : state) {
        if (out_of_budget(state, 60)) break;
        Scratch scratch;
        write_console_ini(scratch.dir, baud);
        Sim sim(scratch.dir, baud);
        if (sim.pid < 0) {
            state.SkipWithError(sim.error.c_str());
            break;
        }
        Rig rig;
        double killed_at = -1;
        // Cut off in the middle of whichever way kelmo took.
        const SaveRun r =
            save(rig, scratch.dir, sim, "0:157776", "mem.sav", 90, false, kKillAfter, &killed_at);
        if (!r.started) {
            state.SkipWithError("kelmo did not start");
            break;
        }
        const bool error_shown = r.watch.ended() && save_failed(r.watch.summary);
        const bool file_absent = !fs::exists(scratch.dir / "mem.sav");
        const bool part_present = fs::exists(scratch.dir / "mem.sav.part");
        const double t_quit = now_s();
        const int status = rig.quit(10.0);
        const double quit_s = now_s() - t_quit;
        state.SetIterationTime(killed_at >= 0 && r.watch.ended() ? r.watch.t_summary - killed_at
                                                                 : r.wall);
        state.counters["killed"] = killed_at >= 0 ? 1 : 0;
        state.counters["killed_after_words"] = double(r.watch.last_done);
        state.counters["error_shown"] = error_shown ? 1 : 0;
        if (killed_at >= 0 && r.watch.ended())
            state.counters["error_s"] = r.watch.t_summary - killed_at;
        state.counters["file_absent"] = file_absent ? 1 : 0;
        state.counters["part_present"] = part_present ? 1 : 0;
        state.counters["quit_clean"] = status == 0 ? 1 : 0;
        state.counters["quit_s"] = quit_s;
        state.counters["via_program"] = r.watch.program ? 1 : 0;
        state.counters["fell_back"] = r.watch.t_fallback >= 0 ? 1 : 0;
        state.SetLabel(one_line(r.watch.ended() ? r.watch.summary
                                : killed_at >= 0
                                    ? std::string("no error row: ") + benchrig::wait_name(r.wait)
                                    : r.watch.fallback));
        // What kelmo showed instead, for whoever looks into it.
        if (!error_shown)
            std::fprintf(stderr, "XferSaveKilled: the screen:\n%s\n", r.screen.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchrig::budget_start("XFER_BENCH_SECONDS", 1200);

    auto once = [](benchmark::internal::Benchmark* b) {
        b->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
        return b;
    };
    const std::string none;
    for (uint32_t baud : {115200u, 38400u, 9600u})
        once(benchmark::RegisterBenchmark(("XferUpload/" + std::to_string(baud)).c_str(),
                                          XferUpload, baud, kTapeWords, none));
    once(benchmark::RegisterBenchmark("XferUploadNoVerify/9600", XferUpload, 9600u, kTapeWords,
                                      std::string("-nv")));
    once(benchmark::RegisterBenchmark("XferSave/38400", XferSave, 38400u));
    once(benchmark::RegisterBenchmark("XferSaveKilled/38400", XferSaveKilled, 38400u));
    // The sizes around the threshold, both ways; the program only goes in
    // from the threshold on.
    for (uint32_t words : {100u, 200u, 400u, 800u})
        once(benchmark::RegisterBenchmark(("XferBreakEven/odt/" + std::to_string(words)).c_str(),
                                          XferUpload, 9600u, words, std::string("-nl")));
    for (uint32_t words : {200u, 400u, 800u})
        once(
            benchmark::RegisterBenchmark(("XferBreakEven/program/" + std::to_string(words)).c_str(),
                                         XferUpload, 9600u, words, none));
    // Every word an ODT deposit, then read back: the longest but one.
    once(benchmark::RegisterBenchmark("XferUploadOdt/9600", XferUpload, 9600u, kTapeWords,
                                      std::string("-nl")));
    // A noisy line, whose link test may take long: after the rest.
    once(benchmark::RegisterBenchmark("XferNoise/38400", XferNoise, 38400u, 1000u));

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
