// Renders every window of Tavro to PNG files for a reviewer: the main window on each medium with
// files listed (also at 1200x900), the wait window during an upload and a delete, both about
// boxes and the progress component. On the offscreen platform a caption bar is drawn above each
// window; on a display with a window manager the screen's picture with the frame is taken.
// Usage: tavro_render_windows OUTPUT_FOLDER
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTabBar>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/res/templates.h"
#include "app/ui/about_boxes.h"
#include "app/ui/commands.h"
#include "app/ui/main_dialog.h"
#include "app/ui/wait_dialog.h"
#include "codec/progress_contract.h"
#include "platform/user/modules.h"
#include "progress/qt_progress.h"
#include "tests/app/ui/window_fixture.h"

namespace {

using player::test::patternBytes;
QString outputFolder;
int failures = 0;

void write(const QImage& image, const QString& name) {
    const QString path = outputFolder + "/" + name + ".png";
    if (!image.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

template <typename Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
XcbReply<Reply> owned(Reply* reply) {
    return XcbReply<Reply>(reply, &std::free);
}

// The window manager's frame around widget in root coordinates, read from the X server, once it
// holds the whole window at the widget's size. The manager reparents a window into a frame of
// 1x1 and sizes the frame afterwards, so Qt's frame margins taken in between are wrong for good
// (a capture of 1x1); the server's own geometry is not.
std::optional<QRect> managedFrame(const QWidget& widget) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr)
        return std::nullopt;
    xcb_connection_t* connection = x11->connection();
    const auto client = static_cast<xcb_window_t>(widget.winId());
    xcb_window_t top = client;
    for (;;) {
        const auto tree =
            owned(xcb_query_tree_reply(connection, xcb_query_tree(connection, top), nullptr));
        if (!tree)
            return std::nullopt;
        if (tree->parent == tree->root || tree->parent == XCB_NONE)
            break;
        top = tree->parent;
    }
    if (top == client)
        return std::nullopt;  // not yet taken into a frame
    const auto window =
        owned(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, client), nullptr));
    const auto frame =
        owned(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, top), nullptr));
    if (!window || !frame || window->width != widget.width() || window->height != widget.height() ||
        frame->width <= window->width || frame->height <= window->height)
        return std::nullopt;
    const int border = frame->border_width;
    return QRect(frame->x, frame->y, frame->width + 2 * border, frame->height + 2 * border);
}

void save(QWidget* widget, const QString& name) {
    if (widget == nullptr) {
        std::fprintf(stderr, "%s: no window to render\n", qPrintable(name));
        ++failures;
        return;
    }
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        // On a display with a window manager: the window as the screen shows it, frame included.
        std::optional<QRect> frame;
        const bool framed = QTest::qWaitForWindowExposed(widget) && QTest::qWaitFor([&] {
                                frame = managedFrame(*widget);
                                return frame.has_value();
                            });
        if (!framed) {
            std::fprintf(stderr, "%s: the window was never shown in its frame\n", qPrintable(name));
            ++failures;
            return;
        }
        QCoreApplication::processEvents();
        write(widget->screen()
                  ->grabWindow(0, frame->x(), frame->y(), frame->width(), frame->height())
                  .toImage(),
              name);
        return;
    }
    // The offscreen platform draws no frames: the caption goes on a bar above the window.
    const QPixmap window = widget->grab();
    const int bar = 22;
    QImage framed(window.width(), window.height() + bar, QImage::Format_RGB32);
    framed.fill(QColor(40, 70, 140));
    QPainter painter(&framed);
    painter.setPen(Qt::white);
    painter.setFont(widget->font());
    painter.drawText(QRect(6, 0, window.width() - 12, bar), Qt::AlignVCenter | Qt::AlignLeft,
                     widget->windowTitle());
    painter.drawPixmap(0, bar, window);
    painter.end();
    write(framed, name);
}

