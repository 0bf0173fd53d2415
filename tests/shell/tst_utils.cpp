/*
 * Tests the shell's GUI helpers: where an asset path resolves to, how nested busy-cursor calls are
 * counted, how a logo is loaded or replaced by text, and how HeaderFrame lays out and paints
 * itself. The working folder, the override cursors and the application's style sheet belong to the
 * whole process, so tests could disturb one another. For that reason init and cleanup surround
 * each run with a fresh working folder and a cleared cursor stack, and the tests that set the
 * application sheet empty it at their end.
 */
#include "folder_test_main.h"
#include "link/app_constants.h"
#include "shell/qt_styles.h"
#include "shell/qt_utils.h"

#include <QApplication>
#include <QBuffer>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// Four times as wide as high, so the width expected for a logo is four times the height asked for.
const QByteArray kSvg200x50 =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"50\" viewBox=\"0 0 200 50\">"
    "<rect x=\"0\" y=\"0\" width=\"200\" height=\"50\" fill=\"#0D88D3\"/></svg>";

// Encodes a plain image in memory, so the PNG rows need no image file in the source tree.
QByteArray png_bytes(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::red);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

// Creates the missing parent folders first, since QFile::open does not. The result is true only if
// every byte was accepted, and the file is closed on return, before the caller reads it back.
bool write_file_making_folder(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Relative perceived lightness, 0 (black) to 255 (white).
int lightness(const QColor &c) { return c.toHsl().lightness(); }

}  // namespace

class TestUtils : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void resource_lookup();
    void wait_cursor_nesting();
    void stray_pop_keeps_foreign_override();
    void pop_from_worker_reaches_gui_thread();
    void load_logo_data();
    void load_logo();
    void header_frame_data();
    void header_frame();
    void header_fallback_readable_on_badge();
    void header_ground_drawn_once_per_size();
    void separator_and_app_qss();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_oldCwd;
};

// Qt Test calls this before each test function and each data row, so a logo written for one row is
// not found by the next.
void TestUtils::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_oldCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

// Also runs after a failed test, which returns early and may leave cursors set. The working folder
// is left before it is deleted, as some systems refuse to remove a current folder. The counted
// cursors are popped first, because restoring the overrides directly would leave the depth above
// 0; the loop after that removes overrides set by other means.
void TestUtils::cleanup()
{
    QDir::setCurrent(m_oldCwd);
    m_dir.reset();
    while (busy_cursor_depth() > 0)
        idle_cursor();
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

void TestUtils::resource_lookup()
{
    const QString exeDir = QCoreApplication::applicationDirPath();
    const QString cwd = QDir::current().absolutePath();
    // The build copies the assets beside the executables.
    QCOMPARE(resource_path(QStringLiteral("assets/FELDRY_icon.ico")), exeDir + QStringLiteral("/assets/FELDRY_icon.ico"));
    QVERIFY(!QImage(resource_path(QStringLiteral("assets/FELDRY_icon.ico"))).isNull());
    // Not installed: the working folder, as an absolute path.
    QCOMPARE(resource_path(QStringLiteral("assets/nothing.svg")), cwd + QStringLiteral("/assets/nothing.svg"));
    // The path expected for an absent file is also the one for a file present only in the working
    // folder, so callers get a usable absolute path in both cases.
    QVERIFY(write_file_making_folder(cwd + QStringLiteral("/assets/only_here.svg"), kSvg200x50));
    QCOMPARE(resource_path(QStringLiteral("assets/only_here.svg")), cwd + QStringLiteral("/assets/only_here.svg"));
    // Absolute paths pass through.
    QCOMPARE(resource_path(cwd + QStringLiteral("/x/y.png")), cwd + QStringLiteral("/x/y.png"));
}

void TestUtils::wait_cursor_nesting()
{
    QVERIFY(!QApplication::overrideCursor());
    busy_cursor();
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    busy_cursor();
    // The depth counts calls, not cursors: the second call raises it to 2, and the wait cursor
    // must survive the first pop.
    QCOMPARE(busy_cursor_depth(), 2);
    idle_cursor();
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    idle_cursor();
    QCOMPARE(busy_cursor_depth(), 0);
    QVERIFY(!QApplication::overrideCursor());  // one override set, one restored
    idle_cursor();
    QCOMPARE(busy_cursor_depth(), 0);
    busy_cursor();  // counting starts again from 0, not from -1
    QVERIFY(QApplication::overrideCursor());
    idle_cursor();
    QVERIFY(!QApplication::overrideCursor());
}

void TestUtils::stray_pop_keeps_foreign_override()
{
    // Stands for a cursor set by other code. At depth 0 neither kind of pop may take it off the
    // application's stack.
    QApplication::setOverrideCursor(Qt::CrossCursor);
    idle_cursor();
    idle_cursor_from_thread();
    // Lets a pop queued for the event loop run before the checks; otherwise they could pass merely
    // because it had not happened yet.
    QCoreApplication::processEvents();
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::CrossCursor);
    QCOMPARE(busy_cursor_depth(), 0);
    QApplication::restoreOverrideCursor();
}

