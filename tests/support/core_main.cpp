// Test entry point for core tests: a QCoreApplication exists (some core code posts events or uses
// Qt's process and timer classes) and the data files are found in the build's bin/ folder.
#include <QCoreApplication>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::setenv("QX_APP_DIR", QX_BIN_DIR, 0);
    // The fixture websites, gateway and services listen on this machine; lookups may reach it.
    ::setenv("LOOKUP_PRIVATE_ADDRESSES", "all", 0);
    ::testing::InitGoogleMock(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
