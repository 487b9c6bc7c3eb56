#pragma once
// The About box of the main window: the version, the store in use and where it keeps its data, and
// where the configuration is read from. Never a password: the store names its server without its
// login. Not modal; deletes itself when closed. Child object names: about_version, about_store,
// about_configuration.
#include <QDialog>

namespace qx {

class Store;

class AboutBox : public QDialog {
    Q_OBJECT
public:
    AboutBox(const Store& store, QWidget* parent);
};

// Where the configuration comes from: the enciphered file when the application directory has one,
// else the `.env` file there and the process environment.
QString configuration_location();

}  // namespace qx
