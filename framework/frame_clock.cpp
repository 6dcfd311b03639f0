// The frame dt and the bar counter.
#include "frame_clock.h"

namespace kx {

void FrameClock::advanceFrameDt(std::optional<double> hostSeconds) {
    if (!hostSeconds) {  // no host time yet: a first frame
        frameDt_ = kFirstFrameDt;
        return;
    }
    const double now = *hostSeconds;
    if (prevHostTime_ < 0.0 || prevHostTime_ >= now) {
        frameDt_ = kFirstFrameDt;
    } else {
        const double d = now - prevHostTime_;
        frameDt_ = d < kMinFrameDt   ? kMinFrameDt
                   : d > kMaxFrameDt ? kMaxFrameDt
                                     : static_cast<float>(d);
    }
    prevHostTime_ = now;
}

void FrameClock::advanceBar(float phase) {
    if (prevBarPhase_ - 0.5f > phase) barCounter_ += 1.0f;
    prevBarPhase_ = phase;
}

}  // namespace kx
