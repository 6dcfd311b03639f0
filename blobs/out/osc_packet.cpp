// OSC encoding, TUIO bundles and the plain messages.
#include "osc_packet.h"

#include <cmath>
#include <cstring>

namespace kx {

namespace {

void putInt(Packet& p, uint32_t v) {
    p.push_back(static_cast<uint8_t>(v >> 24));
    p.push_back(static_cast<uint8_t>(v >> 16));
    p.push_back(static_cast<uint8_t>(v >> 8));
    p.push_back(static_cast<uint8_t>(v));
}

void putString(Packet& p, const std::string& s) {
    p.insert(p.end(), s.begin(), s.end());
    const size_t padded = (s.size() / 4 + 1) * 4;  // at least one NUL
    p.insert(p.end(), padded - s.size(), 0);
}

size_t paddedSize(const std::string& s) {
    return (s.size() / 4 + 1) * 4;
}

// Receivers choke on NaN as easily as on anything else: non-finite values go out as 0.
float finite(float v) {
    return std::isfinite(v) ? v : 0.0f;
}

constexpr const char* kTuioAddress = "/tuio/2Dblb";

OscMessage tuioSource(const std::string& source) {
    OscMessage m(kTuioAddress);
    m.add(std::string("source")).add(source);
    return m;
}

OscMessage tuioAlive(const FrameRecord& record) {
    OscMessage m(kTuioAddress);
    m.add(std::string("alive"));
    for (const BlobState& b : record.blobs) m.add(b.session);
    return m;
}

OscMessage tuioFseq(int32_t fseq) {
    OscMessage m(kTuioAddress);
    m.add(std::string("fseq")).add(fseq);
    return m;
}

OscMessage tuioSet(const BlobState& b) {
    OscMessage m(kTuioAddress);
    m.add(std::string("set"))
        .add(b.session)
        .add(b.x)
        .add(b.y)
        .add(0.0f)  // angle: boxes are upright
        .add(b.w)
        .add(b.h)
        .add(b.area)
        .add(b.vx)
        .add(b.vy)
        .add(0.0f)  // angular velocity
        .add(motionAcceleration(b))
        .add(0.0f);  // rotation acceleration
    return m;
}

constexpr size_t kBundleHeader = 16;  // "#bundle\0" and the time tag
constexpr size_t kElementSize = 4;    // each element's size field

}  // namespace

OscMessage::OscMessage(const char* address) : address_(address) {}

OscMessage& OscMessage::add(int32_t value) {
    tags_ += 'i';
    putInt(args_, static_cast<uint32_t>(value));
    return *this;
}

OscMessage& OscMessage::add(float value) {
    tags_ += 'f';
    uint32_t bits;
    const float v = finite(value);
    std::memcpy(&bits, &v, sizeof bits);
    putInt(args_, bits);
    return *this;
}

OscMessage& OscMessage::add(const std::string& value) {
    tags_ += 's';
    putString(args_, value);
    return *this;
}

size_t OscMessage::size() const {
    return paddedSize(address_) + paddedSize(tags_) + args_.size();
}

Packet OscMessage::bytes() const {
    Packet p;
    p.reserve(size());
    putString(p, address_);
    putString(p, tags_);
    p.insert(p.end(), args_.begin(), args_.end());
    return p;
}

Packet oscBundle(const std::vector<Packet>& messages) {
    Packet p;
    putString(p, "#bundle");
    putInt(p, 0);
    putInt(p, 1);  // time tag 1: immediately
    for (const Packet& m : messages) {
        putInt(p, static_cast<uint32_t>(m.size()));
        p.insert(p.end(), m.begin(), m.end());
    }
    return p;
}

std::vector<Packet> tuioBundles(const FrameRecord& record, const std::string& source, int32_t fseq,
                                size_t maxBytes) {
    const Packet sourceMsg = tuioSource(source).bytes();
    const Packet aliveMsg = tuioAlive(record).bytes();
    const Packet fseqMsg = tuioFseq(fseq).bytes();
    const size_t base =
        kBundleHeader + 3 * kElementSize + sourceMsg.size() + aliveMsg.size() + fseqMsg.size();

    std::vector<Packet> bundles;
    std::vector<Packet> parts{sourceMsg, aliveMsg};
    size_t used = base;
    bool hasSets = false;
    for (const BlobState& b : record.blobs) {
        Packet set = tuioSet(b).bytes();
        // A bundle that cannot take one more set goes out as it is (a single set always goes
        // in, even where a tiny limit would be exceeded).
        if (hasSets && used + kElementSize + set.size() > maxBytes) {
            parts.push_back(fseqMsg);
            bundles.push_back(oscBundle(parts));
            parts = {sourceMsg, aliveMsg};
            used = base;
        }
        used += kElementSize + set.size();
        parts.push_back(std::move(set));
        hasSets = true;
    }
    parts.push_back(fseqMsg);
    bundles.push_back(oscBundle(parts));
    return bundles;
}

Packet tuioEmptyBundle(const std::string& source) {
    FrameRecord none;
    return oscBundle({tuioSource(source).bytes(), tuioAlive(none).bytes(), tuioFseq(-1).bytes()});
}

std::vector<Packet> oscFrameMessages(const FrameRecord& record) {
    std::vector<Packet> out;
    out.reserve(1 + record.blobs.size() + record.entered.size() + record.left.size());
    OscMessage frame("/kelvo_nexara/frame");
    frame.add(static_cast<int32_t>(record.frame))
        .add(static_cast<float>(record.time))
        .add(static_cast<int32_t>(record.blobs.size()));
    out.push_back(frame.bytes());
    for (int32_t id : record.entered)
        out.push_back(OscMessage("/kelvo_nexara/enter").add(id).bytes());
    for (const BlobState& b : record.blobs) {
        OscMessage m("/kelvo_nexara/blob");
        m.add(b.id).add(b.x).add(b.y).add(b.w).add(b.h).add(b.vx).add(b.vy).add(b.age).add(b.alpha);
        m.add(b.ax).add(b.ay);
        out.push_back(m.bytes());
    }
    for (int32_t id : record.left) out.push_back(oscLeave(id));
    return out;
}

Packet oscLeave(int32_t id) {
    return OscMessage("/kelvo_nexara/leave").add(id).bytes();
}

int32_t nextTuioFseq(int32_t last, int64_t clockMs) {
    constexpr int64_t kRange = int64_t(1) << 31;
    const int64_t clock = ((clockMs % kRange) + kRange) % kRange;
    if (last < 0) return static_cast<int32_t>(clock);
    // How far the clock is ahead of the last number, around the 2^31 wrap: ahead by up to half
    // the range is taken as it is; behind, or standing, the last number rises by one.
    const int64_t ahead = ((clock - last) % kRange + kRange) % kRange;
    if (ahead > 0 && ahead <= kRange / 2) return static_cast<int32_t>(clock);
    return static_cast<int32_t>((int64_t(last) + 1) % kRange);
}

}  // namespace kx
