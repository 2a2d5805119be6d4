#include "serial/config.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/textfile.h"
#include "serial/line.h"

namespace {

// At most 79 characters per read, as the file format has always been read.
constexpr int CFG_LINE_CHARS = 79;
constexpr int16_t CFG_MIN_KEY = 3;

// The port cfg_force_port fixed, or -1.
int16_t forced_port = -1;

ConfigProblemHandler problem_handler = nullptr;

// The line being read, as it was before cfg_split_line cut it, without its
// line end; and its number.
char current_text[CFG_LINE_CHARS + 1];
int current_line = 0;

void problem(const char* why, bool refused) {
    if (problem_handler != nullptr) problem_handler(current_line, current_text, why, refused);
}

// A line with characters no text file holds (control characters other than
// tab and carriage return, DEL): a binary file, or one damaged.
bool is_binary_char(char ch) {
    const unsigned char c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t' && c != '\r') || c == 0x7F;
}

bool is_binary(const char* line) {
    for (; *line != '\0'; ++line)
        if (is_binary_char(*line)) return true;
    return false;
}

// A line that only remarks on the file: ";" or "#" first.
bool is_remark(const char* line) {
    while (*line == ' ' || *line == '\t')
        ++line;
    return *line == ';' || *line == '#';
}

// Key words, in matching order (a shortened word takes the first that fits).
enum CfgKey : int16_t {
    KEY_PORT,
    KEY_BAUD,
    KEY_IRQ,
    KEY_BUFFER,
    KEY_IBUFFER,
    KEY_OBUFFER,
    KEY_CMD,
    KEY_DELAY,
    KEY_ECHO,
    KEY_OUTPUT,
    KEY_WAIT,
};
const char* const CFG_KEYS[] = {"port", "baud",  "irq",  "buffer", "ibuffer", "obuffer",
                                "cmd",  "delay", "echo", "output", "wait",    nullptr};

bool is_blank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A decimal integer the usual way: leading blanks skipped, an optional sign,
// digits up to the first non-digit.  False when there is no digit.  The
// value saturates far beyond anything that could be accepted, so a huge
// number is never taken for a small one.
bool read_int(const char* s, int32_t* out) {
    while (is_blank(*s))
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = (*s++ == '-');
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
    int32_t v = 0;
    for (; std::isdigit(static_cast<unsigned char>(*s)); ++s) {
        if (v < 100000000) v = v * 10 + (*s - '0');
    }
    *out = negative ? -v : v;
    return true;
}

// The integer of a field after a comma, 0 when there is none (such a field
// is then simply not accepted).
int32_t field_int(const char* s) {
    int32_t v = 0;
    return read_int(s, &v) ? v : 0;
}

// An unsigned decimal number read into 16 bits, as "%u" reads it on the
// 16-bit compiler: the value is taken modulo 65536.  False when no digit.
bool read_u16(const char* s, uint16_t* out) {
    while (is_blank(*s))
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = (*s++ == '-');
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
    uint16_t v = 0;
    for (; std::isdigit(static_cast<unsigned char>(*s)); ++s)
        v = uint16_t(v * 10 + (*s - '0'));
    *out = negative ? uint16_t(-v) : v;
    return true;
}

// Programs parsed line settings; 1 when the UART took them.
int16_t program_line(int16_t port, uint16_t baud, char parity, int16_t data_bits,
                     int16_t stop_bits) {
    if (baud <= 19200) return com_set_line(port, baud, parity, data_bits, stop_bits);
    // 115200 does not fit the 16-bit rate and arrives as 49664.
    const uint32_t fast = baud == 49664 ? 115200u : baud;
    return com_set_line_fast(port, fast, parity, data_bits, stop_bits);
}

}  // namespace

int16_t cfg_split_line(char* line, char** key, char** value) {
    char* p = line;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '\0' || is_blank(*p)) {
        // Nothing but blanks: no key word.
        *key = *value = line + std::strlen(line);
        return 0;
    }
    *key = p;
    while (*p != '\0' && !is_blank(*p))
        ++p;
    if (*p != '\0') {
        *p++ = '\0';
        while (is_blank(*p))
            ++p;
    }
    *value = p;
    return 1;
}

int16_t cfg_find_key(const char* word, const char* const* table, int16_t min_len) {
    size_t len = std::strlen(word);
    if (len < size_t(min_len < 0 ? 0 : min_len)) return -1;
    for (int16_t i = 0; table[i] != nullptr; ++i) {
        const char* key = table[i];
        size_t j = 0;
        while (j < len && key[j] != '\0' &&
               std::tolower(static_cast<unsigned char>(word[j])) ==
                   std::tolower(static_cast<unsigned char>(key[j]))) {
            ++j;
        }
        if (j == len) return i;
    }
    return -1;
}

