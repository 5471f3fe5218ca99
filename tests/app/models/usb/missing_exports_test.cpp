// In a process whose executable exports nothing, every binding fails with the
// lookup error instead of crashing, and tries again on the next call.
#include <gtest/gtest.h>

#include "app/models/usb/native_usb_util.h"

TEST(NativeUsbUtilWithoutHost, EveryCallFailsWithTheLookupError) {
    for (int round = 0; round < 2; ++round) {
        auto opened = NativeUsbUtil::open("/dev/ttyACM0");
        ASSERT_FALSE(opened.isOk());
        EXPECT_NE(opened.error().find("ffi_open_usb"), std::string::npos);
    }
    EXPECT_FALSE(NativeUsbUtil::readUsbHexData("/dev/ttyACM0").isOk());
    EXPECT_FALSE(NativeUsbUtil::getVidPid("/dev/ttyACM0").isOk());
    EXPECT_FALSE(NativeUsbUtil::sendUsbBytesDataAndReadUsbHexData("/dev/ttyACM0", {1}).isOk());
    EXPECT_TRUE(NativeUsbUtil::sendUsbBytesDataAndReadUsbHexData("/dev/ttyACM0", {}).isOk());
}
