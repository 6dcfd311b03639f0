// Assembly of the main program text: built-in rewriting, entry renaming, coordinate redirection
// and the order of the blocks.
#include <gtest/gtest.h>

#include <string>

#include "framework/shader_assembly.h"
#include "shaders/library.h"

namespace {

// Checks the text transformations that turn an effect body into complete GLSL programs. The first
// tests run small strings through one function at a time, using input and output pairs for the
// call rewriting and the entry renaming. The later ones assemble whole main, pre and state texts
// and search them for blocks, comparing positions to prove the order. Nothing is compiled, so
// these tests need no GL context.
struct RewriteCase {
    const char* in;
    const char* out;
};

// A name is rewritten when spaces or tabs at most separate it from an opening parenthesis, and the
// character before it is no letter, digit, underscore or dot. Comments are not skipped, since the
// rewriting works on plain text without parsing it.
TEST(BuiltinRewriting, AppliesToCallsOnly) {
    const RewriteCase cases[] = {
        {"pow(x, y)", "fxPow(x, y)"},
        {"pow (x, y)", "fxPow (x, y)"},
        {"pow \t (x, y)", "fxPow \t (x, y)"},
        {"pow\n(x, y)", "pow\n(x, y)"},  // a line feed ends the call test
        {"apow(x)", "apow(x)"},
        {"2pow(x)", "2pow(x)"},
        {"_pow(x)", "_pow(x)"},
        {"v.pow(x)", "v.pow(x)"},
        {"pow+x", "pow+x"},
        {"pow", "pow"},
        {"pow ", "pow "},
        {"x=pow(pow(a,b),c)", "x=fxPow(fxPow(a,b),c)"},
        {"\xC3pow(x)",
         "\xC3"
         "fxPow(x)"},  // a byte above 127 is neither letter nor digit
        {"inversesqrt(x)", "inversesqrt(x)"},
        {"sqrt(x)", "fxSqrt(x)"},
        {"log2(x)", "fxLog2(x)"},
        {"log(x)", "fxLog(x)"},
        {"log10(x)", "log10(x)"},
        {"atan(y, x)", "fxAtan(y, x)"},
        {"smoothstep(0.0, 1.0, t)", "fxSmoothstep(0.0, 1.0, t)"},
        {"normalize(v)", "fxNormalize(v)"},
        {"// pow(x) in a comment", "// fxPow(x) in a comment"},
        {"fxPow(x) fxSqrt(x) fxSmoothstep(a,b,x)", "fxPow(x) fxSqrt(x) fxSmoothstep(a,b,x)"},
        {"a=sqrt(b)+log(c)*log2(d)", "a=fxSqrt(b)+fxLog(c)*fxLog2(d)"},
    };
    for (const RewriteCase& c : cases) EXPECT_EQ(kx::rewriteBuiltins(c.in), c.out) << c.in;
}

// The guarded names must not match again: in fxPow( the capital P already differs from pow, so a
// second pass leaves it alone.
TEST(BuiltinRewriting, RewritingTwiceChangesNothingMore) {
    const std::string once = kx::rewriteBuiltins("y = pow(sqrt(x), 2.0) + atan(a, b);");
    EXPECT_EQ(kx::rewriteBuiltins(once), once);
}

// The search is for the exact characters of the entry, wherever they come first. In the second
// case that is inside a comment, so the real entry below it keeps its name.
TEST(EntryRenaming, ReplacesOnlyTheFirstExactEntry) {
    const RewriteCase cases[] = {
        {"void main() {} void main() {}", "void fxMainKelvo() {} void main() {}"},
        {"// void main() here\nvoid main() {}", "// void fxMainKelvo() here\nvoid main() {}"},
        {"void main( ) {}", "void main( ) {}"},
        {"void  main() {}", "void  main() {}"},
        {"float f() { return 1.0; }", "float f() { return 1.0; }"},
    };
    for (const RewriteCase& c : cases) EXPECT_EQ(kx::renameEntry(c.in, "fxMainKelvo"), c.out);
}

// This is plain substring replacement, unlike the call rewriting: i_uvScale becomes fxUVScale
// because its first four characters match.
TEST(CoordinateRedirection, ReplacesEveryOccurrenceWithoutBoundaryTest) {
    EXPECT_EQ(kx::redirectCoordinate("vec2 p = i_uv / maxUV; float i_uvScale = i_uv.x;"),
              "vec2 p = fxUV / maxUV; float fxUVScale = fxUV.x;");
    EXPECT_EQ(kx::redirectCoordinate("i_uvi_uv"), "fxUVfxUV");
    EXPECT_EQ(kx::redirectCoordinate("no coordinate"), "no coordinate");
}

TEST(DefineBlock, ThreeLinesWithNoFinalLineFeed) {
    EXPECT_EQ(kx::defineBlock({true, true, false}),
              "#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 1\n#define FX_MOTION_REVEAL 0");
    EXPECT_EQ(kx::defineBlock({false, false, true}),
              "#define FX_GENERIC_INERTIA 0\n#define FX_MAKE_3D 0\n#define FX_MOTION_REVEAL 1");
    // The define block ends without a line feed, so the globals must supply one or their first
    // line would run into the last #define.
    EXPECT_EQ(kx::globalsBlock().front(), '\n');
}

TEST(MainText, BlocksInOrderWithTheBodyRenamedAndRedirected) {
    const std::string body = "void main() { vec2 p = i_uv; fragColor = vec4(pow(p.x, 2.0)); }";
    const std::string text = kx::assembleMainText(body, {true, true, false});

    const std::string head = kx::defineBlock({true, true, false}) + kx::globalsBlock();
    // Searching backwards from position 0 can match only at the start, which makes this a
    // starts-with test.
    ASSERT_EQ(text.rfind(head, 0), 0u);
    // The guarded maths follow untouched: its own calls reach the built-ins.
    const size_t safeMath = text.find(kx::safeMathBlock());
    // Equality, not just order: nothing may stand between the globals and the guarded maths.
    ASSERT_EQ(safeMath, head.size());
    const size_t library = text.find("KelvoFX common");
    // One search string covers three steps at once: the entry renamed, i_uv redirected to fxUV and
    // pow guarded.
    const size_t converted =
        text.find("void fxMainKelvo() { vec2 p = fxUV; fragColor = vec4(fxPow(p.x, 2.0)); }");
    const size_t wrapper = text.find("void main()");
    ASSERT_NE(library, std::string::npos);
    ASSERT_NE(converted, std::string::npos);
    ASSERT_NE(wrapper, std::string::npos);
    EXPECT_LT(safeMath, library);
    EXPECT_LT(library, converted);
    EXPECT_LT(converted, wrapper);
    // One entry only: the wrapper's.
    EXPECT_EQ(text.find("void main()", wrapper + 1), std::string::npos);
    // The wrapper keeps i_uv and has its built-ins guarded.
    EXPECT_NE(text.find("vec2 uv0 = i_uv / maxUV;", wrapper), std::string::npos);
    // The search is case-sensitive, so fxSmoothstep( does not count as a leftover call.
    EXPECT_EQ(text.find("smoothstep(", wrapper), std::string::npos);
    // The leading space keeps inversesqrt( from matching, as that built-in is left unguarded.
    EXPECT_EQ(text.find(" sqrt(", wrapper), std::string::npos);
}

// The blank between the parentheses defeats the exact match, and the body then passes through
// unrenamed instead of being rejected.
TEST(MainText, BodyWithoutExactEntryKeepsItsMain) {
    const std::string text = kx::assembleMainText("void main( ) { }", {});
    EXPECT_NE(text.find("void main( ) { }"), std::string::npos);
    EXPECT_EQ(text.find("void fxMainKelvo"), std::string::npos);
}

TEST(AuxiliaryText, PreAndStateTextsHaveTheirOwnHeadAndEntry) {
    const std::string body =
        "vec4 fxPre(vec2 uv) { return vec4(sqrt(uv.x)); }\n"
        "vec4 fxState(vec2 uv) { return vec4(i_uv, 0.0, 1.0); }\n"
        "void main() { }";
    struct Case {
        std::string text;
        const char* define;
        const char* entryLine;
    };
    // The two entries differ in their lower clamp: pre results may go down to -65000, while state
    // results stop at 0.
    const Case cases[] = {
        {kx::assemblePreText(body), "#define FX_PRE 1",
         "void main() { fragColor = clamp( fxPre( i_uv / maxUV ), vec4( -65000.0 ), vec4( "
         "65000.0 ) ); }"},
        {kx::assembleStateText(body), "#define FX_STATE 1",
         "void main() { fragColor = clamp( fxState( i_uv / maxUV ), vec4( 0.0 ), vec4( "
         "65000.0 ) ); }"},
    };
    for (const Case& c : cases) {
        const std::string head =
            std::string(c.define) + "\nvec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\n";
        EXPECT_EQ(c.text.rfind(head + std::string(kx::safeMathBlock()), 0), 0u) << c.define;
        // The body's own main is renamed out of the way so that the generated entry can take the
        // name.
        EXPECT_NE(c.text.find("void fxUnusedMainKelvo() { }"), std::string::npos);
        // The line feeds on both sides require the entry to fill a line of its own.
        EXPECT_NE(c.text.find(std::string("\n") + c.entryLine + "\n"), std::string::npos);
        // The body keeps i_uv here, and its calls are guarded.
        EXPECT_NE(c.text.find("vec4(i_uv, 0.0, 1.0)"), std::string::npos);
        EXPECT_NE(c.text.find("vec4(fxSqrt(uv.x))"), std::string::npos);
        // These three belong to the main text's head and must not leak into the auxiliary
        // programs.
        EXPECT_EQ(c.text.find("FX_GENERIC_INERTIA"), std::string::npos);
        EXPECT_EQ(c.text.find("uniform sampler2D inertiaField"), std::string::npos);
        EXPECT_EQ(c.text.find("uniform float fxInertiaPre"), std::string::npos);
    }
}

}  // namespace
