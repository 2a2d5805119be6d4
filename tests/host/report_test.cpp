// The reporter: what a backend reports while the screen is drawn is kept for
// the program's window and never lost; without a screen it goes to standard
// error at once.
#include "host/report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Notices outlive a single test, so each test calls this first to empty the store. The bar after
// each text makes the boundaries visible in the comparison.
std::string take_all() {
    std::string all;
    char text[64];
    while (host_take_notice(text, sizeof text))
        all += std::string(text) + "|";
    return all;
}

TEST(HostNotice, WithoutAScreenItGoesToStandardErrorAndIsNotKept) {
    take_all();
    testing::internal::CaptureStderr();
    host_notice("/dev/ttyUSB0: the device is back");
    const std::string err = testing::internal::GetCapturedStderr();
    // The search starts at the colon, leaving whatever stands before it open.
    EXPECT_NE(err.find(": /dev/ttyUSB0: the device is back\n"), std::string::npos) << err;
    EXPECT_EQ(take_all(), "");
}

TEST(HostNotice, WhileTheScreenIsDrawnTheWindowTakesThemInOrder) {
    take_all();
    // This setting is shared by the process, so it is switched off again at the end.
    host_error_screen(true);
    testing::internal::CaptureStderr();
    host_notice("first");
    host_notice("second");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(take_all(), "first|second|");
    EXPECT_EQ(take_all(), "") << "each is taken once";
    host_error_screen(false);
}

TEST(HostNotice, AFloodKeepsTheNewestAndCutsLongOnesToFit) {
    take_all();
    host_error_screen(true);
    testing::internal::CaptureStderr();
    // With N kept, N + 3 numbers and the long text make N + 4 notices. The first four, 0 to 3, are
    // pushed out, so 4 is the oldest left.
    for (int i = 0; i < HOST_NOTICES_KEPT + 3; ++i)
        host_notice(std::to_string(i).c_str());
    host_notice(std::string(200, 'x').c_str());
    testing::internal::GetCapturedStderr();
    char text[16];
    ASSERT_TRUE(host_take_notice(text, sizeof text));
    EXPECT_STREQ(text, "4") << "the oldest gave way";
    std::string last;
    while (host_take_notice(text, sizeof text))
        last = text;
    // The 16-byte buffer holds 15 characters and the terminating zero.
    EXPECT_EQ(last, std::string(15, 'x'));
    host_error_screen(false);
}

}  // namespace