int16_t cfg_parse_line(const char* text, uint16_t* baud, char* parity, int16_t* data_bits,
                       int16_t* stop_bits) {
    uint16_t rate = 0;
    if (!read_u16(text, &rate) || rate == 0) return 0;
    int16_t count = 1;
    *baud = rate;
    *parity = 'N';
    *data_bits = 8;
    *stop_bits = rate < 1200 ? 2 : 1;

    // Each further field follows the next comma; a comma with nothing after
    // it ends the value.  A field that is not accepted keeps its default.
    const char* p = std::strchr(text, ',');
    if (!p || p[1] == '\0') return count;
    char letter = char(std::toupper(static_cast<unsigned char>(p[1])));
    if (letter == 'N' || letter == 'E' || letter == 'O') {
        *parity = letter;
        ++count;
    }

    p = std::strchr(p + 1, ',');
    if (!p || p[1] == '\0') return count;
    int32_t bits = field_int(p + 1);
    if (bits >= 5 && bits <= 8) {
        *data_bits = int16_t(bits);
        ++count;
    }

    p = std::strchr(p + 1, ',');
    if (!p || p[1] == '\0') return count;
    int32_t stops = field_int(p + 1);
    if (stops == 1 || stops == 2) {
        *stop_bits = int16_t(stops);
        ++count;
    }
    return count;
}

namespace {

// One field of a line setting as written: from text up to the next comma
// or the end, trailing blanks and the line end left off.
std::string field_at(const char* text) {
    const char* end = std::strchr(text, ',');
    std::string field(text, end != nullptr ? size_t(end - text) : std::strlen(text));
    while (!field.empty() && is_blank(field.back()))
        field.pop_back();
    return field;
}

// A number field as field_int reads it whole: blanks, then one digit from
// low to high.
bool digit_field(std::string s, char low, char high) {
    s.erase(0, s.find_first_not_of(" \t"));
    return s.size() == 1 && s[0] >= low && s[0] <= high;
}

// A parity field read as written: its letter first (no blank before it),
// alone or as the word.
bool parity_field(const std::string& s) {
    std::string word;
    for (char c : s)
        word += char(std::tolower(static_cast<unsigned char>(c)));
    return word == "n" || word == "e" || word == "o" || word == "none" || word == "even" ||
           word == "odd";
}

void add_problem(std::string* out, const std::string& what, const std::string& field,
                 const char* wanted, const std::string& used) {
    if (!out->empty()) *out += "; ";
    *out += what + " '" + field + "' is not " + wanted + ", " + used + " is used";
}

}  // namespace

std::string cfg_line_problems(const char* text) {
    uint16_t baud;
    char parity;
    int16_t data_bits, stop_bits;
    std::string out;
    if (cfg_parse_line(text, &baud, &parity, &data_bits, &stop_bits) < 1) return out;
    while (is_blank(*text))
        ++text;
    // The rate: digits, then a comma or the end; words after it are left.
    const std::string rate = field_at(text);
    size_t digits = 0;
    while (digits < rate.size() && std::isdigit(static_cast<unsigned char>(rate[digits])))
        ++digits;
    if (digits < rate.size()) {
        size_t rest = digits;
        while (rest < rate.size() && is_blank(rate[rest]))
            ++rest;
        if (rest > digits) {
            out = "the words '" + rate.substr(rest) + "' after the rate are ignored";
        } else {
            add_problem(&out, "rate", rate, "a number", std::to_string(baud));
        }
    }
    // Each field after a comma; an empty one keeps its default unsaid.
    const char* p = std::strchr(text, ',');
    const std::string parity_text = p != nullptr ? field_at(p + 1) : "";
    if (!parity_text.empty() && !parity_field(parity_text))
        add_problem(&out, "parity", parity_text, "N, E or O", std::string(1, parity));
    p = p != nullptr ? std::strchr(p + 1, ',') : nullptr;
    const std::string data_text = p != nullptr ? field_at(p + 1) : "";
    if (!data_text.empty() && !digit_field(data_text, '5', '8'))
        add_problem(&out, "data bits", data_text, "5 to 8", std::to_string(data_bits));
    p = p != nullptr ? std::strchr(p + 1, ',') : nullptr;
    const std::string stop_text = p != nullptr ? field_at(p + 1) : "";
    if (!stop_text.empty() && !digit_field(stop_text, '1', '2'))
        add_problem(&out, "stop bits", stop_text, "1 or 2", std::to_string(stop_bits));
    p = p != nullptr ? std::strchr(p + 1, ',') : nullptr;
    if (p != nullptr) {
        std::string extra = p + 1;
        while (!extra.empty() && is_blank(extra.back()))
            extra.pop_back();
        if (!out.empty()) out += "; ";
        out += "the fields '" + extra + "' after the stop bits are ignored";
    }
    return out;
}

int16_t cfg_apply_line(int16_t port, const char* text) {
    uint16_t baud;
    char parity;
    int16_t data_bits, stop_bits;
    if (cfg_parse_line(text, &baud, &parity, &data_bits, &stop_bits) < 1) return 0;
    return program_line(port, baud, parity, data_bits, stop_bits);
}

void cfg_set_problem_handler(ConfigProblemHandler handler) {
    problem_handler = handler;
}

void cfg_force_port(int16_t index) {
    forced_port = index;
}

