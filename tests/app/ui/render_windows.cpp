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

#include <cstdio>
#include <filesystem>
#include <functional>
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

void save(QWidget* widget, const QString& name) {
    if (widget == nullptr) {
        std::fprintf(stderr, "%s: no window to render\n", qPrintable(name));
        ++failures;
        return;
    }
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        // On a display with a window manager: the window as the screen shows it, frame included.
        if (!QTest::qWaitForWindowExposed(widget)) {
            std::fprintf(stderr, "%s: the window was never shown\n", qPrintable(name));
            ++failures;
            return;
        }
        QCoreApplication::processEvents();
        const QRect frame = widget->frameGeometry();
        write(widget->screen()
                  ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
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

// Renders the wait window once it has been up for delay milliseconds.
void renderWaitWindowAfter(int delay, const QString& name) {
    QTimer::singleShot(delay, [name] { save(ui::WaitDialog::current(), name); });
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

    fixture.selectDeviceRows({0});
    fixture.saveAnswers = {(fixture.pcFolder() / "song1.mp3").string()};
    renderWaitWindowAfter(700, "wait-window-upload");
    window.commands().up();

    // The delete's status packets crawl over a slow bus, so its wait window stays up long enough
    // for the window manager to show it.
    fixture.setBusSpeed(1000);
    fixture.selectDeviceRows({2});
    fixture.answer({IDOK});
    renderWaitWindowAfter(0, "wait-window-delete");
    window.commands().deleteFiles();
    fixture.setBusSpeed(0);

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
