// Tavro's main window on the real device stack and the emulated player: start-up, the panes,
// the commands with their refusals and messages, and the jobs they run under the wait window.
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>

#include "app/device/message_texts.h"
#include "app/res/templates.h"
#include "app/ui/commands.h"
#include "app/ui/main_dialog.h"
#include "app/ui/wait_dialog.h"
#include "codec/progress_contract.h"
#include "platform/user/modules.h"
#include "progress/qt_progress.h"
#include "tests/app/ui/window_fixture.h"

namespace ui::test {
namespace {

namespace fs = std::filesystem;
namespace text = device::text;
using player::test::patternBytes;
using player::test::readFileBytes;

std::vector<std::string> headerOrder(QTreeWidget* list) {
    std::vector<std::string> titles;
    for (int visual = 0; visual < list->header()->count(); ++visual)
        titles.push_back(
            list->headerItem()->text(list->header()->logicalIndex(visual)).toStdString());
    return titles;
}

void click(MainDialog& window, int control) {
    window.button(control)->click();
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void startUpWithPlayerShowsTheFlash() {
        WindowFixture fixture;
        fixture.putOnPlayer("SONG1.MP3", patternBytes(1536, 1));
        MainDialog& window = fixture.open();
        QCOMPARE(window.windowTitle(), QStringLiteral("Quendra Mp3"));
        QCOMPARE(window.tabs()->count(), 3);
        QCOMPARE(window.tabs()->tabText(0), QStringLiteral("Flash"));
        QCOMPARE(window.tabs()->tabText(1), QStringLiteral("SMC"));
        QCOMPARE(window.tabs()->tabText(2), QStringLiteral("MMC"));
        QVERIFY(fixture.boxTexts().empty());
        const auto expected =
            "Flash Free Mem:  " + std::to_string(fixture.context().freeMemory[device::kFlash]) +
            " Bytes";
        QCOMPARE(window.statusLine()->text().toStdString(), expected);
        QVERIFY(fixture.context().freeMemory[device::kFlash] > 0);
        QCOMPARE(window.deviceTextColour(), QColor(255, 0, 0));
        QCOMPARE(window.pcList()->palette().color(QPalette::Text), QColor(200, 0, 255));
        QCOMPARE(headerOrder(window.deviceList()),
                 (std::vector<std::string>{"File.Size", "File.Type", "File.Name"}));
        QCOMPARE(headerOrder(window.pcList()),
                 (std::vector<std::string>{"File.Name", "File.Size"}));
        QCOMPARE(window.deviceList()->topLevelItemCount(), 1);
        QVERIFY(window.deviceRowLabel(0).startsWith("SONG1"));
        QCOMPARE(window.deviceList()->topLevelItem(0)->text(kSizeColumn), QStringLiteral("1.50KB"));
        QCOMPARE(window.deviceList()->topLevelItem(0)->text(kTypeColumn), QStringLiteral("MP3"));
        QCOMPARE(window.controls().control(res::kFileTypeLabel)->property("text").toString(),
                 QStringLiteral("File Type:"));
    }

    void startUpWithoutPlayerReportsItFirst() {
        WindowFixture fixture(false);
        MainDialog& window = fixture.open();
        const auto boxes = fixture.boxes();
        QCOMPARE(boxes.size(), std::size_t{1});
        QCOMPARE(boxes[0].text, std::string(text::kInPipeOpenError));
        QVERIFY(boxes[0].caption.empty());
        QVERIFY(boxes[0].owner == nullptr);
        QCOMPARE(window.statusLine()->text().toStdString(), std::string(text::kFailToConnect));
        QVERIFY(window.isVisible());
    }

    void switchingToAnAbsentCardEmptiesTheList() {
        WindowFixture fixture;
        fixture.putOnPlayer("A.MP3", patternBytes(100, 2));
        MainDialog& window = fixture.open();
        window.tabs()->setCurrentIndex(1);
        QCOMPARE(fixture.context().currentMedium, device::kSmc);
        QCOMPARE(window.deviceList()->topLevelItemCount(), 0);
        QCOMPARE(window.statusLine()->text().toStdString(), std::string(text::kNoSmcCard));
        QCOMPARE(fixture.context().currentMediumReady, std::uint8_t{0});
    }

    void enterAndEscapeNeverCloseTheWindow() {
        WindowFixture fixture;
        fixture.writePcFile("a.wav", patternBytes(10, 3));
        fixture.writePcFile("b.mp3", patternBytes(10, 4));
        MainDialog& window = fixture.open();
        fixture.showPcFolder();
        for (QWidget* target : std::initializer_list<QWidget*>{
                 &window, window.pcList(), window.deviceList(), window.folderTree()}) {
            QTest::keyClick(target, Qt::Key_Return);
            QTest::keyClick(target, Qt::Key_Escape);
            QVERIFY(window.isVisible());
        }
        // Enter in the type filter applies the typed pattern.
        QLineEdit* edit = window.typeFilter()->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, "*.wav");
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(window.isVisible());
        QCOMPARE(fixture.pcNames(), std::vector<std::string>{"a.wav"});
        QCOMPARE(fixture.context().filterIndex, 6);
    }

