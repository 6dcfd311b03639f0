// The built module as a host sees it: loaded with dlopen and driven only through plugMain. The
// record, capabilities, the full parameter table, value round trips, and bad calls that must
// fail cleanly instead of crashing.
#include <GL/glew.h>
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ffgl_host/ffgl_host.h"
#include "support/gl_fixture.h"
#include "support/loaded_plugin.h"

namespace {

using ffgl::FFMixed;
using kx::FfglHost;

// KX_PLUGIN_PATH has to expand to a string literal, because it initialises a constexpr pointer and
// is also handed to exportedSymbols() as a file path.
constexpr const char* kPluginPath = KX_PLUGIN_PATH;
// The parameter count doubles as the first index past the table: valid indices run from 0 to 23,
// and the bad-index cases send 24.
constexpr uint32_t kParamCount = 24;

// Wraps a plain number as a call's input. The result is also used for float bit patterns, which
// travel in the same 32-bit member.
FFMixed uintInput(uint32_t value) {
    FFMixed m;
    // The pointer member is wider than the 32-bit one on a 64-bit build, so clearing it first
    // leaves no stray upper bytes when the module or a failure message looks at the whole value.
    m.PointerValue = nullptr;
    m.UIntValue = value;
    return m;
}

// The input member is a non-const pointer, so constness is cast away here. Several requests passed
// in are const objects, which means the called function must only read them; writing to one would
// be undefined behaviour.
FFMixed pointerInput(const void* pointer) {
    FFMixed m;
    m.PointerValue = const_cast<void*>(pointer);
    return m;
}

// A loaded, initialised module and the shared GL context, current. Instances made through
// instantiate() are released at the end of the test even when it fails early.
class HostAbiTest : public kx::test::LoadedPluginTest {
protected:
    // Instances go first and the base class second, because releasing an instance is itself a call
    // into the loaded module.
    void TearDown() override {
        for (void* instance : instances_) host.deinstantiateGL(instance);
        LoadedPluginTest::TearDown();
    }

    // Creates an instance and records it for TearDown. A refused creation gives null, which is not
    // recorded but is still returned, so callers assert on it before use.
    void* instantiate(uint32_t width = 320, uint32_t height = 180) {
        void* instance = host.instantiateGL({0, 0, width, height});
        if (instance) instances_.push_back(instance);
        return instance;
    }

    // Drops the id from the list before making the call, so that TearDown does not release it a
    // second time, whatever the module answers. An id that was never recorded leaves the list as
    // it is.
    bool release(void* instance) {
        instances_.erase(std::remove(instances_.begin(), instances_.end(), instance),
                         instances_.end());
        return host.deinstantiateGL(instance);
    }

    // SET_PARAMETER with an exact bit pattern (NaN payloads survive no float round trip).
    FFMixed sendBits(void* instance, uint32_t index, uint32_t bits) {
        // Value initialisation clears the whole request before the two members are filled, so the
        // module does not see indeterminate bytes.
        ffgl::SetParameterStruct request{};
        request.ParameterNumber = index;
        request.NewParameterValue = uintInput(bits);
        return host.callPointer(ffgl::kSetParameter, &request, instance);
    }

private:
    // Ids created through instantiate() and not yet given back through release(). An instance made
    // directly with host.instantiateGL() is not listed here, so the test that makes it must
    // release it itself.
    std::vector<void*> instances_;
};

// ---------------------------------------------------------------------------------------------
// Loading

TEST(HostLoad, RefusesWhatIsNotAPluginWithAClearReason) {
    // A real library without plugMain: the one that holds cos().
    Dl_info info{};
    // std::cos is overloaded, so the static_cast is needed to pick the double version before its
    // address can be taken. dladdr returns 0 on failure, in which case dli_fname below would not
    // be usable.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&std::cos)), &info),
              0);
    const std::string mathLibrary = info.dli_fname;

    const std::string textFile = ::testing::TempDir() + "kx_not_a_library.so";
    // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
    // the file closed before a load is tried.
    std::ofstream(textFile) << "not a shared object\n";

    // The reason is only a fragment that must occur somewhere in the error text, not the full
    // message, so the wording around it may change freely.
    struct Case {
        std::string path;
        std::string reason;
    };
    // The rows fail at three different stages: the file cannot be found, the file exists but is no
    // shared object, and the library loads but lacks the entry point.
    const Case cases[] = {
        {"/nonexistent/dir/KelvoNexara.so", "No such file"},
        {textFile, "as a library"},
        {mathLibrary, "no plugMain symbol"},
    };
    for (const auto& c : cases) {
        // A new host for each case keeps the error text and loaded state of one refusal from being
        // mistaken for those of the next.
        FfglHost host;
        EXPECT_FALSE(host.load(c.path)) << c.path;
        EXPECT_FALSE(host.loaded());
        EXPECT_NE(host.error().find(c.reason), std::string::npos) << host.error();
        // The path has to appear in the message as well as the reason, so that a user with several
        // plug-ins can tell which one was refused.
        EXPECT_NE(host.error().find(c.path), std::string::npos) << host.error();
    }
}

