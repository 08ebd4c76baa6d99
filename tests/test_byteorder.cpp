// Byte-order swaps.
#include "vesk_lib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Checks that the swaps reverse 2, 4 or 8 bytes in place, using a table that pairs each function
// with an input and its expected output. Each value is swapped between guard bytes, compared, then
// swapped back. Finally an integer variable and null pointers are passed.
TEST(EndianSwap, ReversesTwoFourAndEightBytes) {
    using Swap = void (*)(void *);
    const struct {
        Swap swap;
        std::vector<unsigned char> in, out;
    } cases[] = {
        {vesk::endian_swap2, {0x11, 0x22}, {0x22, 0x11}},
        {vesk::endian_swap4, {0x11, 0x22, 0x33, 0x44}, {0x44, 0x33, 0x22, 0x11}},
        {vesk::endian_swap8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
         {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
    };
    for (const auto &c : cases) {
        // Placed at an odd address between guard bytes: no alignment needed,
        // nothing around the value touched.
        std::vector<unsigned char> buffer(c.in.size() + 3, 0xEE);
        std::memcpy(buffer.data() + 1, c.in.data(), c.in.size());
        c.swap(buffer.data() + 1);
        // For two bytes the buffer holds five: a guard, the value at 1 and 2, then two guards,
        // hence end() - 2.
        EXPECT_EQ(std::vector<unsigned char>(buffer.begin() + 1, buffer.end() - 2), c.out);
        EXPECT_EQ(buffer.front(), 0xEE);
        EXPECT_EQ(buffer[buffer.size() - 2], 0xEE);
        c.swap(buffer.data() + 1);  // twice is the identity
        EXPECT_EQ(std::vector<unsigned char>(buffer.begin() + 1, buffer.end() - 2), c.in);
    }
    uint32_t word = 0x11223344u;
    vesk::endian_swap4(&word);
    EXPECT_EQ(word, 0x44332211u);
    // Null must be accepted; returning at all is the check.
    vesk::endian_swap2(nullptr);
    vesk::endian_swap8(nullptr);
}

}  // namespace
