// The five-colour scale.
#include "vesk_lib.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Checks how vesk::rgb places a value between a minimum and a maximum on a scale running from
// black through blue, green and yellow to red. Each Case holds the arguments, maximum before
// minimum, and the expected channels and packed colour. A second test reads the shared table
// RGB_Color after a call.
struct Case {
    float value, maximum, minimum;
    int red, green, blue;
    int packed;
};

TEST(Rgb, ScaleFromBlackToRedWithWhiteAbove) {
    const Case cases[] = {
        {0.0f, 4.0f, 0.0f, 0, 0, 0, 0},
        {1.0f, 4.0f, 0.0f, 0, 0, 255, 255},
        {2.0f, 4.0f, 0.0f, 0, 255, 0, 0x00FF00},
        {3.0f, 4.0f, 0.0f, 255, 255, 0, 0xFFFF00},
        {4.0f, 4.0f, 0.0f, 255, 0, 0, 0xFF0000},  // the top takes the last entry
        {0.5f, 4.0f, 0.0f, 0, 0, 127, 127},
        {2.5f, 4.0f, 0.0f, 127, 255, 0, 0x7FFF00},
        {3.5f, 4.0f, 0.0f, 255, 127, 0, 0xFF7F00},
        {5.0f, 4.0f, 0.0f, 255, 255, 255, 0xFFFFFF},  // above the range: white, not red
        {-1.0f, 4.0f, 0.0f, 0, 0, 0, 0},
        {12.5f, 30.0f, 10.0f, 0, 0, 127, 127},
        {30.0f, 30.0f, 10.0f, 255, 0, 0, 0xFF0000},
        {0.7f, 0.7f, 0.1f, 255, 0, 0, 0xFF0000},  // a top that does not divide evenly
        {-2.0f, -1.0f, -5.0f, 255, 255, 0, 0xFFFF00},
        {3.0f, 3.0f, 3.0f, 255, 0, 0, 0xFF0000},  // an empty range
        {std::nanf(""), 4.0f, 0.0f, 0, 0, 0, 0},  // not on the scale at all
    };
    // Four equal steps span the range: 12.5 in 10 to 30 lies 0.5 steps up, halfway from black to
    // blue, and 127.5 is cut to 127.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " in [" << c.minimum << ", " << c.maximum << "]");
        // No case expects -1, so a channel left unwritten fails.
        int r = -1, g = -1, b = -1;
        EXPECT_EQ(vesk::rgb(c.value, &r, &g, &b, c.maximum, c.minimum), c.packed);
        EXPECT_EQ(r, c.red);
        EXPECT_EQ(g, c.green);
        EXPECT_EQ(b, c.blue);
    }
}

TEST(Rgb, TableHoldsTheFiveEntriesOnceUsed) {
    int r, g, b;
    vesk::rgb(1.0f, &r, &g, &b, 4.0f, 0.0f);
    const int16_t expected[5][3] = {{0, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 255, 0}, {255, 0, 0}};
    for (int e = 0; e < 5; ++e)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(vesk::RGB_Color[e][c], expected[e][c]) << e << "," << c;
    // Five entries of three 16-bit channels take 30 bytes.
    EXPECT_EQ(sizeof vesk::RGB_Color, 30u);
}

}  // namespace
