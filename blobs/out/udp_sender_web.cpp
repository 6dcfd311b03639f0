// UDP in the browser build: a page has no sockets, so a UDP destination fails at once with one
// reason, which the blob outputs say once ("...; nothing is sent"); no thread is started.
#include "udp_sender.h"

namespace kx {

struct UdpSender::Lookup {};

UdpSender::UdpSender(const std::string&, int) {
    state_ = State::Failed;
    failure_ = "a web page cannot send UDP (the browser module has no sockets)";
}

UdpSender::~UdpSender() = default;

UdpSender::State UdpSender::state() {
    return state_;
}

void UdpSender::openSocket() {}

bool UdpSender::send(const uint8_t*, size_t) {
    ++dropped_;
    return false;
}

bool UdpSender::takeSendError(std::string&) {
    return false;
}

}  // namespace kx
