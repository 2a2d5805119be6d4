// The bytes from the line into odt_pump: the terminal window, the log and
// the line capture, with the console running on a scripted far end.
//
// Input: one control byte, then the bytes the far end sends.  Control bit 0
// opens the log first; bit 1 makes 0xFF an escape: 0xFF, error bits (parity
// 0x04, framing 0x08, break 0x10), character.

#include <string>
#include <vector>

#include "console/terminal.h"
#include "kelmo/console.h"
#include "lines/line_script.h"
#include "pc/video.h"
#include "screen/win.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

constexpr int kRows = 25, kCols = 80;

// Every cell of the screen outside term_win's rows.
std::vector<uint16_t> outside_cells() {
    std::vector<uint16_t> cells;
    for (int r = 0; r < kRows; ++r) {
        if (r >= term_win->top && r <= term_win->bottom) continue;
        // The status row takes kelmo's own notices (a boot menu recognised
        // in what the line brings says there how to reach ODT).
        if (r == win_status_row()) continue;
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
    FuzzLog log(control & 1);
    const std::vector<uint16_t> before = outside_cells();

    for (size_t i = 1; i < size; ++i) {
        if ((control & 2) && data[i] == 0xFF && i + 2 < size) {
            peer->feed_char(data[i + 2], data[i + 1]);
            i += 2;
        } else {
            peer->feed_char(data[i]);
        }
    }
    fuzz_drain_line(peer, size);
    FUZZ_CHECK(outside_cells() == before);
    return 0;
}
