// The plug-in report: reading the record, capabilities and parameter table as a host does, and
// printing them as text or JSON. Plug-in text is printed as sent, made safe for the layout.
#include "kx_host/plugin_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>

namespace kx {

namespace {

// The shortest decimal text that reads back as the same float.
std::string formatFloat(float value) {
    // Handled first because the search below ends on equality, which NaN fails even against
    // itself; the fixed words also avoid the spellings that differ between C libraries.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Plain notation for everyday magnitudes: "10", not "1e+01".
    const float magnitude = std::fabs(value);
    const bool plain = magnitude == 0.0f || (magnitude >= 1e-4f && magnitude < 1e7f);
    char text[32];
    for (int precision = 1; precision <= 9; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, static_cast<double>(value));
        // Tries one more significant digit each time until the text reads back as the same float;
        // nine digits are enough for every float. In the plain range a text with an exponent is
        // passed over: 10 gives "1e+01" at precision 1, which reads back correctly but is
        // rejected, then "10" at precision 2.
        if (std::strtof(text, nullptr) == value && (!plain || !std::strchr(text, 'e'))) break;
    }
    return text;
}

// JSON has no spelling for NaN or infinity, so these become null.
std::string jsonNumber(float value) {
    return std::isfinite(value) ? formatFloat(value) : "null";
}

// Length of the valid UTF-8 sequence that starts at text[i], or 0.
size_t utf8Length(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    // The lead byte alone gives the length. 0xC0 and 0xC1 could only start overlong forms and 0xF5
    // upwards would pass U+10FFFF, so they keep length 0, as do ASCII and continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    // A sequence cut off by the end of the text is invalid; the test comes before any following
    // byte is read.
    if (length == 0 || i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // No overlong forms, no surrogates, nothing above U+10FFFF.
    const unsigned char second = byte(i + 1);
    // The second byte is enough to decide these cases: ED A0 would begin U+D800, the first
    // surrogate, and F4 90 would begin U+110000.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

// A JSON string literal. Plug-in text is not always UTF-8: a byte that does not start a valid
// sequence is written as the code point of the same value, so the document stays valid.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            if (const size_t length = utf8Length(text, i)) {
                out.append(text, i, length);
                // The loop's own ++i steps over the last byte of the sequence, hence length - 1.
                i += length - 1;
            } else {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // JSON forbids raw control characters below 0x20 in a string. DEL is allowed there
                // but is escaped too, so it does not reach a terminal when the text report uses
                // this function.
                if (c < 0x20 || c == 0x7F) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Plug-in text is printed as it is, except control bytes, which would break the layout.
std::string printable(const std::string& text) {
    std::string out;
    // The unsigned type matters: where char is signed, UTF-8 bytes from 0x80 up would be negative,
    // pass the < 0x20 test and be escaped. As it is, they go through unchanged, while a line feed
    // becomes \x0a.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A type without a name here is still reported, by its number, so an unfamiliar parameter does not
// make the report fail.
std::string kindName(uint32_t type) {
    switch (type) {
        case ffgl::kTypeStandard:
            return "range";
        case ffgl::kTypeOption:
            return "option";
        case ffgl::kTypeBoolean:
            return "boolean";
        case ffgl::kTypeEvent:
            return "event";
        default:
            return "type " + std::to_string(type);
    }
}

// For an option the default is an element value, not a position in the list, so the label is found
// by comparing values. With elements A=0 and B=5, a default of 5 gives "5 (B)". A default that
// matches no element is shown as the bare number. Relies on labels being at least as long as
// elementValues.
std::string defaultText(const ParameterInfo& p) {
    std::string text = formatFloat(p.defaultValue);
    if (p.type == ffgl::kTypeOption) {
        for (size_t e = 0; e < p.elementValues.size(); ++e)
            if (p.elementValues[e] == p.defaultValue) return text + " (" + p.labels[e] + ")";
    }
    return text;
}

// Options are listed as "A=0, B=5", which needs an element value for each label. Other kinds give
// "0 .. 1", or "-" when no range is known.
std::string rangeText(const ParameterInfo& p) {
    if (p.type == ffgl::kTypeOption) {
        std::string text;
        for (size_t e = 0; e < p.labels.size(); ++e) {
            if (e) text += ", ";
            text += printable(p.labels[e]) + "=" + formatFloat(p.elementValues[e]);
        }
        return text;
    }
    if (!p.hasRange) return "-";
    return formatFloat(p.min) + " .. " + formatFloat(p.max);
}

// Text that already fills the width is returned unchanged; without that test the unsigned
// subtraction would wrap round to a huge count.
std::string padded(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

// The report is filled as the steps succeed, so after a false return it may be partly filled and
// only `error` is meant to be used. The first two failures return directly, because there is no
// initialised library to close yet; later ones go through `finish`.
bool readPluginReport(PluginSession& plugin, uint32_t width, uint32_t height,
                      PluginReport& report, std::string& error) {
    // hasRecord tells the two failures apart: either no record came back at all, or one did and
    // its API version can be quoted in the message.
    if (!plugin.readRecord().ok()) {
        error = !plugin.hasRecord() ? "GET_INFO failed: no plug-in information record"
                                    : "not an FFGL 2 plug-in: API version " +
                                          std::to_string(plugin.record().apiMajor) + "." +
                                          std::to_string(plugin.record().apiMinor);
        return false;
    }
    report.record = plugin.record();
    if (!plugin.initialise().ok()) {
        error = "INITIALISE_V2 failed";
        return false;
    }
    // From here on the library is initialised: every exit path deinitialises it.
    auto finish = [&](std::string failure) {
        // deinitialise stands first in the condition so that it runs even when a failure is
        // already known. The earlier failure is then kept, as it is the cause worth reporting. An
        // empty text means success, and `error` is cleared with it.
        if (!plugin.deinitialise() && failure.empty()) failure = "DEINITIALISE failed";
        error = failure;
        return failure.empty();
    };

    FfglHost& host = plugin.host();
    auto extended = host.getExtendedInfo();
    if (!extended) return finish("GET_EXTENDED_INFO failed");
    report.extended = *extended;
    report.caps = plugin.caps();

    // The instance depends on the initialised library, so once it has been made, each path below
    // releases it before calling `finish`, which deinitialises. Keep that order when adding an
    // exit.
    PluginInstance instance(plugin);
    if (!instance.instantiate({0, 0, width, height}).ok())
        return finish("INSTANTIATE_GL failed at " + std::to_string(width) + "x" +
                      std::to_string(height));
    // Display names are asked of the live instance.
    report.parameters = host.describeParameters(instance.handle());
    for (const auto& p : report.parameters) {
        // An empty name is taken as a failed query and fails the whole report, so the table
        // printed later has a name in each row.
        if (p.name.empty()) {
            // The result is not looked at here, since the missing name is the error to report.
            instance.release();
            return finish("GET_PARAMETER_NAME failed for index " + std::to_string(p.index));
        }
    }
    if (!instance.release()) return finish("DEINSTANTIATE_GL failed");
    return finish({});
}

// Lays the report out in two passes: all cells are turned into text first to find the column
// widths, then printed. Meant for a report that readPluginReport completed, because the closing
// instance lines are fixed text and not looked up.
void printReportText(std::ostream& out, const std::string& pluginPath, uint32_t width,
                     uint32_t height, const PluginReport& r) {
    out << "Plug-in " << pluginPath << "\n";
    out << "  id            " << printable(r.record.id) << "\n";
    out << "  name          " << printable(r.record.name) << "\n";
    out << "  API version   " << r.record.apiMajor << "." << r.record.apiMinor << "\n";
    out << "  version       " << r.extended.versionMajor << "." << r.extended.versionMinor << "\n";
    out << "  type          " << pluginTypeName(r.record.type) << " (" << r.record.type << ")\n";
    // Quoted and escaped as in JSON, so a description of several lines stays on one line with its
    // breaks visible as \n.
    out << "  description   " << jsonString(r.extended.description) << "\n";
    out << "  about         " << jsonString(r.extended.about) << "\n";
    out << "Capabilities\n";
    out << "  SET_TIME           " << (r.caps.setTime ? "yes" : "no") << "\n";
    out << "  min inputs         " << r.caps.minInputs << "\n";
    out << "  max inputs         " << r.caps.maxInputs << "\n";
    out << "  top-left origin    " << (r.caps.topLeftOrientation ? "yes" : "no") << "\n";

    out << "Parameters (" << r.parameters.size() << ")\n";
    // Five headings for rows of six cells. The sixth, the range or option list, is last and can be
    // long, so it gets no width and no padding; its heading is written separately below.
    const std::vector<std::string> heads = {"index", "name", "display name", "kind", "default"};
    std::vector<size_t> widths;
    for (const auto& h : heads) widths.push_back(h.size());
    std::vector<std::vector<std::string>> rows;
    for (const auto& p : r.parameters) {
        rows.push_back({std::to_string(p.index), printable(p.name), printable(p.displayName),
                        kindName(p.type), defaultText(p), rangeText(p)});
        // Runs over the five padded columns only. Each width starts at its heading's length and
        // grows to the longest cell, so "index" makes the first column at least 5 wide and index
        // 12 is printed after three blanks.
        for (size_t c = 0; c < widths.size(); ++c)
            widths[c] = std::max(widths[c], rows.back()[c].size());
    }
    out << " ";
    for (size_t c = 0; c < heads.size(); ++c) out << " " << padded(heads[c], widths[c]);
    out << " range or options (label=element value)\n";
    for (const auto& row : rows) {
        out << " ";
        // The index is right-aligned, the text columns left-aligned.
        out << " " << std::string(widths[0] - row[0].size(), ' ') << row[0];
        // Starts at 1 because the index column has just been written with its padding on the left.
        for (size_t c = 1; c < widths.size(); ++c) out << " " << padded(row[c], widths[c]);
        out << " " << row[5] << "\n";
    }
    out << "Instance\n";
    out << "  INSTANTIATE_GL " << width << "x" << height << "  ok\n";
    out << "  DEINSTANTIATE_GL   ok\n";
}

void printReportJson(std::ostream& stream, const std::string& pluginPath, uint32_t width,
                     uint32_t height, const PluginReport& r) {
    // The document is built in a stream of its own and handed over in one piece, so number
    // formatting set on the caller's stream, such as hex, does not reach the values.
    std::ostringstream out;
    out << "{\n";
    out << "  \"path\": " << jsonString(pluginPath) << ",\n";
    out << "  \"record\": {\n";
    out << "    \"id\": " << jsonString(r.record.id) << ",\n";
    out << "    \"name\": " << jsonString(r.record.name) << ",\n";
    out << "    \"apiVersion\": {\"major\": " << r.record.apiMajor
        << ", \"minor\": " << r.record.apiMinor << "},\n";
    out << "    \"pluginVersion\": {\"major\": " << r.extended.versionMajor
        << ", \"minor\": " << r.extended.versionMinor << "},\n";
    // The raw number goes out beside the name, so a reader of the JSON need not depend on the
    // wording of the name.
    out << "    \"type\": " << r.record.type << ",\n";
    out << "    \"typeName\": " << jsonString(pluginTypeName(r.record.type)) << ",\n";
    out << "    \"description\": " << jsonString(r.extended.description) << ",\n";
    out << "    \"about\": " << jsonString(r.extended.about) << "\n";
    out << "  },\n";
    out << "  \"capabilities\": {\n";
    out << "    \"setTime\": " << (r.caps.setTime ? "true" : "false") << ",\n";
    out << "    \"minInputs\": " << r.caps.minInputs << ",\n";
    out << "    \"maxInputs\": " << r.caps.maxInputs << ",\n";
    out << "    \"topLeftOrientation\": " << (r.caps.topLeftOrientation ? "true" : "false") << "\n";
    out << "  },\n";
    out << "  \"parameters\": [";
    for (size_t i = 0; i < r.parameters.size(); ++i) {
        const auto& p = r.parameters[i];
        // The comma is written before each entry except the first, which leaves none after the
        // last. An empty table still gives a valid empty array.
        out << (i ? "," : "") << "\n    {";
        out << "\"index\": " << p.index;
        out << ", \"name\": " << jsonString(p.name);
        out << ", \"displayName\": " << jsonString(p.displayName);
        out << ", \"type\": " << p.type;
        out << ", \"kind\": " << jsonString(kindName(p.type));
        out << ", \"default\": " << jsonNumber(p.defaultValue);
        // The two keys are left out when there is no range, so a missing min differs from a null
        // one, which stands for a value that is not finite.
        if (p.hasRange)
            out << ", \"min\": " << jsonNumber(p.min) << ", \"max\": " << jsonNumber(p.max);
        // Only options carry this array. As in rangeText, labels and elementValues are read in
        // step and must match in length.
        if (p.type == ffgl::kTypeOption) {
            out << ", \"options\": [";
            for (size_t e = 0; e < p.labels.size(); ++e)
                out << (e ? ", " : "") << "{\"label\": " << jsonString(p.labels[e])
                    << ", \"value\": " << jsonNumber(p.elementValues[e]) << "}";
            out << "]";
        }
        out << "}";
    }
    out << "\n  ],\n";
    // Both flags are constants: they hold because a report is complete only after its instance was
    // made and released.
    out << "  \"instance\": {\"width\": " << width << ", \"height\": " << height
        << ", \"instantiated\": true, \"released\": true}\n";
    out << "}\n";
    stream << out.str();
}

}  // namespace kx
