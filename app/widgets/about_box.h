#pragma once
// The About box of the main window: the version, the store in use and where it keeps its data, and
// where the configuration is read from. Never a password: the store names its server without its
// login. Not modal; deletes itself when closed. Child object names: about_version, about_store,
// about_configuration.
#include <filesystem>
#include <vector>

#include <QDialog>

namespace qx {

class Store;

class AboutBox : public QDialog {
    Q_OBJECT
public:
    AboutBox(const Store& store, QWidget* parent);
};

// Where the configuration comes from, in the folders the configuration source reads (installed:
// the working folder, then /etc/quarrix; otherwise the application directory): the enciphered file
// of the first folder that has one, else their `.env` files, in the order they are read, and the
// process environment.
QString configuration_location(const std::vector<std::filesystem::path>& folders);
QString configuration_location();

}  // namespace qx
