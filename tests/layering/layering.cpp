/*
 * Turns rules text into a LayerRules, walks a source tree and sorts its quoted includes into
 * arrows between units, with a list of errors for what breaks the rules. layer_read_rules has to
 * fill the rules first; layer_check takes them with a root folder and returns a LayerReport, which
 * layer_arrows_text prints. Both the reader and the walk hand a graph to find_cycle: first the
 * arrows the rules name, then those found in the files.
 */
#include "tests/layering/layering.h"

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A unit without an allow line may include only itself. "*" is kept in the set as plain text, so
// it is looked up beside the unit's name.
bool allowed_arrow(const LayerRules& rules, const std::string& from, const std::string& to) {
    if (from == to) return true;
    auto it = rules.allowed.find(from);
    if (it == rules.allowed.end()) return false;
    return it->second.count("*") > 0 || it->second.count(to) > 0;
}

// A cycle among the arrows, as "a -> b -> a", or "" when there is none.
std::string find_cycle(const std::map<std::string, std::set<std::string>>& graph) {
    std::map<std::string, int> state;  // 0 unvisited, 1 on the path, 2 done
    std::vector<std::string> path;
    std::string cycle;
    // Depth-first walk: path holds the units from the start down to u, so meeting a unit in state
    // 1 closes a loop. With path a, b, c and an arrow c -> b, the text starts at b: "b -> c -> b".
    std::function<bool(const std::string&)> visit = [&](const std::string& u) {
        state[u] = 1;
        path.push_back(u);
        auto it = graph.find(u);
        if (it != graph.end()) {
            for (const std::string& v : it->second) {
                // An arrow from a unit to itself is no cycle, as a unit may include its own files.
                if (v == u) continue;
                if (state[v] == 1) {
                    auto start = std::find(path.begin(), path.end(), v);
                    for (auto p = start; p != path.end(); ++p)
                        cycle += *p + " -> ";
                    cycle += v;
                    return true;
                }
                if (state[v] == 0 && visit(v)) return true;
            }
        }
        path.pop_back();
        // A done unit leads to no cycle, so later arrows to it need no second walk.
        state[u] = 2;
        return false;
    };
    // Parts of the graph may not be connected, so each unit still unvisited starts a walk. The
    // map's sorted order makes the reported cycle the same on every run.
    for (const auto& [u, targets] : graph)
        if (state[u] == 0 && visit(u)) return cycle;
    return "";
}

