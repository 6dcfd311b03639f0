// The render tool: its argument parsing, parameter lookup, clock conversions and contact-sheet
// picking on plain data; the reader and writers on small files made here; its failures with one
// clear line; and a tiny render of a synthetic clip through the built plug-in, decoded again.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ffgl_host/parameter_values.h"
#include "kx_host/contact_sheet.h"
#include "kx_host/image.h"
#include "kx_host/input_guard.h"
#include "kx_host/media/av_helpers.h"
#include "kx_host/media/image_sequence.h"
#include "kx_host/media/png_writer.h"
#include "kx_host/media/video_reader.h"
#include "kx_host/media/video_writer.h"
#include "kx_host/progress.h"
#include "kx_host/render_job.h"
#include "kx_host/render_options.h"
#include "support/render_test_support.h"

namespace {

namespace fs = std::filesystem;
using kx::test::decodeAll;
using kx::test::fileText;
using kx::test::lines;
using kx::test::meanChannel;
using kx::test::snapshot;
using kx::test::TempDirTest;
using kx::test::temporaryFiles;
using kx::test::testPicture;
using kx::test::writeSequence;

constexpr const char* kPluginPath = KX_PLUGIN_PATH;
constexpr const char* kHostTool = KX_HOST_TOOL;

// Runs the built tool (no shell); returns its exit status and leaves stderr in stderrPath.
int runTool(const std::vector<std::string>& args, const std::string& stderrPath) {
    kx::test::Launch launch;
    launch.stderrPath = stderrPath;
    return kx::test::runProgram(kHostTool, args, launch);
}

// The same with a resource limit (setrlimit in the child).
int runToolLimited(const std::vector<std::string>& args, const std::string& stderrPath,
                   int resource, rlim_t limit) {
    kx::test::Launch launch;
    launch.stderrPath = stderrPath;
    launch.limitResource = resource;
    launch.limit = limit;
    return kx::test::runProgram(kHostTool, args, launch);
}

// ---------------------------------------------------------------------------------------------
// Fixtures

// ---------------------------------------------------------------------------------------------
// Clock conversions

TEST(RenderClock, SetTimeValueIsMillisecondsByDefaultAndSecondsOnRequest) {
    kx::RenderOptions defaults;
    EXPECT_EQ(defaults.timeUnit, kx::TimeUnit::Milliseconds);
    struct Case {
        double seconds;
        kx::TimeUnit unit;
        double expected;
    };
    for (const Case& c :
         {Case{0.0, kx::TimeUnit::Milliseconds, 0.0}, Case{0.1, kx::TimeUnit::Milliseconds, 100.0},
          Case{58.25, kx::TimeUnit::Milliseconds, 58250.0}, Case{0.1, kx::TimeUnit::Seconds, 0.1},
          Case{58.25, kx::TimeUnit::Seconds, 58.25}})
        EXPECT_DOUBLE_EQ(kx::hostTimeValue(c.seconds, c.unit), c.expected) << c.seconds;

    kx::RenderOptions options;
    ASSERT_EQ(
        kx::parseRenderArguments({"p.so", "in.mp4", "-o", "o.mp4", "--time-unit", "s"}, options)
            .status,
        kx::ParseStatus::Ok);
    EXPECT_EQ(options.timeUnit, kx::TimeUnit::Seconds);
}

TEST(RenderClock, BarPhaseFollowsTempoWithFourBeatsABar) {
    struct Case {
        double seconds, bpm;
        float phase;
    };
    for (const Case& c :
         {Case{0.0, 120, 0.0f}, Case{0.5, 120, 0.25f},  // one beat of four
          Case{1.0, 120, 0.5f}, Case{2.0, 120, 0.0f},   // a whole bar wraps
          Case{2.5, 120, 0.25f}, Case{3.0, 60, 0.75f}, Case{1.0, 0, 0.0f}, Case{1.0, -10, 0.0f}}) {
        const float phase = kx::barPhase(c.seconds, c.bpm);
        EXPECT_NEAR(phase, c.phase, 1e-6) << c.seconds << " s at " << c.bpm << " bpm";
        EXPECT_GE(phase, 0.0f);
        EXPECT_LT(phase, 1.0f);
    }
}

// ---------------------------------------------------------------------------------------------
// Arguments

TEST(RenderArguments, BadArgumentsGiveOneLineNamingTheProblem) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"p.so", "in.mp4", "-o", "o.mp4", "--size", "0x10"}, "bad size '0x10'"},
        {{"p.so", "in.mp4", "-o", "o.mp4", "--size", "640x"}, "bad size"},
        {{"p.so", "in.mp4", "-o", "o.mp4", "--size", "-640x480"}, "bad size"},
        {{"p.so", "in.mp4", "-o", "o.mp4", "--size", "640x480x2"}, "bad size"},
        {{"p.so", "in.mp4", "-o", "o.mp4", "--size", "640*480"}, "bad size"},
        {{"p.so", "in.mp4", "-o", "o.mp4", "--size", "20000x100"}, "1..16384"},
        {{"p.so", "in.mp4", "-o", "o.mp4", "--size"}, "--size needs a value"},
        {{"p.so", "in.mp4", "-o", "o.mp4", "--frames", "0"}, "bad --frames"},
        {{"p.so", "in.mp4", "-o", "o.mp4", "--param", "Dim"}, "expected NAME=VALUE"},
        {{"p.so", "in.mp4", "-o", "o.mp4", "--time-unit", "us"}, "expected ms or s"},
        {{"p.so", "in.mp4", "-o", "o.mp4", "--bpm", "fast"}, "bad --bpm"},
        {{"p.so", "in.mp4", "-o", "o.mp4", "--fps", "0.0004"},
         "bad --fps '0.0004'"},  // rounds to 0
        {{"p.so", "in.mp4", "-o", "o.mp4", "--fps", "0"}, "0.001 to 1000"},
        {{"p.so", "in.mp4", "-o", "o.mp4", "--crf", "60"}, "0..51"},
        {{"p.so", "in.mp4", "-o", "o.mp4", "--render-scale", "50%"}, "unknown option"},
        {{"p.so", "in.mp4"}, "nothing to write"},
        {{"p.so", "-o", "o.mp4"}, "needs a plug-in path and an input"},
        {{"p.so", "in.mp4", "extra", "-o", "o.mp4"}, "unexpected argument 'extra'"},
    };
    for (const Case& c : cases) {
        kx::RenderOptions options;
        const kx::ParseResult r = kx::parseRenderArguments(c.args, options);
        EXPECT_EQ(r.status, kx::ParseStatus::Error) << c.expected;
        EXPECT_NE(r.error.find(c.expected), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
    }
}

