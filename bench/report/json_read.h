// A small JSON reader, enough for the result files Google Benchmark writes
// (--benchmark_out_format=json): objects, arrays, strings with their escapes,
// numbers, true, false, null.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace benchjson {

struct Value {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Value> items;                            // an array's
    std::vector<std::pair<std::string, Value>> members;  // an object's, in order

    // The member named key of an object, or nullptr.
    const Value* get(const std::string& key) const;
};

// Reads text as one JSON value.  False, with *error saying where, when it is
// not JSON; *out is then unspecified.
bool parse(const std::string& text, Value* out, std::string* error);

}  // namespace benchjson
