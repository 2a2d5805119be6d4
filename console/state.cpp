// The console's program-wide state.
#include "console/state.h"

uint8_t OptionFlags = 0;

void opt_set(uint8_t bits, bool on) {
    // Bits outside the mask survive: clearing 0x02 from 0x0A leaves 0x08; the cast narrows the
    // promoted int.
    OptionFlags = uint8_t(on ? OptionFlags | bits : OptionFlags & ~bits);
}

void opt_reset() {
    OptionFlags = 0;
}
SerialPort console_port{};
TextWindow* term_win = nullptr;