// Reads the names of the defined, global symbols of an ELF64 module's dynamic symbol table.
std::set<std::string> exportedSymbols(const std::string& path) {
    // The whole file is read into memory and walked from there. A file that cannot be opened gives
    // no bytes and so an empty set, which makes the export test fail instead of passing by
    // accident.
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    std::set<std::string> names;
    if (bytes.size() < sizeof(Elf64_Ehdr)) return names;
    Elf64_Ehdr header;
    // Headers and symbols are copied out with memcpy, because a char buffer gives no promise that
    // a struct at some offset in it is suitably aligned.
    std::memcpy(&header, bytes.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return names;
    // Fetches section header i from the table that starts at e_shoff. With a table at 1000 and
    // entries of 64 bytes, header 3 lies at 1000 + 3 * 64 = 1192. A header that would run past the
    // end of the file comes back zeroed; its type is then SHT_NULL, which the loop below skips.
    auto section = [&](size_t i) {
        Elf64_Shdr s{};
        const size_t offset = header.e_shoff + i * header.e_shentsize;
        if (offset + sizeof s <= bytes.size()) std::memcpy(&s, bytes.data() + offset, sizeof s);
        return s;
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        // The entry size is compared with Elf64_Sym because the inner loop steps through the table
        // in units of that struct; any other size would put every symbol after the first at a
        // wrong offset.
        if (symbols.sh_type != SHT_DYNSYM || symbols.sh_entsize != sizeof(Elf64_Sym)) continue;
        // For a dynamic symbol table, sh_link holds the index of the section with its names. The
        // symbols themselves carry only offsets into that section.
        const Elf64_Shdr strings = section(symbols.sh_link);
        for (size_t k = 0; k < symbols.sh_size / sizeof(Elf64_Sym); ++k) {
            Elf64_Sym sym;
            const size_t offset = symbols.sh_offset + k * sizeof sym;
            if (offset + sizeof sym > bytes.size()) break;
            std::memcpy(&sym, bytes.data() + offset, sizeof sym);
            // Undefined entries are what the module imports from other libraries, and local ones
            // cannot be linked against. Weak symbols are kept, so an exported inline function or
            // template instance shows up here too.
            if (sym.st_shndx == SHN_UNDEF || ELF64_ST_BIND(sym.st_info) == STB_LOCAL) continue;
            if (strings.sh_offset + sym.st_name >= bytes.size()) continue;
            // A name is the run of bytes from its offset up to the next NUL. Collecting into a set
            // drops repeats and makes the result independent of the order of the symbol table.
            names.insert(bytes.data() + strings.sh_offset + sym.st_name);
        }
    }
    return names;
}

// The comparison is exact in both directions: a missing entry point fails, and so does one extra
// symbol, for example from a static library linked in without hiding its symbols.
TEST(HostLoad, ModuleExportsOnlyItsTwoEntryPoints) {
    const std::set<std::string> expected = {"SetLogCallback", "plugMain"};
    EXPECT_EQ(exportedSymbols(kPluginPath), expected);
}

// ---------------------------------------------------------------------------------------------
// Record and capabilities

TEST_F(HostAbiTest, RecordIdentifiesTheEffect) {
    // The record may be absent, so it is asserted before its members are read; a fatal failure
    // here leaves the test instead of reading through an empty result.
    const auto record = host.getInfo();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->id, "KX07");
    EXPECT_EQ(record->name, "Kelvo Nexara");
    // A shorter name is padded with NULs to the 16 bytes.
    for (size_t i = std::strlen("Kelvo Nexara"); i < sizeof record->rawName; ++i)
        EXPECT_EQ(record->rawName[i], '\0') << "name byte " << i;
    EXPECT_EQ(record->apiMajor, 2u);
    EXPECT_EQ(record->apiMinor, 1u);
    // The braces turn the constant into the same type as the record's field, so the comparison is
    // between equal types, and they reject a conversion that would lose bits.
    EXPECT_EQ(record->type, uint32_t{ffgl::kEffect});

    const auto extended = host.getExtendedInfo();
    ASSERT_TRUE(extended);
    EXPECT_EQ(extended->versionMajor, 1u);
    EXPECT_EQ(extended->versionMinor, 0u);
    EXPECT_EQ(extended->description, "");
    EXPECT_EQ(extended->about, "");
}