void TestUtils::pop_from_worker_reaches_gui_thread()
{
    busy_cursor();
    busy_cursor();
    std::unique_ptr<QThread> worker(QThread::create([] { idle_cursor_from_thread(); }));
    worker->start();
    // QThread::wait blocks this thread without running its event loop, so the depth is still 2
    // just after it. QTRY_COMPARE then processes events, which lets the queued pop bring it to 1.
    QVERIFY(worker->wait(10000));
    // The worker's call has returned; the pop is still waiting for the GUI loop.
    QCOMPARE(busy_cursor_depth(), 2);
    QTRY_COMPARE(busy_cursor_depth(), 1);
    QVERIFY(QApplication::overrideCursor());
    std::unique_ptr<QThread> second(QThread::create([] { idle_cursor_from_thread(); }));
    second->start();
    QVERIFY(second->wait(10000));
    QTRY_COMPARE(busy_cursor_depth(), 0);
    QVERIFY(!QApplication::overrideCursor());
}

void TestUtils::load_logo_data()
{
    QTest::addColumn<QString>("file");  // written under the working folder; empty = none
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("height");
    QTest::addColumn<QSize>("pixmap");  // invalid = fallback text expected

    // The width follows the picture's proportions: 200 x 35 / 50 = 140 here, and 100 x 20 / 40 =
    // 50 for the PNG row.
    QTest::newRow("svg 200x50 at 35") << "assets/logo.svg" << kSvg200x50 << 35 << QSize(140, 35);
    QTest::newRow("svg width truncated") << "assets/logo.svg" << kSvg200x50 << 29 << QSize(116, 29);
    QTest::newRow("svg extension any case") << "assets/LOGO.SVG" << kSvg200x50 << 20 << QSize(80, 20);
    QTest::newRow("png scaled to height") << "assets/logo.png" << png_bytes(100, 40) << 20 << QSize(50, 20);
    QTest::newRow("missing file") << QString() << QByteArray() << 35 << QSize();
    QTest::newRow("unreadable png") << "assets/logo.png" << QByteArray("not an image") << 35 << QSize();
    QTest::newRow("unreadable svg") << "assets/logo.svg" << QByteArray("<svg") << 35 << QSize();
}

void TestUtils::load_logo()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(int, height);
    QFETCH(QSize, pixmap);
    // An empty name stands for a missing file: the path asked for is one that nothing has written
    // in this run's folder.
    const QString path = file.isEmpty() ? QStringLiteral("assets/absent.svg") : file;
    if (!file.isEmpty())
        QVERIFY(write_file_making_folder(QDir::current().absoluteFilePath(file), content));

    QLabel label;
    _load_logo(&label, path, height);
    if (pixmap.isValid()) {
        QCOMPARE(label.pixmap().size(), pixmap);
        QCOMPARE(label.minimumSize(), pixmap);
        QVERIFY(label.text().isEmpty());
    } else {
        QVERIFY(label.pixmap().isNull());
        QCOMPARE(label.text(), QStringLiteral("ORVELA"));
        // The label is never shown, so nothing has polished it yet, and a font set by a style
        // sheet reaches font() only on polishing.
        label.ensurePolished();
        QCOMPARE(label.font().pixelSize(), 15);
        QCOMPARE(label.font().weight(), QFont::Black);
    }
}

