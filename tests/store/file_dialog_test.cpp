// A file dialog shown on the folder of the store file (the history's and the window's "Save As"
// start in the working folder) must leave the store's locks on the file alone. Qt's own dialog
// with its default icon provider opens files whose name does not settle their type, quarrix.db
// among them, and closing that descriptor drops every lock this process holds on the file.
#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "common/widgets/dialogs.h"
#include "store/embedded/connection_pool.h"
#include "store/embedded/embedded_store.h"
#include "support/console_capture.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Saves through a store on `folder`/quarrix.db, shows `dialog` on that folder for a while, then
// answers what the store says of a save now: nothing when it is safe.
std::optional<std::string> problem_after(const std::function<void(const QString& start)>& dialog) {
    qx::test::TempDir dir;
    qx::test::ConsoleCapture quiet;
    qx::EmbeddedSettings settings;
    settings.path = (dir.path() / "quarrix.db").string();
    qx::EmbeddedStore store(settings);
    EXPECT_TRUE(store.connect_quarrix());
    qx::BusinessRecord first;
    first.telefon = "+90 532 000 00 01";
    EXPECT_TRUE(store.save_company(first, "operator").success());
    // Long enough for the dialog's file list to be read and typed, then closed as the operator would.
    QTimer::singleShot(2000, [] {
        if (QWidget* shown = QApplication::activeModalWidget()) shown->close();
    });
    dialog(QString::fromStdString((dir.path() / "export.xlsx").string()));
    qx::BusinessRecord second;
    second.telefon = "+90 532 000 00 02";
    const auto saved = store.save_company(second, "operator");
    if (saved.success()) return std::nullopt;
    return saved.message;
}

TEST(FileDialog, OnTheStoresFolderLeavesTheStoresLocksAlone) {
    const auto problem = problem_after([](const QString& start) {
        qx::QtDialogs().get_save_file_name(nullptr, "Save As", start, "Excel (*.xlsx)");
    });
    EXPECT_FALSE(problem) << *problem;
}

// The same without the application's provider: the store must notice and refuse to call it saved.
TEST(FileDialog, QtsOwnProviderReadsTheFileAndTheStoreSaysSo) {
    const auto problem = problem_after([](const QString& start) {
        QFileDialog dialog(nullptr, "Save As", start, "Excel (*.xlsx)");
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.exec();
    });
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("lost its lock on the file"), std::string::npos) << *problem;
}

}  // namespace
