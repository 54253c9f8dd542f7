/*
 * Checks the Qt About window (TForm2) and the pictures module. The window tests cover its fixed
 * size, flags, label layout, close button, key handling, repeated modal showing and placement. The
 * picture tests cover button glyphs, the logo and icon masks, and the icon and bitmap file
 * writers, comparing their output against the decoders' readings and against the copies checked
 * into the source tree. A gtest global environment creates one QApplication before the first test
 * and destroys it after the last. Every test here depends on it, because widgets and text drawing
 * need it.
 */
#include "ui/controls.h"
#include "ui/pictures.h"
#include "ui/unit2.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <vector>

namespace korvane::ui {
namespace {

// One application object for the whole run, deleted before exit: as a function-local static it
// would outlive Qt's own globals and crash the process on the way out.
class QtApplicationEnvironment : public ::testing::Environment {
public:
    // Only creates an application when none exists yet. If one is already present, m_app stays
    // null and TearDown has nothing to destroy.
    void SetUp() override {
        if (QApplication::instance() == nullptr) {
            m_app = std::make_unique<QApplication>(m_argc, m_argv);
        }
    }
    void TearDown() override { m_app.reset(); }

private:
    // QApplication keeps references to argc and argv, so they live as members beside it. argv is a
    // null-terminated list pointing at a writable name buffer, because the constructor takes
    // char**.
    int m_argc = 1;
    // Nine bytes: the eight characters of the name plus the terminator.
    char m_name[9] = "ui_tests";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
};

// Registered during static initialisation, so the environment exists before any test runs; gtest
// takes ownership of the object passed in.
[[maybe_unused]] const ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

class AboutWindowTest : public ::testing::Test {};
// The logo draws text, which needs the application object as well.
class PicturesTest : public ::testing::Test {};

// The object name of a child widget and the geometry it must have in window coordinates.
struct ControlRow {
    const char* name;
    QRect geometry;
};

TEST_F(AboutWindowTest, ControlsStandWhereTheWindowDescriptionPutsThem) {
    TForm2 form;
    form.show();
    EXPECT_EQ(form.windowTitle(), "About");
    // A minimum size equal to the maximum size is what keeps the window at exactly 254 x 224.
    EXPECT_EQ(form.size(), QSize(254, 224));
    EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "the user must not resize it";
    EXPECT_FALSE(form.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(form.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMinMaxButtonsHint);
    EXPECT_EQ(form.font().pixelSize(), 11);
    EXPECT_TRUE(form.autoFillBackground());
    EXPECT_EQ(form.palette().color(form.backgroundRole()),
              QApplication::palette().color(QPalette::Button))
        << "the background is the button face";
    // The icon drawn for the size the screen's pixel ratio asks (48 pixels at 1.5).
    const QImage icon =
        form.windowIcon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    // At a device pixel ratio of 1.5 the 32-pixel request yields a 48-pixel image, which must
    // match mainIcon(48) pixel for pixel.
    EXPECT_EQ(icon.width(), qRound(32 * form.devicePixelRatioF()));
    EXPECT_EQ(icon, mainIcon(icon.width()).convertToFormat(QImage::Format_ARGB32));

    // Listed in the order they must be painted, Bevel1 first and the logo last.
    const std::vector<ControlRow> rows = {
        {"Bevel1", {8, 8, 241, 209}},
        {"SpeedButton1", {16, 176, 225, 33}},
        {"Bevel2", {16, 16, 225, 153}},
        {"Image1", {40, 112, 177, 41}},
    };
    QList<QWidget*> painted;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto* w = form.findChild<QWidget*>(row.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), row.geometry);
        painted.append(w);
    }
    // Later children draw over earlier ones, so creation order is painting order.
    const QObjectList children = form.children();
    // Each widget is compared with its predecessor, so any swap of two neighbours fails on the
    // later one's trace.
    for (int i = 1; i < painted.size(); ++i) {
        SCOPED_TRACE(painted[i]->objectName().toStdString());
        EXPECT_LT(children.indexOf(painted[i - 1]), children.indexOf(painted[i]));
    }
}

TEST_F(AboutWindowTest, LabelsSizeThemselvesToTheirText) {
    struct Row {
        const char* name;
        QPoint topLeft;
        const char* text; // null: the text is ours to choose
    };
    const Row rows[] = {
        {"Label1", {40, 24}, "Korvane for GP2X v0.1c RC2"},
        {"Label2", {40, 48}, nullptr},
        {"Label3", {24, 64}, nullptr},
    };
    TForm2 form;
    form.show();
    auto* bevel = form.findChild<QWidget*>("Bevel2");
    ASSERT_NE(bevel, nullptr);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto* label = form.findChild<QLabel*>(row.name);
        ASSERT_NE(label, nullptr);
        // Only Label1 has a fixed text; the other labels just need some text.
        if (row.text) {
            EXPECT_EQ(label->text(), row.text);
        }
        EXPECT_FALSE(label->text().isEmpty());
        EXPECT_EQ(label->pos(), row.topLeft);
        // 13 pixels is one line at the 11-pixel font.
        EXPECT_EQ(label->height(), 13);
        // Exact equality means the label is sized to its text with no padding.
        EXPECT_EQ(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
        // A text running past the inner frame would be cut off on screen.
        EXPECT_LE(label->geometry().right(), bevel->geometry().right() - 2);
    }
    // Label3's free text must still carry the fragment checked below.
    auto* addresses = form.findChild<QLabel*>("Label3");
    ASSERT_NE(addresses, nullptr);
    EXPECT_TRUE(addresses->text().contains("korvane.example"));
}

TEST_F(AboutWindowTest, CloseTakesNoFocusAndHasNoShortcut) {
    TForm2 form;
    form.show();
    auto* close = form.findChild<QAbstractButton*>("SpeedButton1");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), "Close");
    // Without a shortcut, no Alt+letter combination can trigger Close.
    EXPECT_TRUE(close->shortcut().isEmpty());
    EXPECT_EQ(close->focusPolicy(), Qt::NoFocus);
    // A push button in a dialog would become its default and answer Enter.
    EXPECT_EQ(qobject_cast<QPushButton*>(close), nullptr);
    // Close must be the speed-button type, and with a null glyph it shows only its text.
    auto* speed = qobject_cast<TSpeedButton*>(close);
    ASSERT_NE(speed, nullptr);
    EXPECT_TRUE(speed->glyph().isNull());
}