    void windowMenuEndsWithTheAboutEntry() {
        WindowFixture fixture;
        MainDialog& window = fixture.open();
        const auto menu = window.makeWindowMenu();
        const auto actions = menu->actions();
        QVERIFY(actions.size() >= 3);
        QCOMPARE(actions.back()->text(), QStringLiteral("&About Tavro..."));
        QVERIFY(actions[actions.size() - 2]->isSeparator());
        int abouts = 0;
        for (QAction* action : actions)
            abouts += action->text() == QStringLiteral("&About Tavro...") ? 1 : 0;
        QCOMPARE(abouts, 1);
    }

    void treeExpansionRereadsTheDisk() {
        WindowFixture fixture;
        fs::create_directories(fixture.pcFolder() / "Music");
        fixture.writePcFile("song.MP2", patternBytes(1536, 5));
        MainDialog& window = fixture.open();
        PcBrowser& browser = window.browser();
        QTreeWidgetItem* desktop = browser.desktopItem();
        QCOMPARE(desktop->childCount(), 1);  // the placeholder
        desktop->setExpanded(true);
        QVERIFY(browser.findChildByText(desktop, "Music") != nullptr);
        QCOMPARE(desktop->childCount(), 1);
        fs::create_directories(fixture.pcFolder() / "Later");
        desktop->setExpanded(false);
        QCOMPARE(desktop->childCount(), 1);
        QCOMPARE(desktop->child(0)->text(0), QString());
        desktop->setExpanded(true);
        QVERIFY(browser.findChildByText(desktop, "Later") != nullptr);
        QTreeWidgetItem* music = browser.findChildByText(desktop, "Music");
        QCOMPARE(browser.pathOf(music), fixture.pcFolder().string() + "/Music/");
        QCOMPARE(browser.pathOf(browser.myComputerItem()), std::string());
        browser.myComputerItem()->setExpanded(true);
        QVERIFY(browser.findChildByText(browser.myComputerItem(), "/") != nullptr);
        QCOMPARE(browser.pathOf(browser.findChildByText(browser.myComputerItem(), "/")),
                 std::string("/"));

        fixture.showPcFolder();
        QCOMPARE(fixture.context().currentPcFolder, fixture.pcFolder().string() + "/");
        QCOMPARE(fixture.pcNames(), std::vector<std::string>{"song.MP2"});  // never a folder
        QCOMPARE(window.pcList()->topLevelItem(0)->text(1), QStringLiteral("1.50KB"));
        window.typeFilter()->setCurrentIndex(1);
        emit window.typeFilter()->activated(1);
        QCOMPARE(fixture.pcNames(), std::vector<std::string>{"song.MP2"});
        emit window.typeFilter()->activated(3);
        QVERIFY(fixture.pcNames().empty());
    }