// Renders the wait window of the command about to run once its progress bar has reached
// progress (the frame is waited for in save()), then runs after.
void renderWaitWindowAt(
    int progress, const QString& name, const std::function<void()>& after = [] {}) {
    QTimer::singleShot(0, [progress, name, after] {
        const bool reached = QTest::qWaitFor([progress] {
            const ui::WaitDialog* wait = ui::WaitDialog::current();
            return wait != nullptr && wait->runner().progress() >= progress;
        });
        if (!reached) {
            std::fprintf(stderr, "%s: no wait window at %d%%\n", qPrintable(name), progress);
            ++failures;
        } else {
            save(ui::WaitDialog::current(), name);
        }
        after();
    });
}

void renderMainWindows() {
    ui::test::WindowFixture fixture;
    fixture.insertCard(player::Medium::smc);
    fixture.insertCard(player::Medium::mmc);
    fixture.putOnPlayer("SONG1.MP3", patternBytes(350000, 1));
    fixture.putOnPlayer("REC001.REC", patternBytes(48000, 2));
    fixture.putOnPlayer("BIRDS.WAV", patternBytes(96000, 3));
    fixture.putOnPlayer("CARD.MP3", patternBytes(200000, 4), player::Medium::smc);
    fixture.putOnPlayer("TALK.REC", patternBytes(30000, 5), player::Medium::mmc);
    fixture.writePcFile("concert.mp3", patternBytes(120000, 6));
    fixture.writePcFile("memo.wav", patternBytes(1536, 7));
    fixture.setBusSpeed(400000);
    ui::MainDialog& window = fixture.open();
    fixture.showPcFolder();
    window.browser().desktopItem()->setExpanded(true);
    const char* media[] = {"flash", "smc", "mmc"};
    for (int tab = 0; tab < 3; ++tab) {
        window.tabs()->setCurrentIndex(tab);
        save(&window, QStringLiteral("main-window-%1").arg(media[tab]));
    }
    window.tabs()->setCurrentIndex(0);
    window.resize(1200, 900);
    save(&window, QStringLiteral("main-window-1200x900"));
    window.resize(window.minimumSize());

    // Each job's transfer crosses a bus slow enough to keep its wait window up for seconds
    // while the window manager frames it; the bus is fast again for the listings after it.
    fixture.setBusSpeed(100000);
    fixture.selectDeviceRows({0});
    fixture.saveAnswers = {(fixture.pcFolder() / "song1.mp3").string()};
    renderWaitWindowAt(20, "wait-window-upload");
    window.commands().up();

    fixture.setBusSpeed(16);  // the delete's one status packet of 64 bytes takes 4 s
    fixture.selectDeviceRows({2});
    fixture.answer({IDOK});
    renderWaitWindowAt(0, "wait-window-delete", [&fixture] { fixture.setBusSpeed(0); });
    window.commands().deleteFiles();

    {
        ui::AboutDialog about(&window);
        about.show();
        save(&about, "about-box");
    }
    {
        ui::PictureAboutDialog about(&window);
        about.show();
        save(&about, "about-picture-box");
    }
}

// The progress component as a conversion on a worker thread drives it.
void renderProgressComponent() {
    platform::user::ScopedModule module(progress::kModuleName, progress::qt::Exports());
    const auto exports = progress::qt::Exports();
    auto find = [&](const char* name) {
        for (const auto& entry : exports)
            if (std::string(entry.name) == name)
                return entry.address;
        return FARPROC{};
    };
    const auto show = procAs<progress::ShowProgressFn>(find(progress::kShowProgress));
    const auto setPos = procAs<progress::ShowProgressSetPosFn>(find(progress::kShowProgressSetPos));
    const auto close = procAs<progress::CloseProgressFn>(find(progress::kCloseProgress));
    QThread* worker = QThread::create([&] {
        show("TOLV3200 Encoding ...");
        setPos(42);
        QThread::msleep(300);
        QMetaObject::invokeMethod(
            qApp, [] { save(progress::qt::currentWindow(), "progress-component"); },
            Qt::BlockingQueuedConnection);
        close("");
    });
    QEventLoop loop;
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec();
    delete worker;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavro_render_windows OUTPUT_FOLDER\n");
        return 2;
    }
    QApplication app(argc, argv);
    outputFolder = QString::fromLocal8Bit(argv[1]);
    std::filesystem::create_directories(argv[1]);
    renderMainWindows();
    renderProgressComponent();
    return failures == 0 ? 0 : 1;
}
