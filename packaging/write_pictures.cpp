// Writes the program's picture files from the pictures drawn in code, so the checked-in copies
// (the Windows resource's icon and bitmaps, the desktop entry's icon) never need to be drawn by
// hand.
#include "pictures.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ICO_FILE PNG_FILE BITMAP_FOLDER\n", argv[0]);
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
    // The Windows resource's bitmaps: the speed buttons' pictures and the About window's logo.
    const QString folder = QString::fromLocal8Bit(argv[3]) + '/';
    for (int n = 1; n <= 4; ++n) {
        const QString name = folder + QStringLiteral("speedbutton%1.bmp").arg(n);
        if (!writeFile(name, korvane::ui::bitmapFile(korvane::ui::speedButtonGlyph(n)))) {
            return 1;
        }
    }
    if (!writeFile(folder + "aboutlogo.bmp", korvane::ui::bitmapFile(korvane::ui::aboutLogo()))) {
        return 1;
    }
    return 0;
}