// A top folder that a skip line names.
bool skipped(const LayerRules& rules, const std::string& top) {
    for (const std::string& name : rules.skipped) {
        if (!name.empty() && name.back() == '*') {
            // "build*" compares the first five characters: "build" and "build-asan" match, the
            // shorter "bui" does not.
            if (top.compare(0, name.size() - 1, name, 0, name.size() - 1) == 0) return true;
        } else if (top == name) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool layer_read_rules(const std::string& text, LayerRules* rules, std::string* error) {
    *rules = LayerRules();
    std::istringstream in(text);
    std::string line;
    int number = 0;
    std::set<std::string> units;
    while (std::getline(in, line)) {
        ++number;
        // Cut before the line is split, so a comment may follow a rule. A line left blank has no
        // verb and is passed over, but still counts in the line number.
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string verb;
        if (!(words >> verb)) continue;
        std::vector<std::string> args;
        for (std::string w; words >> w;)
            args.push_back(w);
        if (verb == "place" && args.size() == 2) {
            rules->places.emplace_back(args[0], args[1]);
            units.insert(args[1]);
        } else if (verb == "allow" && !args.empty()) {
            // Several allow lines for one unit add up; one without targets leaves an empty set.
            std::set<std::string>& to = rules->allowed[args[0]];
            to.insert(args.begin() + 1, args.end());
        } else if (verb == "skip" && args.size() == 1) {
            rules->skipped.insert(args[0]);
        } else {
            *error = "line " + std::to_string(number) + ": not understood: " + line;
            return false;
        }
    }
    // Waits until the whole text is read, so an allow line may stand above the place line of its
    // target.
    for (const auto& [from, targets] : rules->allowed) {
        for (const std::string& to : targets) {
            if (to != "*" && units.count(to) == 0) {
                *error = "allow " + from + ": unit " + to + " is placed nowhere";
                return false;
            }
        }
    }
    // "*" names no single unit and gives no edge here; a cycle that it permits shows only in the
    // includes layer_check finds.
    std::map<std::string, std::set<std::string>> graph;
    for (const auto& [from, targets] : rules->allowed)
        for (const std::string& to : targets)
            if (to != "*") graph[from].insert(to);
    const std::string cycle = find_cycle(graph);
    if (!cycle.empty()) {
        *error = "the allowed arrows form a cycle: " + cycle;
        return false;
    }
    return true;
}

std::string layer_unit_of(const LayerRules& rules, const std::string& path) {
    std::string unit;
    size_t best = 0;
    for (const auto& [prefix, u] : rules.places) {
        // Prefixes are compared as text, not as folders: "low" would also take "lower/x.h", hence
        // the slash in "low/". For "mid/top.cpp", the prefix "mid/" (4) loses to "mid/top.cpp"
        // (11). Of two equal prefixes the first placed wins, and an empty one matches nothing.
        if (prefix.size() > best && path.compare(0, prefix.size(), prefix) == 0) {
            best = prefix.size();
            unit = u;
        }
    }
    return unit;
}

LayerReport layer_check(const fs::path& root, const LayerRules& rules) {
    LayerReport report;
    static const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path rel = fs::relative(it->path(), root);
        // The first part of the path, so skip names and the leading dot are tested against the top
        // folder only.
        const std::string top = rel.begin()->string();
        // Left out: what the rules skip, hidden folders (.git, .ci) and any
        // build tree, known by its CMakeCache.txt wherever it was made.
        if (it->is_directory() && (skipped(rules, top) || top.rfind('.', 0) == 0 ||
                                   fs::exists(it->path() / "CMakeCache.txt"))) {
            // The continue alone would pass over just the folder's own entry; this stops the
            // iterator from entering it.
            it.disable_recursion_pending();
            continue;
        }
        const std::string ext = it->path().extension().string();
        if (it->is_regular_file() && (ext == ".cpp" || ext == ".h"))
            files.push_back(rel.generic_string());
    }
    // The directory iterator promises no order; sorting keeps the reports the same from run to
    // run.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        const std::string from = layer_unit_of(rules, file);
        if (from.empty()) {
            report.errors.push_back(file + ": belongs to no unit");
            continue;
        }
        std::ifstream in(root / file);
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            std::smatch m;
            // Only quoted names match, so #include <vector> makes no arrow.
            if (!std::regex_search(line, m, include_line)) continue;
            const std::string included = m[1];
            // Names are from the top of the tree; a bare name is a file
            // beside the includer.
            std::string target = included;
            // "b.h" included by "mid/x.cpp" becomes "mid/b.h".
            if (included.find('/') == std::string::npos)
                target = (fs::path(file).parent_path() / included).generic_string();
            const std::string where = file + ":" + std::to_string(number);
            if (!fs::exists(root / target)) {
                report.errors.push_back(where + ": includes \"" + included +
                                        "\", which is no file");
                continue;
            }
            const std::string to = layer_unit_of(rules, target);
            if (to.empty()) {
                report.errors.push_back(where + ": includes " + target + ", which is in no unit");
                continue;
            }
            if (to == from) continue;
            // Recorded before the rules are asked, so a refused arrow still appears in the table
            // and in the cycle search below.
            report.arrows[{from, to}].push_back(file + " -> " + target);
            if (!allowed_arrow(rules, from, to))
                report.errors.push_back(where + ": " + from + " -> " + to + " is not allowed (" +
                                        file + " includes " + target + ")");
        }
    }
    // An allowed arrow that no file uses only widens what a unit could
    // reach: the rules say what the tree does.
    for (const auto& [from, targets] : rules.allowed)
        for (const std::string& to : targets)
            if (to != "*" && report.arrows.count({from, to}) == 0)
                report.errors.push_back("allow " + from + " " + to + ": no file of " + from +
                                        " includes " + to);
    std::map<std::string, std::set<std::string>> graph;
    for (const auto& [arrow, lines] : report.arrows)
        graph[arrow.first].insert(arrow.second);
    const std::string cycle = find_cycle(graph);
    if (!cycle.empty()) report.errors.push_back("the includes form a cycle: " + cycle);
    return report;
}

std::string layer_arrows_text(const LayerReport& report, const LayerRules& rules) {
    std::string text;
    for (const auto& [arrow, lines] : report.arrows) {
        char count[16];
        std::snprintf(count, sizeof count, "%4zu", lines.size());
        std::string row = arrow.first + " -> " + arrow.second;
        // Pads the names to 28 columns so that the counts line up; max keeps a longer row from
        // being cut.
        row.resize(std::max<size_t>(row.size(), 28), ' ');
        text += row + count;
        if (!allowed_arrow(rules, arrow.first, arrow.second)) text += "   NOT ALLOWED";
        text += "\n";
    }
    return text;
}
