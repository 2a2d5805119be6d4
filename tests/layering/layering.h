// The folder arrows of the tree: which unit (a folder, or the files of a
// folder that form a layer of their own) may include which.  The rules are
// a text file (layers.txt beside this one):
//
//   place PREFIX UNIT    files whose path (from the top of the tree) starts
//                        with PREFIX belong to UNIT; the longest prefix wins
//   allow UNIT [UNIT...] what UNIT may include besides itself; "*" is any
//                        unit
//   skip NAME            top folders left out of the walk (build trees); a
//                        NAME ending in "*" stands for every name it begins
//
// The check walks every .cpp and .h of the tree (build trees, known by
// their CMakeCache.txt, and hidden folders left out), reads its `#include "..."`
// lines (names from the top of the tree, as the build gives them) and
// reports every arrow between units, every arrow the rules do not allow,
// every file that belongs to no unit, every include that names no file,
// every allowed arrow that no file uses, and any cycle between units.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct LayerRules {
    std::vector<std::pair<std::string, std::string>> places;  // prefix -> unit
    std::map<std::string, std::set<std::string>> allowed;     // unit -> units it may include
    std::set<std::string> skipped;                            // top folders not walked
};

// Reads rules text; false with *error set (line number and reason) when a
// line is not understood, a unit is allowed to include a unit that is
// placed nowhere, or the allowed arrows form a cycle.
bool layer_read_rules(const std::string& text, LayerRules* rules, std::string* error);

// The unit a path belongs to, "" when none.
std::string layer_unit_of(const LayerRules& rules, const std::string& path);

struct LayerReport {
    // (from unit, to unit) -> "file -> included file" lines.
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> arrows;
    std::vector<std::string> errors;  // empty when the tree keeps the rules
};

LayerReport layer_check(const std::filesystem::path& root, const LayerRules& rules);

// The arrows between units with their counts, one per line
// ("probe -> console_lib  12"), the refused ones marked.
std::string layer_arrows_text(const LayerReport& report, const LayerRules& rules);
