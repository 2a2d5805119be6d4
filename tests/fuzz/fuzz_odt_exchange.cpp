// The target's answers as the console's commands read them: the ODT
// exchange through the line capture, ALT-R, and the block reads of ALT-D and
// ALT-M (through ODT; with -f and no transfer program running, too), on a scripted far end
// that answers with the input.
//
// Input: one control byte, then the answers: pieces separated by 0xFE.  The
// first piece arrives unasked (as the prompt at power-up); each carriage
// return, line feed or slash the console sends is answered with the next.
// Control bits 1-2 choose the command: words read through the capture,
// ALT-R, ALT-D, ALT-M; bit 3 sets -f;
// bit 0 opens the log first.

#include <string>

#include "kelmo/commands.h"
#include "kelmo/console.h"
#include "console/odt.h"
#include "console/terminal.h"
#include "lines/line_script.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

struct Answers {
    const uint8_t* data;
    size_t size;
    size_t next = 0;

    void answer(uint8_t sent, ScriptedLine& line) {
        if (sent != '\r' && sent != '\n' && sent != '/') return;
        std::string piece;
        while (next < size && data[next] != 0xFE)
            piece.push_back(char(data[next++]));
        if (next < size) ++next;  // the separator
        line.feed(piece);
    }
};

}  // namespace

KELMO_FUZZ_TARGET(odt_exchange) {
    if (size == 0) return 0;
    QuietStdout quiet;
    InScratchDir in_scratch;
    ScriptedLine* peer = fuzz_console_scripted();
    const uint8_t control = data[0];
    FuzzLog log(control & 1);

    Answers answers{data + 1, size - 1};
    peer->set_responder([&answers](uint8_t b, ScriptedLine& line) { answers.answer(b, line); });
    OptionFlags = (control & 8) ? OPT_FAST_READ : 0;
    answers.answer('\r', *peer);
    odt_pump(1);
    fuzz_check_capture();
    switch ((control >> 1) & 3) {
        case 0: {
            uint16_t words[4] = {};
            const int16_t n = odt_read_words(01000, 4, words);
            FUZZ_CHECK(n == -2 || (n >= 1 && n <= 4));
            break;
        }
        case 1:
            cmd_registers();
            break;
        case 2:
            FUZZ_CHECK(cmd_dump() <= CMD_BLOCK_BYTES);
            break;
        default:
            FUZZ_CHECK(cmd_macro() <= CMD_BLOCK_BYTES);
            break;
    }
    fuzz_check_capture();
    OptionFlags = 0;
    peer->set_responder(nullptr);

    // Whatever is still on its way, so the next run starts on a quiet line.
    fuzz_drain_line(peer, size);
    return 0;
}
