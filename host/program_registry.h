// ProgramRegistry: the process-wide list of linked programs. Instances on one GL context that
// compile the same vertex and fragment texts share one program; the last release deletes it.
// The list is guarded by one mutex, which is never held while GL compiles or links.
//
// A program may be asked for in two halves: submit() makes the compile and link calls and
// returns at once, poll() later finishes it (its status read, its stages deleted, its errors
// logged). On a driver that compiles on threads of its own (GL_KHR_parallel_shader_compile),
// poll() without waiting answers Pending until the driver is done, so that a host's frame never
// waits for a compile; elsewhere the calls do the work as they are made. A submitted program is
// shared like a linked one: an instance asking for the same texts meanwhile adopts it, pending.
//
// A record holds the mark of the context it was linked in (context_mark.h): it is adopted only
// where that mark is reached (a program name alone may be another context's program), and its
// program is deleted only by a release whose context reaches it: after the context is gone, the
// name is forgotten.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "host/gl_api.h"

namespace kx {

class ContextMark;

class ProgramRegistry {
public:
    // A reference to one record; empty when it holds no program.
    struct Handle {
        uint64_t id = 0;
        GLuint program = 0;
        explicit operator bool() const { return id != 0; }
    };

    enum class Build { Ready, Pending, Failed };

    static ProgramRegistry& instance();

    // Finds or compiles and links the program of these texts on the current context. An empty
    // text is refused. A compile error writes "Vertex Shader error: " or "Fragment Shader
    // error: " and the GL log; returns an empty handle on any failure.
    Handle acquire(const std::string& vertexText, const std::string& fragmentText);
    // Finds the program of these texts (linked or still building), or makes the compile and
    // link calls for it and returns without asking how they went. Empty for an empty text.
    Handle submit(const std::string& vertexText, const std::string& fragmentText);
    // Where the handle's program stands. A pending program is finished when its build has ended
    // (at once with `wait`, or on a driver that builds as it is asked); Failed (its errors
    // logged as acquire() logs them) releases and empties the handle.
    Build poll(Handle& handle, bool wait);
    // Drops one reference; deletes the program with the last one. Empties the handle.
    void release(Handle& handle);

    // For tests: the reference count of the record holding `program` on the current context
    // (0 when there is none), and the number of records.
    int referenceCount(GLuint program) const;
    size_t recordCount() const;
    // For tests: how many times this process has compiled and linked a program, failed tries
    // included (adopting a shared program compiles nothing).
    uint64_t linkCount() const;

private:
    enum class State { Pending, Linked, Failed };
    struct Record {
        void* context;
        std::shared_ptr<ContextMark> mark;  // null for a program linked outside a plug-in call
        std::string lookup;
        GLuint program;
        int32_t references;
        uint64_t id;
        State state;
        GLuint vertex, fragment;  // while pending: the stages, deleted when it is finished
    };

    ProgramRegistry() = default;
    static std::string lookupText(const std::string& vertexText, const std::string& fragmentText);

    mutable std::mutex mutex_;
    std::list<Record> records_;
    uint64_t nextId_ = 1;
    uint64_t links_ = 0;
};

}  // namespace kx
