// qx-icon-sizes SOURCE OUTPUT_ROOT NAME SIZE...: writes SOURCE scaled to each SIZE as
// OUTPUT_ROOT/<SIZE>x<SIZE>/apps/NAME.png, the hicolor icon theme's layout.
#include <QDir>
#include <QImage>
#include <QString>
#include <iostream>

// Exit code 2 means bad usage or a bad size, and 1 means the source cannot be read or an icon
// cannot be written. Sizes before a failing one are already on disk.
int main(int argc, char** argv) {
    if (argc < 5) {
        std::cerr << "usage: qx-icon-sizes SOURCE OUTPUT_ROOT NAME SIZE...\n";
        return 2;
    }
    const QImage source(QString::fromLocal8Bit(argv[1]));
    if (source.isNull()) {
        std::cerr << "qx-icon-sizes: cannot read " << argv[1] << "\n";
        return 1;
    }
    const QString root = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    for (int i = 4; i < argc; ++i) {
        // toInt() gives 0 for text that is not a number, so "abc" and "0" are both refused here.
        const int size = QString::fromLocal8Bit(argv[i]).toInt();
        if (size <= 0) {
            std::cerr << "qx-icon-sizes: not a size: " << argv[i] << "\n";
            return 2;
        }
        const QString dir = QString("%1/%2x%2/apps").arg(root).arg(size);
        // The result of mkpath is not checked; a folder that cannot be made shows up as the save
        // error below.
        QDir().mkpath(dir);
        // The aspect ratio is kept: a 200x100 source at size 64 becomes 64x32, still stored under
        // 64x64.
        const QImage icon = source.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (!icon.save(dir + "/" + name + ".png")) {
            std::cerr << "qx-icon-sizes: cannot write " << dir.toStdString() << "\n";
            return 1;
        }
    }
    return 0;
}
