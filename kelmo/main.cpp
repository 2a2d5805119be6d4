// kelmo: the PDP-11's console terminal.  The stand-in PC is built from the
// environment (KELMO_COM1..KELMO_COM4; COM2 is the simulated PDP-11 unless
// told otherwise), its screen and keyboard attached to this terminal.
#include <strings.h>
#include <unistd.h>

#include <cstdio>

#include "kelmo/console.h"
#include "kelmo/longopts.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "pdp11/sim_backend.h"

namespace {

// Help (-h) and the offline map test (-tm) end before the terminal starts;
// everything else reads its keys from a terminal and draws on one.
bool needs_keyboard(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (strncasecmp(a, "-h", 2) == 0 || strncasecmp(a, "-tm", 3) == 0) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int status = console_long_options(&argc, argv);
    if (status >= 0) return status;
    // The keys come from a terminal in raw mode; a pipe or a file has no
    // key to give once it ends, and the console would wait for ALT-X for ever.
    if (needs_keyboard(argc, argv) && !isatty(STDIN_FILENO)) {
        std::fprintf(stderr,
                     "kelmo: standard input is not a terminal; kelmo reads its keys from one\n");
        return 1;
    }
    // The screen is drawn on standard output: into a file or a pipe it would
    // be a stream of escape sequences, and nothing would be seen.  A record
    // of the session is what -l keeps.
    if (needs_keyboard(argc, argv) && !isatty(STDOUT_FILENO)) {
        std::fprintf(stderr,
                     "kelmo: standard output is not a terminal; kelmo draws its screen there "
                     "(-l FILE keeps a record of the session)\n");
        return 1;
    }
    pc_set_sim_factory(target_make_sim);
    pc_boot("kelmo");
    pc_video_install(true);
    pc_keyboard_install(true);
    return console_run(argc, argv);  // pc_shutdown runs at exit
}
