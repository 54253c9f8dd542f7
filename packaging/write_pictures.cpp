// Writes the program's picture files from the pictures drawn in code, so the checked-in copies
// (the Windows resource's icon and bitmaps, the desktop entry's icon) never need to be drawn by
// hand.
#include "pictures.h"

#include <QString>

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
    using namespace korvane::ui;
    if (!writeFile(QString::fromLocal8Bit(argv[1]), iconFile(mainIcons()))) {
        return 1;
    }
    // The desktop's menus show it at many sizes: the largest master.
    if (!mainIcon(256).save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    // The Windows resource's bitmaps: the speed buttons' pictures and the About window's logo,
    // at each scale it holds masters for.
    const QString folder = QString::fromLocal8Bit(argv[3]) + '/';
    for (const int percent : kPictureScales) {
        for (int n = 1; n <= 5; ++n) {
            const QImage picture =
                n <= 4 ? speedButtonGlyph(n, scaledSize(32, percent)) : aboutLogo(percent);
            const QString name = n <= 4 ? QStringLiteral("speedbutton%1").arg(n) : "aboutlogo";
            if (!writeFile(folder + pictureFileName(name, percent), bitmapFile(picture))) {
                return 1;
            }
        }
    }
    return 0;
}
