// bench_report: the benchmark tables of docs/benchmarks.md from the results
// of `make bench`.
//
//   bench_report RESULTS_DIR OUT.md
//       reads every *.json in RESULTS_DIR (Google Benchmark's JSON output,
//       one file per benchmark program), writes the tables to OUT.md and
//       prints them.  A figure that is missing shows as "not measured".
//   bench_report --into PAGE.md OUT.md
//       puts OUT.md between the lines "<!-- bench:begin -->" and
//       "<!-- bench:end -->" of PAGE.md (docs/benchmarks.md).
//
// Exit status 0; 1 when a file cannot be read or written or PAGE.md has no
// such block.  The figures themselves never fail anything.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/report/json_read.h"

namespace {

namespace fs = std::filesystem;
using benchjson::Value;

// One benchmark run: its counters and times (real_s in seconds).
struct Result {
    // Holds the numeric members of the JSON run under their own keys, so counters and Google
    // Benchmark's own times are looked up alike; load() adds real_s, which is not in the JSON.
    std::map<std::string, double> values;
    std::string label;
    std::string error;  // why it was skipped, "" when it ran
};

// load() assigns by name, so a later run with the same plain name replaces the earlier one
// entirely, even if the later one was skipped. The map's name order also fixes the order in which
// xfer_tables() quotes messages.
std::map<std::string, Result> results;  // by name without Google Benchmark's suffixes
// 0 stands for unknown, and tables() then leaves the machine out of its opening sentence. With
// several files the last one that gives a number counts.
int num_cpus = 0;
double load_average = -1;  // the highest seen as a benchmark program started
// Taken from the first file, in load order, that gives a date; later files do not change it.
std::string run_date;

// "KelmoOdt/AltD/9600/iterations:1/manual_time" -> "KelmoOdt/AltD/9600".
std::string plain_name(const std::string& name) {
    std::string out;
    std::stringstream in(name);
    std::string part;
    while (std::getline(in, part, '/')) {
        // rfind with position 0 is a starts-with test. Only these run settings are dropped: a
        // benchmark argument such as the 1 in "BM_framlet_throughput/1" stays, because the lookups
        // further down spell it out.
        if (part.rfind("iterations:", 0) == 0 || part.rfind("repeats:", 0) == 0 ||
            part.rfind("threads:", 0) == 0 || part == "manual_time" || part == "real_time")
            continue;
        out += (out.empty() ? "" : "/") + part;
    }
    return out;
}

// Factor from a time_unit to seconds. A unit that is not listed counts as seconds, which covers
// "s" itself.
double unit_seconds(const std::string& unit) {
    if (unit == "ns") return 1e-9;
    if (unit == "us") return 1e-6;
    if (unit == "ms") return 1e-3;
    return 1.0;
}

// Opens in binary so the bytes, line ends included, arrive unchanged. Returns false and leaves
// *out alone when the file cannot be opened; an empty file gives "" and true.
bool read_text(const fs::path& p, std::string* out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return true;
}

// Adds one result file to the globals above. A file that cannot be read or parsed is reported on
// stderr and contributes nothing, so its figures turn up as missing later.
void load(const fs::path& file) {
    std::string text, error;
    Value root;
    // The parser runs only after a successful read, so error is still empty when reading failed;
    // that is how the message below picks "cannot read".
    if (!read_text(file, &text) || !benchjson::parse(text, &root, &error)) {
        std::fprintf(stderr, "bench_report: %s: %s\n", file.string().c_str(),
                     error.empty() ? "cannot read" : error.c_str());
        return;
    }
    if (const Value* ctx = root.get("context")) {
        if (const Value* n = ctx->get("num_cpus")) num_cpus = int(n->number);
        if (const Value* d = ctx->get("date"); d && run_date.empty()) run_date = d->string;
        // Only the first entry of load_avg is used. The running maximum starts at -1, so a real
        // load average replaces it, and tables() takes a value below 0 to mean that no file had
        // one.
        const Value* load = ctx->get("load_avg");
        if (load && !load->items.empty())
            load_average = std::max(load_average, load->items[0].number);
    }
    const Value* list = root.get("benchmarks");
    if (list == nullptr) return;
    for (const Value& b : list->items) {
        const Value* name = b.get("name");
        const Value* type = b.get("run_type");
        // Aggregates over repeats (mean, median and the like) carry another run_type and are left
        // out. An entry without a run_type is accepted as a run.
        if (name == nullptr || (type && type->string != "iteration")) continue;
        Result r;
        for (const auto& [key, v] : b.members) {
            if (v.type == Value::Type::Number) r.values[key] = v.number;
            if (key == "label") r.label = v.string;
            if (key == "error_message") r.error = v.string;
        }
        const Value* unit = b.get("time_unit");
        // Normalises the wall time, since programs choose their own unit: a real_time of 2.5 with
        // time_unit "ms" becomes real_s 0.0025. The count() test comes first because operator[]
        // would otherwise insert a real_time of 0.
        if (r.values.count("real_time"))
            r.values["real_s"] = r.values["real_time"] * unit_seconds(unit ? unit->string : "s");
        results[plain_name(name->string)] = r;
    }
}

// ---- looking figures up ---------------------------------------------------------------

// The run, or nullptr when it is missing or was skipped.
const Result* ran(const std::string& name) {
    // A skipped run has a non-empty error and is treated like one that is absent; code that wants
    // the reason must look in results itself. The pointer goes into the map and stays good as long
    // as that entry is not erased.
    auto it = results.find(name);
    return it == results.end() || !it->second.error.empty() ? nullptr : &it->second;
}

// The lookup under the other helpers. Returns false for a missing or skipped run, a missing
// counter, and NaN or infinity. *out is written only on success, so callers may leave their
// variables uninitialised but must test the result before reading them.
bool value(const std::string& name, const std::string& key, double* out) {
    const Result* r = ran(name);
    if (r == nullptr) return false;
    auto it = r->values.find(key);
    if (it == r->values.end() || !std::isfinite(it->second)) return false;
    *out = it->second;
    return true;
}

// Three significant digits or so: 0.0123, 0.123, 1.23, 12.3, 123.
std::string num(double v) {
    char buf[32];
    // The magnitude picks the number of decimals, so negative differences are formatted like
    // positive ones. The choice is made before rounding: 9.996 is below 10, takes two decimals and
    // prints as "10.00". Anything under 0.0005 prints as "0.000".
    const double a = std::fabs(v);
    const char* f = a >= 100 ? "%.0f" : a >= 10 ? "%.1f" : a >= 0.1 ? "%.2f" : "%.3f";
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// Also returned directly by the cell functions that look figures up with value() and so do not go
// through g_missing.
const std::string kNotMeasured = "not measured";

// Set when a figure a row asked for is missing; the row then says "not
// measured" as a whole.
bool g_missing = false;

// "<value><unit>" of one counter.
std::string figure(const std::string& name, const std::string& key, const std::string& unit,
                   double scale = 1.0) {
    // The scale is applied before rounding: 250,000,000 bytes per second with 1e-6 and " MB/s"
    // gives "250 MB/s". On a miss the empty string is harmless, because g_missing makes end_row()
    // throw the whole text away.
    double v;
    if (value(name, key, &v)) return num(v * scale) + unit;
    g_missing = true;
    return "";
}

// ---- the rows ---------------------------------------------------------------------------

struct Row {
    // One line of the general table, in column order: what was measured, the figure, the goal.
    std::string what, fig, goal;
};

// Starts a row's figures.
void begin_row() {
    // Must run before the first figure() of a row; a flag left over from an earlier row would
    // blank this one.
    g_missing = false;
}
// The row's figure text, or "not measured" when a piece of it is missing.
std::string end_row(const std::string& text) {
    return g_missing ? kNotMeasured : text;
}

// Builds one Markdown table line: {"a", "b"} gives "| a | b |" and a newline. The number of cells
// has to match the table's separator line, which the callers write themselves.
std::string row_text(const std::vector<std::string>& cells) {
    std::string s = "|";
    for (const std::string& c : cells)
        s += " " + c + " |";
    return s + "\n";
}

// Builds the first table from the results load() has gathered. Figures that a row cannot do
// without go through figure(); optional remarks use value(), which leaves g_missing alone.
std::vector<Row> general_rows() {
    std::vector<Row> rows;
    auto add = [&rows](const std::string& what, const std::string& fig, const std::string& goal) {
        // The caller's figure() calls are arguments of add, so they have all run by the time
        // end_row() reads g_missing. Clearing the flag right afterwards lets the next row start
        // fresh without a begin_row() of its own.
        rows.push_back({what, end_row(fig), goal});
        begin_row();
    };
    begin_row();
    // These counters are inverted rates, which Google Benchmark gives in seconds per instruction,
    // hence the 1e9: 8.5e-8 becomes "85.0". The vostix counters below are used without a scale.
    add("`dis_format_instruction`, all 65536 first words",
        figure("BM_format_console_form", "ns_per_instruction", "", 1e9) + " / " +
            figure("BM_format_dump_form", "ns_per_instruction", "", 1e9) +
            " ns per instruction (console / dump form)",
        "under 100 ns");
    add("`vostix` on a 1000-word dump, whole process",
        figure("BM_vostix_process_1000_words", "real_s", " ms wall", 1e3), "under 5 ms");
    // vostix against SIMH's EXAMINE -m on the same words; SIMH only where its
    // pdp11 is installed.
    std::string whole =
        figure("BM_vostix_process_whole_memory", "ns_per_instruction", " ns per instruction");
    // Stays 0 when the whole-memory run is missing. Both the SIMH comparison and the DEC row
    // further down test for more than 0 before they divide by it.
    double vostix_ns = 0, range_ns = 0, each_ns = 0;
    if (value("BM_vostix_process_whole_memory", "ns_per_instruction", &vostix_ns) &&
        vostix_ns > 0) {
        // Looked up with value(), not figure(), so that a machine without SIMH still gets the
        // vostix figure, with a remark instead of the comparison. Both SIMH runs are needed for
        // it.
        if (value("BM_simh_examine_range", "ns_per_instruction", &range_ns) &&
            value("BM_simh_examine_each", "ns_per_instruction", &each_ns)) {
            // The ratios are SIMH's time over vostix's, so larger favours vostix: 5000 ns against
            // 40 ns reads "125x".
            whole += "; SIMH " + num(range_ns) + " ns with one `EXAMINE -m` over the range (" +
                     num(range_ns / vostix_ns) + "x), " + num(each_ns) +
                     " ns with one for each instruction (" + num(each_ns / vostix_ns) + "x)";
        } else {
            whole += "; SIMH's `pdp11` not installed, no comparison";
        }
    }
    add("`vostix` on a whole 22-bit memory (2 M words), whole process; SIMH's `EXAMINE -m` on "
        "the same words, whole process",
        whole, "100x SIMH per instruction");
    // DEC's notation against the present one on the same dump.
    std::string dec =
        figure("BM_vostix_process_whole_memory_dec", "ns_per_instruction", " ns per instruction");
    double dec_ns = 0;
    // Here the ratio is the DEC form over the present one, so above 1 means slower: 60 ns against
    // 50 ns reads "1.20x". Without the present form's figure the row still shows its own time.
    if (vostix_ns > 0 && value("BM_vostix_process_whole_memory_dec", "ns_per_instruction", &dec_ns))
        dec += " (" + num(dec_ns / vostix_ns) + "x the present notation's)";
    add("`vostix -d` (DEC's notation) on the same 2 M words, whole process", dec,
        "within 1.5x of the present notation");
    // The number after the slash is the benchmark's argument: 1 is the listing run, 0 the plain
    // one. The row has no goal, so the last cell stays blank.
    add("`framlet` on a 20,000-line listing (1.3 MB)",
        figure("BM_framlet_throughput/1", "bytes_per_second", " MB/s", 1e-6) +
            " in process (listing), " +
            figure("BM_framlet_throughput/0", "bytes_per_second", " MB/s", 1e-6) + " (plain); " +
            figure("BM_framlet_process", "real_s", " ms", 1e3) + " whole process",
        "");
    add("ring queue `q_put` + `q_get`",
        figure("BM_serial_queue_put_get/1024", "real_s", " ns", 1e9) + "; two threads " +
            figure("BM_serial_queue_two_threads/16", "bytes_per_second", " MB/s", 1e-6) +
            " (16-byte queue), " +
            figure("BM_serial_queue_two_threads/1024", "bytes_per_second", " MB/s", 1e-6) +
            " (1024)",
        "");
    add("stand-in PC idle on a real line, 10 s",
        figure("BM_IdleInterruptDriven", "cpu_percent", " %") +
            " of one core (interrupt-driven), " + figure("BM_IdlePolled", "cpu_percent", " %") +
            " (polled)",
        "under 1 %");
    add("`kelmo` idle at the `@` prompt of the built-in PDP-11, 80 x 25 tmux, 10 s",
        figure("KelmoIdle/sim", "cpu_pct", " %") + " of one core; " +
            figure("KelmoIdle/pty", "cpu_pct", " %") + " with `KELMO_COM2=pty`",
        "under 0.5 %");
    add("`kelmo` with a program running on the built-in PDP-11, 10 s",
        figure("KelmoIdle/loop", "cpu_pct", " %") + " of one core looping (`BR .`), " +
            figure("KelmoIdle/wait", "cpu_pct", " %") + " in a WAIT",
        "at most one core looping; waiting as idle");
    // times_a_real_11_23 is the same rate divided by the 300,000 instructions per second of
    // cpu_bench, so 3 million instructions a second shows as 10.0x.
    add("the simulated PDP-11's processor, a loop of everyday instructions",
        figure("BM_processor_loop", "instructions_per_second", " million", 1e-6) +
            " instructions a second (" + figure("BM_processor_loop", "times_a_real_11_23", "x") +
            " a real 11/23+); " +
            figure("BM_processor_loop_mapped", "instructions_per_second", " million", 1e-6) +
            " with memory management on",
        "at least 3 million (10x a real 11/23+)");
    {
        // Unlike the vostix comparison above, SIMH's figures go through figure() here, so a
        // skipped SIMH run turns the whole row into "not measured".
        std::string fig = "`pdp11sim` " +
                          figure("FlatOut/pdp11sim", "instructions_per_second", " million", 1e-6) +
                          " instructions a second, " + figure("FlatOut/pdp11sim", "cpu_pct", " %") +
                          " of one core; SIMH " +
                          figure("FlatOut/simh", "instructions_per_second", " million", 1e-6) +
                          ", " + figure("FlatOut/simh", "cpu_pct", " %");
        double ours, simh;
        // The ratio is of speeds, not times: above 1 means pdp11sim ran the loop faster than SIMH.
        if (value("FlatOut/pdp11sim", "instructions_per_second", &ours) &&
            value("FlatOut/simh", "instructions_per_second", &simh) && simh > 0)
            fig += " (" + num(ours / simh) + "x SIMH)";
        add("`pdp11sim` and SIMH's `pdp11` (11/23+) running one MOV/ADD/SOB loop of 983 million "
            "instructions to a HALT, from outside (wall time of the run, CPU of the process)",
            fig, "uses the whole core; at least SIMH's speed");
    }

    const std::string st = "KelmoStream/115200";
    std::string stream = figure(st, "cpu_pct", " %") + " of one core";
    double lost, sent, logged_all, shown, kept_pace, wall;
    // The remark on losses needs all four counters; if one is absent the row shows the CPU figure
    // alone.
    if (value(st, "lines_lost", &lost) && value(st, "lines_sent", &sent) &&
        value(st, "logged_all", &logged_all) && value(st, "shown", &shown)) {
        // Both the log and the screen must have kept everything for the short wording. Otherwise
        // the lines lost from the log are counted, and the window is mentioned only if it fell
        // behind too.
        stream += logged_all > 0 && shown > 0
                      ? "; every byte shown and logged"
                      : "; " + num(lost) + " of " + num(sent) + " lines lost in the log" +
                            (shown > 0 ? "" : ", the window behind");
    }
    // An absent kept_pace says nothing; only a recorded 0 adds the remark.
    if (value(st, "kept_pace", &kept_pace) && kept_pace == 0 && value(st, "wall_s", &wall))
        stream +=
            "; behind the line: the 10 s of text were on the screen after " + num(wall) + " s";
    add("`kelmo` receiving a 115200-baud stream from a pty, 10 s, with `-l`", stream,
        "under 5 %, nothing lost");

    // Puts the unit after the second figure only, as in "12.3 / 4.50 ms". Both go through
    // figure(), so a missing speed blanks the row.
    auto echo = [](const std::string& key) {
        return figure("KelmoKeyEcho/9600", key, "") + " / " +
               figure("KelmoKeyEcho/115200", key, " ms");
    };
    // The goal contains measured line times as well. It is evaluated before add runs, so a missing
    // line_ms also makes the figure "not measured".
    add("key to echo on the screen, 9600 / 115200 baud (built-in PDP-11)",
        "mean " + echo("mean_ms") + ", p50 " + echo("p50_ms") + ", max " + echo("max_ms"),
        "line time of key and echo " + echo("line_ms") + "; within 1 ms more");
    return rows;
}

// The speed columns of the ODT and transfer tables. The numbers are part of the run names that
// odt_cell(), odt_cpu_cell() and xfer_tables() look up, and the separator line in
// baud_table_head() is written for exactly three of them.
const std::vector<unsigned> kBauds = {9600, 38400, 115200};

// "2.80 s (7.8x)": the wall time and its ratio to the line time.
std::string odt_cell(const std::string& op, unsigned baud) {
    const std::string name = "KelmoOdt/" + op + "/" + std::to_string(baud);
    double wall, ratio, done;
    if (!value(name, "wall_s", &wall) || !value(name, "ratio", &ratio)) return kNotMeasured;
    // Only a recorded 0 counts as unfinished; a run without the counter is shown as finished. The
    // ratio is dropped because the time is then just how long the attempt lasted.
    if (value(name, "done", &done) && done == 0) return "not finished in " + num(wall) + " s";
    std::string cell = num(wall) + " s (" + num(ratio) + "x)";
    double missing, wrong;
    // The counts appear only if at least one of them is not 0, and both counters must be there.
    if (value(name, "missing", &missing) && value(name, "wrong", &wrong) && missing + wrong > 0)
        cell += ", " + num(missing) + " missing, " + num(wrong) + " wrong";
    return cell;
}

// Gives one cell for three operations, in the order named by the row's label in tables(); the two
// must be changed together. With only the middle one missing it reads like "1.20 / n/a / 3.40 %".
std::string odt_cpu_cell(unsigned baud) {
    std::string cell;
    int measured = 0;
    for (const char* op : {"AltD", "AltU256", "Scan"}) {
        if (!cell.empty()) cell += " / ";
        double v;
        // A negative cpu_pct is taken as no measurement. value() comes first in the condition, so
        // v is not read unless it was set.
        const bool got =
            value("KelmoOdt/" + std::string(op) + "/" + std::to_string(baud), "cpu_pct", &v) &&
            v >= 0;
        cell += got ? num(v) : "n/a";
        measured += got ? 1 : 0;
    }
    // Three "n/a" would say nothing, so a cell without a single figure becomes "not measured".
    return measured > 0 ? cell + " %" : kNotMeasured;
}

// ---- the transfer program ------------------------------------------------------------

// The label of a run that ran, "" otherwise.
std::string label_of(const std::string& name) {
    // The result is "" for a missing run, a skipped run and a run without a label alike.
    const Result* r = ran(name);
    return r == nullptr ? "" : r->label;
}

// A counter that is there and not 0.
bool flag(const std::string& name, const std::string& key) {
    // A missing counter reads as false, the same as 0. Use value() where the two must be told
    // apart, as odt_cell() does for "done".
    double v;
    return value(name, key, &v) && v != 0;
}

// "9.12 s (1.07x)" of an upload of the tape; what went wrong instead when
// it did not finish, or did not go through the program where it was to
// (program).
std::string xfer_cell(const std::string& name, const std::string& time_key,
                      const std::string& ratio_key, bool program = true) {
    double t, ratio, wall;
    // Comes before the lookup of the asked-for time, so a run in which the program did not load
    // says so even if its phase times are missing.
    if (flag(name, "fell_back") && value(name, "wall_s", &wall))
        return "**did not load**: `kelmo` gave up on the program after " + num(wall) + " s";
    if (!value(name, time_key, &t) || !value(name, ratio_key, &ratio)) return kNotMeasured;
    // Stricter than odt_cell(): a run without a "done" counter also counts as unfinished here.
    if (!flag(name, "done")) return "not finished in " + num(t) + " s";
    std::string cell = num(t) + " s (" + num(ratio) + "x)";
    // Callers pass program = false for runs meant to use ODT, such as the `-nl` upload, where this
    // remark would be noise.
    if (program && !flag(name, "via_program")) cell += ", through ODT";
    // t is reused, which is fine because its text is already in cell. A run that records no
    // "verified" gets no remark.
    if (value(name, "verified", &t) && t == 0) cell += ", not verified";
    return cell;
}

// Least squares: t = a * n + b over the points; false with fewer than two.
bool fit(const std::vector<std::pair<double, double>>& p, double* a, double* b) {
    // Used on upload times, with x the number of words: a is then the time per word and b the
    // fixed cost. For (100, 10) and (200, 18) the sums are sx 300, sy 28, sxx 50000 and sxy 4600;
    // d is 10000, a = 800 / 10000 = 0.08 and b = (28 - 24) / 2 = 2.
    if (p.size() < 2) return false;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& [x, y] : p) {
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double n = double(p.size()), d = n * sxx - sx * sx;
    // d is 0 when the points share one x; no line with a slope fits them, and the division below
    // would fail. *a must be set before *b, which is computed from it.
    if (d == 0) return false;
    *a = (n * sxy - sx * sy) / d;
    *b = (sy - *a * sx) / n;
    return true;
}

// The break-even row: the uploads of 100 to 800 words at 9600 both ways.
std::string break_even_figure() {
    std::vector<std::pair<double, double>> odt, program;
    std::string points_odt, points_program;
    // Ascending order matters: program.front() is later taken as the smallest program upload
    // measured.
    for (int words : {100, 200, 400, 800}) {
        for (bool through : {false, true}) {
            const std::string name = std::string("XferBreakEven/") +
                                     (through ? "program/" : "odt/") + std::to_string(words);
            double t;
            // A run enters a fit only if it finished and went the way it was meant to. An upload
            // meant for the program that ended up going through ODT would otherwise bend the
            // program's line towards ODT's.
            if (!value(name, "wall_s", &t) || !flag(name, "done") ||
                flag(name, "via_program") != through)
                continue;
            (through ? program : odt).emplace_back(words, t);
            // Keeps the same point as text, so the row can show what its line was fitted to.
            std::string& points = through ? points_program : points_odt;
            points += (points.empty() ? "" : ", ") + std::to_string(words) + ": " + num(t) + " s";
        }
    }
    double ao, bo, ap, bp;
    // Without ODT's line there is nothing to compare with. Without the program's line, the branch
    // below still reports ODT's and gives a reason.
    if (!fit(odt, &ao, &bo)) return kNotMeasured;
    if (!fit(program, &ap, &bp)) {
        std::string why = "the transfer program's uploads did not run through it";
        // The first of these runs that fell back replaces the general reason with what its label
        // says.
        for (int words : {200, 400, 800}) {
            const std::string name = "XferBreakEven/program/" + std::to_string(words);
            if (flag(name, "fell_back")) {
                why = "the transfer program did not load (" + label_of(name) + ")";
                break;
            }
        }
        return "not measured: " + why + "; ODT " + num(ao * 1e3) + " ms a word + " + num(bo) +
               " s (least squares; " + points_odt + ")";
    }
    std::string text;
    // A break-even size exists only if ODT costs more per word, because only then does its line
    // climb past the program's.
    if (ao > ap) {
        // Where the lines meet: ao * n + bo = ap * n + bp. With ODT at 25 ms a word + 0.5 s and
        // the program at 5 ms a word + 6.5 s, n = 6 / 0.02 = 300 words.
        const double n = (bp - bo) / (ao - ap);
        text = "**" + num(n) + " words**";
        if (n < program.front().first)
            text += " (below the smallest program upload measured: the lines extended)";
    } else {
        text = "none: ODT deposits are not slower a word";
    }
    // Slopes are in seconds per word and are multiplied by 1e3 for milliseconds; the fixed costs
    // stay in seconds.
    return text + "; ODT " + num(ao * 1e3) + " ms a word + " + num(bo) + " s, transfer program " +
           num(ap * 1e3) + " ms a word + " + num(bp) + " s (least squares; ODT " + points_odt +
           "; program " + points_program + ")";
}

// The head of a table with a column for each line speed: the operation,
// the speeds, the goal.
std::string baud_table_head() {
    std::vector<std::string> head = {"operation"};
    for (unsigned b : kBauds)
        head.push_back(std::to_string(b) + " baud");
    head.push_back("goal");
    // Five columns: the operation, three speeds and the goal. A change to the number of entries in
    // kBauds needs a matching change here.
    return row_text(head) + "|---|---|---|---|---|\n";
}

std::string xfer_tables() {
    std::string out =
        "\nThe transfer program, measured the same way: `kelmo` wired to `pdp11sim`'s "
        "pseudo-terminal, times of what the screen shows, in brackets the ratio to the line "
        "time of the words' bytes (two a word, 10 bits a character). The tape holds 4096 "
        "words of mixed values; its upload counts everything from Enter on the file name to "
        "the summary row: typing the bootstrap, the link test, the transfer, the checksums "
        "and the restore.\n\n";
    out += baud_table_head();
    // The three rows are filled side by side, one column per speed from the same run. Each starts
    // with its label and gets its goal after the loop, which makes the five cells
    // baud_table_head() announces.
    std::vector<std::string> whole = {"ALT-U, 4096-word tape, the whole operation"};
    std::vector<std::string> phase = {"its transfer alone (first count row to 4096/4096)"};
    std::vector<std::string> cpu = {"`kelmo`'s CPU during that upload"};
    for (unsigned b : kBauds) {
        const std::string name = "XferUpload/" + std::to_string(b);
        // Both cells read the same run, so a fallback or an unfinished upload shows in the
        // whole-operation row and in the transfer row.
        whole.push_back(xfer_cell(name, "wall_s", "ratio"));
        phase.push_back(xfer_cell(name, "phase_s", "phase_ratio"));
        double v;
        cpu.push_back(value(name, "cpu_pct", &v) && v >= 0 ? num(v) + " %" : kNotMeasured);
    }
    whole.push_back("");
    phase.push_back("within 1.2x");
    cpu.push_back("under 10 %");
    out += row_text(whole) + row_text(phase) + row_text(cpu);
    // What kelmo said where the program did not load, once for all rows.
    std::vector<std::string> said;
    for (const auto& [name, r] : results) {
        // end is where the common part of the message stops; a label without these words is not
        // quoted.
        const size_t end = r.label.find(" through ODT");
        if (name.rfind("Xfer", 0) != 0 || !flag(name, "fell_back") ||
            r.label.rfind("transfer program: ", 0) != 0 || end == std::string::npos)
            continue;
        // 12 is the length of " through ODT", so the cut keeps those words and drops what follows.
        // Messages that differ only in their tail then compare equal and are quoted once.
        const std::string l = r.label.substr(0, end + 12);
        if (std::find(said.begin(), said.end(), l) == said.end()) said.push_back(l);
    }
    if (!said.empty()) {
        out += "\nWhere it did not load, `kelmo` said:";
        for (size_t i = 0; i < said.size(); ++i)
            out += std::string(i == 0 ? " " : "; ") + "\"" + said[i] + "\"";
        out += ".\n";
    }

    out += "\n";
    out += row_text({"what", "figure", "goal"});
    out += "|---|---|---|\n";
    // Same pattern as in general_rows(), but it appends to the text at once. The rows below get
    // their figures from value(), flag() and the cell functions, none of which sets g_missing, so
    // each text has to bring its own "not measured".
    auto add = [&out](const std::string& what, const std::string& fig, const std::string& goal) {
        out += row_text({what, end_row(fig), goal});
        begin_row();
    };
    begin_row();

    const std::string up = "XferUpload/9600", odt = "XferUploadOdt/9600";
    double t_up, t_odt;
    std::string speed = kNotMeasured;
    if (value(up, "wall_s", &t_up) && value(odt, "wall_s", &t_odt) && t_up > 0) {
        // ODT's time over the program's: 80 s against 8 s gives "10.0x".
        speed = "**" + num(t_odt / t_up) + "x**: " + num(t_odt) + " s with `-nl` (" +
                xfer_cell(odt, "wall_s", "ratio", false) + "), " + num(t_up) +
                " s through the transfer program";
        // If the upload did not go through the program, the ratio would compare ODT with ODT, so
        // the text is replaced. xfer_cell() supplies what happened instead.
        if (!flag(up, "via_program"))
            speed = "not measured: the transfer program " + xfer_cell(up, "wall_s", "ratio") +
                    "; `-nl`: " + xfer_cell(odt, "wall_s", "ratio", false);
        if (!flag(odt, "done")) speed += "; `-nl` did not finish";
    }
    add("ALT-U of the 4096-word tape at 9600: ODT deposits (`-nl`, with the read-back) "
        "against the transfer program",
        speed, "at least 8x");

    const std::string sv = "XferSave/38400";
    std::string save = xfer_cell(sv, "phase_s", "phase_ratio") +
                       " its transfer alone (first count row to 28672/28672); " +
                       xfer_cell(sv, "wall_s", "ratio") +
                       " the whole of it from `kelmo`'s start (loading and taking out the "
                       "program included)";
    double mism, in_file;
    // A fallback replaces the whole text, since the times above would not be the program's.
    // Otherwise the state of FILE is added, provided both word counts were recorded.
    if (flag(sv, "fell_back"))
        save = "not measured: the transfer program " + xfer_cell(sv, "wall_s", "ratio");
    else if (value(sv, "mismatches", &mism) && value(sv, "words_in_file", &in_file))
        save += flag(sv, "file_ok") ? "; FILE holds pdp11sim's memory, every word"
                                    : "; FILE: " + num(in_file) + " words, " + num(mism) +
                                          " differ from pdp11sim's memory";
    // save was put together even for a missing run; this test keeps such a text out of the table.
    add("`--save 0:157776 FILE` (28672 words) at 38400", ran(sv) ? save : kNotMeasured,
        "within 1.2x (its transfer, as for the upload), FILE right");

    const std::string nv = "XferUploadNoVerify/9600";
    double w_v, w_nv, tail_v, tail_nv;
    std::string verify = kNotMeasured;
    if (value(up, "wall_s", &w_v) && value(nv, "wall_s", &w_nv) && value(up, "tail_s", &tail_v) &&
        value(nv, "tail_s", &tail_nv)) {
        // Subtracting the tail of the `-nv` upload removes what both runs do after the last write:
        // 1.5 s against 0.6 s leaves 0.90 s for verifying. The whole uploads are shown beside it,
        // and their difference can come out negative.
        verify = "**" + num(tail_v - tail_nv) + " s** (4096/4096 to the summary: " + num(tail_v) +
                 " s verified, " + num(tail_nv) + " s with `-nv`); whole uploads " + num(w_v) +
                 " s and " + num(w_nv) + " s, " + num(w_v - w_nv) + " s apart";
        if (!flag(up, "via_program") || !flag(nv, "via_program"))
            verify += " (not through the transfer program)";
    }
    add("verifying 4096 uploaded words at 9600 (from the last write to the summary, less the "
        "same with `-nv`)",
        verify, "under 1 s");

    const std::string nz = "XferNoise/38400";
    std::string noise = kNotMeasured;
    double ru, rs, us, ss, m;
    // The row needs all five figures. The flags read below may be missing, and then count as not
    // achieved.
    if (value(nz, "upload_resends", &ru) && value(nz, "save_resends", &rs) &&
        value(nz, "upload_s", &us) && value(nz, "save_s", &ss) && value(nz, "mismatches", &m)) {
        noise = flag(nz, "exact") ? "byte-exact" : "**" + num(m) + " words wrong**";
        noise += "; resends counted " + num(ru) + " (upload, " + num(us) + " s" +
                 (flag(nz, "upload_verified") ? ", verified" : ", not verified") + "), " + num(rs) +
                 " (save, " + num(ss) + " s)";
        // After a fallback the resends are not the transfer program's, so the text is rebuilt
        // around what `kelmo` said. Whether the words came out exact is still reported.
        if (flag(nz, "fell_back"))
            noise = std::string(flag(nz, "exact") ? "byte-exact" : "**not byte-exact**") +
                    ": the transfer program did not load; `kelmo` said: \"" + label_of(nz) + "\"";
        else if (!flag(nz, "upload_via_program") || !flag(nz, "save_via_program"))
            noise += "; not all of it through the transfer program";
        // Stands after the fallback branch because that one assigns noise anew; placed earlier,
        // this remark would be lost.
        if (!flag(nz, "upload_done") || !flag(nz, "save_done")) noise += "; did not finish";
    } else if (const auto it = results.find(nz); it != results.end() && !it->second.error.empty()) {
        // Reads results directly because ran() and value() hide skipped runs. The reason is cut to
        // 80 characters to keep the cell short.
        noise = "not measured: " + it->second.error.substr(0, 80);
    }
    add("`pdp11sim noise=1000` at 38400: ALT-U of the tape, then `--save` of its words", noise,
        "byte-exact");

    const std::string kl = "XferSaveKilled/38400";
    std::string killed = kNotMeasured;
    double es, after;
    // killed_after_words is only tested for being there; its value is not shown.
    if (ran(kl) && value(kl, "killed_after_words", &after)) {
        // If the kill did not happen, the rest of the row would describe a different situation, so
        // only the label is given.
        if (!flag(kl, "killed")) {
            killed = "not measured: the save did not get going (" + label_of(kl) + ")";
        } else {
            killed = flag(kl, "error_shown") && value(kl, "error_s", &es)
                         ? "after " + num(es) + " s: \"" + label_of(kl) + "\""
                         : "**no error shown** (" + label_of(kl) + ")";
            if (!flag(kl, "via_program"))
                killed += " (the save went through ODT: the transfer program did not load)";
            // Bold marks an outcome other than the expected one. A missing counter reads as 0
            // through flag() and therefore shows up as the bold case.
            killed += std::string("; FILE ") + (flag(kl, "file_absent") ? "absent" : "**there**") +
                      ", FILE.part " + (flag(kl, "part_present") ? "kept" : "**missing**") +
                      "; ALT-X " +
                      (flag(kl, "quit_clean") ? "ends `kelmo` cleanly" : "**did not end it**");
        }
    }
    add("`pdp11sim` killed once a save of 0:157776 at 38400 has passed 4096 words", killed,
        "a clear error, only FILE.part, `kelmo` answers");

    add("break-even size at 9600: where the transfer program becomes faster than ODT deposits",
        break_even_figure(), "`UPLOAD_PROGRAM_MIN_WORDS` (370) set from it");
    return out;
}

// Disk images through the console (disk_bench): wall times of whole
// images against the line time of their bytes, and the round trips.
std::string disk_table() {
    std::string out =
        "\nDisk images through the console: `kelmo --read-disk` and `--write-disk` on "
        "`pdp11sim`'s drives, from `kelmo`'s start to its summary row; in brackets the ratio "
        "to the line time of the image's bytes (10 bits a character).\n\n";
    out += row_text({"what", "figure", "goal"});
    out += "|---|---|---|\n";
    // The two whole-image reads share this form. An image that differs from the drive's adds a
    // remark; a run that did not record the comparison gets none.
    const auto read_cell = [](const std::string& name) {
        double wall, ratio, same;
        if (!value(name, "wall_s", &wall) || !value(name, "ratio", &ratio)) return kNotMeasured;
        std::string cell = num(wall) + " s (" + num(ratio) + "x)";
        if (value(name, "identical", &same) && same < 1) cell += ", the image differs";
        return cell;
    };
    out += row_text(
        {"whole RX02 (512,512 bytes) at 38400", read_cell("DiskRead/RX02/38400"), "within 1.25x"});
    out += row_text({"whole RL02 (10,485,760 bytes) at 115200", read_cell("DiskRead/RL02/115200"),
                     "within 1.25x"});
    // The row's label is derived from the run's name: "noise" in it adds `noise=1000`. A further
    // run in this list would otherwise be labelled the same as the first.
    for (const char* name : {"DiskRoundTrip/RX02/38400", "DiskRoundTrip/RX02/38400/noise"}) {
        double same, retries, resends, r1, w, r2;
        std::string cell = kNotMeasured;
        if (value(name, "identical", &same) && value(name, "read_s", &r1) &&
            value(name, "write_s", &w) && value(name, "read_again_s", &r2)) {
            cell = std::string(same >= 1 ? "identical" : "not identical") + "; read " + num(r1) +
                   " s, write " + num(w) + " s, read " + num(r2) + " s";
            // Retries and resends are extra detail, shown only when both were recorded; they do
            // not decide whether the row counts as measured.
            if (value(name, "retries", &retries) && value(name, "resends", &resends))
                cell += "; " + num(retries) + " retries, " + num(resends) + " resends";
        }
        out += row_text(
            {std::string("RX02 read, written to a second drive, read again") +
                 (std::string(name).find("noise") != std::string::npos ? ", `noise=1000`" : ""),
             cell, "byte-identical"});
    }
    return out;
}

// Puts the whole Markdown text together from the loaded results. What follows the first sentence
// depends on which context values were found, so a result set without them still reads correctly.
std::string tables() {
    std::string out = "Figures of `make bench`";
    // The first ten characters of Google Benchmark's timestamp are its year, month and day; substr
    // also copes with a shorter string.
    if (!run_date.empty()) out += " of " + run_date.substr(0, 10);
    if (num_cpus > 0) out += " on a machine with " + std::to_string(num_cpus) + " cores";
    if (load_average >= 0) out += " (load average up to " + num(load_average) + ")";
    out += ". `kelmo` runs as a user runs it, measured from outside.\n\n";

    out += row_text({"what", "figure", "goal"});
    out += "|---|---|---|\n";
    for (const Row& r : general_rows())
        out += row_text({r.what, r.fig, r.goal});

    out +=
        "\nODT operations of `kelmo` wired to the pseudo-terminal of `pdp11sim`: the wall "
        "time and, in brackets, its ratio to the line time of the characters `kelmo` received "
        "(10 bits each, as many as `pdp11sim` wrote). `pdp11sim` keeps a character time each "
        "way, as a wire does, and every character `kelmo` types waits for its echo, so a typed "
        "character costs two character times.\n\n";
    out += baud_table_head();
    // op is the middle part of the run's name, as odt_cell() puts it together; what and goal are
    // the table's first and last cells.
    struct OdtRow {
        const char* op;
        const char* what;
        const char* goal;
    };
    const OdtRow odt_rows[] = {{"AltD", "ALT-D (20 words)", "within 2x"},
                               {"AltM", "ALT-M (20 words)", "within 2x"},
                               {"AltR", "ALT-R", "within 2x"},
                               {"AltU256", "ALT-U, 256 words", "within 2x"},
                               {"Scan", "`-m`, the whole I/O page", "within 1.3x"},
                               {"Scan1103", "`-a16 -m` on an 11/03 (`odt=kd11`)", "within 1.5x"}};
    for (const OdtRow& r : odt_rows) {
        std::vector<std::string> cells = {r.what};
        for (unsigned b : kBauds)
            cells.push_back(odt_cell(r.op, b));
        cells.push_back(r.goal);
        out += row_text(cells);
    }
    // The label names the operations in the order odt_cpu_cell() lists them.
    std::vector<std::string> cpu = {"`kelmo`'s CPU during ALT-D / ALT-U / `-m`"};
    for (unsigned b : kBauds)
        cpu.push_back(odt_cpu_cell(b));
    cpu.push_back("under 10 %");
    out += row_text(cpu);
    out += xfer_tables();
    out += disk_table();
    return out;
}

// ---- the page's block -----------------------------------------------------------------------

const std::string kBegin = "<!-- bench:begin -->";
const std::string kEnd = "<!-- bench:end -->";

// Replaces the text between the two markers in page with the contents of md and returns the
// process's exit status.
int update_page(const fs::path& page, const fs::path& md) {
    std::string text, block;
    // Both files are read in full before the page is opened for writing, so a failure here leaves
    // the page as it was.
    if (!read_text(page, &text) || !read_text(md, &block)) {
        std::fprintf(stderr, "bench_report: cannot read %s or %s\n", page.string().c_str(),
                     md.string().c_str());
        return 1;
    }
    const size_t begin = text.find(kBegin);
    // The end marker is searched for from the begin marker on, so one that stands earlier does not
    // count. A missing begin marker makes end npos too, and the single test below covers both
    // cases.
    const size_t end = begin == std::string::npos ? begin : text.find(kEnd, begin);
    if (end == std::string::npos) {
        std::fprintf(stderr, "bench_report: %s has no %s ... %s block\n", page.string().c_str(),
                     kBegin.c_str(), kEnd.c_str());
        return 1;
    }
    // Both markers are kept, so the update can be repeated. The page "A BEGIN old END B" with the
    // block "new" becomes A, BEGIN, a newline, "new", END, B; the newline before END comes from
    // the block's own last line.
    const std::string updated =
        text.substr(0, begin + kBegin.size()) + "\n" + block + text.substr(end);
    std::ofstream out(page, std::ios::binary);
    out << updated;
    // Writing is buffered, so the flush brings out a full disk or the like before success is
    // reported. A page that could not be opened for writing fails this test as well.
    if (!out.flush()) {
        std::fprintf(stderr, "bench_report: cannot write %s\n", page.string().c_str());
        return 1;
    }
    std::printf("bench_report: %s updated from %s\n", page.string().c_str(), md.string().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The four-argument form is handled first; with any other first word it falls into the usage
    // message, as argc is then not 3.
    if (argc == 4 && std::string(argv[1]) == "--into") return update_page(argv[2], argv[3]);
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: bench_report RESULTS_DIR OUT.md\n"
                     "       bench_report --into PAGE.md OUT.md\n");
        return 1;
    }
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(argv[1], ec))
        if (e.path().extension() == ".json") files.push_back(e.path());
    // The order of a directory listing is not specified, but load() depends on it: the first date
    // and the last of two runs with the same name win. Sorting makes the report repeatable.
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files)
        load(f);

    // Must come after the last load(), since the tables read the globals that load() fills.
    const std::string md = tables();
    std::ofstream out(argv[2], std::ios::binary);
    out << md;
    // Flushed and checked before the tables are printed, so "written to" appears only after the
    // write succeeded.
    if (!out.flush()) {
        std::fprintf(stderr, "bench_report: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("\n%s\n(written to %s)\n", md.c_str(), argv[2]);
    return 0;
}
