#pragma once
// Every message box, input box and file dialog of the application goes through `dialogs()`, so
// that tests answer them: a test installs a `ScriptedDialogs` with `set_dialogs` and queues the
// answers; nothing then blocks in a modal loop. Header-only on purpose: any window library can use
// it without linking the application's own widget library.
//
//   qx::dialogs().error(this, "Database Error", "Failed to connect to MongoDB databases!");
//   if (auto name = qx::dialogs().get_text(this, "Add New Sector", "Enter new sector name:")) ...
//
// Test:
//   auto scripted = std::make_shared<qx::ScriptedDialogs>();
//   qx::set_dialogs(scripted);
//   scripted->answer_text("Bakery");          // next input box answers "Bakery"
//   scripted->answer(false);                  // next question box answers Cancel / No
//   ... EXPECT_EQ(scripted->shown.back().title, "Sector Exists");
//   qx::set_dialogs(nullptr);                 // back to the real boxes
#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <QAbstractFileIconProvider>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QString>
#include <QWidget>

namespace qx {

enum class DialogKind {
    Information,
    Warning,
    Error,
    OkCancel,
    YesNo,
    WarningYesNo,
    YesNoCancel,
    Text,
    SaveFile,
    OpenFile,
    Directory,
    Buttons,
};

enum class Choice { Yes, No, Cancel };

class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    // True for OK / Yes.
    virtual bool ask_ok_cancel(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
    // For what destroys data: a warning icon, and No is the default, so Enter does not confirm.
    virtual bool ask_yes_no_warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual Choice ask_yes_no_cancel(QWidget* parent, const QString& title, const QString& text) = 0;
    // A question with buttons of its own: the index of the button pressed, -1 when the box was closed.
    virtual int ask_buttons(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons) = 0;
    // The typed text, or nothing when cancelled. `password` shows "*" for every typed character.
    virtual std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& prompt,
                                            bool password = false, const QString& initial = {}) = 0;
    // A chosen path, or nothing when cancelled. `filter` as Qt writes it: "Excel files (*.xlsx)".
    virtual std::optional<QString> get_save_file_name(QWidget* parent, const QString& title,
                                                      const QString& initial_path, const QString& filter) = 0;
    virtual std::optional<QString> get_open_file_name(QWidget* parent, const QString& title,
                                                      const QString& directory, const QString& filter) = 0;
    virtual std::optional<QString> get_existing_directory(QWidget* parent, const QString& title,
                                                          const QString& directory) = 0;
};

