// The console's program-wide state.
#include "console/state.h"

uint8_t OptionFlags = 0;
SerialPort console_port{};
TextWindow* term_win = nullptr;
