// A small program for the real-terminal test: the stand-in PC with the host
// terminal attached, a framed window with a title, the console's key bar,
// and a key loop that shows each key's code until ALT-X.
#include <cstdio>

#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "screen/screen.h"

namespace {

const uint16_t kKeys[] = {0x2600, 0x2000, 0x3200, 0x1300, 0x1600, 0x2D00, 0};
const char* const kLabels[] = {"ALT-Log",  "ALT-Dump",   "ALT-Macro",
                               "ALT-Regs", "ALT-Upload", "ALT-eXit"};
constexpr uint16_t kAltX = 0x2D00;

// Open until the program ends, as the console's terminal window is.
TextWindow* demo_win = nullptr;

}  // namespace

int main() {
    PcConfig cfg;
    cfg.clock = ClockMode::Real;
    pc_reset(std::move(cfg));
    pc_video_install(true);
    pc_keyboard_install(true);

    vid_scroll(0, 0, 24, 79, 7, SCROLL_DOWN, 25);
    win_set_keys(kKeys);
    win_set_labels(kLabels);
    TextWindow* w = demo_win = win_open(5, 10, 15, 69, 7, 0x0F);
    if (w == nullptr) {
        std::printf("\nabort window allocation failure");
        return 2;
    }
    win_title(w, " Screen test ");
    win_put_text(w, 1, 2, "Keys show here; ALT-X leaves.", 7);
    win_keybar(kKeys);
    win_goto(w, 3, 2);

    uint8_t line = 3;
    for (;;) {
        uint16_t key = kbd_read();
        if (key == kAltX) break;
        char text[32];
        std::snprintf(text, sizeof text, "key %04X", key);
        win_put_text(w, line, 2, text, 7);
        line = line >= 7 ? 3 : uint8_t(line + 1);
        win_goto(w, line, 2);
    }
    vid_set_cursor(0, 24, 0);
    pc_shutdown();
    return 0;
}
