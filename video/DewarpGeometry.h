#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// The view geometry of the fisheye dewarp for one start angle, translation
// and field of view; angles a0 in degrees, the others in radians.
struct DewarpGeometry {
    float a0 = 0;
    float b = 0;
    float alpha_m = 0, alpha_l = 0, alpha_r = 0;
    QPoint rim_l, rim_m, rim_r;
    int r_l = 0, r_m = 0, r_r = 0;  // distances of the rim points from the centre
    int chord = 0;                  // L: from the left to the right rim point
    float cos_b = 1, sin_b = 0;
};

// Everything the source position of each output pixel depends on: while it
// stays the same, the positions computed once are used for every frame.
struct DewarpMapKey {
    DewarpGeometry geometry;
    float chord_step = 0;
    float angle_step = 0;
    int offset = 0;
    QRect source;   // centre as its corner, then the source size
    QSize output;
    QSize picture;  // the converted picture the positions are bounded by
    int linesize = 0;

    bool operator==(const DewarpMapKey& o) const
    {
        const DewarpGeometry& a = geometry;
        const DewarpGeometry& b = o.geometry;
        return a.a0 == b.a0 && a.chord == b.chord && a.cos_b == b.cos_b && a.sin_b == b.sin_b
            && chord_step == o.chord_step && angle_step == o.angle_step && offset == o.offset
            && source == o.source && output == o.output && picture == o.picture && linesize == o.linesize;
    }
};