TEST_F(HostAbiTest, CapabilitiesAnswerAsAHostExpects) {
    struct Case {
        uint32_t capability;
        uint32_t answer;
    };
    // Minimum and maximum input frames are both 1, so the effect takes exactly one input. The
    // bad-call tests rely on the same rule when they expect a frame with no inputs, and the status
    // of input 1, to fail.
    const Case cases[] = {
        {ffgl::kCapSetTime, 1},
        {ffgl::kCapMinInputFrames, 1},
        {ffgl::kCapMaxInputFrames, 1},
        {ffgl::kCapTopLeftTextureOrientation, 0},
        // Everything else answers 0.
        {0, 0},
        {1, 0},
        {2, 0},
        {3, 0},
        {4, 0},
        {6, 0},
        {7, 0},
        {8, 0},
        {9, 0},
        {12, 0},
        {13, 0},
        {14, 0},
        {15, 0},
        {17, 0},
        {100, 0},
        {7777, 0},
        {0xFFFFFFFFu, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host.getPluginCaps(c.capability), c.answer) << "capability " << c.capability;
}

// ---------------------------------------------------------------------------------------------
// Parameter table

struct ExpectedParam {
    const char* name;
    const char* displayName;
    // Compared with == against the module's answer, so a row needs the very same float and not a
    // rounded one. For an option parameter this is the index of a label, such as 0 for "Motion".
    float defaultValue;
    float min, max;                   // range parameters only
    // Whether this list is empty also decides the kind of row: the table test treats an empty list
    // as a range parameter and checks min and max, and otherwise checks the labels and leaves min
    // and max alone.
    std::vector<const char*> labels;  // option parameters only
};

// The host-visible table, in host order.
const std::vector<ExpectedParam>& expectedParams() {
    // Built once, on the first call, and kept for the rest of the run, so the returned reference
    // stays valid. The position of a row is its parameter index; a row inserted in the middle
    // shifts the later ones, and the Param enum below must follow.
    static const std::vector<ExpectedParam> table = {
        {"Blob_Source", "Blob Source", 0, 0, 0, {"Motion", "Bright", "Person"}},
        {"Threshold", "Threshold", 0.35f, 0.02f, 0.98f, {}},
        {"Max_Blobs", "Max Blobs", 10, 1, 16, {}},
        {"Blob_Smooth", "Blob Smooth", 0.5f, 0, 1, {}},
        {"Link_Dist", "Link Dist", 0.45f, 0, 1.5f, {}},
        {"Line", "Line", 1.2f, 0.5f, 6, {}},
        {"Glow", "Glow", 1, 0, 2, {}},
        {"Dim", "Dim", 0.88f, 0, 1, {}},
        {"Box", "Box", 0.5f, 0.05f, 1.5f, {}},
        {"Motion_Sens", "Motion Sens", 0.6f, 0, 1, {}},
        {"Motion_Decay", "Motion Decay", 0.92f, 0, 0.99f, {}},
        {"Volume_3D", "Volume 3D", 0, 0, 1, {}},
        {"Mix", "Mix", 1, 0, 1, {}},
        {"Studio_3D", "Studio 3D", 0, 0, 1, {}},
        {"Debris", "Debris", 0.35f, 0, 1, {}},
        {"Collide", "Collide", 1, 0, 1, {}},
        {"Ground", "Ground", 1, 0, 1, {}},
        {"Material",
         "Material",
         0,
         0,
         0,
         {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire",
          "Light", "Sparks", "Sand Dust", "Digital"}},
        {"Edge_Smooth", "Edge Smooth", 0.8f, 0, 1, {}},
        {"Inertia", "Inertia", 1, 0, 2, {}},
        {"Scope", "Scope", 0, 0, 0, {"Full Frame", "Person"}},
        {"Mask_Source", "Mask Source", 0, 0, 0, {"Alpha (KelvoAlpha)", "Luma Key"}},
        {"Luma_Key", "Luma Key", 0.12f, 0, 1, {}},
        {"Render_Scale", "Render Scale", 0, 0, 0, {"Auto", "Full", "75%", "50%"}},
    };
    return table;
}

// Indices into the table above, for the parameters that tests address by name; the gaps are rows
// no test names. For example "Link_Dist" is the fifth row and therefore 4. These numbers are what
// a host sends, so they must match the row order exactly.
enum Param : uint32_t {
    kBlobSource = 0,
    kThreshold = 1,
    kMaxBlobs = 2,
    kLinkDist = 4,
    kLine = 5,
    kBox = 8,
    kMotionDecay = 10,
    kMix = 12,
    kMaterial = 17,
    kInertia = 19,
    kScope = 20,
    kLumaKey = 22,
    kRenderScale = 23,
};

TEST_F(HostAbiTest, ParameterTableIsExactlyTheHostList) {
    const auto& expected = expectedParams();
    // The sizes are asserted and not just expected, since the loop below indexes both lists up to
    // kParamCount; a shorter list would be read past its end.
    ASSERT_EQ(expected.size(), kParamCount);
    ASSERT_EQ(host.getNumParameters(), kParamCount);
    void* instance = instantiate();
    ASSERT_NE(instance, nullptr);
    const auto rows = host.describeParameters(instance);
    ASSERT_EQ(rows.size(), kParamCount);

    for (uint32_t i = 0; i < kParamCount; ++i) {
        SCOPED_TRACE(std::string("parameter ") + std::to_string(i) + " " + expected[i].name);
        const auto& want = expected[i];
        const auto& row = rows[i];
        EXPECT_EQ(row.name, want.name);
        EXPECT_EQ(row.displayName, want.displayName);
        EXPECT_EQ(row.defaultValue, want.defaultValue);
        EXPECT_EQ(row.visibility, 1u);
        EXPECT_EQ(host.getParameterUsage(i), 0u);
        // The expected row chooses the branch, so a parameter that changed from a range to an
        // option fails on its type first.
        if (want.labels.empty()) {
            EXPECT_EQ(row.type, uint32_t{ffgl::kTypeStandard});
            // Fatal on purpose: min and max mean something only when the module gave a range.
            ASSERT_TRUE(row.hasRange);
            EXPECT_EQ(row.min, want.min);
            EXPECT_EQ(row.max, want.max);
        } else {
            EXPECT_EQ(row.type, uint32_t{ffgl::kTypeOption});
            // The label counts have to agree before the loop reads labels and element values by
            // the expected index.
            ASSERT_EQ(row.labels.size(), want.labels.size());
            for (size_t e = 0; e < want.labels.size(); ++e) {
                EXPECT_EQ(row.labels[e], want.labels[e]) << "label " << e;
                // The host sends an element's value back as the parameter value: the index.
                EXPECT_EQ(row.elementValues[e], static_cast<float>(e)) << "label " << e;
            }
        }
    }
}

// Hosts that show groups (code 50) list the 24 controls in seven groups of neighbours; the
// table above, the names and the order are the same as without them.
TEST_F(HostAbiTest, EveryParameterHasAGroupOfNeighbours) {
    // One entry per parameter, in table order. The runs are 4 Blobs, 5 Network, 2 Motion, 3 Look,
    // 4 Debris, 5 Subject and 1 Output, which add up to 24. A group's members must stay adjacent,
    // so a parameter added to one belongs inside that group's run.
    const char* expected[kParamCount] = {
        "Blobs",   "Blobs",  "Blobs",   "Blobs",   "Network", "Network", "Network", "Network",
        "Network", "Motion", "Motion",  "Look",    "Look",    "Look",    "Debris",  "Debris",
        "Debris",  "Debris", "Subject", "Subject", "Subject", "Subject", "Subject", "Output",
    };
    const auto rows = host.describeParameters();  // the library's answer, no instance
    ASSERT_EQ(rows.size(), kParamCount);
    for (uint32_t i = 0; i < kParamCount; ++i)
        EXPECT_EQ(rows[i].group, expected[i]) << "parameter " << i << " " << rows[i].name;
}

TEST_F(HostAbiTest, NewInstancesStartAtTheDefaultsAndKeepTheirOwnValues) {
    void* first = instantiate();
    ASSERT_NE(first, nullptr);
    // The first instance is changed before the second exists. If values were shared, or the
    // defaults were taken from the latest settings, the second would read 0.7 for "Threshold"
    // instead of 0.35.
    ASSERT_TRUE(host.setParameter(first, kThreshold, 0.7f));
    ASSERT_TRUE(host.setParameter(first, kRenderScale, 3.0f));

    void* second = instantiate(160, 90);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    for (uint32_t i = 0; i < kParamCount; ++i)
        EXPECT_EQ(host.getParameter(second, i), expectedParams()[i].defaultValue)
            << expectedParams()[i].name;
    // The other direction: creating the second instance must not have reset what was set on the
    // first.
    EXPECT_EQ(host.getParameter(first, kThreshold), 0.7f);
    EXPECT_EQ(host.getParameter(first, kRenderScale), 3.0f);

    // Releasing one instance leaves the other working.
    EXPECT_TRUE(release(second));
    EXPECT_EQ(host.getParameter(first, kThreshold), 0.7f);
}

TEST_F(HostAbiTest, ParameterValuesRoundTripClampedOrRefused) {
    void* instance = instantiate();
    ASSERT_NE(instance, nullptr);
    // In a 32-bit float an exponent of all ones with a non-zero fraction is a NaN, and with a zero
    // fraction an infinity. The top fraction bit tells quiet from signalling: 0x7FC00000 has it
    // set, 0x7F800001 does not. All bits set is a NaN as well, and it is the pattern a failed call
    // answers with, so storing it would make a later read look like a failure.
    const uint32_t kQuietNaN = 0x7FC00000u, kSignallingNaN = 0x7F800001u,
                   kNegativeNaN = 0xFFC00000u, kAllBits = 0xFFFFFFFFu, kPlusInf = 0x7F800000u,
                   kMinusInf = 0xFF800000u;
    auto bits = ffgl::floatBits;

    struct Case {
        const char* what;
        uint32_t index;
        uint32_t sent;  // float bits
        bool accepted;
        float after;  // accepted: the value read back; refused: the value set just before
    };
    // A finite value outside the range still counts as accepted and is clamped: 5.0 sent to
    // "Threshold" reads back as 0.98, and 7 sent to "Render_Scale", whose labels are 0 to 3, reads
    // back as 3. NaN and infinity are refused outright, even though an infinity could have been
    // clamped.
    const Case cases[] = {
        {"inside the range", kThreshold, bits(0.5f), true, 0.5f},
        {"minimum", kThreshold, bits(0.02f), true, 0.02f},
        {"maximum", kThreshold, bits(0.98f), true, 0.98f},
        {"tiny value kept", kLumaKey, bits(1e-6f), true, 1e-6f},
        {"odd value kept", kLine, bits(3.3f), true, 3.3f},
        {"above the range", kThreshold, bits(5.0f), true, 0.98f},
        {"below the range", kThreshold, bits(-1.0f), true, 0.02f},
        {"count above", kMaxBlobs, bits(100.0f), true, 16.0f},
        {"count below", kMaxBlobs, bits(0.0f), true, 1.0f},
        {"negative", kLinkDist, bits(-0.5f), true, 0.0f},
        {"just above the maximum", kMotionDecay, bits(1.0f), true, 0.99f},
        {"zero below a positive minimum", kBox, bits(0.0f), true, 0.05f},
        {"largest float", kInertia, bits(FLT_MAX), true, 2.0f},
        {"lowest float", kInertia, bits(-FLT_MAX), true, 0.0f},
        {"option index", kRenderScale, bits(3.0f), true, 3.0f},
        {"last option index", kMaterial, bits(11.0f), true, 11.0f},
        {"option above its labels", kRenderScale, bits(7.0f), true, 3.0f},
        {"option below its labels", kScope, bits(-1.0f), true, 0.0f},
        {"quiet NaN", kThreshold, kQuietNaN, false, 0.5f},
        {"signalling NaN", kThreshold, kSignallingNaN, false, 0.5f},
        {"negative NaN", kLinkDist, kNegativeNaN, false, 1.0f},
        {"the failure pattern", kLine, kAllBits, false, 2.0f},
        {"+infinity", kThreshold, kPlusInf, false, 0.6f},
        {"-infinity", kThreshold, kMinusInf, false, 0.6f},
        {"NaN option", kRenderScale, kQuietNaN, false, 2.0f},
        {"infinite option", kMaterial, kPlusInf, false, 5.0f},
    };
    // The cases share one instance and run in order, but none depends on the one before: an
    // accepted value replaces the old one, and a refused case sets its own starting value first.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", parameter " + expectedParams()[c.index].name);
        // Refused values must leave the value that was there, so set a known one first.
        if (!c.accepted) {
            ASSERT_TRUE(host.setParameter(instance, c.index, c.after));
        }
        // The value goes out as raw bits, while the setup above and the read below use the
        // ordinary float calls. For the largest float, "Inertia" takes the call as a success and
        // then reads 2.0.
        const FFMixed result = sendBits(instance, c.index, c.sent);
        EXPECT_EQ(result.UIntValue, c.accepted ? ffgl::kSuccess : ffgl::kFail);
        const auto value = host.getParameter(instance, c.index);
        // The read has to succeed before the optional is dereferenced on the next line.
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(*value, c.after);
    }
}

