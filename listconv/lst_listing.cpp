// Macro list mode: a listing, line by line, into upload lines; the labels
// and assignments it defines, and the start address its .END gives.
#include <cctype>
#include <cinttypes>
#include <cstring>

#include "listconv/listconv.h"

namespace {

constexpr size_t kTabLayoutPrefix = 23;  // a TAB in here: the TAB layout

bool is_symbol_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '$' || c == '.' || c == '_';
}
bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == ';';
}

std::string upper(const char* p, size_t n) {
    std::string s(p, n);
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

void define(LstListing* l, std::string name, uint16_t value) {
    for (LstSymbol& s : l->symbols) {
        if (s.name == name) {
            s.value = value;
            return;
        }
    }
    l->symbols.push_back(LstSymbol{std::move(name), value});
}

// The operand of .END: an octal number, a decimal one ("1000."), or a
// symbol looked up when the listing ends.
void take_end_operand(LstListing* l, const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    const char* q = p;
    while (q < end && !is_separator(*q))
        ++q;
    if (q == p) return;  // no operand: no start address
    uint32_t value = 0;
    const char* d = p;
    while (d < q && *d >= '0' && *d <= '9')
        ++d;
    if (d > p && (d == q || (d + 1 == q && *d == '.'))) {
        const uint32_t radix = d == q ? 8 : 10;
        for (const char* c = p; c < d; ++c) {
            if (uint32_t(*c - '0') >= radix) value = 0x10000;
            if (value <= 0xFFFF) value = value * radix + uint32_t(*c - '0');
        }
        if (value <= 0xFFFF) {
            l->go_address = int32_t(value);
            return;
        }
    }
    l->go_symbol = upper(p, size_t(q - p));
}

// Labels ("NAME:", "NAME::") and assignments ("NAME = ...") of the source
// text, and its .END statement.
void read_statement(LstListing* l, const LstFields& f) {
    const char* p = f.text;
    const char* end = f.text + f.text_len;
    while (p < end) {
        const char* q = p;
        while (q < end && is_symbol_char(*q))
            ++q;
        if (q == p || q == end) break;
        const char* after = q;
        while (after < end && (*after == ' ' || *after == '\t'))
            ++after;
        if (*q == ':') {
            // A label: the line's address, or the location a line without
            // one shows in its first field (.BLKB, .BLKW).
            if (f.address != LST_NONE) {
                define(l, upper(p, size_t(q - p)), uint16_t(f.address));
            } else if (f.count > 0) {
                define(l, upper(p, size_t(q - p)), f.value[0]);
            }
            p = q + 1;
            if (p < end && *p == ':') ++p;
            while (p < end && (*p == ' ' || *p == '\t'))
                ++p;
            continue;
        }
        if (after < end && *after == '=' && f.address == LST_NONE && f.count > 0) {
            define(l, upper(p, size_t(q - p)), f.value[0]);
        }
        break;
    }
    // The directive after the labels.
    const char* q = p;
    while (q < end && !is_separator(*q))
        ++q;
    if (q - p != 4 || upper(p, 4) != ".END") return;
    l->ended = true;
    if (f.address == LST_NONE && f.count > 0) {
        // RT-11 shows the start address in the first field (000001: none).
        l->go_address = f.value[0];
    } else {
        take_end_operand(l, q, end);
    }
}

void write_code(LstWriter* w, const LstFields& f) {
    uint16_t address = uint16_t(f.address);
    for (int i = 0; i < f.count; ++i) {
        if (f.is_byte[i]) {
            lst_put_byte(w, address, uint8_t(f.value[i]));
            address = uint16_t(address + 1);
        } else {
            lst_put_word(w, address, f.value[i]);
            address = uint16_t(address + 2);
        }
    }
    lst_end_line(w, f.text, f.text_len);
}

}  // namespace

void lst_listing_begin(LstListing* l, FILE* out, const char* name) {
    lst_writer_begin(&l->writer, out, name);
    l->line_no = 0;
    l->code_lines = 0;
    l->ended = false;
    l->go_address = LST_NONE;
    l->go_symbol.clear();
    l->symbols.clear();
    l->refused_line = 0;
    l->refused_flag = ' ';
}

int16_t lst_convert_line(LstListing* l, const char* line, size_t len) {
    ++l->line_no;
    if (l->ended) return LST_LINE_OTHER;

    lst_expand_tabs(line, len, &l->expanded);
    LstFields shape{};
    const bool shaped = lst_shape_line(l->expanded.data(), l->expanded.size(), &shape);

    LstFields code{};
    bool is_code = false;
    if (std::memchr(line, '\t', len < kTabLayoutPrefix ? len : kTabLayoutPrefix) != nullptr) {
        // The flag column of the TAB layout is not examined.
        is_code = lst_tab_line(line, len, &code);
    } else if (shaped && shape.address != LST_NONE && shape.count > 0) {
        is_code = true;
        code = shape;
        for (int i = 0; i < code.count; ++i) {
            if (code.flag[i] == '\'' || code.flag[i] == 'G') {
                l->refused_line = l->line_no;
                l->refused_flag = code.flag[i];
                return LST_LINE_REFUSED;
            }
        }
    }
    if (shaped && shape.text != nullptr) read_statement(l, shape);
    if (!is_code) return LST_LINE_OTHER;
    write_code(&l->writer, code);
    ++l->code_lines;
    return LST_LINE_CODE;
}

void lst_listing_finish(LstListing* l, bool go_line) {
    lst_writer_finish(&l->writer);
    if (!go_line) return;
    int32_t go = l->go_address;
    if (go == LST_NONE && !l->go_symbol.empty()) {
        for (const LstSymbol& s : l->symbols) {
            if (s.name == l->go_symbol) go = s.value;
        }
        if (go == LST_NONE) {
            std::fprintf(stderr,
                         "framlet: note: %s: the start address .END names (%s) is not in the "
                         "listing; no go line written\n",
                         l->writer.name, l->go_symbol.c_str());
        }
    }
    // An odd start address means: do not start.
    if (go != LST_NONE && (go & 1) == 0) lst_put_go(&l->writer, uint16_t(go));
}
