#pragma once
// A rectangle of the world, x0 <= x1 and y0 <= y1: a sprite's measured extent or what a view
// shows.
struct ZTWorldBox {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
