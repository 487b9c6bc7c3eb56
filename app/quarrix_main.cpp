// The desktop application: QX5 - Quarrix PRO.
#include <QApplication>

#include "app/widgets/startup.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("QX5 - Quarrix PRO");
    return qx::run_quarrix(app);
}