    void commandRefusals_data() {
        QTest::addColumn<bool>("player");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("touch");  // the pane touched last: pc, device or none
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("message");
        const QString pipe = text::kInPipeOpenError;
        QTest::newRow("UP unplugged") << false << 0 << "none" << int(res::kUpButton) << pipe;
        QTest::newRow("DOWN unplugged") << false << 0 << "none" << int(res::kDownButton) << pipe;
        QTest::newRow("DELETE unplugged")
            << false << 0 << "none" << int(res::kDeleteButton) << pipe;
        QTest::newRow("FORMAT unplugged")
            << false << 0 << "none" << int(res::kFormatButton) << pipe;
        QTest::newRow("TRANSFORM unplugged")
            << false << 0 << "none" << int(res::kTransformButton) << QString(text::kNotConnected);
        QTest::newRow("UP after the PC list")
            << true << 0 << "pc" << int(res::kUpButton) << QString(text::kNoDeviceSelection);
        QTest::newRow("DELETE after the PC list")
            << true << 0 << "pc" << int(res::kDeleteButton) << QString(text::kNoDeviceSelection);
        QTest::newRow("DOWN after the device list")
            << true << 0 << "device" << int(res::kDownButton) << QString(text::kNoPcSelection);
        QTest::newRow("TRANSFORM with nothing touched")
            << true << 0 << "none" << int(res::kTransformButton) << QString(text::kNoPcSelection);
        QTest::newRow("FORMAT without a card")
            << true << 1 << "none" << int(res::kFormatButton) << QString(text::kNoCurrentCard);
        QTest::newRow("DOWN without a card")
            << true << 1 << "pc" << int(res::kDownButton) << QString(text::kNoFlashCard);
    }

    void commandRefusals() {
        QFETCH(bool, player);
        QFETCH(int, tab);
        QFETCH(QString, touch);
        QFETCH(int, button);
        QFETCH(QString, message);
        WindowFixture fixture(player);
        if (player)
            fixture.putOnPlayer("KEEP.MP3", patternBytes(700, 6));
        fixture.writePcFile("keep.wav", patternBytes(900, 7));
        MainDialog& window = fixture.open();
        window.tabs()->setCurrentIndex(tab);
        fixture.showPcFolder();
        if (touch == "pc")
            fixture.selectPcFiles({"keep.wav"});
        else if (touch == "device" && window.deviceList()->topLevelItemCount() > 0)
            fixture.selectDeviceRows({0});
        else
            fixture.context().selectionSource = device::SelectionSource::none;
        fixture.answer({});
        const auto playerBefore = player ? fixture.playerNames() : std::vector<std::string>{};
        click(window, button);
        const auto texts = fixture.boxTexts();
        QVERIFY2(!texts.empty(), "no message");
        QCOMPARE(QString::fromStdString(texts.front()), message);
        QCOMPARE(texts.size(), std::size_t{1});
        if (!player && button != res::kTransformButton)
            QCOMPARE(window.statusLine()->text().toStdString(), std::string(text::kFailToConnect));
        if (player)
            QCOMPARE(fixture.playerNames(), playerBefore);
        QCOMPARE(readFileBytes(fixture.pcFolder() / "keep.wav"), patternBytes(900, 7));
    }

    void downSendsTheSelectedFiles() {
        WindowFixture fixture;
        fixture.writePcFile("first.mp3", patternBytes(1000, 8));
        fixture.writePcFile("second.mp3", patternBytes(65536, 9));
        MainDialog& window = fixture.open();
        fixture.showPcFolder();
        fixture.selectPcFiles({"first.mp3", "second.mp3"});
        click(window, res::kDownButton);
        QVERIFY(fixture.boxTexts().empty());
        QCOMPARE(fixture.playerFile("first.mp3"), patternBytes(1000, 8));
        QCOMPARE(fixture.playerFile("second.mp3"), patternBytes(65536, 9));
        QCOMPARE(window.deviceList()->topLevelItemCount(), 2);  // re-listed after the jobs
        QCOMPARE(fixture.context().selectionSource, device::SelectionSource::none);
    }

    void upOfThreeWithTheSecondSaveCancelled() {
        WindowFixture fixture;
        fixture.putOnPlayer("ONE.MP3", patternBytes(100000, 10));
        fixture.putOnPlayer("TWO.MP3", patternBytes(2000, 11));
        fixture.putOnPlayer("THREE.MP3", patternBytes(131072, 12));
        MainDialog& window = fixture.open();
        fixture.showPcFolder();
        fixture.selectDeviceRows({0, 1, 2});
        const fs::path one = fixture.pcFolder() / "one.mp3";
        const fs::path three = fixture.pcFolder() / "three.mp3";
        fixture.saveAnswers = {one.string(), std::nullopt, three.string()};
        click(window, res::kUpButton);
        QCOMPARE(fixture.saveProposals.size(), std::size_t{3});
        QVERIFY(fixture.saveProposals[1].starts_with("TWO"));
        QVERIFY(fixture.boxTexts().empty());
        QCOMPARE(readFileBytes(one), patternBytes(100000, 10));
        QCOMPARE(readFileBytes(three), patternBytes(131072, 12));
        QCOMPARE(fixture.pcNames().size(), std::size_t{2});  // the PC list was re-read
    }