TEST_F(AboutWindowTest, KeysDoNotCloseIt) {
    struct Row {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const Row rows[] = {
        {"Escape", Qt::Key_Escape, Qt::NoModifier},
        {"Return", Qt::Key_Return, Qt::NoModifier},
        {"Enter", Qt::Key_Enter, Qt::KeypadModifier},
        {"Space", Qt::Key_Space, Qt::NoModifier},
        {"C", Qt::Key_C, Qt::AltModifier},
    };
    TForm2 form;
    // open() shows the dialog modally without blocking, so key clicks can be sent from this test.
    form.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Keys go to the focused widget when there is one, as real typing would. Otherwise they go
        // to the form, since Close never takes focus.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &form;
        QTest::keyClick(target, row.key, row.modifiers);
        EXPECT_TRUE(form.isVisible());
        // A result of 0 means no key reached accept, reject or done().
        EXPECT_EQ(form.result(), 0);
    }
}

TEST_F(AboutWindowTest, ShownAgainAndAgainIsTheSameWindow) {
    // QPointer turns null if the window is deleted, which is how a close that destroys the window
    // is detected.
    QPointer<TForm2> form = new TForm2;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        bool clicked = false;
        // With a zero delay, the callback runs once exec() has started its event loop. Tying it to
        // form drops the callback if the window is gone.
        QTimer::singleShot(0, form, [&] {
            auto* close = form->findChild<QAbstractButton*>("SpeedButton1");
            if (close != nullptr && form->isVisible()) {
                QTest::mouseClick(close, Qt::LeftButton);
                clicked = true;
            }
            // Keeps a broken Close from leaving the test waiting in exec().
            if (form->isVisible()) {
                // 99 differs from Rejected, so a round ended by this fallback fails the result
                // check below.
                form->done(99);
            }
        });
        const int result = form->exec();
        EXPECT_TRUE(clicked);
        // Rejected shows that the Close click itself ended exec().
        EXPECT_EQ(result, QDialog::Rejected);
        ASSERT_FALSE(form.isNull()) << "closing must hide the window, not destroy it";
        EXPECT_FALSE(form->isVisible());
    }
    // Flushing deferred deletes after close() would turn the pointer null if closing had called
    // deleteLater.
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form.isNull());
    // QPointer does not own the window, so the test deletes it explicitly.
    delete form.data();
}