TEST(RenderArguments, OptionsAreReadInEitherFormAndParametersKeepTheirText) {
    kx::RenderOptions options;
    const kx::ParseResult r = kx::parseRenderArguments(
        {"--size=320x180", "p.so", "clip.avi", "--frames", "12", "--param", "Material=Leaf Paper",
         "--param=Render_Scale=50%", "--png-dir", "pngs", "--contact-sheet", "s.png",
         "--sheet-grid", "3x2", "--bpm", "128", "--no-progress"},
        options);
    ASSERT_EQ(r.status, kx::ParseStatus::Ok) << r.error;
    EXPECT_EQ(options.pluginPath, "p.so");
    EXPECT_EQ(options.inputPath, "clip.avi");
    EXPECT_EQ(options.width, 320u);
    EXPECT_EQ(options.height, 180u);
    EXPECT_EQ(options.maxFrames, 12);
    ASSERT_EQ(options.parameters.size(), 2u);
    EXPECT_EQ(options.parameters[0].name, "Material");
    EXPECT_EQ(options.parameters[0].value, "Leaf Paper");
    EXPECT_EQ(options.parameters[1].name, "Render_Scale");
    EXPECT_EQ(options.parameters[1].value, "50%");
    EXPECT_EQ(options.sheetColumns, 3u);
    EXPECT_EQ(options.sheetRows, 2u);
    EXPECT_DOUBLE_EQ(options.bpm, 128.0);
    EXPECT_FALSE(options.progress);
    EXPECT_TRUE(options.videoPath.empty());
}

// ---------------------------------------------------------------------------------------------
// Parameters by name

// A small table in the shape a plug-in reports: element values that differ from the indices
// show that the host sends what the plug-in reported for the label.
std::vector<kx::ParameterInfo> parameterTable() {
    kx::ParameterInfo dim;
    dim.index = 0;
    dim.name = "Dim";
    dim.type = ffgl::kTypeStandard;
    dim.hasRange = true;
    dim.min = 0;
    dim.max = 1;
    kx::ParameterInfo lines;
    lines.index = 1;
    lines.name = "Line";
    lines.type = ffgl::kTypeStandard;
    lines.hasRange = true;
    lines.min = 0.5f;
    lines.max = 6;
    kx::ParameterInfo scale;
    scale.index = 2;
    scale.name = "Render_Scale";
    scale.displayName = "Render Scale";
    scale.type = ffgl::kTypeOption;
    scale.labels = {"Auto", "Full", "75%", "50%"};
    scale.elementValues = {0, 10, 20, 30};
    kx::ParameterInfo unranged;
    unranged.index = 3;
    unranged.name = "Amount";
    unranged.type = ffgl::kTypeStandard;
    kx::ParameterInfo text;
    text.index = 4;
    text.name = "Caption";
    text.type = 100;
    return {dim, lines, scale, unranged, text};
}

TEST(RenderParameters, NamesLabelsAndIndicesResolveToWhatAHostSends) {
    const auto table = parameterTable();
    struct Case {
        std::string name, value;
        uint32_t index;
        float sent;
    };
    for (const Case& c : {Case{"Dim", "0.25", 0, 0.25f}, Case{"Dim", "0", 0, 0.0f},
                          Case{"Dim", "1", 0, 1.0f},    // both ends are inside
                          Case{"dim", "0.5", 0, 0.5f},  // case does not matter
                          Case{"Line", "6", 1, 6.0f},
                          Case{"Render_Scale", "50%", 2, 30.0f},   // label -> its element value
                          Case{"Render Scale", "full", 2, 10.0f},  // display name, any case
                          Case{"render_scale", "2", 2, 20.0f},     // index -> element value
                          Case{"Amount", "0.75", 3, 0.75f}}) {     // no range: 0..1
        const auto r = kx::resolveParameter(table, c.name, c.value);
        ASSERT_TRUE(r.ok) << c.name << "=" << c.value << ": " << r.error;
        EXPECT_EQ(r.parameter.index, c.index) << c.name;
        EXPECT_FLOAT_EQ(r.parameter.value, c.sent) << c.name << "=" << c.value;
    }
}

TEST(RenderParameters, BadNamesAndValuesAreRefusedWithTheValidChoices) {
    const auto table = parameterTable();
    struct Case {
        std::string name, value;
        std::vector<std::string> mentions;
    };
    const std::vector<Case> cases = {
        {"Dimm", "0.5", {"unknown parameter 'Dimm'", "Dim, Line, Render_Scale, Amount"}},
        {"Dim", "1.01", {"out of range 0 .. 1"}},
        {"Dim", "-0.01", {"out of range 0 .. 1"}},
        {"Line", "0.4", {"out of range 0.5 .. 6"}},
        {"Amount", "2", {"out of range 0 .. 1"}},
        {"Dim", "half", {"expected a number in 0 .. 1"}},
        {"Dim", "nan", {"expected a number"}},
        {"Dim", "inf", {"expected a number"}},
        {"Dim", "", {"expected a number"}},
        {"Render_Scale", "40%", {"Auto, Full, 75%, 50%", "0..3"}},
        {"Render_Scale", "4", {"Auto, Full, 75%, 50%"}},
        {"Render_Scale", "-1", {"Auto, Full, 75%, 50%"}},
        {"Caption", "hello", {"type 100"}},
    };
    for (const Case& c : cases) {
        const auto r = kx::resolveParameter(table, c.name, c.value);
        EXPECT_FALSE(r.ok) << c.name << "=" << c.value;
        for (const auto& text : c.mentions)
            EXPECT_NE(r.error.find(text), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos);
    }
}

// ---------------------------------------------------------------------------------------------
// Contact sheet, image order, progress

