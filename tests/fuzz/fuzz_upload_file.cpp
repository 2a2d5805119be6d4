// The upload command file: ALT-U on the console with the simulated PDP-11
// at the far end, the input as the file whose name is typed at the prompt.
#include <cstring>
#include <string>

#include "console/console.h"
#include "console/terminal.h"
#include "console/upload.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

constexpr char kFileName[] = "up.txt";
constexpr uint16_t kEnter = 0x1C0D;

void check_capture() {
    FUZZ_CHECK(std::memchr(cur_line, '\0', TERM_LINE_MAX + 1) != nullptr);
    FUZZ_CHECK(std::memchr(prev_line, '\0', TERM_LINE_MAX + 1) != nullptr);
    FUZZ_CHECK(line_len <= TERM_LINE_MAX);
    FUZZ_CHECK(term_win->row < term_win->bottom - term_win->top + 1);
    FUZZ_CHECK(term_win->col < term_win->right - term_win->left + 1);
}

}  // namespace

KELMO_FUZZ_TARGET(upload_file) {
    QuietStdout quiet;
    InScratchDir in_scratch;
    fuzz_write_file(kFileName, data, size);
    fuzz_console_boot(true);
    // The power-up prompt of the simulated PDP-11.
    const uint32_t start = pc_ticks();
    while (pc_ticks() - start < 3)
        odt_pump(1);
    FUZZ_CHECK(cur_line[0] == '@');

    for (const char* p = kFileName; *p; ++p)
        FUZZ_CHECK(pc_keyboard_push(uint16_t(uint8_t(*p))));
    FUZZ_CHECK(pc_keyboard_push(kEnter));
    const int16_t r = cmd_upload();
    FUZZ_CHECK(r == 0 || r == 1 || r == -1);
    FUZZ_CHECK(pc_keyboard_pending() == 0);
    check_capture();
    return 0;
}
