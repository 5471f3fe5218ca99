// GoogleTest main for tests that need a QApplication and its event loop.
// Built with SV_SOUND_SERVER_SCRIPT (the suites labelled "audio"), it gives
// the process a private sound server of its own for all its cases.
#include <QApplication>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

#ifdef SV_SOUND_SERVER_SCRIPT
#include "tests/support/sound_server.h"
#endif

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
#ifdef SV_SOUND_SERVER_SCRIPT
    // Listing the cases (CTest's discovery at build time) needs no server.
    std::unique_ptr<SoundServer> server;
    if (!::testing::GTEST_FLAG(list_tests)) {
        server = std::make_unique<SoundServer>();
        if (!server->ok()) {
            std::cerr << "test: no private sound server: " << server->why() << std::endl;
            return 1;
        }
    }
#endif
    return RUN_ALL_TESTS();
}