TEST(RenderContactSheet, PicksEvenlySpacedFramesFromFirstToLast) {
    EXPECT_EQ(kx::ContactSheet::pickFrames(8, 12), (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(kx::ContactSheet::pickFrames(12, 12).size(), 12u);
    EXPECT_EQ(kx::ContactSheet::pickFrames(1, 12), (std::vector<int64_t>{0}));
    EXPECT_EQ(kx::ContactSheet::pickFrames(100, 1), (std::vector<int64_t>{0}));
    EXPECT_EQ(kx::ContactSheet::pickFrames(13, 4), (std::vector<int64_t>{0, 4, 8, 12}));
    const auto picks = kx::ContactSheet::pickFrames(795, 12);
    ASSERT_EQ(picks.size(), 12u);
    EXPECT_EQ(picks.front(), 0);
    EXPECT_EQ(picks.back(), 794);
    for (size_t k = 1; k < picks.size(); ++k) {
        const int64_t step = picks[k] - picks[k - 1];
        EXPECT_TRUE(step == 72 || step == 73) << "uneven step " << step;
    }
}

TEST(RenderContactSheet, ARenderThatEndsEarlyStillShowsItsLastFrame) {
    // 100 frames expected, 4 cells (picks 0, 33, 66, 99), but the clip ends after 50.
    kx::ContactSheet sheet(2, 2, 100, 40, 20);
    kx::Image bright(40, 20), dark(40, 20);
    for (size_t i = 0; i < bright.rgba.size(); ++i) bright.rgba[i] = 200;
    for (int64_t i = 0; i < 50; ++i) sheet.offer(i, i == 49 ? bright : dark);
    sheet.finish(49, bright);
    const kx::Image picture = sheet.compose();
    ASSERT_EQ(picture.width, 2 * 40 + 3 * kx::ContactSheet::kGapPixels);
    ASSERT_EQ(picture.height, 2 * 20 + 3 * kx::ContactSheet::kGapPixels);
    const uint32_t g = kx::ContactSheet::kGapPixels;
    // Cells in reading order: frame 0, frame 33, then the last frame made, then nothing.
    EXPECT_NEAR(meanChannel(picture, 0, g, g, g + 40, g + 20), 0, 1);
    EXPECT_NEAR(meanChannel(picture, 0, 2 * g + 40, g, 2 * g + 80, g + 20), 0, 1);
    EXPECT_NEAR(meanChannel(picture, 0, g, 2 * g + 20, g + 40, 2 * g + 40), 200, 1);
    EXPECT_NEAR(meanChannel(picture, 0, 2 * g + 40, 2 * g + 20, 2 * g + 80, 2 * g + 40), 24, 1);
}

// A render that goes on past the frames it expected (a clip still being written, a length not
// known beforehand): the cells are spread again over every frame made, from the first to the
// last, each near its even place. Frame i is a flat picture of level i, so a cell shows which
// frame it holds.
TEST(RenderContactSheet, ARenderPastItsExpectedFramesIsSpreadOverAllOfThem) {
    struct Case {
        int64_t expected, made;
        uint32_t columns, rows;
    };
    const Case cases[] = {
        {10, 40, 4, 3},    // four times as many
        {60, 61, 4, 3},    // one more
        {3, 30, 4, 3},     // a short clip's single row grows to the whole grid
        {12, 250, 4, 3},   // the grid's frames when no length was known, then many more
        {50, 240, 2, 2},   // a small grid
        {200, 201, 1, 1},  // one cell: the first frame
        {5, 9, 4, 3},      // still fewer than the cells: every frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.expected) + " expected, " + std::to_string(c.made) +
                     " made, " + std::to_string(c.columns) + "x" + std::to_string(c.rows));
        constexpr uint32_t kWidth = 8, kHeight = 4;
        kx::ContactSheet sheet(c.columns, c.rows, c.expected, kWidth, kHeight);
        kx::Image last;
        for (int64_t i = 0; i < c.made; ++i) {
            kx::Image frame(kWidth, kHeight);
            for (size_t k = 0; k < frame.rgba.size(); ++k)
                frame.rgba[k] = k % 4 == 3 ? 255 : uint8_t(i);
            sheet.offer(i, frame);
            last = frame;
        }
        sheet.finish(c.made - 1, last);
        const size_t cells = std::min<size_t>(size_t(c.columns) * c.rows, size_t(c.made));
        const uint32_t rows = uint32_t((cells + c.columns - 1) / c.columns);
        const kx::Image picture = sheet.compose();
        const uint32_t g = kx::ContactSheet::kGapPixels;
        ASSERT_EQ(picture.width, c.columns * kWidth + (c.columns + 1) * g);
        ASSERT_EQ(picture.height, rows * kHeight + (rows + 1) * g);
        std::vector<double> shown;
        for (size_t k = 0; k < cells; ++k) {
            const uint32_t x0 = g + uint32_t(k % c.columns) * (kWidth + g);
            const uint32_t y0 = g + uint32_t(k / c.columns) * (kHeight + g);
            shown.push_back(meanChannel(picture, 0, x0, y0, x0 + kWidth, y0 + kHeight));
        }
        EXPECT_EQ(shown.front(), 0);
        if (cells > 1) {
            EXPECT_EQ(shown.back(), double(c.made - 1));
        }
        const double spacing = cells > 1 ? double(c.made - 1) / double(cells - 1) : 0;
        for (size_t k = 0; k < cells; ++k) {
            EXPECT_EQ(shown[k], std::round(shown[k])) << "cell " << k << " is not one frame";
            EXPECT_LE(std::abs(shown[k] - double(k) * spacing), spacing / 2) << "cell " << k;
            if (k > 0) {
                EXPECT_GT(shown[k], shown[k - 1]) << "cell " << k;
            }
        }
    }
}

TEST(RenderContactSheet, ItsFormatIsTheOneItsNameSays) {
    using kx::SheetFormat;
    const std::pair<const char*, SheetFormat> cases[] = {
        {"sheet.png", SheetFormat::Png},
        {"out/Sheet.PNG", SheetFormat::Png},
        {"sheet.jpg", SheetFormat::Jpeg},
        {"a.b/sheet.JPEG", SheetFormat::Jpeg},
        {"sheet.gif", SheetFormat::Unknown},
        {"sheet", SheetFormat::Unknown},
        {"a.png/sheet", SheetFormat::Unknown},
        {"sheet.jpg.txt", SheetFormat::Unknown},
        {".png", SheetFormat::Png},
    };
    for (const auto& [name, format] : cases) EXPECT_EQ(kx::sheetFormatFor(name), format) << name;
}

TEST(RenderImages, FolderFramesComeInNaturalNameOrder) {
    std::vector<std::string> names = {"f10.png",   "f2.png", "f1.png",
                                      "f002b.png", "g.png",  "f02.png"};
    std::sort(names.begin(), names.end(), kx::naturalLess);
    EXPECT_EQ(names, (std::vector<std::string>{"f1.png", "f2.png", "f02.png", "f002b.png",
                                               "f10.png", "g.png"}));
}

TEST(RenderProgress, PlainOutputGivesALineEveryTenthWithRateAndTimeLeft) {
    std::ostringstream out;
    double now = 0;
    kx::Progress progress(out, false, 50, [&] { return now; });
    for (int done = 1; done <= 50; ++done) {
        now = done * 0.5;  // 2 frames a second
        progress.update(done);
    }
    progress.finish(50);
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 11u) << out.str();  // 10%, 20%, ... 100%, and the closing line
    EXPECT_NE(lines[0].find("5/50"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("10%"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("2.0 fps"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("0:23 left"), std::string::npos) << lines[0];  // 45 frames at 2/s
    EXPECT_NE(lines[9].find("50/50"), std::string::npos) << lines[9];
    EXPECT_NE(lines[10].find("50 frames in 0:25"), std::string::npos) << lines[10];
    EXPECT_EQ(kx::Progress::clockText(3725), "1:02:05");
}

// ---------------------------------------------------------------------------------------------
// Reader and writers on files made here

class RenderFiles : public TempDirTest {};

TEST_F(RenderFiles, ImageSequencesReadTopRowFirstWithTimesFromTheFrameRate) {
    writeSequence(dir / "seq", 5, 32, 18);
    for (const std::string& input : {path("seq/%04d.png"), path("seq")}) {
        const auto frames = decodeAll(input, 25);
        ASSERT_EQ(frames.size(), 5u) << input;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].image.width, 32u);
            EXPECT_EQ(frames[i].image.height, 18u);
            EXPECT_NEAR(frames[i].seconds, i / 25.0, 1e-9) << input;
        }
        // Red on top, blue below, exactly as written.
        EXPECT_EQ(frames[0].image.row(0)[0], 220);
        EXPECT_EQ(frames[0].image.row(0)[2], 20);
        EXPECT_EQ(frames[0].image.row(17)[2], 220);
    }
}

