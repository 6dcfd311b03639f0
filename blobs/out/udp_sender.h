// A UDP destination that only sends. The socket is non-blocking and never bound, connected or
// read: a datagram that does not fit the socket's buffer is dropped and counted, never waited
// for. A numeric address is taken at once; a host name is resolved once on a small worker
// thread, never on the caller's (the render) thread, and datagrams are dropped until it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kx {

class UdpSender {
public:
    UdpSender(const std::string& host, int port);
    ~UdpSender();
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    enum class State { Resolving, Ready, Failed };
    // Takes the worker's answer when it has come; never waits for it.
    State state();
    // Why the destination failed (state Failed), one line.
    const std::string& failure() const { return failure_; }

    // Sends one datagram, or drops it (not ready yet, failed, buffer full, too big).
    bool send(const uint8_t* data, size_t size);

    // The reason the first send failed for another cause than a full buffer (an unreachable
    // network, a refused address), once: true the first time it is asked after that failure.
    bool takeSendError(std::string& reason);

    uint64_t sent() const { return sent_; }
    uint64_t dropped() const { return dropped_; }

    struct Lookup;  // shared with the worker

private:
    void openSocket();

    std::shared_ptr<Lookup> lookup_;
    State state_ = State::Resolving;
    std::string failure_;
    intptr_t socket_ = -1;
    unsigned char address_[128] = {};  // a sockaddr_storage's bytes
    int addressLength_ = 0;
    uint64_t sent_ = 0;
    uint64_t dropped_ = 0;
    std::string sendError_;
    bool sendErrorTaken_ = false;
};

}  // namespace kx
