#pragma once
// What the main-window tests share: a private working and application directory per test, the
// reference data in the fixture database, scripted message boxes, and log inspection.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "common/widgets/dialogs.h"
#include "i18n/widgets/language_selector.h"
#include "support/test_env.h"


namespace qx {
class QuarrixScraperPro;
}

namespace qx::test {

// A widget of `window` by its object name (the window's own names for its widgets); a test that
// asks for one the window does not have fails.
template <class T = QWidget>
T* child(const QObject& window, const char* name) {
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << "no widget named " << name;
    return found;
}

// Runs the event loop until the window has read its lists (databases, provinces, districts):
// that reading happens off the UI thread.
void wait_for_lists(const QuarrixScraperPro& window);

// The working directory and the application directory (translations, sectors and images linked
// from the build's bin/) of one test; `languages_copy` makes languages/ a real copy to edit.
class AppDirs {
public:
    explicit AppDirs(bool languages_copy = false);
    ~AppDirs();
    std::filesystem::path work() const { return root_ / "work"; }
    std::filesystem::path app() const { return root_ / "app"; }

private:
    TempDir root_dir_;
    std::filesystem::path root_;
    std::optional<InFolder> in_work_;
};

// Puts the fixture server's login into the environment, loads the provinces and districts of
// Turkey into a reference database shared by all tests (once; guarded by a file lock) and points
// MONGODB_REGIONA_DB at it and MONGODB_QUARRIX_DB at a database of this test's own.
void use_reference_database();

// Installs scripted boxes for the test's duration.
struct ScriptedBoxes {
    ScriptedBoxes();
    ~ScriptedBoxes();
    std::shared_ptr<ScriptedDialogs> boxes;
    ScriptedDialogs* operator->() const { return boxes.get(); }
};

struct LogLine {
    QString text;   // without the line break
    QColor color;   // invalid when the line has no colour of its own
    bool bold = false;
};
std::vector<LogLine> log_lines(const QPlainTextEdit* area);
// The line texts without their "[HH:MM:SS] " prefix.
QStringList log_messages(const QPlainTextEdit* area);

}  // namespace qx::test
