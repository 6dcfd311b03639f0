// Sequence files: candidates by name, each confirmed by libavformat's own expansion of the
// pattern for its number.
#include "kx_host/media/image_sequence.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

extern "C" {
#include <libavformat/avformat.h>
}


namespace kx {

namespace fs = std::filesystem;

namespace {

// The file name image2 reads for `number`, or empty when the pattern has no single number.
std::string nameFor(const std::string& patternName, int64_t number) {
    // The cap of nine digits keeps the cast to int from overflowing and is the same limit numberIn
    // sets on the digits it reads.
    if (number < 0 || number > 999999999) return {};
    char name[4096];
    // A negative result means the pattern has no number, has more than one, or expands past the
    // buffer; the caller sees all of these as an empty name.
    if (av_get_frame_filename2(name, sizeof name, patternName.c_str(), int(number), 0) < 0)
        return {};
    return name;
}

// The number in a file name that matches the pattern: the run of digits where the pattern has
// its %d (the text before it is literal, "%%" being one "%").
bool numberIn(const std::string& name, const std::string& patternName, int64_t& number) {
    // Here n walks the name while p walks the pattern. Literal characters are stepped over without
    // being compared, so the result means something only after matchesSequencePattern has accepted
    // the same pair.
    size_t n = 0;
    for (size_t p = 0; p < patternName.size(); ++p) {
        if (patternName[p] != '%') {
            ++n;
            continue;
        }
        if (p + 1 < patternName.size() && patternName[p + 1] == '%') {
            ++n;
            ++p;
            continue;
        }
        // With "a%%b%04d.png" and "a%b0012.png", n is 3 on reaching the number, the run is "0012"
        // and number becomes 12.
        size_t end = n;
        while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
        // At most nine digits reach stoll, so it cannot throw for range, and the number stays
        // within what nameFor accepts.
        if (end == n || end - n > 9) return false;
        number = std::stoll(name.substr(n, end - n));
        return true;
    }
    return false;
}

}  // namespace

bool findSequenceFiles(const std::string& pattern, int64_t startNumber,
                       std::vector<SequenceFile>& files, std::string& error) {
    files.clear();
    const fs::path path(pattern);
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const std::string patternName = path.filename().string();
    // Expanding the pattern for 0 is a trial run: it rejects an unusable pattern before the folder
    // is read.
    if (nameFor(patternName, 0).empty()) {
        error = "'" + pattern + "' is not an image sequence pattern: it needs one number as %d, " +
                "%4d or %04d in its file name";
        return false;
    }
    std::error_code ec;
    // With the error code overload, a folder that cannot be opened gives an empty loop, which ends
    // in the "no image file matches" error below.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        int64_t number = 0;
        // The order matters: numberIn relies on the match having been checked first.
        if (!matchesSequencePattern(name, patternName) || !numberIn(name, patternName, number))
            continue;
        // Only the name image2 itself makes for the number: "007.png" is not %04d's 7.
        if (nameFor(patternName, number) != name || !entry.is_regular_file(ec)) continue;
        if (startNumber >= 0 && number < startNumber) continue;
        files.push_back({(folder / name).string(), number});
    }
    // Directory order is unspecified. Sorting puts the lowest number in front, which the start
    // check below and missingNumbers depend on. Numbers are unique, since each one has a single
    // accepted name.
    std::sort(files.begin(), files.end(),
              [](const SequenceFile& a, const SequenceFile& b) { return a.number < b.number; });
    if (files.empty()) {
        error = "no image file matches the pattern '" + pattern + "'" +
                (startNumber >= 0 ? " from number " + std::to_string(startNumber) : "");
        return false;
    }
    // Lower numbers were dropped above, so a different front means the start file itself is
    // absent: with start 5 and files 3 and 7, the front is 7.
    if (startNumber >= 0 && files.front().number != startNumber) {
        error = "the pattern '" + pattern + "' has no file numbered " +
                std::to_string(startNumber) + " (--start-number): '" +
                (folder / nameFor(patternName, startNumber)).string() + "' does not exist";
        return false;
    }
    return true;
}

std::vector<int64_t> missingNumbers(const std::vector<SequenceFile>& files, size_t limit,
                                    int64_t& missingCount) {
    std::vector<int64_t> missing;
    missingCount = 0;
    for (size_t i = 1; i < files.size(); ++i) {
        // This needs ascending numbers. Files 3 and 7 add 7 - 3 - 1 = 3; with a limit of 2 only 4
        // and 5 are listed, but the count is still 3.
        missingCount += files[i].number - files[i - 1].number - 1;
        for (int64_t n = files[i - 1].number + 1; n < files[i].number && missing.size() < limit;
             ++n)
            missing.push_back(n);
    }
    return missing;
}

bool matchesSequencePattern(const std::string& name, const std::string& pattern) {
    size_t n = 0;
    for (size_t p = 0; p < pattern.size(); ++p) {
        if (pattern[p] != '%') {
            if (n >= name.size() || name[n] != pattern[p]) return false;
            ++n;
            continue;
        }
        if (p + 1 < pattern.size() && pattern[p + 1] == '%') {
            if (n >= name.size() || name[n] != '%') return false;
            ++n;
            ++p;
            continue;
        }
        // %[0][width]d: at least `width` digits when zero-padded, at least one otherwise.
        size_t q = p + 1;
        // The zero is only noted here; the loop below reads it again as a leading digit, so "%04d"
        // still gives width 4.
        const bool zeroPadded = q < pattern.size() && pattern[q] == '0';
        size_t width = 0;
        while (q < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[q])))
            width = width * 10 + static_cast<size_t>(pattern[q++] - '0');
        if (q >= pattern.size() || pattern[q] != 'd') return false;
        const size_t start = n;
        while (n < name.size() && std::isdigit(static_cast<unsigned char>(name[n]))) ++n;
        const size_t digits = n - start;
        // The width is a minimum, not a maximum: "%04d" refuses "007" but takes "0007" and
        // "12345".
        if (digits == 0 || (zeroPadded && digits < width)) return false;
        // p is left on the 'd', and the loop's own increment moves past it.
        p = q;
    }
    // Leftover characters fail the match, so "0001.png.bak" does not belong to "%04d.png".
    return n == name.size();
}

}  // namespace kx