TEST_F(AboutWindowTest, CentredFirstThenWhereItWasLeft) {
    TForm2 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QPoint centre = form.screen()->availableGeometry().center();
    // A tolerance of 2 pixels absorbs the half pixels lost centring odd sizes.
    EXPECT_LE((form.frameGeometry().center() - centre).manhattanLength(), 2);

    // An arbitrary offset so the new spot differs from the centred one.
    const QPoint left = form.pos() + QPoint(-37, 23);
    form.move(left);
    form.hide();
    form.show();
    EXPECT_EQ(form.pos(), left);
    form.hide();
    // Showing through open() after hiding must also keep the spot the window was left at.
    form.open();
    EXPECT_EQ(form.pos(), left);
}

TEST_F(AboutWindowTest, LogoShowsTheWindowThroughItsTransparentColour) {
    TForm2 form;
    form.show();
    auto* image = form.findChild<QLabel*>("Image1");
    ASSERT_NE(image, nullptr);
    const QImage shown = image->pixmap().toImage();
    // 175 x 37 in the layout, drawn for the screen's pixel ratio.
    ASSERT_EQ(shown.size(), aboutLogo(qRound(form.devicePixelRatioF() * 100)).size());
    // The bottom-left pixel lies in the key colour and must be see-through, while the centre of
    // the lettering must be opaque.
    EXPECT_EQ(qAlpha(shown.pixel(0, shown.height() - 1)), 0);
    EXPECT_EQ(qAlpha(shown.pixel(shown.width() / 2, shown.height() / 2)), 255);
    EXPECT_EQ(image->alignment(), Qt::AlignLeft | Qt::AlignTop);
}

// Pixels of the background colour that cannot be reached from the edge would punch holes into
// the drawing when the background is dropped.
int holesOfColour(const QImage& image, QRgb background) {
    const int w = image.width();
    const int h = image.height();
    std::vector<char> seen(static_cast<size_t>(w * h), 0);
    std::vector<QPoint> todo;
    auto push = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h || seen[y * w + x]) {
            return;
        }
        if ((image.pixel(x, y) & 0xffffff) != (background & 0xffffff)) {
            return;
        }
        seen[y * w + x] = 1;
        todo.push_back({x, y});
    };
    // Corners are seeded twice, and the seen check drops the repeat.
    for (int x = 0; x < w; ++x) {
        push(x, 0);
        push(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        push(0, y);
        push(w - 1, y);
    }
    // An explicit stack instead of recursion keeps large uniform regions from exhausting the call
    // stack.
    while (!todo.empty()) {
        const QPoint p = todo.back();
        todo.pop_back();
        push(p.x() + 1, p.y());
        push(p.x() - 1, p.y());
        push(p.x(), p.y() + 1);
        push(p.x(), p.y() - 1);
    }
    int holes = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!seen[y * w + x] && (image.pixel(x, y) & 0xffffff) == (background & 0xffffff)) {
                ++holes;
            }
        }
    }
    return holes;
}

