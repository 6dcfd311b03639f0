// Reading back what the blob outputs sent, for the tests: OSC 1.0 messages and bundles decoded
// strictly (a malformed packet reads as invalid), and a UDP socket on 127.0.0.1 that takes
// what arrives. Loopback delivers a datagram within the send call, so draining the socket after
// a frame gets everything that frame sent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kx::test {

struct OscArg {
    char type = 0;  // 'i', 'f' or 's'
    int32_t i = 0;
    float f = 0.0f;
    std::string s;
};

struct OscMessageRead {
    bool valid = false;
    std::string address;
    std::string tags;  // without the leading ','
    std::vector<OscArg> args;
};

namespace osc_detail {

inline bool readString(const uint8_t* p, size_t size, size_t& at, std::string& out) {
    const void* nul = std::memchr(p + at, 0, size - at);
    if (at >= size || !nul) return false;
    const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (p + at));
    out.assign(reinterpret_cast<const char*>(p + at), n);
    at += (n / 4 + 1) * 4;
    return at <= size;
}

inline uint32_t readWord(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace osc_detail

inline OscMessageRead readOscMessage(const uint8_t* p, size_t size) {
    using namespace osc_detail;
    OscMessageRead m;
    size_t at = 0;
    std::string tags;
    if (!readString(p, size, at, m.address) || m.address.empty() || m.address[0] != '/') return {};
    if (!readString(p, size, at, tags) || tags.empty() || tags[0] != ',') return {};
    m.tags = tags.substr(1);
    for (char t : m.tags) {
        OscArg a;
        a.type = t;
        if (t == 'i' || t == 'f') {
            if (at + 4 > size) return {};
            const uint32_t w = readWord(p + at);
            at += 4;
            if (t == 'i')
                a.i = static_cast<int32_t>(w);
            else
                std::memcpy(&a.f, &w, sizeof a.f);
        } else if (t == 's') {
            if (!readString(p, size, at, a.s)) return {};
        } else {
            return {};
        }
        m.args.push_back(a);
    }
    m.valid = at == size;
    return m;
}

inline OscMessageRead readOscMessage(const std::vector<uint8_t>& packet) {
    return readOscMessage(packet.data(), packet.size());
}

// A bundle's messages in order; empty when the packet is not a well-formed bundle.
inline std::vector<OscMessageRead> readOscBundle(const std::vector<uint8_t>& packet) {
    using namespace osc_detail;
    std::vector<OscMessageRead> out;
    if (packet.size() < 16 || std::memcmp(packet.data(), "#bundle\0", 8) != 0) return {};
    size_t at = 16;
    while (at < packet.size()) {
        if (at + 4 > packet.size()) return {};
        const size_t n = readWord(packet.data() + at);
        at += 4;
        if (n % 4 != 0 || at + n > packet.size()) return {};
        OscMessageRead m = readOscMessage(packet.data() + at, n);
        if (!m.valid) return {};
        out.push_back(std::move(m));
        at += n;
    }
    return out;
}

class UdpReceiver {
public:
    UdpReceiver() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        socklen_t n = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    ~UdpReceiver() {
        if (fd_ >= 0) close(fd_);
    }
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;

    int port() const { return port_; }
    std::string target() const { return "udp://127.0.0.1:" + std::to_string(port_); }
    // Everything waiting now, in arrival order, added to packets().
    void drain() {
        uint8_t buffer[65536];
        for (;;) {
            const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0) return;
            packets_.emplace_back(buffer, buffer + n);
        }
    }
    const std::vector<std::vector<uint8_t>>& packets() const { return packets_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<std::vector<uint8_t>> packets_;
};

}  // namespace kx::test