void TestUtils::header_frame_data()
{
    QTest::addColumn<int>("logo");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("border");
    QTest::addColumn<int>("badge");
    QTest::addColumn<int>("logoShown");
    QTest::addColumn<int>("separator");
    // The badge takes the height left by the 6-pixel margins and the border: 60 - 6 - 6 - 5 = 43.
    // The logo shown is 8 less, 35, even though 36 was asked for, and the separator is 2 more than
    // the logo, 37. In the tiny row 20 - 17 leaves 3, so the badge stops at its floor of 16, with
    // a logo of 8 and a separator of 10.
    QTest::newRow("defaults 36/60/5") << 36 << 60 << 5 << 43 << 35 << 37;
    QTest::newRow("control window 40/60") << 40 << 60 << 5 << 43 << 35 << 37;
    QTest::newRow("firmware 34/52/3") << 34 << 52 << 3 << 37 << 29 << 31;
    QTest::newRow("login 32/56/4") << 32 << 56 << 4 << 40 << 32 << 34;
    QTest::newRow("tiny header keeps 16") << 36 << 20 << 5 << 16 << 8 << 10;
}

void TestUtils::header_frame()
{
    QFETCH(int, logo);
    QFETCH(int, height);
    QFETCH(int, border);
    QFETCH(int, badge);
    QFETCH(int, logoShown);
    QFETCH(int, separator);

    // The installed colour logo, found beside the executable.
    HeaderFrame header(logo, height, border);
    QCOMPARE(header.objectName(), QStringLiteral("header"));
    QCOMPARE(QString::fromLatin1(header.metaObject()->className()), QStringLiteral("QFrame"));
    QCOMPARE(header.minimumHeight(), height);
    QCOMPARE(header.maximumHeight(), height);
    QVERIFY(header.styleSheet().contains(QStringLiteral("border-bottom: %1px solid %2").arg(border).arg(C_CON_YELL)));
    QVERIFY(header.styleSheet().contains(QLatin1String(HEADER_GRADIENT)));

    auto *row = qobject_cast<QHBoxLayout *>(header.layout());
    QVERIFY(row);
    // The border width is added to the bottom margin, so the row's content stays clear of the
    // border line: 6 + 5 = 11 by default.
    QCOMPARE(row->contentsMargins(), QMargins(12, 6, 16, 6 + border));
    QCOMPARE(row->spacing(), 12);
    QCOMPARE(row->count(), 3);

    auto *badgeFrame = qobject_cast<QFrame *>(row->itemAt(0)->widget());
    QVERIFY(badgeFrame);
    QCOMPARE(badgeFrame->objectName(), QStringLiteral("logo_badge"));
    QCOMPARE(badgeFrame->maximumHeight(), badge);
    QCOMPARE(badgeFrame->minimumHeight(), badge);
    QCOMPARE(row->itemAt(0)->alignment(), Qt::AlignVCenter);
    QCOMPARE(row->stretch(0), 0);
    QCOMPARE(badgeFrame->layout()->contentsMargins(), QMargins(8, 0, 8, 0));
    auto *logoLabel = badgeFrame->findChild<QLabel *>();
    QVERIFY(logoLabel);
    QCOMPARE(logoLabel->pixmap().height(), logoShown);
    QVERIFY(logoLabel->text().isEmpty());

    QWidget *sep = row->itemAt(1)->widget();
    QVERIFY(sep);
    QCOMPARE(sep->maximumSize(), QSize(1, separator));

    // The third item is a layout, not a widget: callers add their own widgets to it, and its
    // stretch of 1 gives it the spare width.
    QCOMPARE(row->itemAt(2)->layout(), header.content_layout);
    QCOMPARE(row->stretch(2), 1);
    QCOMPARE(header.content_layout->spacing(), 10);
    QCOMPARE(header.content_layout->contentsMargins(), QMargins());
    QCOMPARE(header.content_layout->count(), 0);
}