TEST_F(RenderFiles, StraightAlphaIsPremultipliedBeforeUpload) {
    kx::Image picture(4, 4);
    for (size_t i = 0; i < picture.rgba.size(); i += 4) {
        picture.rgba[i] = 200;
        picture.rgba[i + 1] = 100;
        picture.rgba[i + 2] = 255;
        picture.rgba[i + 3] = 128;
    }
    std::string error;
    ASSERT_TRUE(kx::writePng(path("a.png"), picture, kx::PngChannels::Rgba, error)) << error;
    auto frames = decodeAll(path("a.png"));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].hasAlpha);
    kx::premultiply(frames[0].image);
    const uint8_t* p = frames[0].image.rgba.data();
    EXPECT_EQ(p[0], 100);  // 200 * 128 / 255
    EXPECT_EQ(p[1], 50);
    EXPECT_EQ(p[2], 128);
    EXPECT_EQ(p[3], 128);
}

TEST_F(RenderFiles, VideoRoundTripKeepsCountSizeRateAndColours) {
    kx::VideoWriter writer;
    ASSERT_TRUE(writer.open({path("clip.mp4"), 64, 36, {30, 1}, 18})) << writer.error();
    EXPECT_EQ(writer.encoderName(), "libx264");
    EXPECT_EQ(writer.warning(), "");
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(writer.write(testPicture(64, 36, i))) << writer.error();
    ASSERT_TRUE(writer.finish() && writer.commit()) << writer.error();

    kx::VideoReader reader;
    ASSERT_TRUE(reader.open(path("clip.mp4"), 30)) << reader.error();
    EXPECT_EQ(reader.frameCount(), 8);
    EXPECT_NEAR(reader.frameRate().value(), 30.0, 1e-9);
    const auto frames = decodeAll(path("clip.mp4"));
    ASSERT_EQ(frames.size(), 8u);
    EXPECT_NEAR(frames[7].seconds, 7 / 30.0, 1e-6);
    const kx::Image& f = frames[3].image;
    ASSERT_EQ(f.width, 64u);
    ASSERT_EQ(f.height, 36u);
    EXPECT_NEAR(meanChannel(f, 0, 40, 2, 60, 10), 220, 12);   // red top
    EXPECT_NEAR(meanChannel(f, 2, 40, 26, 60, 34), 220, 12);  // blue bottom
}

TEST_F(RenderFiles, WriterRefusesWhatItCannotWriteAndFixesOddSizes) {
    kx::VideoWriter writer;
    EXPECT_FALSE(writer.open({path("clip.avi"), 64, 36, {30, 1}, 20}));
    EXPECT_NE(writer.error().find(".mp4, .mov or .mkv"), std::string::npos) << writer.error();
    EXPECT_FALSE(writer.open({path("missing/clip.mp4"), 64, 36, {30, 1}, 20}));
    EXPECT_NE(writer.error().find("cannot write"), std::string::npos) << writer.error();

    // An odd size loses its last column and row; the video is still written.
    ASSERT_TRUE(writer.open({path("odd.mp4"), 65, 37, {25, 1}, 20})) << writer.error();
    EXPECT_NE(writer.warning().find("64x36"), std::string::npos) << writer.warning();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer.write(testPicture(65, 37, i)));
    ASSERT_TRUE(writer.finish() && writer.commit()) << writer.error();
    const auto frames = decodeAll(path("odd.mp4"));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].image.width, 64u);

    // A writer dropped before commit() leaves nothing behind: no video, no temporary file, and
    // a file that was at its path stays as it was.
    std::ofstream(path("kept.mp4")) << "an earlier video";
    for (const char* name : {"abandoned.mp4", "kept.mp4"}) {
        {
            kx::VideoWriter abandoned;
            ASSERT_TRUE(abandoned.open({path(name), 64, 36, {30, 1}, 20}));
            ASSERT_TRUE(abandoned.write(testPicture(64, 36, 0)));
            if (std::string(name) == "kept.mp4") {
                ASSERT_TRUE(abandoned.finish());
            }
        }
    }
    EXPECT_FALSE(fs::exists(path("abandoned.mp4")));
    EXPECT_TRUE(fileText(path("kept.mp4")) == "an earlier video");
    EXPECT_EQ(temporaryFiles(dir), 0);
}