TEST_F(PicturesTest, ButtonGlyphsAreDrawnOnABlackBackgroundWithoutHoles) {
    for (const int percent : kPictureScales) {
        // One glyph size for each scale in kPictureScales, derived from the 32-pixel base.
        const int size = scaledSize(32, percent);
        for (int n = 1; n <= 4; ++n) {
            SCOPED_TRACE(testing::Message() << n << " at " << size);
            const QImage glyph = speedButtonGlyph(n, size);
            ASSERT_EQ(glyph.size(), QSize(size, size));
            // 24 bits per pixel means no alpha channel; black serves as the background.
            EXPECT_EQ(glyph.depth(), 24);
            EXPECT_EQ(glyph.pixel(0, 0) & 0xffffff, 0u);
            EXPECT_EQ(holesOfColour(glyph, qRgb(0, 0, 0)), 0);
            int drawn = 0;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    drawn += (glyph.pixel(x, y) & 0xffffff) != 0;
                }
            }
            // For example, at 32 pixels more than 256 pixels must be non-black.
            EXPECT_GT(drawn, size * size / 4) << "too little of the picture is drawn";
        }
    }
    // Numbers outside 1 to 4 give a null image.
    for (int n : {0, 5}) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(speedButtonGlyph(n).isNull());
    }
    // Each button has a picture of its own.
    for (int a = 1; a <= 4; ++a) {
        for (int b = a + 1; b <= 4; ++b) {
            EXPECT_NE(speedButtonGlyph(a), speedButtonGlyph(b)) << a << " and " << b;
        }
    }
}

// The sum of the colour channels' differences of two pictures of one size, per pixel.
double meanDistance(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (a.width() * a.height());
}

// A master is the same drawing larger: brought back to 32 pixels it is about the 32-pixel
// picture (thin lines blend), far nearer to it than another picture is.
TEST_F(PicturesTest, LargerMastersAreTheSameDrawings) {
    // Smooth scaling to half size averages each 2 x 2 block, so a 64-pixel master comes out at 32
    // pixels.
    auto halved = [](const QImage& image) {
        return image.convertToFormat(QImage::Format_RGB32)
            .scaled(image.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        const QImage small = speedButtonGlyph(n).convertToFormat(QImage::Format_RGB32);
        EXPECT_LT(meanDistance(halved(speedButtonGlyph(n, 64)), small), 100.0);
        // n % 4 + 1 picks the next glyph cyclically, 4 wrapping to 1, so each glyph is also
        // measured against a different one.
        EXPECT_GT(meanDistance(halved(speedButtonGlyph(n % 4 + 1, 64)), small), 120.0)
            << "a measure that tells pictures apart";
    }
    const QImage logo = aboutLogo(200);
    // 175 x 37 doubled. At 150% the exact 262.5 x 55.5 becomes 263 x 56, and at 125% 218.75 x
    // 46.25 becomes 219 x 46.
    ASSERT_EQ(logo.size(), QSize(350, 74));
    EXPECT_LT(meanDistance(halved(logo), aboutLogo().convertToFormat(QImage::Format_RGB32)), 100.0);
    EXPECT_EQ(aboutLogo(150).size(), QSize(263, 56));
    EXPECT_EQ(aboutLogo(125).size(), QSize(219, 46));
}

TEST_F(PicturesTest, LogoKeyColourOnlySurroundsTheDrawing) {
    const QImage logo = aboutLogo();
    ASSERT_EQ(logo.size(), QSize(175, 37));
    EXPECT_EQ(logo.depth(), 24);
    // Row 36 is the last row, so the key colour is taken from the bottom-left corner.
    EXPECT_EQ(holesOfColour(logo, logo.pixel(0, 36)), 0);
}

// Each alpha must be exactly 0 or 255, as a one-bit mask allows.
TEST_F(PicturesTest, IconHasAOneBitMaskAtEverySize) {
    for (const int size : kIconSizes) {
        SCOPED_TRACE(size);
        const QImage icon = mainIcon(size);
        ASSERT_EQ(icon.size(), QSize(size, size));
        int opaque = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const int alpha = qAlpha(icon.pixel(x, y));
                ASSERT_TRUE(alpha == 0 || alpha == 255) << x << "," << y << ": " << alpha;
                opaque += alpha == 255;
            }
        }
        // More than a third of each icon must be opaque.
        EXPECT_GT(opaque, size * size / 3);
    }
}

// The icon as the image decoders read it: colour where the mask is clear, nothing elsewhere.
QImage decodedIcon(const QByteArray& bytes, const char* format) {
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer, format);
    return reader.read().convertToFormat(QImage::Format_ARGB32);
}