// The badge is white; the text that stands in for a missing logo must show on it.
void TestUtils::header_fallback_readable_on_badge()
{
    qApp->setStyleSheet(QSS());
    HeaderFrame header(36, 60, 5, QStringLiteral("assets/no_such_logo.svg"));
    header.resize(300, 60);
    header.show();
    QVERIFY(QTest::qWaitForWindowExposed(&header));
    auto *badgeFrame = header.findChild<QFrame *>(QStringLiteral("logo_badge"));
    auto *label = badgeFrame->findChild<QLabel *>();
    QCOMPARE(label->text(), QStringLiteral("ORVELA"));

    const QImage img = header.grab().toImage();
    // Three pixels in from the left edge lies within the badge's 8-pixel side margin, so the
    // sample hits the ground and not a letter.
    const QColor badgeColour = img.pixelColor(badgeFrame->geometry().left() + 3, badgeFrame->geometry().center().y());
    QCOMPARE(badgeColour.name(), QStringLiteral("#ffffff"));
    // Darkest pixel of the text area must stand out from the white badge.
    const QRect textArea = QRect(label->mapTo(&header, QPoint(0, 0)), label->size());
    int darkest = 255;
    for (int y = textArea.top(); y <= textArea.bottom(); ++y)
        for (int x = textArea.left(); x <= textArea.right(); ++x)
            darkest = std::min(darkest, lightness(img.pixelColor(x, y)));
    // Text as pale as the badge would leave the minimum near 255; below 128 at least one pixel is
    // in the darker half of the scale.
    QVERIFY2(darkest < 128, qPrintable(QStringLiteral("darkest text lightness %1").arg(darkest)));
    qApp->setStyleSheet(QString());
}

// A badge whose text changes repaints the header's gradient below it: that
// gradient is drawn once per size and copied after, the same pixels as the
// style paints for a frame of the same sheet.
void TestUtils::header_ground_drawn_once_per_size()
{
    qApp->setStyleSheet(QSS());
    HeaderFrame header(36, 60, 5, QStringLiteral("assets/no_such_logo.svg"));
    auto *badge = new QLabel(QStringLiteral("15:10:05"), &header);
    // The translucent ground makes Qt paint the header beneath the label on each repaint, which is
    // the case being counted.
    badge->setStyleSheet(QStringLiteral("background: rgba(7,79,130,0.55);"));
    header.content_layout->addWidget(badge);
    header.resize(400, 60);
    header.show();
    QVERIFY(QTest::qWaitForWindowExposed(&header));
    for (int s = 6; s < 10; ++s) {
        badge->setText(QStringLiteral("15:10:0%1").arg(s));
        // repaint() paints at once, whereas the updates asked for by setText could be merged into
        // a single paint and hide repeated drawing.
        badge->repaint();
    }
    QCOMPARE(header.grounds_drawn(), 1);
    // A new size makes the kept gradient unusable, so exactly one more drawing is expected, and
    // the count goes from 1 to 2.
    header.resize(420, 60);
    header.repaint();
    QCOMPARE(header.grounds_drawn(), 2);

    // Its own painting, without the children, against a plain frame's.
    QFrame plain;
    // The name must match as well as the sheet, since rules that select by object name would
    // otherwise skip the plain frame.
    plain.setObjectName(QStringLiteral("header"));
    plain.setStyleSheet(header.styleSheet());
    plain.resize(header.size());
    plain.ensurePolished();
    QImage want(header.size(), QImage::Format_ARGB32_Premultiplied), got(want);
    // Both images start out transparent, so pixels that a frame does not paint compare equal
    // instead of holding leftover memory.
    want.fill(Qt::transparent);
    got.fill(Qt::transparent);
    plain.render(&want, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    header.render(&got, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    QCOMPARE(got, want);
    qApp->setStyleSheet(QString());
}

void TestUtils::separator_and_app_qss()
{
    // Made without a parent, so no widget will delete it and the test has to own it.
    std::unique_ptr<QFrame> sep(make_header_separator());
    QCOMPARE(sep->minimumSize(), QSize(1, 28));
    QCOMPARE(sep->maximumSize(), QSize(1, 28));
    QCOMPARE(sep->styleSheet(), QStringLiteral("background: rgba(255,255,255,0.35); border: none;"));
    std::unique_ptr<QFrame> tall(make_header_separator(37));
    QCOMPARE(tall->maximumSize(), QSize(1, 37));

    QWidget dialog;
    dialog.setStyleSheet(QStringLiteral("QLabel { color: red; }"));
    apply_app_qss(&dialog);
    // Equality shows that the sheet set before is replaced, not extended: the red label rule must
    // be gone.
    QCOMPARE(dialog.styleSheet(), QSS());
}

ORVELA_TEST_MAIN(TestUtils)
#include "tst_utils.moc"
