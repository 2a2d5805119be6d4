// The bytes from the line into odt_pump: the terminal window, the log and
// the line capture, with the console running on a scripted far end.
//
// Input: one control byte, then the bytes the far end sends.  Control bit 0
// opens the log first; bit 1 makes 0xFF an escape: 0xFF, error bits (parity
// 0x04, framing 0x08, break 0x10), character.
#include <unistd.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/logfile.h"
#include "console/terminal.h"
#include "pc/line_script.h"
#include "pc/video.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

constexpr int kRows = 25, kCols = 80;

// Every cell of the screen outside term_win's rows.
std::vector<uint16_t> outside_cells() {
    std::vector<uint16_t> cells;
    for (int r = 0; r < kRows; ++r) {
        if (r >= term_win->top && r <= term_win->bottom) continue;
        for (int c = 0; c < kCols; ++c)
            cells.push_back(pc_video_cell(0, r, c));
    }
    return cells;
}

}  // namespace

KELMO_FUZZ_TARGET(odt_pump) {
    if (size == 0) return 0;
    QuietStdout quiet;
    InScratchDir in_scratch;
    ScriptedLine* peer = fuzz_console_scripted();
    const uint8_t control = data[0];
    const std::string log_path = fuzz_scratch_dir() + "/fuzz.log";
    if (control & 1) {
        unlink(log_path.c_str());
        log_open(log_path.c_str());
        FUZZ_CHECK(log_is_open());
    }
    const std::vector<uint16_t> before = outside_cells();

    for (size_t i = 1; i < size; ++i) {
        if ((control & 2) && data[i] == 0xFF && i + 2 < size) {
            peer->feed_char(data[i + 2], data[i + 1]);
            i += 2;
        } else {
            peer->feed_char(data[i]);
        }
    }
    // Each round takes at least one character or ends on a silent line.
    size_t rounds = 0;
    int16_t r;
    do {
        r = odt_pump(1);
        fuzz_check_capture();
        FUZZ_CHECK(++rounds <= size + 8);
    } while (r >= 0 || peer->pending() > 0);
    FUZZ_CHECK(outside_cells() == before);

    if (control & 1) {
        log_close();
        unlink(log_path.c_str());
    }
    return 0;
}
