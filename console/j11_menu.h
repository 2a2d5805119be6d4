// The boot menus of the J-11 machines (11/73, 11/83, 11/84, 11/53): their
// ROM shows a menu instead of ODT.  kelmo recognises a menu by its line of
// commands, and says on the status row and in the window how to reach ODT
// on that machine; it never types a menu command itself.
#pragma once

#include <cstdint>

struct J11Menu {
    const char* board;     // "KDJ11-B"
    const char* commands;  // the menu's line of commands, as it shows it
};

// The menus known, one row each.
constexpr int J11_MENU_COUNT = 2;
extern const J11Menu j11_menus[J11_MENU_COUNT];

// A line the capture completed: a menu's line of commands brings the
// message (once per menu shown).  Returns the menu it was, or nullptr.
const J11Menu* j11_note_line(const char* line);

// The menu seen last; nullptr when none (j11_reset forgets it).
const J11Menu* j11_menu_seen();
void j11_reset();