TEST_F(RenderFiles, InputNamesAreLocalFilesNeverProtocols) {
    // FFmpeg would read these as instructions; here they are file names that do not exist.
    for (const std::string& name :
         {"concat:" + path("a.png") + "|" + path("b.png"),
          std::string("http://127.0.0.1:9/clip.mp4"), std::string("pipe:0")}) {
        kx::VideoReader reader;
        EXPECT_FALSE(reader.open(name, 30)) << name;
        EXPECT_NE(reader.error().find("input not found"), std::string::npos) << reader.error();
    }
    // A playlist that names another file is not followed.
    std::string error;
    ASSERT_TRUE(kx::writePng(path("a.png"), testPicture(16, 16, 0), kx::PngChannels::Rgba, error));
    std::ofstream(path("list.m3u8")) << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n"
                                     << path("a.png") << "\n";
    kx::VideoReader reader;
    EXPECT_FALSE(reader.open(path("list.m3u8"), 30));
    EXPECT_NE(reader.error().find("playlists are not accepted"), std::string::npos)
        << reader.error();
}

// ---------------------------------------------------------------------------------------------
// Render failures through the job and through the tool

class RenderErrors : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        writeSequence(dir / "seq", 2, 32, 18);
    }
    kx::RenderResult render(kx::RenderOptions options) {
        options.pluginPath = kPluginPath;
        if (options.inputPath.empty()) options.inputPath = path("seq");
        if (options.videoPath.empty() && options.pngDir.empty()) options.videoPath = path("o.mp4");
        options.progress = false;
        std::ostringstream log;
        return kx::runRender(options, log, false);
    }
};

TEST_F(RenderErrors, EachFailureNamesItsCauseInOneLine) {
    std::ofstream(path("text.mp4")) << "this is not a video\n";
    std::ofstream(path("empty.avi"));
    struct Case {
        std::string what;
        kx::RenderOptions options;
        std::vector<std::string> mentions;
    };
    auto with = [](auto edit) {
        kx::RenderOptions o;
        edit(o);
        return o;
    };
    const std::vector<Case> cases = {
        {"missing input",
         with([&](auto& o) { o.inputPath = path("nope.mp4"); }),
         {"input not found", "nope.mp4"}},
        {"missing pattern folder",
         with([&](auto& o) { o.inputPath = path("no/%04d.png"); }),
         {"input not found"}},
        {"pattern without files",
         with([&](auto& o) { o.inputPath = path("seq/x%04d.png"); }),
         {"no image file matches"}},
        {"not a video",
         with([&](auto& o) { o.inputPath = path("text.mp4"); }),
         {"cannot read", "text.mp4"}},
        {"empty file",
         with([&](auto& o) { o.inputPath = path("empty.avi"); }),
         {"cannot read", "empty"}},
        {"folder without images",
         with([&](auto& o) { o.inputPath = dir.string() + "/seq/.."; }),
         {"holds no image files"}},
        {"unknown parameter",
         with([](auto& o) {
             o.parameters = {{"Brightness", "1"}};
         }),
         {"unknown parameter 'Brightness'", "Render_Scale", "Dim"}},
        {"range value out of range",
         with([](auto& o) {
             o.parameters = {{"Dim", "1.5"}};
         }),
         {"out of range 0 .. 1"}},
        {"option label unknown",
         with([](auto& o) {
             o.parameters = {{"Render_Scale", "33%"}};
         }),
         {"Auto, Full, 75%, 50%"}},
        {"video in a missing folder",
         with([&](auto& o) { o.videoPath = path("no/o.mp4"); }),
         {"cannot write", "no/o.mp4"}},
        {"sheet in a missing folder",
         with([&](auto& o) { o.contactSheetPath = path("no/s.png"); }),
         {"cannot write", "no/s.png"}},
        {"PNG folder over a file",
         with([&](auto& o) { o.pngDir = path("text.mp4"); }),
         {"cannot write to the folder"}},
    };
    for (const Case& c : cases) {
        const kx::RenderResult r = render(c.options);
        EXPECT_FALSE(r.ok) << c.what;
        for (const auto& text : c.mentions)
            EXPECT_NE(r.error.find(text), std::string::npos) << c.what << ": " << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << c.what;
    }
    // No failed render leaves a video behind.
    EXPECT_FALSE(fs::exists(path("o.mp4")));

    kx::RenderOptions options;
    options.pluginPath = path("missing.so");
    options.inputPath = path("seq");
    options.videoPath = path("o.mp4");
    options.progress = false;
    std::ostringstream log;
    const auto r = kx::runRender(options, log, false);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("missing.so"), std::string::npos) << r.error;
}

// An image that gives no picture is named once, with the cause as far as the file says it:
// FFmpeg 5.1 decodes still WebP only, so an animated one is said to be what it is.
TEST_F(RenderErrors, AnImageThatGivesNoPictureIsNamedOnceWithItsCause) {
    kx::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=0.5", "-c:v",
                      "libwebp_anim", "-loop", "0", path("moving.webp")},
                     dir);
    ASSERT_NE(fileText(path("moving.webp")).find("ANMF"), std::string::npos) << "not animated";
    fs::create_directories(dir / "stills");
    fs::copy_file(dir / "moving.webp", dir / "stills/moving.webp");
    std::ofstream(path("broken.png")) << "\x89PNG\r\n\x1a\n but nothing after";
    struct Case {
        std::string input, file, cause;
    };
    const std::string animated =
        "it is an animated WebP, and this FFmpeg (" + std::string(av_version_info()) +
        ") has no decoder for animated WebP: give its frames as pictures (a folder or a pattern) "
        "or as a video";
    const Case cases[] = {
        {path("moving.webp"), path("moving.webp"), animated},
        {path("stills"), path("stills/moving.webp"), animated},
        {path("broken.png"), path("broken.png"), "no picture could be decoded from it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        kx::RenderOptions options;
        options.inputPath = c.input;
        const kx::RenderResult r = render(options);
        EXPECT_FALSE(r.ok) << c.input;
        EXPECT_EQ(r.error.rfind("cannot decode '" + c.file + "': " + c.cause, 0), 0u) << r.error;
        EXPECT_EQ(r.error.find("cannot decode", 1), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
    }
}

TEST_F(RenderErrors, TheToolExitsNonZeroWithOneLineOnStderr) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string mention;
    };
    const std::vector<Case> cases = {
        {{"render", kPluginPath, path("seq"), "-o", path("o.mp4"), "--size", "64by36"},
         2,
         "bad size '64by36'"},
        {{"render", kPluginPath, path("none.avi"), "-o", path("o.mp4")}, 1, "input not found"},
        {{"render", kPluginPath, path("seq"), "-o", path("o.mp4"), "--param", "Dim=7"},
         2,
         "out of range"},
    };
    for (const Case& c : cases) {
        const std::string errPath = path("stderr.txt");
        EXPECT_EQ(runTool(c.args, errPath), c.status) << c.mention;
        std::ifstream in(errPath);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 1u) << c.mention;
        EXPECT_EQ(lines[0].rfind("kx_host: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.mention), std::string::npos) << lines[0];
    }
}

