/*
 * Turns JSON text into a tree of Value nodes by recursive descent. parse() sets up a Reader, whose
 * value() chooses the kind from the first character and calls itself for members and items. All
 * steps share the cursor at, and each leaves it just behind what it consumed. A failure records
 * its reason and offset, and false then travels up through every level to parse().
 */
#include "bench/report/json_read.h"

#include <cstdlib>

namespace benchjson {

// Linear search in file order, so the first of two equal names wins. Only objects get members, so
// other kinds give nullptr. The pointer refers into this Value and lasts only as long as its
// members stay unchanged.
const Value* Value::get(const std::string& key) const {
    for (const auto& m : members)
        if (m.first == key) return &m.second;
    return nullptr;
}

namespace {

// Bounds the recursion of value(), and with it the stack. The outermost value has depth 0, so a
// number inside 64 nested arrays is still read and one inside 65 is refused.
constexpr int kMaxDepth = 64;

struct Reader {
    explicit Reader(const std::string& text) : s(text) {}
    // A reference, not a copy: the text must outlive the Reader.
    const std::string& s;
    size_t at = 0;
    std::string error;

    // Keeps the first reason only. It returns false so that callers can report and leave in one
    // statement.
    bool fail(const std::string& why) {
        if (error.empty()) error = why + " at offset " + std::to_string(at);
        return false;
    }
    void blanks() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r'))
            ++at;
    }
    // Compares just the word's own length: "nullx" passes here and fails at the x, where the
    // caller expects a separator or the end.
    bool word(const char* w) {
        const std::string text(w);
        if (s.compare(at, text.size(), text) != 0) return fail("unknown word");
        at += text.size();
        return true;
    }

    // Three bytes are enough because four hex digits reach at most 0xFFFF. 0xE9 becomes C3 A9, and
    // 0x20AC becomes E2 82 AC.
    static void append_utf8(unsigned cp, std::string* out) {
        if (cp < 0x80) {
            *out += char(cp);
        } else if (cp < 0x800) {
            *out += char(0xC0 | (cp >> 6));
            *out += char(0x80 | (cp & 0x3F));
        } else {
            *out += char(0xE0 | (cp >> 12));
            *out += char(0x80 | ((cp >> 6) & 0x3F));
            *out += char(0x80 | (cp & 0x3F));
        }
    }

    // Expects at to be on the opening quote and leaves it behind the closing one. Characters are
    // appended, so *out should start empty.
    bool string(std::string* out) {
        ++at;  // the opening quote
        while (at < s.size() && s[at] != '"') {
            char c = s[at++];
            if (c != '\\') {
                *out += c;
                continue;
            }
            // A backslash as the last character leaves the loop and ends as an unterminated
            // string.
            if (at >= s.size()) break;
            c = s[at++];
            switch (c) {
                case 'n':
                    *out += '\n';
                    break;
                case 't':
                    *out += '\t';
                    break;
                case 'r':
                    *out += '\r';
                    break;
                case 'b':
                    *out += '\b';
                    break;
                case 'f':
                    *out += '\f';
                    break;
                case 'u': {
                    if (at + 4 > s.size()) return fail("short \\u escape");
                    const unsigned cp =
                        unsigned(std::strtoul(s.substr(at, 4).c_str(), nullptr, 16));
                    at += 4;
                    append_utf8(cp, out);  // a surrogate pair stays two halves
                    break;
                }
                default:  // '"', '\\', '/'
                    *out += c;
                    break;
            }
        }
        if (at >= s.size()) return fail("unterminated string");
        ++at;
        return true;
    }

    bool value(Value* v, int depth) {
        if (depth > kMaxDepth) return fail("nested too deeply");
        blanks();
        if (at >= s.size()) return fail("value expected");
        const char c = s[at];
        if (c == '{') {
            v->type = Value::Type::Object;
            ++at;
            blanks();
            // The comma expression steps over the closing brace and then returns true.
            if (at < s.size() && s[at] == '}') return ++at, true;
            for (;;) {
                blanks();
                if (at >= s.size() || s[at] != '"') return fail("member name expected");
                // Built apart and attached only when complete, so a member that fails to parse
                // never enters the tree.
                std::pair<std::string, Value> m;
                if (!string(&m.first)) return false;
                blanks();
                if (at >= s.size() || s[at] != ':') return fail("':' expected");
                ++at;
                if (!value(&m.second, depth + 1)) return false;
                v->members.push_back(std::move(m));
                blanks();
                if (at < s.size() && s[at] == ',') {
                    ++at;
                    continue;
                }
                if (at < s.size() && s[at] == '}') return ++at, true;
                return fail("',' or '}' expected");
            }
        }
        if (c == '[') {
            v->type = Value::Type::Array;
            ++at;
            blanks();
            if (at < s.size() && s[at] == ']') return ++at, true;
            for (;;) {
                // After a comma another item is required: in "[1,]" the ']' reaches the number
                // branch and fails with "value expected".
                Value item;
                if (!value(&item, depth + 1)) return false;
                v->items.push_back(std::move(item));
                blanks();
                if (at < s.size() && s[at] == ',') {
                    ++at;
                    continue;
                }
                if (at < s.size() && s[at] == ']') return ++at, true;
                return fail("',' or ']' expected");
            }
        }
        if (c == '"') {
            v->type = Value::Type::String;
            return string(&v->string);
        }
        if (c == 't' || c == 'f') {
            v->type = Value::Type::Bool;
            v->boolean = c == 't';
            return word(c == 't' ? "true" : "false");
        }
        if (c == 'n') return word("null");
        // A number; Google Benchmark writes a counter without a finite value
        // as a bare NaN or Infinity, which strtod reads as well.
        const char* start = s.c_str() + at;
        char* end = nullptr;
        // strtod stops at the first character that cannot belong to the number, and end shows how
        // far it got. NaN and infinity are stored as they are; the report's value() filters them
        // out later.
        v->number = std::strtod(start, &end);
        if (end == start) return fail("value expected");
        v->type = Value::Type::Number;
        at += size_t(end - start);
        return true;
    }
};

}  // namespace

// Clears *out first; after a failure it may hold part of the tree. error may be null.
bool parse(const std::string& text, Value* out, std::string* error) {
    Reader r(text);
    *out = Value{};
    bool ok = r.value(out, 0);
    if (ok) {
        r.blanks();
        // Only blanks may follow the value, so "{} x" is refused.
        if (r.at != text.size()) ok = r.fail("text after the value");
    }
    if (!ok && error) *error = r.error;
    return ok;
}

}  // namespace benchjson
