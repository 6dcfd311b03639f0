// Output paths checked against the input by file identity.
#include "kx_host/input_guard.h"

#include <cctype>
#include <filesystem>

#include "kx_host/media/image_sequence.h"
#include "kx_host/media/video_reader.h"

namespace kx {

namespace fs = std::filesystem;

namespace {

// Both exist and are the same file or folder (same device and inode, whatever the spelling).
bool sameEntry(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // The error_code overload reports failure instead of throwing, so a path that cannot be
    // examined counts as a different entry.
    const bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

// A bare name such as "clip.mp4" has an empty parent, which could not be compared by identity, so
// it becomes "."; "shots/a.png" gives "shots".
fs::path folderOf(const fs::path& path) {
    return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

// An output file that would replace the input or one of its pictures.
bool overwritesInput(const std::string& output, const std::string& input, bool inputIsFolder,
                     bool inputIsPattern) {
    const fs::path out(output);
    std::error_code ec;
    if (!fs::exists(out, ec)) return false;  // a new file replaces nothing
    if (sameEntry(out, input)) return true;
    if (inputIsFolder) {
        // The output may be a link to a picture from some other folder, so each picture is
        // compared by identity rather than by name.
        for (const std::string& picture : listImageFiles(input))
            if (sameEntry(out, picture)) return true;
    }
    // A pattern names no file on disk, so identity works only for the folder; the file name is
    // then matched against the pattern, as "f_0007.png" against "f_%04d.png".
    if (inputIsPattern) {
        const fs::path pattern(input);
        return sameEntry(folderOf(out), folderOf(pattern)) &&
               matchesSequencePattern(out.filename().string(), pattern.filename().string());
    }
    return false;
}

}  // namespace

std::string outputClashWithInput(const RenderOptions& options) {
    const std::string& input = options.inputPath;
    std::error_code ec;
    const bool isFolder = fs::is_directory(input, ec);
    // An existing file with '%' in its name is a plain input, not a pattern.
    const bool isPattern = !fs::exists(input, ec) && input.find('%') != std::string::npos;

    struct Output {
        const char* option;
        const std::string& path;
    };
    for (const Output& o :
         {Output{"-o", options.videoPath}, Output{"--contact-sheet", options.contactSheetPath}}) {
        if (!o.path.empty() && overwritesInput(o.path, input, isFolder, isPattern))
            return std::string(o.option) + " '" + o.path + "' is the input '" + input +
                   "' (or one of its pictures): the render would destroy it; choose another file";
    }
    // Two outputs that do not exist yet have no identity to compare, so their normalised paths
    // are: with "out" present, "out/x/../a.png" equals "out/a.png".
    if (!options.videoPath.empty() && !options.contactSheetPath.empty()) {
        const fs::path video = fs::weakly_canonical(options.videoPath, ec);
        const fs::path sheet = fs::weakly_canonical(options.contactSheetPath, ec);
        if (!ec && video == sheet)
            return "-o and --contact-sheet name the same file '" + options.videoPath + "'";
    }
    if (!options.pngDir.empty()) {
        const fs::path dir(options.pngDir);
        // Stays empty for a single file, which leaves the decision to overFile.
        const fs::path sequenceFolder = isFolder    ? fs::path(input)
                                        : isPattern ? folderOf(input)
                                                    : fs::path();
        // A folder still to be created matches nothing here and passes.
        const bool intoSequence = !sequenceFolder.empty() && sameEntry(dir, sequenceFolder);
        // A single picture named like one of the frames this render writes.
        const bool overFile =
            !isFolder && !isPattern && sameEntry(dir, folderOf(input)) &&
            matchesSequencePattern(fs::path(input).filename().string(), "frame_%05d.png");
        // With --png-dir "shots", the input "shots/frame_00012.png" is refused, but
        // "shots/photo.png" is accepted.
        if (intoSequence || overFile)
            return "--png-dir '" + options.pngDir + "' is where the input '" + input +
                   "' comes from: its frames would be overwritten; choose another folder";
    }
    return {};
}

}  // namespace kx