// The real boxes: Qt's message boxes, input dialog and file dialogs.
class QtDialogs : public Dialogs {
public:
    void information(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::information(parent, title, text);
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::warning(parent, title, text);
    }
    void error(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::critical(parent, title, text);
    }
    bool ask_ok_cancel(QWidget* parent, const QString& title, const QString& text) override {
        return QMessageBox::question(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) ==
               QMessageBox::Ok;
    }
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
               QMessageBox::Yes;
    }
    bool ask_yes_no_warning(QWidget* parent, const QString& title, const QString& text) override {
        return QMessageBox::warning(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    }
    Choice ask_yes_no_cancel(QWidget* parent, const QString& title, const QString& text) override {
        const auto button = QMessageBox::question(parent, title, text,
                                                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                                  QMessageBox::Yes);
        return button == QMessageBox::Yes ? Choice::Yes : button == QMessageBox::No ? Choice::No : Choice::Cancel;
    }
    int ask_buttons(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons) override {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
        std::vector<QAbstractButton*> added;
        for (const QString& label : buttons) added.push_back(box.addButton(label, QMessageBox::AcceptRole));
        if (!added.empty()) box.setDefaultButton(qobject_cast<QPushButton*>(added.front()));
        box.exec();
        const auto it = std::find(added.begin(), added.end(), box.clickedButton());
        return it == added.end() ? -1 : static_cast<int>(it - added.begin());
    }
    std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& prompt, bool password,
                                    const QString& initial) override {
        bool ok = false;
        const QString text = QInputDialog::getText(parent, title, prompt,
                                                   password ? QLineEdit::Password : QLineEdit::Normal, initial, &ok);
        if (!ok) return std::nullopt;
        return text;
    }
    std::optional<QString> get_save_file_name(QWidget* parent, const QString& title, const QString& initial_path,
                                              const QString& filter) override {
        return choose(parent, title, initial_path, filter, QFileDialog::AcceptSave, QFileDialog::AnyFile);
    }
    std::optional<QString> get_open_file_name(QWidget* parent, const QString& title, const QString& directory,
                                              const QString& filter) override {
        return choose(parent, title, directory, filter, QFileDialog::AcceptOpen, QFileDialog::ExistingFile);
    }
    std::optional<QString> get_existing_directory(QWidget* parent, const QString& title,
                                                  const QString& directory) override {
        return choose(parent, title, directory, {}, QFileDialog::AcceptOpen, QFileDialog::Directory);
    }

    // Icons and types told by file name only. Qt's own provider opens files whose name does not
    // settle their type (quarrix.db among them) to read their first bytes, and a descriptor of the
    // store file opened and closed in this process drops the store's locks on it, which can cost
    // saved listings (store/embedded/connection_pool.h). A platform's dialog in this process may
    // read files the same way, so the application uses Qt's own dialog with this provider.
    class NameOnlyIcons : public QAbstractFileIconProvider {
    public:
        QIcon icon(const QFileInfo& info) const override {
            return QAbstractFileIconProvider::icon(info.isDir() ? Folder : File);
        }
        QString type(const QFileInfo& info) const override {
            if (!info.isFile()) return QAbstractFileIconProvider::type(info);
            const QMimeType mime = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension);
            return mime.comment().isEmpty() ? mime.name() : mime.comment();
        }
    };

private:
    static std::optional<QString> choose(QWidget* parent, const QString& title, const QString& start,
                                         const QString& filter, QFileDialog::AcceptMode accept,
                                         QFileDialog::FileMode mode) {
        NameOnlyIcons icons;
        QFileDialog dialog(parent, title, start, filter);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setIconProvider(&icons);
        dialog.setAcceptMode(accept);
        dialog.setFileMode(mode);
        if (mode == QFileDialog::Directory) dialog.setOption(QFileDialog::ShowDirsOnly);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        const QString path = dialog.selectedFiles().front();
        if (path.isEmpty()) return std::nullopt;
        return path;
    }
};

// Test double: records every box shown and answers from queues. With an empty queue a question
// answers `default_answer` (false: Cancel / No), an input box and a file dialog answer nothing.
class ScriptedDialogs : public Dialogs {
public:
    struct Shown {
        DialogKind kind;
        QString title;
        QString text;  // message, prompt, or the file dialog's initial path or directory
        QWidget* parent = nullptr;
        bool password = false;  // input boxes: whether the entry hid what was typed
        QString filter;         // file dialogs
    };

    std::vector<Shown> shown;
    bool default_answer = false;

    void answer(bool yes) { answers_.push_back(yes ? Choice::Yes : Choice::No); }
    void answer_choice(Choice choice) { answers_.push_back(choice); }
    // ask_buttons: the index of the button to press (-1: close the box); unanswered boxes are closed.
    void answer_button(int index) { buttons_.push_back(index); }
    // Nothing stands for Cancel.
    void answer_text(const std::optional<QString>& text) { texts_.push_back({text.has_value(), text.value_or(QString())}); }
    void answer_path(const std::optional<QString>& path) { paths_.push_back({path.has_value(), path.value_or(QString())}); }

    std::size_t count(DialogKind kind) const {
        std::size_t n = 0;
        for (const auto& s : shown) n += s.kind == kind ? 1 : 0;
        return n;
    }
    // Boxes that only inform (information, warning, error).
    std::size_t message_boxes() const {
        return count(DialogKind::Information) + count(DialogKind::Warning) + count(DialogKind::Error);
    }
    void clear() {
        shown.clear();
        answers_.clear();
        texts_.clear();
        paths_.clear();
        buttons_.clear();
    }