    void upAsksBeforeReplacingAndCancelKeepsTheFile() {
        WindowFixture fixture;
        fixture.putOnPlayer("NEW.MP3", patternBytes(3000, 13));
        const fs::path existing = fixture.writePcFile("old.mp3", patternBytes(50, 14));
        MainDialog& window = fixture.open();
        fixture.selectDeviceRows({0});
        fixture.saveAnswers = {existing.string()};
        fixture.answer({IDCANCEL});
        click(window, res::kUpButton);
        QCOMPARE(fixture.boxTexts(),
                 std::vector<std::string>{"Replace The Existing File old.mp3?"});
        QCOMPARE(readFileBytes(existing), patternBytes(50, 14));
    }

    void deleteOfRowsTwoThreeAndFive() {
        WindowFixture fixture;
        for (int i = 1; i <= 5; ++i)
            fixture.putOnPlayer("F" + std::to_string(i) + ".MP3",
                                patternBytes(600, static_cast<std::uint32_t>(20 + i)));
        MainDialog& window = fixture.open();
        fixture.selectDeviceRows({1, 2, 4});
        fixture.answer({IDOK});
        click(window, res::kDeleteButton);
        QCOMPARE(fixture.boxTexts(), std::vector<std::string>{text::kConfirmDelete});
        QCOMPARE(fixture.playerNames(), (std::vector<std::string>{"F1.MP3", "F4.MP3"}));
        QCOMPARE(window.deviceList()->topLevelItemCount(), 2);
    }

    void formatEmptiesTheMediumAfterConfirmation() {
        WindowFixture fixture;
        fixture.putOnPlayer("GONE.MP3", patternBytes(4000, 30));
        MainDialog& window = fixture.open();
        fixture.answer({IDCANCEL});
        click(window, res::kFormatButton);
        QCOMPARE(fixture.playerNames(), std::vector<std::string>{"GONE.MP3"});
        fixture.answer({IDOK});
        click(window, res::kFormatButton);
        QCOMPARE(fixture.boxTexts(), std::vector<std::string>{text::kConfirmFormat});
        QVERIFY(fixture.playerNames().empty());
        QCOMPARE(window.deviceList()->topLevelItemCount(), 0);
    }
    void transformBothWays() {
        platform::user::ScopedModule progressModule(progress::kModuleName, progress::qt::Exports());
        WindowFixture fixture;
        const fs::path wav = fixture.pcFolder() / "talk.wav";
        const auto made = player::test::runTool("sox -n -r 8000 -c 1 -b 16 " +
                                                player::test::quoted(wav) + " synth 1 sine 440");
        QVERIFY2(made.status == 0, made.output.c_str());
        const auto wavBytes = readFileBytes(wav);
        MainDialog& window = fixture.open();
        fixture.showPcFolder();
        fixture.selectPcFiles({"talk.wav"});
        click(window, res::kTransformButton);
        QVERIFY(fixture.boxTexts().empty());
        QCOMPARE(fixture.playerNames(), std::vector<std::string>{"talk.rec"});
        QCOMPARE(readFileBytes(wav), wavBytes);
        QCOMPARE(fixture.context().convertOnTransfer, std::uint8_t{0});
        QCOMPARE(window.deviceList()->topLevelItemCount(), 1);

        fixture.selectDeviceRows({0});
        fixture.saveAnswers = {(fixture.pcFolder() / "back.rec").string()};
        click(window, res::kTransformButton);
        QVERIFY(fixture.boxTexts().empty());
        QCOMPARE(fixture.pcNames(), (std::vector<std::string>{"back.wav", "talk.wav"}));
        const auto samples = player::test::runTool(
            "soxi -s " + player::test::quoted(fixture.pcFolder() / "back.wav"));
        QVERIFY2(samples.status == 0, samples.output.c_str());
        QVERIFY(std::stoul(samples.output) > 0);
        QVERIFY(progress::qt::currentWindow() == nullptr);
    }

