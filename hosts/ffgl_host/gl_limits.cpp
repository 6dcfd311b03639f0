// Size limits of the current context.
#include "ffgl_host/gl_limits.h"

namespace kx {

std::string sizeText(uint32_t width, uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// Needs a current context. The checks run in order and the first limit exceeded is the one
// reported: input against textures, output against textures, output against the viewport.
std::string sizeBeyondLimits(uint32_t inputWidth, uint32_t inputHeight, uint32_t outputWidth,
                             uint32_t outputHeight, const std::string& outputHint) {
    GLint maxTexture = 0, maxViewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
    // A limit that GL did not fill in stays 0 and counts as unknown, so it refuses nothing.
    // Testing it first also keeps a negative value from turning huge in the cast. With a limit of
    // 16384, a side of 16384 passes and 16385 does not.
    const auto beyond = [](uint32_t side, GLint limit) {
        return limit > 0 && side > static_cast<uint32_t>(limit);
    };
    const std::string hint = outputHint.empty() ? std::string() : ": " + outputHint;
    if (beyond(inputWidth, maxTexture) || beyond(inputHeight, maxTexture))
        return "the input picture is " + sizeText(inputWidth, inputHeight) +
               ", larger than this OpenGL's texture limit (GL_MAX_TEXTURE_SIZE " +
               std::to_string(maxTexture) + ")";
    if (beyond(outputWidth, maxTexture) || beyond(outputHeight, maxTexture))
        return "the output " + sizeText(outputWidth, outputHeight) +
               " is larger than this OpenGL's texture limit (GL_MAX_TEXTURE_SIZE " +
               std::to_string(maxTexture) + ")" + hint;
    // The viewport has separate limits for width and height, unlike the single texture limit for
    // both sides.
    if (beyond(outputWidth, maxViewport[0]) || beyond(outputHeight, maxViewport[1]))
        return "the output " + sizeText(outputWidth, outputHeight) +
               " is larger than this OpenGL's viewport limit (GL_MAX_VIEWPORT_DIMS " +
               sizeText(uint32_t(maxViewport[0]), uint32_t(maxViewport[1])) + ")" + hint;
    return {};
}

}  // namespace kx
