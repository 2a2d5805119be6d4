// The DOS console input calls: kbhit, getch, getche.
//
// While the BIOS keyboard stand-in is running (kelmo), these read its key
// buffer as DOS does.  Otherwise (the offline tools) they look at the host
// terminal directly: when standard input is a terminal it is put into
// non-canonical mode without echo on first use (signals keep working) and
// put back as found at exit or on a signal; when standard input is not a
// terminal there are never keys.
#pragma once

// Non-zero when a key is waiting.  Never blocks.
int kbhit();

// The next key's character (0 first, then the scan code, for keys without a
// character, as DOS gives them).  Waits for a key; returns -1 when standard
// input is not a terminal or has ended.
int getch();

// As getch, and echoes the character to standard output.
int getche();

// The keyboard stand-in routes the calls to itself with this; nullptr
// functions give the host-terminal behaviour back.
struct ConsoleInput {
    int (*kbhit)();
    int (*getch)();
};
void host_set_console_input(const ConsoleInput* input);
