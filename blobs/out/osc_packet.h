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

// One frame as TUIO 1.1 2Dblb bundles: source, alive (every session id of the frame), one set
// per blob (its motion acceleration in m), fseq. A frame too large for `maxBytes` is split into
// bundles each complete in itself (source, the whole alive list, some of the sets, the same fseq).
std::vector<Packet> tuioBundles(const FrameRecord& record, const std::string& source, int32_t fseq,
                                size_t maxBytes = kMaxDatagramBytes);
// The bundle a sender sends when it starts and when it stops: source, an empty alive, fseq -1.
Packet tuioEmptyBundle(const std::string& source);

// TUIO's frame number after `last` (-1: none yet) at a clock of milliseconds that every process
// of the machine shares (the system time): the clock's value modulo 2^31 while it is ahead,
// else one more than `last`. Senders on one port then number their frames alike, so a receiver
// that keeps one frame counter for all of them takes the frames of each; and each sender's
// numbers rise by at least one a frame (wrapping from 2^31 - 1 to 0).
int32_t nextTuioFseq(int32_t last, int64_t clockMs);

// One frame as plain OSC messages, each its own datagram: /kelvo_nexara/frame (index, time,
// blob count), /kelvo_nexara/enter (id) per new blob, /kelvo_nexara/blob per blob (id, x, y, w,
// h, vx, vy, age, alpha, ax, ay), then /kelvo_nexara/leave (id) per blob gone. Ids are the
// tracker's, small enough for receivers that hold numbers as 32-bit floats (Pd, Max).
std::vector<Packet> oscFrameMessages(const FrameRecord& record);
// /kelvo_nexara/leave for one id (also sent for every blob still there when sending stops).
Packet oscLeave(int32_t id);

}  // namespace kx