TEST_F(HostAbiTest, ValueTextExistsForEveryParameter) {
    void* instance = instantiate();
    ASSERT_NE(instance, nullptr);
    for (uint32_t i = 0; i < kParamCount; ++i) {
        // The text depends on the current value, so it is asked of an instance. Only its presence
        // is checked, not its wording, which leaves formatting free to change.
        const auto text = host.getParameterDisplay(instance, i);
        ASSERT_TRUE(text.has_value()) << "parameter " << i;
        EXPECT_FALSE(text->empty()) << "parameter " << i;
    }
}

// GetStringStruct: at most maxToWrite bytes, and not one byte more.
TEST_F(HostAbiTest, StringCallsWriteNoMoreThanAsked) {
    void* instance = instantiate();
    ASSERT_NE(instance, nullptr);
    struct Case {
        uint32_t code;
        void* instance;
    };
    // The two calls are made differently: the display name is asked of an instance, the group of
    // the library with a null instance.
    const Case cases[] = {{ffgl::kGetParamDisplayName, instance}, {ffgl::kGetParamGroup, nullptr}};
    for (const auto& c : cases) {
        // 1 is the smallest usable size, 4 cuts the name after "Blob", and 11 is exactly the
        // length of "Blob Source", which leaves no room for a terminating NUL. A writer that adds
        // one regardless is caught at byte 11.
        for (uint32_t limit : {1u, 4u, 11u}) {
            char buffer[32];
            // A known filler makes an overrun visible: from the limit onwards each of the 32 bytes
            // must still be '#'.
            std::memset(buffer, '#', sizeof buffer);
            ffgl::GetStringStruct request{};
            request.parameterNumber = kBlobSource;
            request.stringBuffer.address = buffer;
            request.stringBuffer.maxToWrite = limit;
            const FFMixed result = host.callPointer(c.code, &request, c.instance);
            EXPECT_EQ(result.UIntValue, ffgl::kSuccess) << kx::functionCodeName(c.code);
            for (size_t i = limit; i < sizeof buffer; ++i)
                ASSERT_EQ(buffer[i], '#')
                    << kx::functionCodeName(c.code) << " limit " << limit << " wrote byte " << i;
            if (c.code == ffgl::kGetParamDisplayName) {
                // The string is built with an explicit length because the buffer need not be
                // terminated. At limit 4 both sides are "Blob".
                EXPECT_EQ(std::string(buffer, limit), std::string("Blob Source").substr(0, limit));
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Bad calls

enum class Expect { Fail, Null, FailPointer };

// Gives the wording for failure messages. The return after the switch covers a value outside the
// enumerators and keeps the function from running off its end.
const char* expectName(Expect e) {
    switch (e) {
        case Expect::Fail:
            return "failure value";
        case Expect::Null:
            return "null";
        case Expect::FailPointer:
            return "failure pointer";
    }
    return "?";
}

::testing::AssertionResult answered(const FFMixed& result, Expect expect) {
    // Checks a raw answer against the way its call reports failure: number-valued calls use the
    // 32-bit failure code, while pointer-valued ones use null or a special pointer. Returning an
    // AssertionResult lets the same function serve EXPECT_TRUE for bad calls and EXPECT_FALSE for
    // the control calls, with the raw answer in the message.
    bool ok = false;
    switch (expect) {
        case Expect::Fail:
            // Only the 32-bit member is compared here, whereas the other two cases compare the
            // full pointer.
            ok = result.UIntValue == ffgl::kFail;
            break;
        case Expect::Null:
            ok = result.PointerValue == nullptr;
            break;
        case Expect::FailPointer:
            ok = result.PointerValue == ffgl::failPointer();
            break;
    }
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "expected the " << expectName(expect) << ", got 0x" << std::hex
           << reinterpret_cast<uintptr_t>(result.PointerValue);
}

// Valid inputs for every call that takes one, so that a failure can only come from what the
// case makes bad. The host frame is bound for PROCESS_OPENGL.
class HostAbiBadCallTest : public HostAbiTest {
protected:
    void SetUp() override {
        HostAbiTest::SetUp();
        // A fatal assertion in the base SetUp merely returns from that function, so without this
        // check the setup would carry on without a usable module.
        if (HasFatalFailure()) return;
        // The live instance is made before the other one is created and destroyed. Made
        // afterwards, it could be given the same address, and the stale id would then be valid
        // again.
        live = instantiate();
        ASSERT_NE(live, nullptr);
        // An id this library handed out and then destroyed.
        destroyed = host.instantiateGL({0, 0, 64, 36});
        // This instance was made through the host directly, so it is not in the fixture's list and
        // TearDown will not try to release it a second time.
        ASSERT_NE(destroyed, nullptr);
        ASSERT_TRUE(host.deinstantiateGL(destroyed));

        ASSERT_TRUE(frame.create(64, 36, 320, 180));
        // The binding is remembered before the host frame is bound, so that TearDown can put it
        // back and the shared context reaches the next test unchanged.
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFbo_);
        glBindFramebuffer(GL_FRAMEBUFFER, frame.outputFramebuffer());
        glViewport(0, 0, 320, 180);
        texture = {64, 36, 64, 36, frame.inputTexture()};
        // The request holds the address of the member array, whose one entry points at the member
        // texture. Both live as long as the fixture, so the request can be reused for any number
        // of calls.
        process = {1, textures, frame.outputFramebuffer()};
        stringRequest.parameterNumber = kBlobSource;
        stringRequest.stringBuffer = {stringBuffer, sizeof stringBuffer};
    }
    void TearDown() override {
        // The old framebuffer is bound again before the frame is released, so the frame's own
        // framebuffer is not the current one when it goes. The live instance is released last, by
        // the base TearDown.
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFbo_));
        frame.release();
        HostAbiTest::TearDown();
    }

    // Created in SetUp and released by the base fixture. Tests use it both as the control for good
    // calls and as the carrier for calls whose input is bad.
    void* live = nullptr;
    // Kept only as a stale id. It must never be used as a working instance.
    void* destroyed = nullptr;
    kx::HostFrame frame;
    ffgl::FFGLViewportStruct viewport{0, 0, 320, 180};
    // The value travels as float bits in the integer member, here 0.5, which lies inside the range
    // of "Threshold" from 0.02 to 0.98.
    ffgl::SetParameterStruct setParam{kThreshold, uintInput(ffgl::floatBits(0.5f))};
    double time = 1.0;
    ffgl::SetBeatinfoStruct beat{120.0f, 0.25f};
    ffgl::SetHostinfoStruct hostInfo{"kx_host_tests", "1.0"};
    ffgl::SetParameterElementValueStruct elementSet{kRenderScale, 1, uintInput(0)};
    // A count of zero with no array is a complete request: there is nothing to fill in, and the
    // live instance is expected to accept it.
    ffgl::GetParamEventsStruct events{0, nullptr};
    char stringBuffer[64] = {};
    ffgl::GetStringStruct stringRequest{};
    ffgl::FFGLTextureStruct texture{};
    // Points at a sibling member, which is why the texture can be filled in later by SetUp without
    // touching this array.
    ffgl::FFGLTextureStruct* textures[1] = {&texture};
    ffgl::ProcessOpenGLStruct process{};

private:
    GLint previousFbo_ = 0;
};

TEST_F(HostAbiBadCallTest, InstanceCallsRefuseIdsThisLibraryDidNotHandOut) {
    struct Call {
        uint32_t code;
        FFMixed input;
        Expect expect;
        // The control for the row: without it, a call that failed for everybody would pass the
        // bad-id checks. False only means the control is skipped.
        bool liveSucceeds;  // the same call on the live instance works
    };
    const Call calls[] = {
        {ffgl::kGetParameterDisplay, uintInput(0), Expect::FailPointer, true},
        {ffgl::kSetParameter, pointerInput(&setParam), Expect::Fail, true},
        {ffgl::kGetParameter, uintInput(0), Expect::Fail, true},
        {ffgl::kGetInputStatus, uintInput(0), Expect::Fail, true},
        {ffgl::kProcessOpenGL, pointerInput(&process), Expect::Fail, true},
        {ffgl::kSetTime, pointerInput(&time), Expect::Fail, true},
        {ffgl::kConnect, uintInput(0), Expect::Fail, true},
        {ffgl::kDisconnect, uintInput(0), Expect::Fail, true},
        {ffgl::kResize, pointerInput(&viewport), Expect::Fail, true},
        {ffgl::kSetParameterElementValue, pointerInput(&elementSet), Expect::Fail, false},
        {ffgl::kSetBeatInfo, pointerInput(&beat), Expect::Fail, true},
        {ffgl::kSetHostInfo, pointerInput(&hostInfo), Expect::Fail, true},
        {ffgl::kSetSampleRate, uintInput(48000), Expect::Fail, true},
        {ffgl::kGetParameterEvents, pointerInput(&events), Expect::Fail, true},
        {ffgl::kEnablePluginCap, uintInput(ffgl::kCapSetTime), Expect::Fail, true},
        {ffgl::kGetParamDisplayName, pointerInput(&stringRequest), Expect::Fail, true},
        {ffgl::kDeinstantiateGL, uintInput(0), Expect::Fail,
         false},  // the control would end `live`
    };
    // Stands for an address that is valid memory but no instance. It is compared with 0 at the
    // end, so a call that took it for an instance and wrote through it would be noticed.
    int onStack = 0;
    struct BadId {
        const char* what;
        void* id;
    };
    // The ids range from null to readable memory that holds no instance, so neither a null check
    // nor a test for readable memory is enough; the id has to be recognised as one that is still
    // handed out.
    const BadId badIds[] = {
        {"null", nullptr},
        {"destroyed instance", destroyed},
        {"made-up value", reinterpret_cast<void*>(uintptr_t{0x12345678})},
        {"address of host memory", &onStack},
        {"the failure pointer", ffgl::failPointer()},
    };
    for (const auto& call : calls) {
        for (const auto& bad : badIds) {
            EXPECT_TRUE(answered(host.call(call.code, call.input, bad.id), call.expect))
                << kx::functionCodeName(call.code) << " with " << bad.what << " id";
        }
        // Runs after the bad ids and with the same input, so it also shows that the refused calls
        // left the live instance able to answer.
        if (call.liveSucceeds) {
            const FFMixed result = host.call(call.code, call.input, live);
            EXPECT_FALSE(answered(result, call.expect))
                << kx::functionCodeName(call.code) << " fails on the live instance too";
        }
    }
    EXPECT_EQ(onStack, 0);
}

TEST_F(HostAbiBadCallTest, BadIndicesAndNullPointersFailCleanly) {
    // Each request below is wrong in one respect only. Here the parameter index is 24, one past
    // the last.
    const ffgl::ParameterElementStruct elementOfMissingParam{kParamCount, 0};
    // "Blob Source" has three labels, 0 to 2, so element 3 is the first that does not exist.
    const ffgl::ParameterElementStruct elementPastLabels{kBlobSource, 3};
    // A range parameter has no elements at all, so even element 0 must be refused.
    const ffgl::ParameterElementStruct elementOfRange{kThreshold, 0};
    // The largest index catches a bounds check that adds to the index before comparing and wraps
    // round to a small number.
    const ffgl::ParameterElementStruct elementFarPastLabels{kMaterial, 0xFFFFFFFFu};
    ffgl::GetRangeStruct rangeOfMissing{kParamCount, 0, 0};
    ffgl::GetStringStruct stringOfMissing{kParamCount, {stringBuffer, sizeof stringBuffer}};
    // The buffer is real and the length is zero; the next request is the reverse, with a length
    // but no address. Each has to be refused on its own.
    ffgl::GetStringStruct zeroLength{kBlobSource, {stringBuffer, 0}};
    ffgl::GetStringStruct nullAddress{kBlobSource, {nullptr, 16}};
    ffgl::SetParameterStruct setMissing{kParamCount, uintInput(ffgl::floatBits(0.5f))};
    // Three ways for a frame to lack its input, one level deeper each time: a count of 0, a count
    // of 1 without a list, and a list whose one entry is null. The output framebuffer is valid in
    // each, so only the input can be the cause.
    const ffgl::ProcessOpenGLStruct noInputs{0, nullptr, frame.outputFramebuffer()};
    const ffgl::ProcessOpenGLStruct nullInputList{1, nullptr, frame.outputFramebuffer()};
    ffgl::FFGLTextureStruct* nullEntry[1] = {nullptr};
    const ffgl::ProcessOpenGLStruct nullInputEntry{1, nullEntry, frame.outputFramebuffer()};
    const double nanTime = std::nan("");
    // Tested beside NaN because a check that looks for NaN alone lets infinity through.
    const double infiniteTime = INFINITY;
    const ffgl::SetBeatinfoStruct nanBeat{std::nanf(""), 0.5f};

    struct Case {
        const char* what;
        uint32_t code;
        FFMixed input;
        // Chooses between the live instance and null as the id. Calls that belong to an instance
        // use the live one, so that the refusal comes from the input and not from a missing id.
        bool onInstance;
        Expect expect;
    };
    const Case cases[] = {
        // Indices past the table.
        {"name of index 24", ffgl::kGetParameterName, uintInput(kParamCount), false, Expect::Null},
        {"name of index ~0", ffgl::kGetParameterName, uintInput(0xFFFFFFFFu), false, Expect::Null},
        {"default of index 24", ffgl::kGetParameterDefault, uintInput(kParamCount), false,
         Expect::Fail},
        {"type of index 24", ffgl::kGetParameterType, uintInput(kParamCount), false, Expect::Fail},
        {"element count of index 24", ffgl::kGetNumParameterElements, uintInput(kParamCount), false,
         Expect::Fail},
        {"usage of index 24", ffgl::kGetParameterUsage, uintInput(kParamCount), false,
         Expect::Fail},
        {"visibility of index 24", ffgl::kGetParameterVisibility, uintInput(kParamCount), false,
         Expect::Fail},
        {"element of index 24", ffgl::kGetParameterElementName,
         pointerInput(&elementOfMissingParam), false, Expect::Null},
        {"element past the labels", ffgl::kGetParameterElementName,
         pointerInput(&elementPastLabels), false, Expect::Null},
        {"element of a range", ffgl::kGetParameterElementName, pointerInput(&elementOfRange), false,
         Expect::Null},
        {"element ~0", ffgl::kGetParameterElementName, pointerInput(&elementFarPastLabels), false,
         Expect::Null},
        {"element value of index 24", ffgl::kGetParameterElementValue,
         pointerInput(&elementOfMissingParam), false, Expect::Fail},
        {"element value past the labels", ffgl::kGetParameterElementValue,
         pointerInput(&elementPastLabels), false, Expect::Fail},
        {"element value of a range", ffgl::kGetParameterElementValue, pointerInput(&elementOfRange),
         false, Expect::Fail},
        {"range of index 24", ffgl::kGetRange, pointerInput(&rangeOfMissing), false, Expect::Fail},
        {"group of index 24", ffgl::kGetParamGroup, pointerInput(&stringOfMissing), false,
         Expect::Fail},
        {"display name of index 24", ffgl::kGetParamDisplayName, pointerInput(&stringOfMissing),
         true, Expect::Fail},
        {"value text of index 24", ffgl::kGetParameterDisplay, uintInput(kParamCount), true,
         Expect::FailPointer},
        {"value of index 24", ffgl::kGetParameter, uintInput(kParamCount), true, Expect::Fail},
        {"set index 24", ffgl::kSetParameter, pointerInput(&setMissing), true, Expect::Fail},
        {"input status of input 1", ffgl::kGetInputStatus, uintInput(1), true, Expect::Fail},
        {"enable top-left orientation", ffgl::kEnablePluginCap,
         uintInput(ffgl::kCapTopLeftTextureOrientation), true, Expect::Fail},
        {"enable an unknown capability", ffgl::kEnablePluginCap, uintInput(7777), true,
         Expect::Fail},
        // String requests that cannot be written.
        {"group, maxToWrite 0", ffgl::kGetParamGroup, pointerInput(&zeroLength), false,
         Expect::Fail},
        {"display name, maxToWrite 0", ffgl::kGetParamDisplayName, pointerInput(&zeroLength), true,
         Expect::Fail},
        {"group, null address", ffgl::kGetParamGroup, pointerInput(&nullAddress), false,
         Expect::Fail},
        {"display name, null address", ffgl::kGetParamDisplayName, pointerInput(&nullAddress), true,
         Expect::Fail},
        // Frames without a usable input.
        {"frame with no inputs", ffgl::kProcessOpenGL, pointerInput(&noInputs), true, Expect::Fail},
        {"frame with a null input list", ffgl::kProcessOpenGL, pointerInput(&nullInputList), true,
         Expect::Fail},
        {"frame with a null input", ffgl::kProcessOpenGL, pointerInput(&nullInputEntry), true,
         Expect::Fail},
        // Host values that are not numbers.
        {"NaN time", ffgl::kSetTime, pointerInput(&nanTime), true, Expect::Fail},
        {"infinite time", ffgl::kSetTime, pointerInput(&infiniteTime), true, Expect::Fail},
        {"NaN tempo", ffgl::kSetBeatInfo, pointerInput(&nanBeat), true, Expect::Fail},
        // Null input pointers.
        {"null viewport", ffgl::kInstantiateGL, pointerInput(nullptr), false, Expect::FailPointer},
        {"null element request", ffgl::kGetParameterElementName, pointerInput(nullptr), false,
         Expect::Null},
        {"null element value request", ffgl::kGetParameterElementValue, pointerInput(nullptr),
         false, Expect::Fail},
        {"null range request", ffgl::kGetRange, pointerInput(nullptr), false, Expect::Fail},
        {"null thumbnail request", ffgl::kGetThumbnail, pointerInput(nullptr), false, Expect::Fail},
        {"null group request", ffgl::kGetParamGroup, pointerInput(nullptr), false, Expect::Fail},
        {"null display name request", ffgl::kGetParamDisplayName, pointerInput(nullptr), true,
         Expect::Fail},
        {"null parameter", ffgl::kSetParameter, pointerInput(nullptr), true, Expect::Fail},
        {"null frame", ffgl::kProcessOpenGL, pointerInput(nullptr), true, Expect::Fail},
        {"null time", ffgl::kSetTime, pointerInput(nullptr), true, Expect::Fail},
        {"null resize viewport", ffgl::kResize, pointerInput(nullptr), true, Expect::Fail},
        {"null element value", ffgl::kSetParameterElementValue, pointerInput(nullptr), true,
         Expect::Fail},
        {"null beat", ffgl::kSetBeatInfo, pointerInput(nullptr), true, Expect::Fail},
        {"null host info", ffgl::kSetHostInfo, pointerInput(nullptr), true, Expect::Fail},
        {"null events", ffgl::kGetParameterEvents, pointerInput(nullptr), true, Expect::Fail},
    };
    // The instance is not recreated between cases, so damage done by one bad call can also surface
    // in a later one or in the checks at the end.
    for (const auto& c : cases)
        EXPECT_TRUE(answered(host.call(c.code, c.input, c.onInstance ? live : nullptr), c.expect))
            << c.what << " (" << kx::functionCodeName(c.code) << ")";

    // Retired and unknown codes fail, with or without an instance.
    const uint32_t deadCodes[] = {1, 3, 11, 12, 14, 24, 30, 43, 44, 47, 48, 52, 7777, 0xFFFFFFFFu};
    // A real viewport goes with each code, so a failure cannot be put down to a null input. The
    // cast on nullptr in the loop below gives both list entries the type void*, without which the
    // element type could not be deduced.
    for (uint32_t code : deadCodes)
        for (void* instance : {static_cast<void*>(nullptr), live})
            EXPECT_TRUE(answered(host.call(code, pointerInput(&viewport), instance), Expect::Fail))
                << "code " << code << (instance ? " on the live instance" : "");

    // None of it disturbed the live instance.
    EXPECT_EQ(host.getParameter(live, kThreshold), 0.35f);
    // A last good frame, drawn into the framebuffer that SetUp left bound, shows that the refused
    // frames did not leave the instance unable to render.
    EXPECT_TRUE(host.processOpenGL(live, &texture, frame.outputFramebuffer()));
}

TEST_F(HostAbiTest, AnInstanceIsReleasedOnlyOnce) {
    void* instance = instantiate();
    ASSERT_NE(instance, nullptr);
    // Going through the fixture's release() takes the id off its list, so the direct call that
    // follows is the only second release and TearDown does not add a third.
    EXPECT_TRUE(release(instance));
    EXPECT_FALSE(host.deinstantiateGL(instance));
    EXPECT_FALSE(host.getParameter(instance, kThreshold).has_value());
}

// ---------------------------------------------------------------------------------------------
// Frames

TEST_F(HostAbiTest, FramesRenderBeforeAndAfterHostTimeAndAcrossAResize) {
    void* instance = instantiate(320, 180);
    ASSERT_NE(instance, nullptr);
    kx::HostFrame frame;
    ASSERT_TRUE(frame.create(64, 36, 320, 180));
    std::vector<uint8_t> input(64 * 36 * 4, 0);
    // Four bytes per texel, with alpha last: the buffer holds 64 * 36 * 4 = 9216 bytes, and only
    // each fourth one is raised to 255.
    for (size_t i = 0; i < input.size(); i += 4) input[i + 3] = 255;  // opaque black
    ASSERT_TRUE(frame.uploadInput(input));

    // The thumbnail frame comes before any host time.
    EXPECT_TRUE(host.processFrame(instance, frame));
    EXPECT_TRUE(host.setHostInfo(instance, "kx_host_tests", "1.0"));
    double hostTime = 58000.0;  // host time as VJ hosts send it: milliseconds since launch
    // The index also walks "Render_Scale" through its four labels, 0 to 3, so the internal size
    // may change between frames. Time runs 58000, 58016.7, 58033.4, 58050.1 and is left at 58066.8
    // for the frame after the resize; the beat position goes from 0 to 0.75.
    for (int i = 0; i < 4; ++i, hostTime += 16.7) {
        EXPECT_TRUE(host.setTime(instance, hostTime));
        EXPECT_TRUE(host.setBeatInfo(instance, 128.0f, 0.25f * i));
        EXPECT_TRUE(host.setParameter(instance, kRenderScale, static_cast<float>(i)));
        EXPECT_TRUE(host.processFrame(instance, frame)) << "frame " << i;
    }
    // The instance's size and the size of the host's output are separate things, so both are
    // changed before the next frame is drawn.
    ASSERT_TRUE(host.resize(instance, {0, 0, 160, 90}));
    ASSERT_TRUE(frame.resizeOutput(160, 90));
    EXPECT_TRUE(host.setTime(instance, hostTime));
    EXPECT_TRUE(host.processFrame(instance, frame));
    // 160 * 90 * 4 = 57600 bytes, so the picture was read at the new size. The content is not
    // checked here.
    EXPECT_EQ(frame.readOutput().size(), size_t{160 * 90 * 4});
    // Released inside the test, before the fixture's TearDown runs.
    frame.release();
}

// A host never should, but an empty or one-texel output must not bring the plug-in down: each
// call answers success or failure, and the instance can still be released. A frame that answers
// success shows the picture: with "Mix" at 0 the output is the input, whatever the stored size
// (a zero width once made the inertia displacement NaN, and the picture sampled nowhere).
TEST_F(HostAbiTest, DegenerateViewportsFailOrWorkButNeverCrash) {
    // Each case gives a size at creation and another by a resize, so a degenerate size can arrive
    // by either route, and the first case also recovers from one.
    struct Case {
        const char* what;
        ffgl::FFGLViewportStruct created;
        ffgl::FFGLViewportStruct resized;
    };
    const Case cases[] = {
        {"empty at creation", {0, 0, 0, 0}, {0, 0, 320, 180}},
        {"zero height at creation", {0, 0, 320, 0}, {0, 0, 320, 0}},
        {"one texel", {0, 0, 1, 1}, {0, 0, 1, 1}},
        {"resized to empty", {0, 0, 320, 180}, {0, 0, 0, 0}},
        {"resized to zero width", {0, 0, 320, 180}, {0, 0, 0, 180}},
    };
    // The real output stays 16 by 16 in all cases, whatever size the instance was told. The
    // picture must therefore come out right even when the two disagree.
    constexpr int kOut = 16;
    kx::HostFrame frame;
    ASSERT_TRUE(frame.create(64, 36, kOut, kOut));
    // Red rises to the right, green to the top: any displacement or stray sampling shows.
    std::vector<uint8_t> ramp(64 * 36 * 4);
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 64; ++x) {
            // Values are taken at texel centres. Column 0 gets 255 * 0.5 / 64, about 1.99, stored
            // as 2, and column 63 gets about 253.01, stored as 253. The row counts from the
            // bottom, as OpenGL stores textures.
            uint8_t* p = &ramp[(static_cast<size_t>(y) * 64 + x) * 4];
            p[0] = static_cast<uint8_t>(std::lround(255.0 * (x + 0.5) / 64));
            p[1] = static_cast<uint8_t>(std::lround(255.0 * (y + 0.5) / 36));
            p[2] = 0;
            p[3] = 255;
        }
    ASSERT_TRUE(frame.uploadInput(ramp));
    const ffgl::FFGLTextureStruct input{64, 36, 64, 36, frame.inputTexture()};
    const ffgl::FFGLTextureStruct* inputs[1] = {&input};
    // The request's list is not const, hence the cast. The input is a local that outlives the
    // loop, so one request serves all frames.
    const ffgl::ProcessOpenGLStruct process{1, const_cast<ffgl::FFGLTextureStruct**>(inputs),
                                            frame.outputFramebuffer()};
    // Either code is a proper answer for a degenerate size; any other value means the call did not
    // report a result at all.
    auto isResultCode = [](const FFMixed& r) {
        return r.UIntValue == ffgl::kSuccess || r.UIntValue == ffgl::kFail;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made through the host and not the fixture, so it is not released automatically. Nothing
        // below leaves this iteration early once the instance exists, so the release at the bottom
        // is reached.
        void* instance = host.instantiateGL(c.created);
        if (!instance) continue;  // refusing is a clean answer
        EXPECT_TRUE(isResultCode(host.callPointer(ffgl::kResize, &c.resized, instance)));
        // Setting a parameter does not depend on the viewport, so unlike the resize it has to
        // succeed.
        EXPECT_TRUE(host.setParameter(instance, kMix, 0.0f));
        // Three frames at "Render_Scale" 1, 2 and 3, that is Full, 75% and 50%, with host times
        // 1000, 1016 and 1032. "Auto" is not used, so the scale of each frame is known.
        for (int f = 0; f < 3; ++f) {
            SCOPED_TRACE(testing::Message() << "Render_Scale " << f + 1);
            EXPECT_TRUE(host.setTime(instance, 1000.0 + 16.0 * f));
            EXPECT_TRUE(host.setParameter(instance, kRenderScale, static_cast<float>(f + 1)));
            GLint previous = 0;
            glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
            glBindFramebuffer(GL_FRAMEBUFFER, frame.outputFramebuffer());
            glViewport(0, 0, kOut, kOut);
            // Magenta is the marker for a frame that answered success and drew nothing: its blue
            // of 255 is far above the 2 allowed below. The clear colour is then set back to
            // OpenGL's default so it does not leak into the module's own clears.
            glClearColor(1, 0, 1, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            glClearColor(0, 0, 0, 0);
            const FFMixed result = host.callPointer(ffgl::kProcessOpenGL, &process, instance);
            // Restored before the result is looked at, so the path that skips the comparison
            // leaves the old binding in place too.
            glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
            EXPECT_TRUE(isResultCode(result));
            if (result.UIntValue != ffgl::kSuccess) continue;
            const std::vector<uint8_t> out = frame.readOutput();
            int wrong = 0;
            // The outermost ring of texels is left out, so 14 * 14 = 196 of the 256 are compared.
            for (int y = 1; y < kOut - 1; ++y)
                for (int x = 1; x < kOut - 1; ++x) {
                    const uint8_t* p = &out[(static_cast<size_t>(y) * kOut + x) * 4];
                    // The same ramp evaluated at output texel centres: column 1 should read 255 *
                    // 1.5 / 16, about 23.9, and 22 to 26 pass. A shift of one input texel changes
                    // a value by about 4 and one output texel by about 16, so either exceeds the
                    // tolerance of 2.5.
                    const double r = 255.0 * (x + 0.5) / kOut, g = 255.0 * (y + 0.5) / kOut;
                    if (std::abs(p[0] - r) > 2.5 || std::abs(p[1] - g) > 2.5 || p[2] > 2 ||
                        p[3] < 253)
                        ++wrong;
                }
            EXPECT_EQ(wrong, 0);
        }
        EXPECT_TRUE(host.deinstantiateGL(instance));
    }
    frame.release();
}

// The lines the effect handed the host's log callback, in order.
std::vector<std::string> gHostLog;
// Guards gHostLog. The callback, the copy below and the clearing in the test all take it, so lines
// may arrive on any thread while the test polls.
std::mutex gHostLogMutex;
// The function the module calls for each line. It copies the text, so the pointer need not stay
// valid after the call, and records a null as "(null)" because building a std::string from a null
// pointer is undefined.
void FFGL_CALL keepHostLog(char* text) {
    std::lock_guard<std::mutex> lock(gHostLogMutex);
    gHostLog.emplace_back(text ? text : "(null)");
}
// Returns a copy, so the caller can examine the lines without holding the lock while new ones
// arrive.
std::vector<std::string> hostLog() {
    std::lock_guard<std::mutex> lock(gHostLogMutex);
    return gHostLog;
}

// Lines of `text` that start with `prefix`.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    // Walks the text line by line. For "x\nK: a\n" and the prefix "K:", the first line at 0 is
    // skipped, the second from 2 to 6 gives "K: a", and the position then reaches 7, the end. A
    // last line without a newline is kept, because its end is taken as the end of the text.
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, prefix.size(), prefix) == 0)
            lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// A blob output item the effect refuses, with a line of its own at an instance's first frame.
