// Makes the README's picture of the main window. Skipped unless QX_SCREENSHOT names the file to
// write; run it on a real X server for the real fonts, e.g. (after one ctest run built everything):
//   QX_SCREENSHOT=$PWD/docs/main_window.png QT_QPA_PLATFORM=xcb
//     xvfb-run -a -s "-screen 0 1400x1000x24" ctest --test-dir build -R "app_screenshot|ferretdb"
#include <cstdlib>

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include "app/widgets/quarrix_scraper_pro.h"
#include "app_test_support.h"

using qx::test::child;

TEST(Screenshot, MainWindow) {
    const char* target = std::getenv("QX_SCREENSHOT");
    if (!target || !*target) GTEST_SKIP() << "set QX_SCREENSHOT to the file to write";
    qx::test::use_reference_database();
    qx::test::AppDirs dirs;
    qx::test::ScriptedBoxes boxes;
    qx::QuarrixScraperPro w({"65a1b2c3d4e5f60718293a4b", "demo", "Demo Operator", "", "", ""},
                            "7f3c9a12-5b8e-4d21-9c0a-3e6f1b2d4a58");
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    qx::test::wait_for_lists(w);
    const int istanbul = child<QComboBox>(w, "province_combo")->findText(QStringLiteral("İstanbul"));
    ASSERT_GE(istanbul, 0);
    child<QComboBox>(w, "province_combo")->setCurrentIndex(istanbul);
    w.on_province_changed(child<QComboBox>(w, "province_combo")->currentText());
    qx::test::wait_for_lists(w);
    for (const QString& d : {QStringLiteral("Beşiktaş"), QStringLiteral("Kadıköy"), QStringLiteral("Şişli")}) {
        const auto found = child<QListWidget>(w, "district_listbox")->findItems(d, Qt::MatchExactly);
        if (!found.isEmpty()) found.first()->setSelected(true);
    }
    for (int row : {2, 5}) child<QListWidget>(w, "sector_listbox")->item(row)->setSelected(true);
    QTest::qWait(300);
    ASSERT_TRUE(w.grab().save(QString::fromUtf8(target)));
}
