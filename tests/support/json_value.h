// A small JSON reader for the tests that read back what the blob outputs wrote: objects, arrays,
// numbers, strings without escapes, true, false and null. A line that is not valid JSON reads
// as an invalid value, so a broken line fails the test that reads it.
#pragma once

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kx::test {

struct JsonValue {
    enum class Kind { Invalid, Null, Bool, Number, String, Array, Object } kind = Kind::Invalid;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> fields;

    bool valid() const { return kind != Kind::Invalid; }
    bool has(const std::string& key) const { return fields.count(key) != 0; }
    const JsonValue& operator[](const std::string& key) const {
        static const JsonValue none;
        const auto it = fields.find(key);
        return it == fields.end() ? none : it->second;
    }
    const JsonValue& operator[](size_t i) const {
        static const JsonValue none;
        return i < items.size() ? items[i] : none;
    }
};

namespace json_detail {

inline void skipSpace(const std::string& s, size_t& at) {
    while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
}

inline bool word(const std::string& s, size_t& at, const char* w) {
    const std::string text(w);
    if (s.compare(at, text.size(), text) != 0) return false;
    at += text.size();
    return true;
}

inline JsonValue parse(const std::string& s, size_t& at) {
    JsonValue v;
    skipSpace(s, at);
    if (at >= s.size()) return v;
    const char c = s[at];
    if (c == '{') {
        ++at;
        skipSpace(s, at);
        if (at < s.size() && s[at] == '}') {
            ++at;
            v.kind = JsonValue::Kind::Object;
            return v;
        }
        for (;;) {
            JsonValue key = parse(s, at);
            skipSpace(s, at);
            if (key.kind != JsonValue::Kind::String || at >= s.size() || s[at] != ':') return {};
            ++at;
            JsonValue value = parse(s, at);
            if (!value.valid() || v.fields.count(key.text)) return {};  // no key twice
            v.fields[key.text] = std::move(value);
            skipSpace(s, at);
            if (at < s.size() && s[at] == ',') {
                ++at;
                continue;
            }
            if (at < s.size() && s[at] == '}') {
                ++at;
                v.kind = JsonValue::Kind::Object;
                return v;
            }
            return {};
        }
    }
    if (c == '[') {
        ++at;
        skipSpace(s, at);
        if (at < s.size() && s[at] == ']') {
            ++at;
            v.kind = JsonValue::Kind::Array;
            return v;
        }
        for (;;) {
            JsonValue item = parse(s, at);
            if (!item.valid()) return {};
            v.items.push_back(std::move(item));
            skipSpace(s, at);
            if (at < s.size() && s[at] == ',') {
                ++at;
                continue;
            }
            if (at < s.size() && s[at] == ']') {
                ++at;
                v.kind = JsonValue::Kind::Array;
                return v;
            }
            return {};
        }
    }
    if (c == '"') {
        const size_t end = s.find('"', at + 1);
        if (end == std::string::npos || s.find('\\', at + 1) < end) return {};
        v.kind = JsonValue::Kind::String;
        v.text = s.substr(at + 1, end - at - 1);
        at = end + 1;
        return v;
    }
    for (const bool b : {true, false}) {
        if (word(s, at, b ? "true" : "false")) {
            v.kind = JsonValue::Kind::Bool;
            v.boolean = b;
            return v;
        }
    }
    if (word(s, at, "null")) {
        v.kind = JsonValue::Kind::Null;
        return v;
    }
    const char* begin = s.c_str() + at;
    char* end = nullptr;
    v.number = std::strtod(begin, &end);
    if (end == begin) return {};
    v.kind = JsonValue::Kind::Number;
    at += static_cast<size_t>(end - begin);
    return v;
}

}  // namespace json_detail

// One JSON text (a line of a .jsonl file); invalid unless the whole text is one value.
inline JsonValue parseJson(const std::string& text) {
    size_t at = 0;
    JsonValue v = json_detail::parse(text, at);
    json_detail::skipSpace(text, at);
    return at == text.size() ? v : JsonValue{};
}

}  // namespace kx::test