constexpr const char* kBadItem = "midi:udp://127.0.0.1:5000";
// Compared in full with what the module says, and it quotes the item above, so the two constants
// have to be changed together.
constexpr const char* kBadItemLine =
    "Kelvo Nexara: blobs out: item 'midi:udp://127.0.0.1:5000' ignored: unknown kind 'midi' "
    "(tuio, osc, jsonl, csv, aftereffects or blender)";

// With a log callback the effect's lines go to it, each once, and none to standard error;
// without one they go to standard error. The line is the same either way.
TEST_F(HostAbiTest, TheEffectsLinesGoToTheHostsLogCallbackWhenItGaveOne) {
    ::setenv("KELVO_NEXARA_BLOBS_OUT", kBadItem, 1);
    // Set before the instance is made, so that even a line from its creation would go to the
    // callback.
    ASSERT_TRUE(host.setLogCallback(&keepHostLog));
    {
        std::lock_guard<std::mutex> lock(gHostLogMutex);
        // The list is global and may hold lines from an earlier test in the same process, which
        // would end the wait below at once.
        gHostLog.clear();
    }
    kx::HostFrame frame;
    ASSERT_TRUE(frame.create(64, 36, 64, 36));
    void* instance = instantiate();
    ASSERT_NE(instance, nullptr);
    // The plug-in looks for the variable every 3 s, process-wide: an earlier test in this
    // process may have looked just before it was set.
    testing::internal::CaptureStderr();
    // Ten seconds leave room for several of the 3 s looks. The steady clock keeps a change of the
    // system time from shortening or stretching the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int frames = 0;
    // Frames are drawn until the first line arrives or time runs out. Running out is not reported
    // here; the count of logged lines below fails instead.
    while (hostLog().empty() && std::chrono::steady_clock::now() < deadline) {
        host.setTime(instance, 1000.0 + 16.0 * frames);
        EXPECT_TRUE(host.processFrame(instance, frame));
        ++frames;
    }
    // Three more frames after the line has appeared, with time running on, would show it being
    // repeated per frame.
    for (int i = 0; i < 3; ++i) {
        host.setTime(instance, 1000.0 + 16.0 * frames++);
        EXPECT_TRUE(host.processFrame(instance, frame));
    }
    // Released before the capture ends, so anything said during the release is counted too.
    EXPECT_TRUE(release(instance));
    const std::string stderrWithCallback = testing::internal::GetCapturedStderr();
    const auto logged = hostLog();
    // Fatal because logged[0] is read next and once more at the end. The conditional keeps the
    // message itself from touching an empty list.
    ASSERT_EQ(logged.size(), 1u) << "the first: " << (logged.empty() ? "" : logged.front());
    EXPECT_EQ(logged[0], kBadItemLine);
    // Only lines with the effect's own prefix count; a graphics driver or another library may
    // write to standard error as well.
    EXPECT_TRUE(linesStartingWith(stderrWithCallback, "Kelvo Nexara:").empty())
        << stderrWithCallback;

    // The callback taken back: a new instance says the same line on standard error, once.
    ASSERT_TRUE(host.setLogCallback(nullptr));
    testing::internal::CaptureStderr();
    // A new instance is needed because the line belongs to an instance's first frame; the old one
    // has already said it.
    instance = instantiate();
    ASSERT_NE(instance, nullptr);
    // No waiting this time: the first half ended with the variable seen by this process, so a few
    // frames are enough.
    for (int i = 0; i < 3; ++i) {
        host.setTime(instance, 1000.0 + 16.0 * i);
        EXPECT_TRUE(host.processFrame(instance, frame));
    }
    EXPECT_TRUE(release(instance));
    const auto said = linesStartingWith(testing::internal::GetCapturedStderr(), "Kelvo Nexara:");
    frame.release();
    ::unsetenv("KELVO_NEXARA_BLOBS_OUT");
    // Still one line, so nothing reached the callback after it was taken back.
    EXPECT_EQ(hostLog().size(), 1u);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], logged[0]);
}

}  // namespace