    void escapeInTheProgressWindowCancelsAConversion() {
        platform::user::ScopedModule progressModule(progress::kModuleName, progress::qt::Exports());
        WindowFixture fixture;
        const fs::path wav = fixture.pcFolder() / "long.wav";
        const auto made = player::test::runTool("sox -n -r 8000 -c 1 -b 16 " +
                                                player::test::quoted(wav) + " synth 120 sine 440");
        QVERIFY2(made.status == 0, made.output.c_str());
        MainDialog& window = fixture.open();
        fixture.showPcFolder();
        fixture.selectPcFiles({"long.wav"});
        bool pressed = false;
        QString title;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            QWidget* display = progress::qt::currentWindow();
            if (display == nullptr || pressed)
                return;
            title = display->windowTitle();
            pressed = true;
            QTest::keyClick(display, Qt::Key_Escape);
        });
        user.start(10);
        click(window, res::kTransformButton);
        user.stop();
        QVERIFY(pressed);
        QCOMPARE(title, QStringLiteral("TOLV3200 Encoding ..."));
        // A cancelled conversion sends nothing and leaves the PC's files as they were.
        QVERIFY(fixture.playerNames().empty());
        QCOMPARE(fixture.pcNames(), std::vector<std::string>{"long.wav"});
    }

    void waitWindowSwallowsEnterAndEscape() {
        WindowFixture fixture;
        fixture.putOnPlayer("SLOW.MP3", patternBytes(300000, 40));
        fixture.setBusSpeed(400000);
        MainDialog& window = fixture.open();
        fixture.selectDeviceRows({0});
        const fs::path target = fixture.pcFolder() / "slow.mp3";
        fixture.saveAnswers = {target.string()};
        bool stayedOpen = false;
        QString caption;
        QTimer::singleShot(150, [&] {
            WaitDialog* wait = WaitDialog::current();
            if (wait == nullptr)
                return;
            caption = wait->windowTitle();
            QTest::keyClick(wait, Qt::Key_Return);
            QTest::keyClick(wait, Qt::Key_Escape);
            QTest::keyClick(wait->detail(), Qt::Key_Escape);
            stayedOpen = WaitDialog::current() == wait && wait->isVisible();
        });
        click(window, res::kUpButton);
        QVERIFY(stayedOpen);
        QCOMPARE(caption, QString(text::kUploadCaption));
        QCOMPARE(readFileBytes(target), patternBytes(300000, 40));
    }

    void removalDuringAnUploadClosesTheWaitWindow() {
        WindowFixture fixture;
        fixture.putOnPlayer("LONG.MP3", patternBytes(2000000, 41));
        fixture.setBusSpeed(500000);
        MainDialog& window = fixture.open();
        fixture.selectDeviceRows({0});
        const fs::path target = fixture.pcFolder() / "long.mp3";
        fixture.saveAnswers = {target.string()};
        bool waitShown = false;
        QTimer::singleShot(400, [&] {
            waitShown = WaitDialog::current() != nullptr;
            fixture.unplug();
        });
        click(window, res::kUpButton);
        QVERIFY(waitShown);
        QVERIFY(WaitDialog::current() == nullptr);
        QVERIFY(window.isVisible());
        // Nothing that looks complete: the target is absent or not the whole file.
        QVERIFY(!fs::exists(target) || fs::file_size(target) < 2000000);
    }

    void aboutBoxesLeaveEverythingAsItWas() {
        WindowFixture fixture;
        fixture.putOnPlayer("STAY.MP3", patternBytes(500, 42));
        fixture.writePcFile("stay.wav", patternBytes(500, 43));
        MainDialog& window = fixture.open();
        fixture.showPcFolder();
        fixture.selectDeviceRows({0});
        const auto before = fixture.context().selectionSource;
        const auto status = window.statusLine()->text();
        QStringList titles;
        auto closeBox = [&] {
            QTimer::singleShot(50, [&] {
                if (QWidget* box = QApplication::activeModalWidget()) {
                    titles << box->windowTitle();
                    static_cast<QDialog*>(box)->accept();
                }
            });
        };
        closeBox();
        click(window, res::kAboutButton);
        closeBox();
        window.makeWindowMenu()->actions().back()->trigger();
        QCOMPARE(titles, (QStringList{"About the production...", "About Tavro"}));
        QCOMPARE(fixture.context().selectionSource, before);
        QCOMPARE(window.statusLine()->text(), status);
        QCOMPARE(fixture.deviceNames().size(), std::size_t{1});
        QCOMPARE(fixture.pcNames(), std::vector<std::string>{"stay.wav"});
        QVERIFY(window.deviceList()->topLevelItem(0)->isSelected());
    }
};

}  // namespace ui::test

QTEST_MAIN(ui::test::MainWindowTest)
#include "main_window_test.moc"
