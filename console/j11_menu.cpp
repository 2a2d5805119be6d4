// The J-11 boot menus.
#include "console/j11_menu.h"

#include <cstdio>
#include <cstring>

#include "console/state.h"
#include "console/status.h"
#include "console/terminal.h"

// Matches console lines against a table of command texts; a match is announced and kept in one
// pointer until a later match or a reset.
const J11Menu j11_menus[J11_MENU_COUNT] = {
    {"KDJ11-B", "Commands are Help, Boot, List, Setup, Map and Test."},
    // The KDJ11-D/S counts down 9 to 1 first.
    {"KDJ11-D/S", "Commands are Help, Boot, List, Map, Test and Wrap."},
};

namespace {
const J11Menu* seen = nullptr;
}  // namespace

const J11Menu* j11_note_line(const char* line) {
    for (const J11Menu& m : j11_menus) {
        // A substring search, so text around the commands does not matter. Neither row's text
        // contains the other's, so the order of the rows does not decide the match.
        if (std::strstr(line, m.commands) == nullptr) continue;
        // Points into the constant table, so it stays valid. The old value is not checked: a menu
        // shown again is announced again.
        seen = &m;
        char text[96];
        std::snprintf(text, sizeof text, "%s boot menu: ODT by the HALT switch, or Ctrl-B (BREAK)",
                      m.board);
        status_message(text);
        std::snprintf(text, sizeof text, "kelmo: the %s boot menu; to reach ODT use the HALT",
                      m.board);
        win_print_line(term_win, text);
        win_print_line(term_win,
                       "switch, or Ctrl-B (BREAK) where the board's BREAK is enabled; kelmo");
        win_print_line(term_win, "types no menu command");
        return &m;
    }
    return nullptr;
}

const J11Menu* j11_menu_seen() {
    return seen;
}

void j11_reset() {
    seen = nullptr;
}
