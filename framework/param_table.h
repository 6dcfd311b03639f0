// A table of parameters read once a frame: each row names a parameter, the value it reads as
// when the effect does not declare it, and the field of a plain struct it lands in. The frame
// reads the table at its start and its stages read only the struct.
#pragma once

#include <optional>
#include <type_traits>

namespace kx {

template <class Values>
struct ParamRow {
    const char* name;
    float fallback;  // the value when the effect does not declare the parameter
    float Values::*field;
};

// A parameter whose absence the frame handles itself (no single fallback value).
template <class Values>
struct OptionalParamRow {
    const char* name;
    std::optional<float> Values::*field;
};

// `find(name)` gives a declared parameter's value, or nullopt.
template <class Values, class Rows, class Find>
void readParamRows(const Rows& rows, const Find& find, Values& out) {
    for (const auto& row : rows) {
        if constexpr (std::is_same_v<std::decay_t<decltype(row)>, ParamRow<Values>>)
            out.*row.field = find(row.name).value_or(row.fallback);
        else
            out.*row.field = find(row.name);
    }
}

}  // namespace kx