// ---------------------------------------------------------------------------------------------
// A tiny render through the built plug-in

class RenderEndToEnd : public TempDirTest {};

TEST_F(RenderEndToEnd, SequenceRendersToVideoFramesAndSheetRightSideUp) {
    writeSequence(dir / "seq", 8, 64, 36);
    kx::RenderOptions options;
    options.pluginPath = kPluginPath;
    options.inputPath = path("seq/%04d.png");
    options.videoPath = path("out/render.mp4");
    options.pngDir = path("out/frames");
    options.contactSheetPath = path("out/sheet.png");
    options.maxFrames = 6;
    options.progress = false;
    // The effect mixed out and its body-riding displacement off: the picture passes through,
    // so orientation and colour can be checked against the input.
    options.parameters = {{"Mix", "0"}, {"Inertia", "0"}, {"Render_Scale", "Full"}};
    fs::create_directories(dir / "out");
    std::ostringstream log;
    const kx::RenderResult r = kx::runRender(options, log, false);
    ASSERT_TRUE(r.ok) << r.error << "\n" << log.str();
    EXPECT_EQ(r.frames, 6);
    EXPECT_EQ(r.encoder, "libx264");

    kx::VideoReader reader;
    ASSERT_TRUE(reader.open(options.videoPath, 30)) << reader.error();
    EXPECT_EQ(reader.width(), 64u);
    EXPECT_EQ(reader.height(), 36u);
    EXPECT_NEAR(reader.frameRate().value(), 30.0, 1e-9);
    EXPECT_EQ(decodeAll(options.videoPath).size(), 6u);

    for (int i = 1; i <= 6; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%05d.png", i);
        EXPECT_TRUE(fs::exists(dir / "out/frames" / name)) << name;
    }
    EXPECT_FALSE(fs::exists(dir / "out/frames/frame_00007.png"));
    const auto first = decodeAll(path("out/frames/frame_00001.png"));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_GT(meanChannel(first[0].image, 0, 4, 2, 60, 12), 150);   // red stays on top
    EXPECT_GT(meanChannel(first[0].image, 2, 4, 24, 60, 34), 150);  // blue stays below
    EXPECT_LT(meanChannel(first[0].image, 2, 4, 2, 60, 12), 100);

    // Six frames on a 4x3 grid fill two rows of 64x36 thumbnails.
    const auto sheet = decodeAll(options.contactSheetPath);
    ASSERT_EQ(sheet.size(), 1u);
    EXPECT_EQ(sheet[0].image.width, 4 * 64 + 5 * kx::ContactSheet::kGapPixels);
    EXPECT_EQ(sheet[0].image.height, 2 * 36 + 3 * kx::ContactSheet::kGapPixels);
}

TEST_F(RenderEndToEnd, OutputSizeFollowsSizeOptionNotTheClip) {
    kx::VideoWriter writer;
    ASSERT_TRUE(writer.open({path("in.mp4"), 48, 32, {24, 1}, 20}));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(writer.write(testPicture(48, 32, i)));
    ASSERT_TRUE(writer.finish() && writer.commit()) << writer.error();

    kx::RenderOptions options;
    options.pluginPath = kPluginPath;
    options.inputPath = path("in.mp4");
    options.videoPath = path("out.mkv");
    options.width = 80;
    options.height = 40;
    options.progress = false;
    options.timeUnit = kx::TimeUnit::Seconds;
    std::ostringstream log;
    const kx::RenderResult r = kx::runRender(options, log, false);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.frames, 4);
    kx::VideoReader reader;
    ASSERT_TRUE(reader.open(path("out.mkv"), 30)) << reader.error();
    EXPECT_EQ(reader.width(), 80u);
    EXPECT_EQ(reader.height(), 40u);
    EXPECT_NEAR(reader.frameRate().value(), 24.0, 1e-9);  // the clip's rate carries over
    EXPECT_EQ(decodeAll(path("out.mkv")).size(), 4u);
}

// ---------------------------------------------------------------------------------------------
// Nothing the render writes may destroy its input or an earlier output

TEST(RenderInputGuard, SequencePatternsMatchTheNamesImage2Reads) {
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    };
    for (const Case& c :
         {Case{"0001.png", "%04d.png", true}, Case{"12345.png", "%04d.png", true},
          Case{"001.png", "%04d.png", false}, Case{"7.png", "%d.png", true},
          Case{"frame_00042.png", "frame_%05d.png", true},
          Case{"frame_00042.jpg", "frame_%05d.png", false},
          Case{"frame_.png", "frame_%05d.png", false}, Case{"100%_1.png", "100%%_%d.png", true},
          Case{"x0001.png", "%04d.png", false}})
        EXPECT_EQ(kx::matchesSequencePattern(c.name, c.pattern), c.matches)
            << c.name << " against " << c.pattern;
}

class RenderGuards : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        writeSequence(dir / "seq", 3, 32, 18);
        kx::VideoWriter writer;
        ASSERT_TRUE(writer.open({path("clip.mkv"), 32, 18, {30, 1}, 20}));
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer.write(testPicture(32, 18, i)));
        ASSERT_TRUE(writer.finish() && writer.commit()) << writer.error();
    }
    kx::RenderResult render(kx::RenderOptions options, std::string* log = nullptr) {
        if (options.pluginPath.empty()) options.pluginPath = kPluginPath;
        options.progress = false;
        std::ostringstream out;
        kx::RenderResult r = kx::runRender(options, out, false);
        if (log) *log = out.str();
        return r;
    }
};

