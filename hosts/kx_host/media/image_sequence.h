// The files of an image sequence named by a printf pattern (frames/%04d.png), found as FFmpeg's
// image2 names them, from whatever number the sequence starts at; and the gaps in its numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

struct SequenceFile {
    std::string path;
    int64_t number = 0;
};

// The pattern's files from `startNumber` on (-1: from the lowest number there is), in number
// order. False with a one-line error when there is none, or no file has the start number.
bool findSequenceFiles(const std::string& pattern, int64_t startNumber,
                       std::vector<SequenceFile>& files, std::string& error);

// The numbers missing between the first and the last file: empty when the run is whole.
// At most `limit` are listed; `missingCount` is how many there are.
std::vector<int64_t> missingNumbers(const std::vector<SequenceFile>& files, size_t limit,
                                    int64_t& missingCount);

// Whether a file name belongs to an image sequence named by a printf pattern as FFmpeg's image2
// reads it: literal text, "%%", and one number as "%d", "%Nd" or "%0Nd".
bool matchesSequencePattern(const std::string& name, const std::string& pattern);

}  // namespace kx