int16_t cfg_read(SerialPort* port, const char* name, ConfigKeyHandler handler) {
    FILE* f = host_fopen_text(name);
    if (!f) return 1;

    int16_t result = 0;
    bool port_set = false;
    uint16_t baud = 0;
    char parity = 'N';
    int16_t data_bits = 8;
    int16_t stop_bits = 1;
    int16_t serial, parallel;
    com_port_count(&serial, &parallel);

    char buf[CFG_LINE_CHARS + 1];
    bool line_ended = true;
    int baud_line = 0;
    char baud_text[CFG_LINE_CHARS + 1] = "";
    current_line = 0;
    // A NUL in a line hides the rest of it from strlen; the buffer is
    // filled with something that is no line end first, so that the line
    // end fgets stored can still be found behind it.
    for (std::memset(buf, 'x', sizeof buf); std::fgets(buf, sizeof buf, f);
         std::memset(buf, 'x', sizeof buf)) {
        if (line_ended) ++current_line;
        const size_t len = std::strlen(buf);
        const char* line_end = static_cast<const char*>(std::memchr(buf, '\n', sizeof buf - 1));
        const bool has_nul = line_end != nullptr && size_t(line_end - buf) >= len;
        line_ended = line_end != nullptr;
        std::snprintf(current_text, sizeof current_text, "%.*s",
                      int(len - (len > 0 && buf[len - 1] == '\n' ? 1 : 0)), buf);
        if (has_nul || is_binary(current_text)) {
            // The message shows the line; its control characters would act
            // on the terminal that shows it.
            for (char* c = current_text; *c != '\0'; ++c)
                if (is_binary_char(*c)) *c = '?';
            problem("binary characters, not a setting", false);
            continue;
        }
        char* key;
        char* value;
        if (!cfg_split_line(buf, &key, &value)) continue;
        int16_t k = cfg_find_key(key, CFG_KEYS, CFG_MIN_KEY);
        if (k < 0) {
            if (!is_remark(current_text)) problem("unknown setting", false);
            continue;
        }
        if (*value == '\0' || *value == '\n') {
            problem("no value", false);
            continue;
        }

        int32_t n = 0;
        switch (k) {
            case KEY_PORT:
                if (read_int(value, &n) && n >= 0 && n < serial) {
                    port->port_index = uint8_t(n);
                    port->base = com_port_base(int16_t(n));
                    port_set = true;
                } else {
                    problem(read_int(value, &n) ? "no such port" : "not a number", true);
                    result = 5;
                }
                break;
            case KEY_BAUD:
                // A line that is no line setting cancels the baud lines
                // before it: the line settings are left as they are.
                if (cfg_parse_line(value, &baud, &parity, &data_bits, &stop_bits) < 1) {
                    baud = 0;
                    problem("not a line setting", false);
                } else {
                    baud_line = current_line;
                    std::snprintf(baud_text, sizeof baud_text, "%s", current_text);
                    const std::string fields = cfg_line_problems(value);
                    if (!fields.empty()) problem(fields.c_str(), false);
                }
                break;
            case KEY_IRQ:
                // Only a line the driver can hook works; any other one
                // would fail later without naming this line.
                if (!read_int(value, &n)) {
                    problem("not a number", true);
                    result = 5;
                } else if (n != 0 && (n < 0 || n > 0xFF || !irq_supported(uint8_t(n)))) {
                    problem("not an irq the port can use (0 for polled, or 2, 3, 4, 5 or 7)", true);
                    result = 5;
                } else {
                    port->irq = uint8_t(n);
                }
                break;
            case KEY_BUFFER:
            case KEY_IBUFFER:
            case KEY_OBUFFER:
                // The queue size is 16 bits; a size that does not fit is as
                // bad a value as one below 1.
                if (!read_int(value, &n) || n < 1 || n > 0xFFFF) {
                    problem("not a size from 1 to 65535", true);
                    result = 5;
                    break;
                }
                if (k != KEY_OBUFFER && q_alloc(&port->rx, uint16_t(n)) != 0) result = 4;
                if (k != KEY_IBUFFER && result == 0 && q_alloc(&port->tx, uint16_t(n)) != 0)
                    result = 4;
                if (result == 4) problem("no memory for a queue of that size", true);
                break;
            default:  // cmd, delay, echo, output, wait
                if (handler) handler(key, value);
                break;
        }
    }

    if (forced_port >= 0) {
        port->port_index = uint8_t(forced_port);
        port_set = false;
    }
    if (baud != 0 && result == 0 &&
        !program_line(port->port_index, baud, parity, data_bits, stop_bits)) {
        current_line = baud_line;
        std::snprintf(current_text, sizeof current_text, "%s", baud_text);
        problem("the port cannot be set to that", true);
        result = 5;
    }
    // What reading failed on (a folder, an input error) is a problem too.
    if (std::ferror(f)) {
        current_line = 0;
        std::snprintf(current_text, sizeof current_text, "%s", std::strerror(errno));
        problem("cannot be read", true);
        if (result == 0) result = 1;
    }
    if (!port_set) port->base = com_port_base(port->port_index);

    std::fclose(f);
    return result;
}
