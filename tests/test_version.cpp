// The version a client sees: the header's macros and the linked library's
// string agree with each other and with the project version CMake was given.
#include "vesk_config.h"
#include "vesk_lib.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Version, MacrosAndLibraryAgreeWithProjectVersion) {
    const std::string from_macros = std::to_string(VESK_VERSION_MAJOR) + "." +
                                    std::to_string(VESK_VERSION_MINOR) + "." +
                                    std::to_string(VESK_VERSION_PATCH);
    EXPECT_EQ(from_macros, VESK_VERSION);
    EXPECT_STREQ(VESK_VERSION_STRING, VESK_VERSION);
    EXPECT_STREQ(vesk::version(), VESK_VERSION);
}

}  // namespace