// The three parent steps go from this file to its folder, then to tests, then to the folder that
// holds tests.
QString sourceFile(const char* relative) {
    // The test's own path leads to the checked-in files, whatever the build folder.
    const auto root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    return QString::fromStdString((root / relative).string());
}

// Every size as a Windows icon file holds it: below 256 pixels the colour rows and the mask
// rows bottom-up, at 256 a PNG image.
TEST_F(AboutWindowTest, IconFileHoldsEverySizeWithItsColoursAndMask) {
    // Reads the icon file as Windows lays it out. A 6-byte header is followed by one 16-byte
    // directory entry per size. In each entry, byte 0 holds the width (256 is stored as 0, hence &
    // 0xff), byte 6 the bit count, bytes 8 to 11 the data length and bytes 12 to 15 the data
    // offset.
    const QByteArray bytes = iconFile(mainIcons());
    auto byte = [&](qsizetype at) { return static_cast<unsigned char>(bytes[at]); };
    // Little-endian; the top byte is widened to unsigned before shifting by 24, so the shift never
    // lands in int's sign bit.
    auto u32 = [&](qsizetype at) {
        return static_cast<qsizetype>(byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 |
                                      static_cast<quint32>(byte(at + 3)) << 24);
    };
    // The picture count sits in the header's fourth and fifth bytes; only the low one is checked.
    ASSERT_EQ(byte(4), std::size(kIconSizes)) << "pictures";
    for (std::size_t i = 0; i < std::size(kIconSizes); ++i) {
        const int size = kIconSizes[i];
        SCOPED_TRACE(size);
        const qsizetype entry = 6 + 16 * static_cast<qsizetype>(i);
        EXPECT_EQ(byte(entry), size & 0xff);
        EXPECT_EQ(byte(entry + 6), 24) << "bits per pixel";
        const QByteArray data = bytes.mid(u32(entry + 12), u32(entry + 8));
        const QImage icon = mainIcon(size);
        // Rows are padded to 4 bytes: 10 pixels take 30 bytes, padded to 32. The mask rows are
        // padded to 32 bits, so 48 pixels take 8 bytes.
        const int row = (size * 3 + 3) / 4 * 4;
        const int maskRow = (size + 31) / 32 * 4;
        QImage png;
        if (size == 256) {
            ASSERT_TRUE(data.startsWith("\x89PNG"));
            png = QImage::fromData(data, "PNG").convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(png.size(), icon.size());
        } else {
            // A 40-byte info header, then all the colour rows, then all the mask rows.
            ASSERT_EQ(data.size(), 40 + (row + maskRow) * size);
        }
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                SCOPED_TRACE(testing::Message() << x << "," << y);
                const QRgb want = icon.pixel(x, y);
                QRgb got = 0;
                bool masked = false;
                if (!png.isNull()) {
                    got = png.pixel(x, y);
                    masked = qAlpha(got) == 0;
                } else {
                    // Row 0 of the image is the last row stored, and each pixel is stored blue,
                    // green, red.
                    const int at = 40 + (size - 1 - y) * row + x * 3;
                    got = qRgb(static_cast<unsigned char>(data[at + 2]),
                               static_cast<unsigned char>(data[at + 1]),
                               static_cast<unsigned char>(data[at]));
                    const auto mask = static_cast<unsigned char>(
                        data[40 + row * size + (size - 1 - y) * maskRow + x / 8]);
                    // The leftmost pixel is the high bit, so x = 0 tests 0x80. A set bit means
                    // transparent.
                    masked = (mask & (0x80 >> (x % 8))) != 0;
                }
                // The colour under a transparent pixel is not compared.
                ASSERT_EQ(masked, qAlpha(want) == 0);
                if (!masked) {
                    ASSERT_EQ(got & 0xffffff, want & 0xffffff);
                }
            }
        }
    }
}