TEST_F(RenderGuards, OutputsNamingTheInputAreRefusedBeforeAnythingIsOpened) {
    fs::create_hard_link(dir / "clip.mkv", dir / "hardlink.mkv");
    fs::create_symlink(dir / "seq", dir / "seqlink");
    std::string error;
    ASSERT_TRUE(kx::writePng(path("frame_00001.png"), testPicture(32, 18, 0), kx::PngChannels::Rgba,
                             error));
    struct Case {
        const char* what;
        std::string input, video, pngDir, sheet;
    };
    const Case cases[] = {
        {"-o is the input by another spelling", path("clip.mkv"), path("seq/../clip.mkv"), "", ""},
        {"-o is a hard link to the input", path("clip.mkv"), path("hardlink.mkv"), "", ""},
        {"--png-dir is the input folder", path("seq"), "", path("seqlink"), ""},
        {"--png-dir is the pattern's folder", path("seq/%04d.png"), "", path("seq/."), ""},
        {"--png-dir would write over the input picture", path("frame_00001.png"), "", dir.string(),
         ""},
        {"the sheet is a picture of the input folder", path("seq"), "", "",
         path("seqlink/0002.png")},
        {"the sheet is a picture of the pattern", path("seq/%04d.png"), "", "",
         path("seq/0003.png")},
        {"the sheet is the input", path("frame_00001.png"), "", "", path("./frame_00001.png")},
    };
    const auto before = snapshot(dir);
    for (const Case& c : cases) {
        kx::RenderOptions options;
        options.inputPath = c.input;
        options.videoPath = c.video;
        options.pngDir = c.pngDir;
        options.contactSheetPath = c.sheet;
        if (c.video.empty()) options.videoPath = path("new/never.mp4");  // nothing may be made
        const kx::RenderResult r = render(options);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_NE(r.error.find("input"), std::string::npos) << c.what << ": " << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << c.what;
    }
    EXPECT_EQ(snapshot(dir), before) << "an input or an output changed";

    // The tool: status 2 (a mistake in the command line), one line.
    const std::string err = path("stderr.txt");
    EXPECT_EQ(runTool({"render", kPluginPath, path("clip.mkv"), "-o", path("./clip.mkv")}, err), 2);
    ASSERT_EQ(lines(err).size(), 1u);
    EXPECT_NE(lines(err)[0].find("is the input"), std::string::npos) << lines(err)[0];
}

TEST_F(RenderGuards, ARenderThatFailsPartWayLeavesEarlierOutputsAsTheyWere) {
    fs::create_directories(dir / "out/frames");
    std::ofstream(path("out/o.mp4")) << "an earlier video";
    std::ofstream(path("out/sheet.png")) << "an earlier sheet";
    std::ofstream(path("out/frames/frame_00003.png")) << "an earlier frame";
    // A sequence whose third picture is broken, and a plug-in that fails its third frame.
    writeSequence(dir / "broken", 4, 32, 18);
    std::ofstream(path("broken/0003.png")) << "not a picture";
    struct Case {
        const char* what;
        std::string plugin, input;
        std::vector<std::string> mentions;
    };
    ASSERT_EQ(setenv("KX_TEST_FAIL_FRAME", "3", 1), 0);
    const Case cases[] = {
        {"the input breaks", kPluginPath, path("broken"), {"frame 3", "0003.png"}},
        {"the plug-in fails a frame",
         KX_FAILING_PLUGIN_PATH,
         path("seq"),
         {"frame 3: PROCESS_OPENGL failed", "the plug-in logged: lost the GPU at frame 3"}},
    };
    for (const Case& c : cases) {
        kx::RenderOptions options;
        options.pluginPath = c.plugin;
        options.inputPath = c.input;
        options.videoPath = path("out/o.mp4");
        options.contactSheetPath = path("out/sheet.png");
        options.pngDir = path("out/frames");
        options.overwrite = kx::Overwrite::Always;
        const kx::RenderResult r = render(options);
        EXPECT_FALSE(r.ok) << c.what;
        for (const auto& text : c.mentions)
            EXPECT_NE(r.error.find(text), std::string::npos) << c.what << ": " << r.error;
        EXPECT_TRUE(fileText(path("out/o.mp4")) == "an earlier video") << c.what;
        EXPECT_TRUE(fileText(path("out/sheet.png")) == "an earlier sheet") << c.what;
        EXPECT_TRUE(fileText(path("out/frames/frame_00003.png")) == "an earlier frame") << c.what;
        EXPECT_EQ(temporaryFiles(dir), 0) << c.what;
    }
    unsetenv("KX_TEST_FAIL_FRAME");

    // A render that finishes replaces them.
    kx::RenderOptions options;
    options.inputPath = path("seq");
    options.videoPath = path("out/o.mp4");
    options.contactSheetPath = path("out/sheet.png");
    options.pngDir = path("out/frames");
    options.overwrite = kx::Overwrite::Always;
    const kx::RenderResult r = render(options);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(decodeAll(path("out/o.mp4")).size(), 3u);
    EXPECT_EQ(decodeAll(path("out/sheet.png")).size(), 1u);
    EXPECT_EQ(decodeAll(path("out/frames/frame_00003.png")).size(), 1u);
    EXPECT_EQ(temporaryFiles(dir), 0);
}

TEST_F(RenderGuards, AWriteErrorNamesItsCauseAndLeavesNoTruncatedFile) {
    fs::create_directories(dir / "out/frames");
    std::ofstream(path("out/o.mp4")) << "an earlier video";
    std::ofstream(path("out/frames/frame_00001.png")) << "an earlier frame";
    // Files may grow to 1.5 KiB: a 640 x 360 render outgrows that in its first frames.
    for (const auto& output : {std::vector<std::string>{"-o", path("out/o.mp4")},
                               std::vector<std::string>{"--png-dir", path("out/frames")}}) {
        std::vector<std::string> args = {"render",  kPluginPath,     path("seq"), "--size",
                                         "640x360", "--no-progress", "-y"};
        args.insert(args.end(), output.begin(), output.end());
        const std::string err = path("stderr.txt");
        EXPECT_EQ(runToolLimited(args, err, RLIMIT_FSIZE, 1536), 1) << output[0];
        const auto text = lines(err);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back().rfind("kx_host: cannot write", 0), 0u) << text.back();
        EXPECT_NE(text.back().find(std::strerror(EFBIG)), std::string::npos) << text.back();
        EXPECT_TRUE(fileText(path("out/o.mp4")) == "an earlier video");
        EXPECT_TRUE(fileText(path("out/frames/frame_00001.png")) == "an earlier frame");
        EXPECT_EQ(temporaryFiles(dir), 0) << output[0];
    }
}

