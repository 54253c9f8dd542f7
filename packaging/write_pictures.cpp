// Writes the program's icon files from the pictures drawn in code, so the checked-in copies
// (the Windows resource's icon, the desktop entry's icon) never need to be drawn by hand.
#include "pictures.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ICO_FILE PNG_FILE\n", argv[0]);
        return 2;
    }
    QGuiApplication app(argc, argv);
    const QImage icon = korvane::ui::mainIcon();
    if (!writeFile(QString::fromLocal8Bit(argv[1]), korvane::ui::iconFile(icon))) {
        return 1;
    }
    if (!icon.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
