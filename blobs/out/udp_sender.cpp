// The send-only UDP destination: numeric addresses at once, names on a worker thread.
#include "udp_sender.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "log_text.h"

#if defined(_WIN32)
// winsock2.h before windows.h, which would otherwise bring the old winsock.h
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>
#else
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kx {

struct UdpSender::Lookup {
    std::mutex mutex;
    std::atomic<bool> done{false};
    bool ok = false;
    std::string error;
    sockaddr_storage address{};
    int length = 0;
};

namespace {

#if defined(_WIN32)
const intptr_t kNoSocket = static_cast<intptr_t>(INVALID_SOCKET);
struct WinsockUse {
    bool ok;
    WinsockUse() {
        WSADATA data;
        ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockUse() {
        if (ok) WSACleanup();
    }
};
void closeSocket(intptr_t s) {
    closesocket(static_cast<SOCKET>(s));
}
#else
const intptr_t kNoSocket = -1;
void closeSocket(intptr_t s) {
    close(static_cast<int>(s));
}
#endif

void ensureNetwork() {
#if defined(_WIN32)
    static WinsockUse use;  // once per process, released at exit
#endif
}

// A resolver thread runs this library's code until the system's resolver answers, which may be
// after the instance that started it has ended. So the first one pins the library in memory:
// a host that unloads the plug-in then never pulls the code from under a running lookup.
void keepLibraryLoaded() {
    static bool pinned = false;
    if (pinned) return;
    pinned = true;
#if defined(_WIN32)
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&keepLibraryLoaded), &self);
#else
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&keepLibraryLoaded), &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NODELETE);  // never closed, on purpose
#endif
}

// A numeric IPv4 or IPv6 address, without any lookup.
bool numericAddress(const std::string& host, int port, sockaddr_storage& out, int& length) {
    std::memset(&out, 0, sizeof out);
    sockaddr_in v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port));
        std::memcpy(&out, &v4, sizeof v4);
        length = sizeof v4;
        return true;
    }
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        std::memcpy(&out, &v6, sizeof v6);
        length = sizeof v6;
        return true;
    }
    return false;
}

// On the worker: the first datagram address the resolver gives.
void resolve(const std::shared_ptr<UdpSender::Lookup>& lookup, const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    {
        std::lock_guard<std::mutex> lock(lookup->mutex);
        if (rc == 0 && found && found->ai_addrlen <= sizeof lookup->address) {
            std::memcpy(&lookup->address, found->ai_addr, found->ai_addrlen);
            lookup->length = static_cast<int>(found->ai_addrlen);
            lookup->ok = true;
        } else {
            lookup->error = "host '" + shortForLog(host) + "' does not resolve";
#if !defined(_WIN32)
            if (rc != 0) lookup->error += std::string(" (") + gai_strerror(rc) + ")";
#endif
        }
    }
    if (found) freeaddrinfo(found);
    lookup->done.store(true, std::memory_order_release);
}

}  // namespace

UdpSender::UdpSender(const std::string& host, int port) : lookup_(std::make_shared<Lookup>()) {
    static_assert(sizeof address_ >= sizeof(sockaddr_storage), "address storage");
    ensureNetwork();
    sockaddr_storage numeric;
    int length = 0;
    if (numericAddress(host, port, numeric, length)) {
        std::lock_guard<std::mutex> lock(lookup_->mutex);
        lookup_->address = numeric;
        lookup_->length = length;
        lookup_->ok = true;
        lookup_->done.store(true, std::memory_order_release);
        return;
    }
    // The worker owns a share of the answer, so an instance that ends first never waits for a
    // slow resolver: the thread finishes on its own and the answer is dropped.
    keepLibraryLoaded();
    try {
        std::thread(resolve, lookup_, host, port).detach();
    } catch (...) {
        std::lock_guard<std::mutex> lock(lookup_->mutex);
        lookup_->error = "no thread to resolve '" + shortForLog(host) + "'";
        lookup_->done.store(true, std::memory_order_release);
    }
}

UdpSender::~UdpSender() {
    if (socket_ != kNoSocket) closeSocket(socket_);
}

UdpSender::State UdpSender::state() {
    if (state_ != State::Resolving || !lookup_->done.load(std::memory_order_acquire)) return state_;
    std::lock_guard<std::mutex> lock(lookup_->mutex);
    if (!lookup_->ok) {
        state_ = State::Failed;
        failure_ = lookup_->error;
        return state_;
    }
    std::memcpy(address_, &lookup_->address, sizeof lookup_->address);
    addressLength_ = lookup_->length;
    openSocket();
    return state_;
}

void UdpSender::openSocket() {
    const auto* address = reinterpret_cast<const sockaddr*>(address_);
#if defined(_WIN32)
    const SOCKET s = ::socket(address->sa_family, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        state_ = State::Failed;
        failure_ = "no UDP socket";
        return;
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    socket_ = static_cast<intptr_t>(s);
#else
    int type = SOCK_DGRAM;
#if defined(SOCK_CLOEXEC)
    type |= SOCK_CLOEXEC;
#endif
    const int s = ::socket(address->sa_family, type, IPPROTO_UDP);
    if (s < 0) {
        state_ = State::Failed;
        failure_ = std::string("no UDP socket (") + std::strerror(errno) + ")";
        return;
    }
    fcntl(s, F_SETFL, fcntl(s, F_GETFL, 0) | O_NONBLOCK);
    socket_ = s;
#endif
    state_ = State::Ready;
}

bool UdpSender::send(const uint8_t* data, size_t size) {
    if (state() != State::Ready) {
        ++dropped_;
        return false;
    }
    const auto* address = reinterpret_cast<const sockaddr*>(address_);
#if defined(_WIN32)
    const int n = ::sendto(static_cast<SOCKET>(socket_), reinterpret_cast<const char*>(data),
                           static_cast<int>(size), 0, address, addressLength_);
    const bool ok = n == static_cast<int>(size);
#else
    int flags = MSG_DONTWAIT;
#if defined(MSG_NOSIGNAL)
    flags |= MSG_NOSIGNAL;
#endif
    const ssize_t n = ::sendto(static_cast<int>(socket_), data, size, flags, address,
                               static_cast<socklen_t>(addressLength_));
    const bool ok = n == static_cast<ssize_t>(size);
#endif
    if (!ok) {
        // A full buffer, an unreachable network, a refused address: the datagram is gone, the
        // frame goes on. Anything but a full buffer is worth saying, once.
#if defined(_WIN32)
        const int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK && sendError_.empty())
            sendError_ = "sending fails (Winsock error " + std::to_string(error) + ")";
#else
        const int error = errno;
        if (error != EAGAIN && error != EWOULDBLOCK && error != ENOBUFS && sendError_.empty())
            sendError_ = std::string("sending fails (") + std::strerror(error) + ")";
#endif
        ++dropped_;
        return false;
    }
    ++sent_;
    return true;
}

bool UdpSender::takeSendError(std::string& reason) {
    if (sendError_.empty() || sendErrorTaken_) return false;
    sendErrorTaken_ = true;
    reason = sendError_;
    return true;
}

}  // namespace kx
