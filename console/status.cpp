// The status row.
#include "console/status.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console/logfile.h"
#include "console/odt.h"
#include "console/state.h"
#include "console/terminal.h"
#include "host/report.h"
#include "screen/vid.h"
#include "screen/win.h"
#include "serial/line.h"

namespace {

constexpr size_t ROW_CHARS = 80;
constexpr size_t FAR_END_MIN = 12;  // shortest far end kept when the row is full

char dialect[24] = "";
char shown[ROW_CHARS + 1] = "";      // the settings line last drawn
const OdtRow* followed = nullptr;    // the dialect that line names
char no_answer[ROW_CHARS + 1] = "";  // the no-answer message last drawn, "" when none

// Whether the row still shows text (the settings line last drawn, say, and
// not a message or a progress line drawn since).
bool row_shows(const char* text) {
    uint8_t mode = 0, page = 0, columns = 0;
    vid_get_state(&mode, &page, &columns);
    // Reading the cells moves the cursor: it is put back.
    uint8_t row = 0, col = 0;
    vid_get_cursor(page, &row, &col);
    uint16_t cells[ROW_CHARS];
    win_save_row(page, win_status_row(), 0, uint8_t(ROW_CHARS), cells);
    vid_set_cursor(page, row, col);
    const size_t n = std::strlen(text);
    for (size_t i = 0; i < ROW_CHARS; ++i)
        if (char(cells[i] & 0xFF) != (i < n ? text[i] : ' ')) return false;
    return true;
}

std::string port_name(int index) {
    return "COM" + std::to_string(index + 1);
}

StatusFarEnd far_end_of = nullptr;

// What kelmo talks to on a port, "" when nothing is wired.
std::string far_end(int index) {
    return far_end_of != nullptr ? far_end_of(index) : std::string();
}

bool is_real(const std::string& end) {
    return !end.empty() && end.rfind("built-in", 0) != 0;
}

// The last text the row had to shorten, shown whole in the window.
std::string whole_shown;

// A text the row cannot hold goes whole into the window (once while it
// stays the same), on a line of its own, so that no word of it is lost.
void show_whole(const std::string& text) {
    if (term_win == nullptr || text == whole_shown) return;
    whole_shown = text;
    win_print_line(term_win, text.c_str());
    win_put_char(term_win, '\r');
    win_place_cursor(term_win);
}

// text cut for the row after its last word that fits, with " ..." after it.
std::string fit_row(const std::string& text) {
    if (text.size() <= ROW_CHARS) return text;
    size_t cut = ROW_CHARS - 4;
    while (cut > 0 && text[cut] != ' ')
        --cut;
    if (cut == 0) cut = ROW_CHARS - 4;
    return text.substr(0, cut) + " ...";
}

// The settings line as the row shows it; *whole gets it unshortened.
std::string settings_line(std::string* whole);

}  // namespace

void status_text(char* text, int size) {
    std::string whole;
    std::snprintf(text, size_t(size), "%s", settings_line(&whole).c_str());
}

namespace {
std::string settings_line(std::string* whole) {
    const int index = console_port.port_index;
    std::string end = far_end(index);
    if (end.empty()) end = "nothing wired";
    char line[32] = "";
    if (console_port.base != 0) com_line_text(console_port.base, line, sizeof line);

    const char* odt = dialect[0] != '\0' ? dialect : odt_dialect_name();
    // The fields two blanks apart, or one when that is too long for the row.
    std::string tail;
    for (const char* sep : {"  ", " "}) {
        tail = sep + std::string(line);
        if (log_is_open()) tail += sep + std::string("log ") + log_name;
        if (odt[0] != '\0') tail += sep + std::string(odt);
        if (5 + end.size() + tail.size() <= ROW_CHARS) break;
    }
    std::string head = port_name(index) + " ";
    // A long far end gives way first (its end is kept: the device name),
    // then the tail.
    *whole = head + end + tail;
    const size_t room =
        ROW_CHARS > head.size() + tail.size() ? ROW_CHARS - head.size() - tail.size() : 0;
    if (end.size() > room) {
        const size_t keep = room > FAR_END_MIN ? room : FAR_END_MIN;
        if (end.size() > keep) {
            // Whole words go (the window shows the line whole); a name
            // without blanks, a device path, keeps its end.
            size_t from = end.size() - keep + 4;
            size_t word = from;
            while (word < end.size() && end[word - 1] != ' ')
                ++word;
            end = word < end.size() ? "... " + end.substr(word) : "..." + end.substr(from - 1);
        }
    }
    std::string row = head + end + tail;
    if (row.size() > ROW_CHARS) row.resize(ROW_CHARS);
    return row;
}
}  // namespace

void status_show() {
    std::string whole;
    std::snprintf(shown, sizeof shown, "%s", settings_line(&whole).c_str());
    followed = term_dialect();
    win_status(shown);
    if (whole.size() > std::strlen(shown)) show_whole(whole);
}

void status_follow_dialect() {
    if (term_dialect() == followed) return;
    if (row_shows(shown)) status_show();
    followed = term_dialect();
}

void status_set_far_end(StatusFarEnd far_end) {
    far_end_of = far_end;
}

void status_message(const char* text) {
    const std::string row = fit_row(text);
    win_status(row.c_str());
    if (row.size() < std::strlen(text)) show_whole(text);
}

void status_show_notices() {
    char text[160];
    while (host_take_notice(text, sizeof text)) {
        // In the window (and the log) as well: the row gives way to the
        // next message, and a device lost or back must not go unseen.
        if (term_win != nullptr) {
            win_print_line(term_win, text);
            win_place_cursor(term_win);
            whole_shown = text;  // not once more when the row must cut it
        }
        status_message(text);
    }
}

void status_set_dialect(const char* name) {
    std::snprintf(dialect, sizeof dialect, "%s", name != nullptr ? name : "");
}

bool status_port_mismatch(char* text, int size) {
    const int index = console_port.port_index;
    if (is_real(far_end(index))) return false;
    for (int other = 0; other < 4; ++other) {
        const std::string end = far_end(other);
        if (other == index || !is_real(end)) continue;
        const std::string here = far_end(index);
        std::snprintf(text, size_t(size), "talking on %s (%s), but %s is wired to %s",
                      port_name(index).c_str(), here.empty() ? "nothing wired" : here.c_str(),
                      end.c_str(), port_name(other).c_str());
        return true;
    }
    return false;
}

void status_no_answer() {
    char line[32] = "";
    if (console_port.base != 0) com_line_text(console_port.base, line, sizeof line);
    // Cut to the row's width, as the row would show it; the row is compared
    // with this text later.
    const int length =
        std::snprintf(no_answer, sizeof no_answer,
                      "no answer from the PDP-11: halted at the @ prompt? %s right? cable?", line);
    if (length >= int(sizeof no_answer)) no_answer[ROW_CHARS] = '\0';
    win_status(no_answer);
}

void status_answered() {
    if (no_answer[0] != '\0' && row_shows(no_answer)) status_show();
    no_answer[0] = '\0';
}

void status_reset() {
    whole_shown.clear();
    no_answer[0] = '\0';
    dialect[0] = '\0';
    shown[0] = '\0';
    followed = nullptr;
}
