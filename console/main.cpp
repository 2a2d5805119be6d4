// kelmo: the PDP-11's console terminal.  The stand-in PC is built from the
// environment (KELMO_COM1..KELMO_COM4; COM2 is the simulated PDP-11 unless
// told otherwise), its screen and keyboard attached to this terminal.
#include "console/console.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "target/sim_backend.h"

int main(int argc, char** argv) {
    pc_set_sim_factory(target_make_sim);
    pc_boot("kelmo");
    pc_video_install(true);
    pc_keyboard_install(true);
    return console_run(argc, argv);  // pc_shutdown runs at exit
}
