// A five-colour scale: black, blue, green, yellow, red.
//
// The range between minimum and maximum is cut into four equal steps; a value
// falls into step e and lies a fraction f of the way from entry e to entry
// e + 1, and each component is interpolated linearly between the two. Values
// below the range are black, values above it white. The arithmetic is single
// precision throughout.
#include "vesk_lib.h"

#include <cmath>

namespace vesk {

int16_t RGB_Color[5][3] = {};

namespace {

constexpr int kLastEntry = 4;
bool called = false;

void fill_scale() {
    static constexpr int16_t scale[5][3] = {
        {0, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 255, 0}, {255, 0, 0}};
    for (int e = 0; e < 5; ++e)
        for (int c = 0; c < 3; ++c) RGB_Color[e][c] = scale[e][c];
    called = true;
}

int set_colour(int *red, int *green, int *blue, int r, int g, int b) {
    if (red) *red = r;
    if (green) *green = g;
    if (blue) *blue = b;
    return r * 65536 + g * 256 + b;
}

}  // namespace

int rgb(float value, int *red, int *green, int *blue, float maximum, float minimum) {
    // Below the range, and a value that is not a number at all: black.
    if (minimum > value || std::isnan(value)) return set_colour(red, green, blue, 0, 0, 0);
    if (value > maximum) {
        set_colour(red, green, blue, 255, 255, 255);
        return 0xFFFFFF;
    }
    if (!called) fill_scale();

    const float step = (maximum - minimum) / 4.0f;
    const float offset = value - minimum;
    const float position = offset / step;
    // The top of the range and an empty range take the last entry itself:
    // there is no entry beyond it to interpolate towards.
    if (!(position < static_cast<float>(kLastEntry)) || !(step > 0.0f)) {
        const int16_t *top = RGB_Color[kLastEntry];
        return set_colour(red, green, blue, top[0], top[1], top[2]);
    }
    const int e = position > 0.0f ? static_cast<int>(position) : 0;
    const float f = (offset - step * static_cast<float>(e)) / step;
    int component[3];
    for (int c = 0; c < 3; ++c) {
        const float from = RGB_Color[e][c];
        const float to = RGB_Color[e + 1][c];
        component[c] = static_cast<int>((to - from) * f + from);
    }
    return set_colour(red, green, blue, component[0], component[1], component[2]);
}

}  // namespace vesk
