// WGL context creation. The legacy context exists only for as long as it takes to look up
// wglCreateContextAttribsARB, which needs a current context.
#include "ffgl_host/wgl_context.h"

#include <GL/glew.h>
#include <windows.h>

#include "ffgl_host/windows_text.h"

namespace kx {

namespace {

// From WGL_ARB_create_context and WGL_ARB_create_context_profile.
constexpr int kContextMajorVersion = 0x2091;
// The attribute names and the profile bit go to createContextAttribs in createWith as name and
// value pairs, so each value has to match the WGL extension exactly.
constexpr int kContextMinorVersion = 0x2092;
constexpr int kContextProfileMask = 0x9126;
constexpr int kContextCoreProfileBit = 0x0001;
using CreateContextAttribs = HGLRC(WINAPI*)(HDC, HGLRC, const int*);

constexpr wchar_t kWindowClass[] = L"KelvoHeadlessGL";

// Registration runs once per process through the static local, and later calls return the stored
// result, a failure included. A class that already exists counts as registered, because
// CreateWindowExW needs nothing more than the name.
bool registerWindowClass() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_OWNDC;  // one device context for the window's life, as GL wants
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kWindowClass;
        return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

// Reads the calling thread's last error, so call it straight after the Win32 call that failed and
// before destroy(), whose own calls can replace the code.
std::string lastError(const char* what) {
    return std::string("WGL: ") + what + ": " + systemMessage(GetLastError());
}

}  // namespace

WglContext::~WglContext() {
    destroy();
}

bool WglContext::create(int major, int minor) {
    return createWith(nullptr, major, minor);
}

bool WglContext::createSharing(const WglContext& share, int major, int minor) {
    // Even this early failure drops the context held before, so a failed call leaves the object
    // without one, just as createWith does.
    if (!share.valid()) {
        destroy();
        error_ = "WGL: the context to share with does not exist";
        return false;
    }
    return createWith(share.context_, major, minor);
}

// Builds window, device context, pixel format and context in that order, as each needs the one
// before. Handles go into the members as soon as they exist, so destroy() can undo a half-finished
// attempt. The thread's current context is replaced along the way, and a shared one is no longer
// current afterwards.
bool WglContext::createWith(void* shareContext, int major, int minor) {
    destroy();
    error_.clear();
    if (!registerWindowClass()) {
        error_ = lastError("cannot register the window class");
        return false;
    }
    // WS_VISIBLE is absent, so the window stays hidden.
    HWND window = CreateWindowExW(0, kWindowClass, L"Kelvo headless GL",
                                  WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 64,
                                  64, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window) {
        error_ = lastError("cannot create the hidden window");
        return false;
    }
    window_ = window;
    HDC dc = GetDC(window);
    dc_ = dc;
    if (!dc) {
        error_ = lastError("no device context for the window");
        destroy();
        return false;
    }

    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    pfd.cAlphaBits = 8;
    pfd.cDepthBits = 24;
    pfd.cStencilBits = 8;
    pfd.iLayerType = PFD_MAIN_PLANE;
    const int format = ChoosePixelFormat(dc, &pfd);
    // Windows lets a window's pixel format be set once, so each attempt starts with a new window
    // instead of reusing the last.
    if (format == 0 || !SetPixelFormat(dc, format, &pfd)) {
        error_ = lastError("no OpenGL pixel format for the window");
        destroy();
        return false;
    }

    HGLRC legacy = wglCreateContext(dc);
    if (!legacy || !wglMakeCurrent(dc, legacy)) {
        error_ = lastError("cannot make the legacy context that finds wglCreateContextAttribsARB");
        // The legacy context is a local that destroy() knows nothing about, so it has to be
        // deleted here.
        if (legacy) wglDeleteContext(legacy);
        destroy();
        return false;
    }
    auto createContextAttribs = reinterpret_cast<CreateContextAttribs>(
        reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
    HGLRC context = nullptr;
    if (createContextAttribs) {
        // Pairs of name and value, closed by a single 0. For 4.1 core the values are major 4,
        // minor 1 and the core profile bit.
        const int attributes[] = {
            kContextMajorVersion,   major, kContextMinorVersion, minor, kContextProfileMask,
            kContextCoreProfileBit, 0};
        context = createContextAttribs(dc, static_cast<HGLRC>(shareContext), attributes);
    }
    // The legacy context goes before either result is checked, so the failure paths below need not
    // delete it.
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(legacy);
    if (!createContextAttribs) {
        error_ = "WGL: the driver has no wglCreateContextAttribsARB";
        destroy();
        return false;
    }
    if (!context) {
        error_ = "WGL: cannot create an OpenGL " + std::to_string(major) + "." +
                 std::to_string(minor) + " core context";
        destroy();
        return false;
    }
    // Stored before makeCurrent(), which reads context_, and so that destroy() deletes it if that
    // call fails.
    context_ = context;
    if (!makeCurrent()) {
        destroy();
        return false;
    }

    // Must be set before glewInit(), so that GLEW loads entry points a core context does not
    // announce in the old extension string.
    glewExperimental = GL_TRUE;
    const GLenum glewResult = glewInit();
    // A GLEW error alone does not fail the creation: if these three entry points were loaded, the
    // context is kept.
    if (glewResult != GLEW_OK && (!glCreateShader || !glGenFramebuffers || !glFenceSync)) {
        error_ =
            std::string("GLEW: ") + reinterpret_cast<const char*>(glewGetErrorString(glewResult));
        destroy();
        return false;
    }
    return true;
}

bool WglContext::makeCurrent() {
    // Without a context this returns false and leaves error_ as it was.
    if (!context_) return false;
    if (!wglMakeCurrent(static_cast<HDC>(dc_), static_cast<HGLRC>(context_))) {
        error_ = lastError("wglMakeCurrent failed");
        return false;
    }
    return true;
}

void WglContext::releaseCurrent() {
    // The current context belongs to the thread. If another context is current here, it stays
    // current.
    if (context_ && wglGetCurrentContext() == static_cast<HGLRC>(context_))
        wglMakeCurrent(nullptr, nullptr);
}

// Releases in reverse order of creation and nulls the handles, so a second call does nothing.
// error_ is kept, since createWith sets its message before calling this. Windows destroys a window
// only from the thread that created it, so call this there.
void WglContext::destroy() {
    if (context_) {
        releaseCurrent();
        wglDeleteContext(static_cast<HGLRC>(context_));
        context_ = nullptr;
    }
    if (window_) {
        if (dc_) ReleaseDC(static_cast<HWND>(window_), static_cast<HDC>(dc_));
        DestroyWindow(static_cast<HWND>(window_));
    }
    window_ = nullptr;
    dc_ = nullptr;
}

}  // namespace kx
