// Widgets run on the offscreen platform in tests.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

TEST(WidgetsSmoke, AWindowShowsAndAButtonClicks) {
    // The test environment is expected to select the offscreen platform; any other platform would
    // need a display.
    EXPECT_EQ(QGuiApplication::platformName(), "offscreen");
    QPushButton button("START");
    QSignalSpy clicked(&button, &QPushButton::clicked);
    button.show();
    // Clicking before the window is exposed could be lost, so the wait comes first; exactly one
    // `clicked` signal is then expected.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&button));
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
}
