// The upload command file: ALT-U on the console with the simulated PDP-11
// at the far end, the input as the file whose name is typed at the prompt.
#include <string>

#include "console/terminal.h"
#include "kelmo/console.h"
#include "kelmo/upload.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

constexpr char kFileName[] = "up.txt";
constexpr uint16_t kEnter = 0x1C0D;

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
    // Any outcome but a crash; a file with nothing to store is refused.
    FUZZ_CHECK(r == UPLOAD_DONE || r == UPLOAD_STARTED || r == UPLOAD_FILE_REFUSED ||
               r == UPLOAD_NOT_STORED || r == UPLOAD_LINE_REFUSED || r == UPLOAD_NOT_VERIFIED);
    FUZZ_CHECK(pc_keyboard_pending() == 0);
    fuzz_check_capture();
    return 0;
}
