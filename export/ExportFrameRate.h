#pragma once

extern "C" {
#include <libavutil/rational.h>
}

// The frame rate of an export as a fraction (12.5 gives 25/2), 25 when the
// rate is unknown or not positive. Time bases are its inverse.
inline AVRational export_frame_rate(double fps)
{
    if (!(fps > 0.0) || fps > 1000.0)
        return AVRational{25, 1};
    const AVRational rate = av_d2q(fps, 100000);
    if (rate.num <= 0 || rate.den <= 0)
        return AVRational{25, 1};
    return rate;
}