TEST_F(RenderGuards, SizesBeyondTheGlLimitsAreRefusedNamingTheLimit) {
    std::string error;
    kx::Image wide(20000, 2);
    for (size_t i = 0; i < wide.rgba.size(); ++i) wide.rgba[i] = (i % 4 == 3) ? 255 : 90;
    ASSERT_TRUE(kx::writePng(path("wide.png"), wide, kx::PngChannels::Rgba, error)) << error;
    for (uint32_t size : {0u, 64u}) {  // the clip's size, then a --size the GL can hold
        kx::RenderOptions options;
        options.inputPath = path("wide.png");
        options.videoPath = path("wide.mp4");
        options.width = size;
        options.height = size ? 36 : 0;
        const kx::RenderResult r = render(options);
        EXPECT_FALSE(r.ok) << size;
        EXPECT_NE(r.error.find("GL_MAX_TEXTURE_SIZE"), std::string::npos) << r.error;
        EXPECT_NE(r.error.find("20000x2"), std::string::npos) << r.error;
        EXPECT_FALSE(fs::exists(path("wide.mp4")));
    }
}

TEST_F(RenderGuards, RunningOutOfMemoryEndsInOneLine) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    // A 16384 x 16384 output in 2 GiB of address space: its texture and picture buffers do not
    // fit.
    const std::string err = path("stderr.txt");
    const int status =
        runToolLimited({"render", kPluginPath, path("seq"), "--contact-sheet", path("big.png"),
                        "--size", "16384x16384", "--frames", "1", "--no-progress"},
                       err, RLIMIT_AS, rlim_t{2} << 30);
    EXPECT_EQ(status, 1);
    const auto text = lines(err);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back().rfind("kx_host: ", 0), 0u) << text.back();
    EXPECT_TRUE(text.back().find("out of memory") != std::string::npos ||
                text.back().find("cannot make") != std::string::npos)
        << text.back();
    EXPECT_FALSE(fs::exists(path("big.png")));
    EXPECT_EQ(temporaryFiles(dir), 0);
#endif
}

// A clip that passes the count it announced (a file still being written) is counted as it goes
// from there: never "85/49 100%", on a terminal or in a log.
TEST(RenderProgress, PastItsTotalARenderIsCountedAsItGoes) {
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "log");
        std::ostringstream out;
        double now = 0;
        kx::Progress progress(out, terminal, 10, [&] { return now; });
        for (int done = 1; done <= 25; ++done) {
            now = done * 0.5;
            progress.update(done);
        }
        const std::string text = out.str();
        EXPECT_NE(text.find("10/10  100%"), std::string::npos) << text;
        for (const char* past : {"11/10", "20/10", "25/10", "110%"})
            EXPECT_EQ(text.find(past), std::string::npos) << past << " in\n" << text;
        EXPECT_NE(text.find(terminal ? "25 frames  2.0 fps" : "render: 20 frames  2.0 fps"),
                  std::string::npos)
            << text;
    }
    EXPECT_EQ(kx::Progress::statusText(85, 49, 10, 0), "85 frames  8.5 fps");
}

TEST(RenderProgress, ABarLeftOpenIsEndedBeforeWhatFollows) {
    std::ostringstream out;
    double now = 0;
    {
        kx::Progress progress(out, true, 50, [&] { return now; });
        for (int done = 1; done <= 5; ++done) {
            now = done;
            progress.update(done);
        }
        EXPECT_NE(out.str().back(), '\n');  // the bar is being redrawn in place
    }  // a render that fails drops its progress here, before the error is printed
    EXPECT_EQ(out.str().back(), '\n');
    const size_t drawn = out.str().size();
    {
        kx::Progress finished(out, true, 2, [&] { return now; });
        finished.update(1);
        finished.finish(2);
    }
    EXPECT_EQ(out.str().back(), '\n');
    EXPECT_EQ(out.str().find("\n\n", drawn), std::string::npos) << "no empty line after a finish";
}

TEST_F(RenderGuards, ATruncatedVideoRendersWhatArrivedAndSaysSo) {
    // Noise, so that every frame takes about the same room in the file.
    kx::VideoWriter writer;
    ASSERT_TRUE(writer.open({path("long.mkv"), 64, 36, {30, 1}, 20}));
    uint32_t seed = 12345;
    for (int i = 0; i < 30; ++i) {
        kx::Image noise(64, 36);
        for (size_t k = 0; k < noise.rgba.size(); ++k) {
            seed = seed * 1664525u + 1013904223u;
            noise.rgba[k] = k % 4 == 3 ? 255 : static_cast<uint8_t>(seed >> 24);
        }
        ASSERT_TRUE(writer.write(noise));
    }
    ASSERT_TRUE(writer.finish() && writer.commit()) << writer.error();
    {
        kx::VideoReader whole;
        ASSERT_TRUE(whole.open(path("long.mkv"), 30));
        ASSERT_EQ(whole.frameCount(), 30);
    }
    // The complete clip renders without a warning.
    kx::RenderOptions options;
    options.inputPath = path("long.mkv");
    options.videoPath = path("whole.mp4");
    std::string log;
    kx::RenderResult r = render(options, &log);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.frames, 30);
    EXPECT_EQ(log.find("warning"), std::string::npos) << log;

    // Cut to about half: what arrived is rendered and kept, and the warning says how much.
    fs::resize_file(path("long.mkv"), fs::file_size(path("long.mkv")) * 55 / 100);
    options.videoPath = path("cut.mp4");
    r = render(options, &log);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_GT(r.frames, 0);
    EXPECT_LT(r.frames, 30);
    const std::string expected = "warning: the clip ended after " + std::to_string(r.frames) +
                                 " frames of the 30 its container announced";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_EQ(decodeAll(path("cut.mp4")).size(), static_cast<size_t>(r.frames));
}

}  // namespace
