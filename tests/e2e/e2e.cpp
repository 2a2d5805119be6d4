/*
 * Backs the terminal cases with a throwaway working directory, polling for output files,
 * comparison of screens and listings, and a line-by-line parser for the guide. Paths into the
 * repository start from source_dir(), which Scratch uses to find what it copies. The parser reads
 * the whole document once, carrying its state from line to line, and hands back plain text that
 * cases compare or type. Failures mostly come back as empty or partial results, so callers assert
 * on what they receive.
 */
#include "tests/e2e/e2e.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace e2e {

namespace {

std::string rstrip(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r'))
        s.pop_back();
    return s;
}

}  // namespace

std::filesystem::path source_dir() {
    if (const char* src = std::getenv("KELMO_SRC")) return src;
    // Three steps up from tests/e2e/e2e.cpp: e2e, tests, then the root.
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

void write_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

std::string wait_file(const std::filesystem::path& p, const std::string& text, double seconds) {
    std::string s;
    testtmux::poll_until(
        [&] {
            // Captured by reference, so after a timeout the caller still gets the last contents
            // read and can print them; the return alone doesn't prove the text arrived.
            s = read_file(p);
            return s.find(text) != std::string::npos;
        },
        seconds);
    return s;
}

// ---- scratch directory ---------------------------------------------------------------

Scratch::Scratch() {
    char tmpl[] = "/tmp/kelmo-e2e-XXXXXX";
    // On failure dir_ stays empty, which the destructor takes as nothing to remove.
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    std::error_code ec;
    std::filesystem::create_directories(dir_ / "build", ec);
    std::filesystem::create_directory_symlink(programs_dir(), dir_ / "build" / "bin", ec);
    std::filesystem::create_directories(dir_ / "data", ec);
    for (const char* f : {"device.db"})
        std::filesystem::copy_file(source_dir() / "data" / f, dir_ / "data" / f, ec);
    std::filesystem::create_directories(dir_ / "tests" / "fixtures", ec);
    // Without the recursive option this copies the files directly in macro11, not its
    // subdirectories.
    std::filesystem::copy(source_dir() / "tests" / "fixtures" / "macro11",
                          dir_ / "tests" / "fixtures" / "macro11", ec);
}

Scratch::~Scratch() {
    std::error_code ec;
    // remove_all deletes the build/bin link itself and does not follow it, so the built programs
    // survive.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

bool last_line_is(const std::string& screen, const std::string& line) {
    std::vector<std::string> rows = split_lines(screen);
    // The key bar and the status row ("COM2 ...") are kelmo's, not the
    // window's.
    const auto kelmo_row = [](const std::string& row) {
        return row.find("ALT-eXit") != std::string::npos ||
               (row.size() > 4 && row.compare(0, 3, "COM") == 0 && row[3] >= '1' && row[3] <= '4' &&
                row[4] == ' ');
    };
    // The emptiness test must come first, since back() on an empty vector is undefined.
    while (!rows.empty() && (rstrip(rows.back()).empty() || kelmo_row(rows.back())))
        rows.pop_back();
    return !rows.empty() && rstrip(rows.back()) == rstrip(line);
}

std::string list_diff(const std::vector<std::string>& want, const std::vector<std::string>& got) {
    if (want == got) return "";
    const std::set<std::string> w(want.begin(), want.end()), g(got.begin(), got.end());
    std::string missing, extra;
    int n_missing = 0, n_extra = 0;
    // The counter runs on past 16 while names stop there: 20 missing lines print "20 missing:" and
    // 16 names.
    for (const std::string& s : want)
        if (!g.count(s) && ++n_missing <= 16) missing += " " + s;
    for (const std::string& s : got)
        if (!w.count(s) && ++n_extra <= 16) extra += " " + s;
    return std::to_string(want.size()) + " lines wanted, " + std::to_string(got.size()) + " got; " +
           std::to_string(n_missing) + " missing:" + missing + "; " + std::to_string(n_extra) +
           " not wanted:" + extra + (n_missing == 0 && n_extra == 0 ? " (the order differs)" : "");
}

// ---- the guide ------------------------------------------------------------------------

Guide read_guide(const std::filesystem::path& readme) {
    Guide g;
    const std::vector<std::string> lines = split_lines(read_file(readme));
    bool inside = false;
    bool fenced = false;
    std::string tag_kind, tag_name;  // the e2e tag in force for the next block
    std::string block;
    std::vector<std::string> block_lines;
    for (const std::string& line : lines) {
        if (!inside) {
            if (line == "<!-- guide:begin -->") inside = g.found = true;
            continue;
        }
        // Inside a fence the end marker is ordinary block text.
        if (!fenced && line == "<!-- guide:end -->") break;
        if (line.rfind("```", 0) == 0) {
            if (!fenced) {
                fenced = true;
                block.clear();
                block_lines.clear();
                continue;
            }
            fenced = false;
            if (tag_kind == "file") g.files[tag_name] = block;
            if (tag_kind == "excerpt") g.excerpts[tag_name] = block_lines;
            if (tag_kind == "screen") g.screens[tag_name] = block_lines;
            // A tag holds until its block closes, then is dropped so that the next block counts as
            // untagged.
            tag_kind.clear();
            continue;
        }
        if (fenced) {
            block += line + "\n";
            block_lines.push_back(line);
            // Tagged blocks may hold "$ " lines as content, so only untagged ones yield commands:
            // "$ first" gives "first".
            if (tag_kind.empty() && line.rfind("$ ", 0) == 0) g.commands.push_back(line.substr(2));
            continue;
        }
        const std::string open = "<!-- e2e:";
        if (line.rfind(open, 0) == 0) {
            std::istringstream tag(line.substr(open.size()));
            // Extraction stops at blanks, so "file a.txt -->" gives "file" and "a.txt" and leaves
            // the closing marker unread.
            tag >> tag_kind >> tag_name;
        }
    }
    return g;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    // An empty from would match at every position and the loop might never end.
    if (from.empty()) return s;
    // Stepping over the inserted text keeps a to that contains from, such as "a" to "aa", from
    // being replaced again.
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

}  // namespace e2e
