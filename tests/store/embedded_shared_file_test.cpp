// The store file shared by the window's process and other programs. The window keeps its
// connections open (the run's, the history's, the gateway panel's, the outbox) while other
// processes open, read and close the file again and again; every listing the window reported
// saved must be in the file once it has ended. When something in the window's process opens and
// closes the file outside the store, its locks are gone and a saved listing could be lost: the
// store must then say so instead of "saved".
#include <sqlite3.h>

#include <QProcess>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/embedded/connection_pool.h"
#include "store/embedded/embedded_store.h"
#include "store/outbox.h"
#include "support/console_capture.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using qx::test::ConsoleCapture;

struct WindowLines {
    std::vector<std::string> saved, not_saved;
    bool ended = false;
};

WindowLines lines_of(QProcess& window) {
    WindowLines out;
    for (const QByteArray& raw : window.readAllStandardOutput().split('\n')) {
        const std::string line = raw.trimmed().toStdString();
        if (line.rfind("SAVED ", 0) == 0) out.saved.push_back(line.substr(6));
        else if (line.rfind("NOT ", 0) == 0) out.not_saved.push_back(line.substr(4));
        else if (line == "END") out.ended = true;
    }
    return out;
}

// The phones in `companies` of the file, read by this (another) process after the window ended.
std::set<std::string> phones_in(const fs::path& file) {
    std::set<std::string> phones;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT telefon FROM companies", -1, &q, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (q && sqlite3_step(q) == SQLITE_ROW) phones.insert(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
    sqlite3_finalize(q);
    sqlite3_close(db);
    return phones;
}

std::string digits(const std::string& phone) {
    std::string out;
    for (char c : phone) {
        if (c >= '0' && c <= '9') out += c;
    }
    return out;
}

// The window saving `count` listings while three other programs read the file; with
// `foreign_after`, the window's process opens and closes the file once by a plain descriptor.
WindowLines run_window(const fs::path& file, int count, int foreign_after) {
    const QString child = QString::fromStdString((qx::test::bin_dir() / "store_file_child").string());
    QProcess window;
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{"window", QString::fromStdString(file.string()), QString::number(count)};
    if (foreign_after >= 0) args << QString::number(foreign_after);
    window.start(child, args);
    EXPECT_TRUE(window.waitForStarted(10000));
    std::vector<std::unique_ptr<QProcess>> readers;
    for (int i = 0; i < 3; ++i) {
        readers.push_back(std::make_unique<QProcess>());
        readers.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        readers.back()->start(child, {"reader", QString::fromStdString(file.string()), "6"});
    }
    EXPECT_TRUE(window.waitForFinished(120000));
    EXPECT_EQ(window.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(window.exitCode(), 0);
    for (auto& reader : readers) {
        EXPECT_TRUE(reader->waitForFinished(60000));
        EXPECT_NE(reader->readAllStandardOutput().indexOf("READS "), -1) << "a reader read nothing";
    }
    return lines_of(window);
}

TEST(SharedStoreFile, EveryListingTheWindowSavedIsInTheFileWhileOtherProgramsReadIt) {
    qx::test::TempDir dir;
    const fs::path file = dir.path() / "quarrix.db";
    const WindowLines window = run_window(file, 150, -1);
    ASSERT_TRUE(window.ended);
    EXPECT_EQ(window.saved.size(), 150u);
    EXPECT_TRUE(window.not_saved.empty()) << window.not_saved.front();
    const auto phones = phones_in(file);
    for (const auto& phone : window.saved) EXPECT_TRUE(phones.count(digits(phone))) << phone << " said saved, not in the file";
    EXPECT_FALSE(fs::exists(file.string() + "-journal"));
}

// The failure seen in the field, made on purpose: after the plain open and close, another
// program's close deletes the log the window writes into. Nothing reported saved may be missing.
TEST(SharedStoreFile, AfterItsLocksAreDroppedTheWindowSaysSavesAreNotSafe) {
    qx::test::TempDir dir;
    const fs::path file = dir.path() / "quarrix.db";
    const WindowLines window = run_window(file, 60, 20);
    ASSERT_TRUE(window.ended);
    EXPECT_EQ(window.saved.size(), 20u) << "only the saves before the file lost its locks are safe";
    ASSERT_EQ(window.not_saved.size(), 40u);
    // Its lock gone (or, when a reader was quicker, its log): either way the listing is not called saved.
    EXPECT_NE(window.not_saved.front().find("(close the program and start it again)"), std::string::npos)
        << window.not_saved.front();
    const auto phones = phones_in(file);
    for (const auto& phone : window.saved) EXPECT_TRUE(phones.count(digits(phone))) << phone << " said saved, not in the file";
}

// Store objects of one process on one file share one pool and one outbox, whatever the path's
// spelling; closing one store object leaves the others' connections alone.
TEST(SharedStoreFile, OneProcessHasOnePoolAndOneOutboxPerFile) {
    qx::test::TempDir dir;
    const fs::path file = dir.path() / "quarrix.db";
    const std::string other_spelling = (dir.path() / "." / "quarrix.db").string();
    EXPECT_EQ(qx::sqlite::ConnectionPool::of_file(file.string()), qx::sqlite::ConnectionPool::of_file(other_spelling));
    const auto outbox = qx::Outbox::of_file(file.string());
    EXPECT_EQ(outbox, qx::Outbox::of_file(other_spelling));

    ConsoleCapture quiet;
    qx::EmbeddedSettings settings;
    settings.path = file.string();
    qx::EmbeddedStore first(settings), second(settings);
    ASSERT_TRUE(first.connect_quarrix());
    ASSERT_TRUE(second.connect_quarrix());
    qx::BusinessRecord one;
    one.telefon = "+90 532 000 00 01";
    ASSERT_TRUE(first.save_company(one, "operator").success());
    first.close();
    qx::BusinessRecord two;
    two.telefon = "+90 532 000 00 02";
    const auto saved = second.save_company(two, "operator");
    EXPECT_TRUE(saved.success()) << saved.message;
    EXPECT_EQ(outbox->push(one, "operator", "terminal"), 1);
    EXPECT_EQ(second.get_company_count(), 2);
}

}  // namespace