// The Windows resource and the desktop entry take checked-in copies; redraw them with
// "cmake --build BUILD --target korvane_pictures" when the icon changes.
TEST_F(AboutWindowTest, CheckedInIconFilesAreTheDrawnIcon) {
    QFile ico(sourceFile("src/app/korvane.ico"));
    ASSERT_TRUE(ico.open(QIODevice::ReadOnly));
    // The whole checked-in icon file must equal the freshly written one, byte for byte.
    EXPECT_TRUE(ico.readAll() == iconFile(mainIcons()))
        << "src/app/korvane.ico is not the drawn icon";

    const QImage icon = mainIcon(256);
    QFile png(sourceFile("packaging/korvane.png"));
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    const QImage decoded = decodedIcon(png.readAll(), "png");
    ASSERT_EQ(decoded.size(), icon.size());
    int differing = 0;
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            const QRgb want = icon.pixel(x, y);
            const QRgb got = decoded.pixel(x, y);
            // Transparent pixels only need to decode as transparent; every other pixel must match
            // exactly, alpha included.
            differing += qAlpha(want) == 0 ? qAlpha(got) != 0 : got != want;
        }
    }
    EXPECT_EQ(differing, 0) << "packaging/korvane.png is not the drawn icon";
}

// The bitmap writer as Qt's own decoder reads it back: every pixel, rows the right way up.
TEST_F(PicturesTest, BitmapFileHoldsThePictureIn24BitColour) {
    for (const QImage& picture : {speedButtonGlyph(2), aboutLogo()}) {
        const QByteArray bytes = bitmapFile(picture);
        // For example, the 175-pixel logo takes 525 bytes per row, padded to 528.
        const int row = (picture.width() * 3 + 3) / 4 * 4;
        // 54 bytes is the 14-byte file header plus the 40-byte info header, so no palette may
        // follow.
        ASSERT_EQ(bytes.size(), 54 + row * picture.height());
        EXPECT_EQ(bytes.mid(0, 2), QByteArray("BM"));
        // Byte 28 is the bit count field of the info header, 14 bytes into it.
        EXPECT_EQ(static_cast<int>(bytes[28]), 24) << "bits per pixel";
        const QImage decoded = QImage::fromData(bytes, "BMP");
        ASSERT_EQ(decoded.size(), picture.size());
        int differing = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                differing += (decoded.pixel(x, y) & 0xffffff) != (picture.pixel(x, y) & 0xffffff);
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

// The Windows resource's bitmaps, redrawn with the icon files by the pictures target. The
// button pictures have no text and must match to the byte; the logo's lettering comes out of
// the font renderer, whose hinting may differ a little between machines, so it is compared
// pixel by pixel with a small allowance that a changed drawing would not keep within.
TEST_F(AboutWindowTest, CheckedInBitmapsAreTheDrawnPictures) {
    for (const int percent : kPictureScales) {
        for (int n = 1; n <= 4; ++n) {
            const QString name =
                "src/app/" + pictureFileName(QStringLiteral("speedbutton%1").arg(n), percent);
            SCOPED_TRACE(name.toStdString());
            QFile file(sourceFile(name.toUtf8().constData()));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            // The button glyphs must match byte for byte, at the glyph size for this scale.
            EXPECT_TRUE(file.readAll() == bitmapFile(speedButtonGlyph(n, scaledSize(32, percent))))
                << "not the drawn picture; redraw with --target korvane_pictures";
        }
        const QString name = "src/app/" + pictureFileName("aboutlogo", percent);
        SCOPED_TRACE(name.toStdString());
        QFile file(sourceFile(name.toUtf8().constData()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QImage checkedIn = QImage::fromData(file.readAll(), "BMP");
        const QImage drawn = aboutLogo(percent);
        ASSERT_EQ(checkedIn.size(), drawn.size());
        int differing = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const QRgb a = checkedIn.pixel(x, y);
                const QRgb b = drawn.pixel(x, y);
                const int distance = std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                                     std::abs(qBlue(a) - qBlue(b));
                // A pixel counts as differing when its channels differ by more than 48 in total.
                // At 100% the allowance below is 175 × 37 / 50, that is 129 pixels.
                differing += distance > 48;
            }
        }
        EXPECT_LE(differing, drawn.width() * drawn.height() / 50)
            << "not the drawn logo; redraw with --target korvane_pictures";
    }
}

} // namespace
} // namespace korvane::ui
