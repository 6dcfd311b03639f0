// OSC 1.0 packets on plain data, and the two ways frame records travel as OSC: TUIO 1.1
// /tuio/2Dblb bundles and the plain /kelvo_nexara/... messages. Strings are NUL-terminated and
// padded to four bytes, numbers big-endian. No sockets here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blob_frame_record.h"

namespace kx {

using Packet = std::vector<uint8_t>;

// One OSC message, built argument by argument.
class OscMessage {
public:
    explicit OscMessage(const char* address);
    OscMessage& add(int32_t value);
    OscMessage& add(float value);
    OscMessage& add(const std::string& value);
    // Address, type tags and arguments, ready to send or to put in a bundle.
    Packet bytes() const;
    size_t size() const;

private:
    std::string address_;
    std::string tags_ = ",";
    Packet args_;
};

// "#bundle", the time tag "immediately", then each message with its size before it.
Packet oscBundle(const std::vector<Packet>& messages);

// A datagram of at most this many bytes fits a 1,500-byte Ethernet frame.
constexpr size_t kMaxDatagramBytes = 1472;

// One frame as TUIO 1.1 2Dblb bundles: source, alive (every id of the frame), one set per blob,
// fseq. A frame too large for `maxBytes` is split into bundles each complete in itself (source,
// the whole alive list, some of the sets, the same fseq).
std::vector<Packet> tuioBundles(const FrameRecord& record, const std::string& source, int32_t fseq,
                                size_t maxBytes = kMaxDatagramBytes);
// The bundle a sender sends when it starts and when it stops: source, an empty alive, fseq -1.
Packet tuioEmptyBundle(const std::string& source);

// One frame as plain OSC messages, each its own datagram: /kelvo_nexara/frame (index, time,
// blob count), /kelvo_nexara/enter (id) per new blob, /kelvo_nexara/blob per blob (id, x, y, w,
// h, vx, vy, age, alpha), then /kelvo_nexara/leave (id) per blob gone.
std::vector<Packet> oscFrameMessages(const FrameRecord& record);

}  // namespace kx