    void information(QWidget* parent, const QString& title, const QString& text) override {
        record(DialogKind::Information, title, text, parent);
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override {
        record(DialogKind::Warning, title, text, parent);
    }
    void error(QWidget* parent, const QString& title, const QString& text) override {
        record(DialogKind::Error, title, text, parent);
    }
    bool ask_ok_cancel(QWidget* parent, const QString& title, const QString& text) override {
        record(DialogKind::OkCancel, title, text, parent);
        return next_choice() == Choice::Yes;
    }
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override {
        record(DialogKind::YesNo, title, text, parent);
        return next_choice() == Choice::Yes;
    }
    bool ask_yes_no_warning(QWidget* parent, const QString& title, const QString& text) override {
        record(DialogKind::WarningYesNo, title, text, parent);
        return next_choice() == Choice::Yes;
    }
    Choice ask_yes_no_cancel(QWidget* parent, const QString& title, const QString& text) override {
        record(DialogKind::YesNoCancel, title, text, parent);
        return next_choice();
    }
    int ask_buttons(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons) override {
        record(DialogKind::Buttons, title, text, parent, false, buttons.join('|'));
        if (buttons_.empty()) return -1;
        const int index = buttons_.front();
        buttons_.pop_front();
        return index;
    }
    std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& prompt, bool password,
                                    const QString&) override {
        record(DialogKind::Text, title, prompt, parent, password);
        return pop(texts_);
    }
    std::optional<QString> get_save_file_name(QWidget* parent, const QString& title, const QString& initial_path,
                                              const QString& filter) override {
        record(DialogKind::SaveFile, title, initial_path, parent, false, filter);
        return pop(paths_);
    }
    std::optional<QString> get_open_file_name(QWidget* parent, const QString& title, const QString& directory,
                                              const QString& filter) override {
        record(DialogKind::OpenFile, title, directory, parent, false, filter);
        return pop(paths_);
    }
    std::optional<QString> get_existing_directory(QWidget* parent, const QString& title,
                                                  const QString& directory) override {
        record(DialogKind::Directory, title, directory, parent);
        return pop(paths_);
    }

private:
    void record(DialogKind kind, const QString& title, const QString& text, QWidget* parent, bool password = false,
                const QString& filter = {}) {
        Shown s;
        s.kind = kind;
        s.title = title;
        s.text = text;
        s.parent = parent;
        s.password = password;
        s.filter = filter;
        shown.push_back(s);
    }
    Choice next_choice() {
        if (answers_.empty()) return default_answer ? Choice::Yes : Choice::Cancel;
        const Choice c = answers_.front();
        answers_.pop_front();
        return c;
    }
    static std::optional<QString> pop(std::deque<std::pair<bool, QString>>& queue) {
        if (queue.empty()) return std::nullopt;
        const auto [given, value] = queue.front();
        queue.pop_front();
        if (!given) return std::nullopt;
        return value;
    }

    std::deque<Choice> answers_;
    std::deque<int> buttons_;  // ask_buttons: the index pressed
    std::deque<std::pair<bool, QString>> texts_;  // (answered, text): false is Cancel
    std::deque<std::pair<bool, QString>> paths_;
};

namespace detail {
inline std::shared_ptr<Dialogs>& installed_dialogs() {
    static std::shared_ptr<Dialogs> current;
    return current;
}
}  // namespace detail

// The boxes in force (UI thread only).
inline Dialogs& dialogs() {
    static QtDialogs real;
    auto& current = detail::installed_dialogs();
    return current ? *current : static_cast<Dialogs&>(real);
}

// Installs other boxes (a test's ScriptedDialogs); nullptr goes back to the real ones.
inline void set_dialogs(std::shared_ptr<Dialogs> replacement) { detail::installed_dialogs() = std::move(replacement); }

}  // namespace qx
