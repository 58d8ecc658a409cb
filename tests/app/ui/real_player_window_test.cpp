// Tavro's window while a real player is plugged in and pulled: the real libusb code opens a
// usbdevfs node that an emulated player answers (tests/support/usbdevfs_bed.h), and the window
// follows the device notifications as the program does.
#include <QAbstractItemModel>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/device/player_choice.h"
#include "app/res/templates.h"
#include "app/ui/wait_dialog.h"
#include "platform/machine/machine.h"
#include "platform/machine/player_settings.h"
#include "tests/app/ui/window_fixture.h"
#include "tests/support/usbdevfs_bed.h"

namespace ui::test {
namespace {

namespace fs = std::filesystem;
using player::test::patternBytes;
using player::test::quoted;

constexpr int kListTimeoutMilliseconds = 60'000;

QString joined(const std::vector<std::string>& names) {
    QString text = QStringLiteral("texts:");
    for (const auto& name : names)
        text += QStringLiteral(" \"") + QString::fromStdString(name) + QStringLiteral("\"");
    return text;
}

// Waits until the device list shows these names, woken by every row the listing inserts; the
// names listed when it gives up.
QString waitForDeviceNames(MainDialog& window, const WindowFixture& fixture,
                           const std::vector<std::string>& expected) {
    QSignalSpy inserted(window.deviceList()->model(), &QAbstractItemModel::rowsInserted);
    while (fixture.deviceNames() != expected)
        if (!inserted.wait(kListTimeoutMilliseconds))
            return joined(fixture.deviceNames());
    return {};
}

// The player at the far end of the bed's node, with one file of its own on the flash.
class BedPlayer {
public:
    explicit BedPlayer(const std::string& fileName) {
        const fs::path folder = players_.attach("bed", 4);
        const fs::path file = players_.root() / fileName;
        player::test::writeFileBytes(file, patternBytes(2048, 9));
        const auto copied = player::test::runTool("mcopy -i " + quoted(folder / "flash.img") + " " +
                                                  quoted(file) + " ::");
        if (copied.status != 0)
            QTest::qFail(copied.output.c_str(), __FILE__, __LINE__);
        player_ = platform::machine::openEmulatedPlayer(folder);
    }
    void plugInto(tavro_test::UsbdevfsBed& bed) {
        bed.plug(player_, player::kDefaultIdentity.vid, player::kDefaultIdentity.pid);
    }

private:
    player::test::TempMachine players_;
    std::shared_ptr<player::EmulatedPlayer> player_;
};

}  // namespace

class RealPlayerWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init() { device::setRealPlayerTest(&platform::machine::isRealPlayerInterface); }
    void cleanup() { device::setRealPlayerTest({}); }

    void realPlayerPluggedInTakesOverTheListAndPulledGivesItBack() {
        // The bed outlives the window and the machine that hold its node.
        tavro_test::UsbdevfsBed bed;
        BedPlayer real("REALPLAY.MP3");
        WindowFixture fixture;
        fixture.putOnPlayer("EMULATED.MP3", patternBytes(1000, 1));
        MainDialog& window = fixture.open();
        QCOMPARE(joined(fixture.deviceNames()), joined({"EMULATED .MP3"}));

        real.plugInto(bed);
        QCOMPARE(waitForDeviceNames(window, fixture, {"REALPLAY .MP3"}), QString());
        QVERIFY(fixture.context().freeMemory[device::kFlash] > 0);

        bed.unplug();
        QCOMPARE(waitForDeviceNames(window, fixture, {"EMULATED .MP3"}), QString());
        // Plugged in again, at the same place: it takes over again.
        real.plugInto(bed);
        QCOMPARE(waitForDeviceNames(window, fixture, {"REALPLAY .MP3"}), QString());
        QCOMPARE(joined(fixture.boxTexts()), joined({}));
    }

    void realPlayerArrivingDuringADownloadWaitsUntilItIsDone() {
        tavro_test::UsbdevfsBed bed;
        BedPlayer real("REALPLAY.MP3");
        WindowFixture fixture;
        // Slow enough that the wait window is still up when the player has been plugged in.
        fixture.setBusSpeed(400000);
        const auto sent = patternBytes(300000, 5);
        fixture.writePcFile("sent.mp3", sent);
        MainDialog& window = fixture.open();
        fixture.showPcFolder();
        fixture.selectPcFiles({"sent.mp3"});
        WhenShown plugInDuringTheJob(
            [](QWidget* shown) { return qobject_cast<WaitDialog*>(shown) != nullptr; },
            [&](QWidget*) { real.plugInto(bed); });
        window.button(res::kDownButton)->click();
        QVERIFY(plugInDuringTheJob.fired());

        // The file went whole to the player the list showed; then the window follows.
        QCOMPARE(fixture.playerFile("sent.mp3"), sent);
        QCOMPARE(waitForDeviceNames(window, fixture, {"REALPLAY .MP3"}), QString());
        QCOMPARE(joined(fixture.boxTexts()), joined({}));
    }

    void realPlayerPluggedInShowsInAWindowThatHadNoPlayer() {
        tavro_test::UsbdevfsBed bed;
        BedPlayer real("REALPLAY.MP3");
        WindowFixture fixture(false);
        MainDialog& window = fixture.open({IDOK, IDOK, IDOK});
        QVERIFY(fixture.deviceNames().empty());
        const auto boxesAtStart = fixture.boxTexts().size();

        real.plugInto(bed);
        QCOMPARE(waitForDeviceNames(window, fixture, {"REALPLAY .MP3"}), QString());
        QCOMPARE(fixture.boxTexts().size(), boxesAtStart);
    }
};

}  // namespace ui::test

int main(int argc, char** argv) {
    tavro_test::enterUsbdevfsBed(argc, argv);
    QApplication app(argc, argv);
    ui::test::RealPlayerWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "real_player_window_test.moc"
