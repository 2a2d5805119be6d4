// The progress row and the stop keys of the long commands.
#include "console/progress.h"

#include <cinttypes>
#include <cstdio>

#include "console/chars.h"
#include "console/state.h"
#include "screen/vid.h"
#include "screen/win.h"
#include "serial/driver.h"

bool progress_leave_wanted = false;

namespace {

constexpr uint16_t KEY_ESC_CODE = 0x011B;

bool armed = false;
ProgressEscSettle esc_settle = nullptr;
ProgressLineLost line_lost = nullptr;
int16_t stopped_by = PROGRESS_GO_ON;

// On the PC the ALT key makes ALT combinations and ESC is a key the moment
// it is pressed; the stand-in's host terminal sends ALT as ESC and a
// letter, so a lone ESC waits there until the keyboard knows which it is.
// A stop check wants it now.
void settle_esc() {
    if (esc_settle != nullptr) esc_settle();
}

bool is_esc(uint16_t key) {
    return key == KEY_ESC_CODE || (key & 0xFF) == CH_ESC;
}

uint32_t now_ticks() {
    uint32_t t = 0;
    com_ticks(&t);
    return t;
}

}  // namespace

void progress_want_leave() {
    progress_leave_wanted = true;
}

void progress_set_line_lost(ProgressLineLost lost) {
    line_lost = lost;
}

bool progress_line_gone() {
    return line_lost != nullptr && line_lost();
}

const char* progress_stop_text(int16_t by) {
    switch (by) {
        case PROGRESS_ESC:
            return "stopped with ESC";
        case PROGRESS_LEAVE:
            return "stopped with ALT-X";
        case PROGRESS_LOST:
            return "stopped, the device is gone";
        default:
            return "";
    }
}

void progress_set_esc_settle(ProgressEscSettle settle) {
    esc_settle = settle;
}

void progress_begin(Progress* p) {
    p->start = now_ticks();
}

uint32_t progress_ticks(const Progress* p) {
    const uint32_t now = now_ticks();
    return uint32_t(com_ticks_between(p->start, now));
}

void progress_time(uint32_t ticks, char* text) {
    // 1193182 / 65536 ticks a second.
    const uint64_t seconds = uint64_t(ticks) * 65536 / 1193182;
    if (seconds >= 3600) {
        std::snprintf(text, 12, "%u:%02u:%02u", unsigned(seconds / 3600),
                      unsigned(seconds / 60 % 60), unsigned(seconds % 60));
    } else {
        std::snprintf(text, 12, "%u:%02u", unsigned(seconds / 60), unsigned(seconds % 60));
    }
}

void progress_count(const Progress* p, const char* what, uint32_t done, uint32_t total,
                    const char* unit) {
    char line[96];
    if (done == 0 || done > total) {
        std::snprintf(line, sizeof line, "%s %" PRIu32 "/%" PRIu32 " %s", what, done, total, unit);
    } else {
        char left[12];
        const uint64_t ticks = uint64_t(progress_ticks(p)) * (total - done) / done;
        progress_time(uint32_t(ticks > UINT32_MAX ? UINT32_MAX : ticks), left);
        std::snprintf(line, sizeof line, "%s %" PRIu32 "/%" PRIu32 " %s, %s left", what, done,
                      total, unit, left);
    }
    win_status(line);
}

void progress_line(const char* text) {
    win_status(text);
}

int16_t progress_key() {
    // A key a wait of the exchange took has stopped the command already.
    if (stopped_by != PROGRESS_GO_ON) return stopped_by;
    settle_esc();
    if (kbd_peek() == 0) return progress_line_gone() ? PROGRESS_LOST : PROGRESS_GO_ON;
    const uint16_t key = kbd_read();
    if (key == KEY_ALT_X) {
        progress_leave_wanted = true;
        return PROGRESS_LEAVE;
    }
    if (is_esc(key)) return PROGRESS_ESC;
    return PROGRESS_GO_ON;
}

void progress_arm() {
    armed = true;
    stopped_by = PROGRESS_GO_ON;
}

bool progress_stopped() {
    if (!armed) return false;
    if (stopped_by != PROGRESS_GO_ON) return true;
    settle_esc();
    const uint16_t key = kbd_peek();
    if (key == KEY_ALT_X) {
        kbd_read();
        progress_leave_wanted = true;
        stopped_by = PROGRESS_LEAVE;
    } else if (key != 0 && is_esc(key)) {
        kbd_read();
        stopped_by = PROGRESS_ESC;
    } else if (progress_line_gone()) {
        stopped_by = PROGRESS_LOST;
    }
    return stopped_by != PROGRESS_GO_ON;
}

int16_t progress_disarm() {
    const int16_t by = stopped_by;
    armed = false;
    stopped_by = PROGRESS_GO_ON;
    return by;
}

void progress_reset() {
    progress_leave_wanted = false;
    progress_disarm();
}
