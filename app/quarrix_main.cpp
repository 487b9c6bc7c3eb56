// The desktop application: QX5 - Quarrix PRO.
#include <QApplication>
#include <QMessageBox>

#include "app/widgets/startup.h"
#include "common/program_start.h"

namespace {
const char* const USAGE =
    "usage: quarrix [--workdir DIR] [Qt options]\n"
    "Opens the main window of QX5 - Quarrix PRO.\n";
}  // namespace

int main(int argc, char** argv) {
    // Before the toolkit starts, so --help and --version need no display.
    const qx::ProgramStart start = qx::start_program(argc, argv, "quarrix", USAGE);
    if (start.exit_status) {
        if (!start.error.empty()) {
            // Started from the menu nobody reads standard error.
            QApplication app(argc, argv);
            QMessageBox::critical(nullptr, "QX5 - Quarrix PRO", QString::fromStdString(start.error));
        }
        return *start.exit_status;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("QX5 - Quarrix PRO");
    return qx::run_quarrix(app);
}
