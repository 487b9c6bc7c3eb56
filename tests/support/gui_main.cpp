// Test entry point for widget tests: one QApplication per process on the offscreen platform
// (unless a test run sets QT_QPA_PLATFORM itself, e.g. to xcb under Xvfb).
#include <QApplication>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::setenv("QX_APP_DIR", QX_BIN_DIR, 0);
    // The fixture websites, gateway and services listen on this machine; lookups may reach it.
    ::setenv("LOOKUP_PRIVATE_ADDRESSES", "all", 0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleMock(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
