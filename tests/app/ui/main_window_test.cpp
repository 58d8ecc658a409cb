// Tavro's main window on the real device stack and the emulated player: start-up, the panes,
// the commands with their refusals and messages, and the jobs they run under the wait window.
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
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

// Walks the visual positions left to right and maps each to its logical section. The result is the
// column order seen on screen, not the order in which the columns were added.
std::vector<std::string> headerOrder(QTreeWidget* list) {
    std::vector<std::string> titles;
    for (int visual = 0; visual < list->header()->count(); ++visual)
        titles.push_back(
            list->headerItem()->text(list->header()->logicalIndex(visual)).toStdString());
    return titles;
}

// Controls are looked up by resource id. The tests read files and boxes right after a click, so
// each command and the jobs it runs must finish before click returns.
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
        // The expected status text is built from the free memory the device layer stored in the
        // shared context; the check after it makes sure that value is above zero.
        const auto expected =
            "Flash Free Mem:  " + std::to_string(fixture.context().freeMemory[device::kFlash]) +
            " Bytes";
        QCOMPARE(window.statusLine()->text().toStdString(), expected);
        QVERIFY(fixture.context().freeMemory[device::kFlash] > 0);
        QCOMPARE(window.deviceTextColour(), QColor(255, 0, 0));
        QCOMPARE(window.pcList()->palette().color(QPalette::Text), QColor(200, 0, 255));
        // As seen on screen, the device list puts size first and name last, while the PC list puts
        // name first.
        QCOMPARE(headerOrder(window.deviceList()),
                 (std::vector<std::string>{"File.Size", "File.Type", "File.Name"}));
        QCOMPARE(headerOrder(window.pcList()),
                 (std::vector<std::string>{"File.Name", "File.Size"}));
        QCOMPARE(window.deviceList()->topLevelItemCount(), 1);
        QVERIFY(window.deviceRowLabel(0).startsWith("SONG1"));
        // 1536 bytes show as 1.50KB: 1536 / 1024 = 1.5, printed with two decimals.
        QCOMPARE(window.deviceList()->topLevelItem(0)->text(kSizeColumn), QStringLiteral("1.50KB"));
        QCOMPARE(window.deviceList()->topLevelItem(0)->text(kTypeColumn), QStringLiteral("MP3"));
        // The label is found through the controls table by resource id and read through its text
        // property.
        QCOMPARE(window.controls().control(res::kFileTypeLabel)->property("text").toString(),
                 QStringLiteral("File Type:"));
    }

    void startUpWithoutPlayerReportsItFirst() {
        // The fixture starts without a player attached.
        WindowFixture fixture(false);
        MainDialog& window = fixture.open();
        const auto boxes = fixture.boxes();
        // The missing pipe is reported once, in a box with no owner and an empty caption. The
        // status line then says the connection failed, and the window still opens.
        QCOMPARE(boxes.size(), std::size_t{1});
        QCOMPARE(boxes[0].text, std::string(text::kInPipeOpenError));
        QVERIFY(boxes[0].caption.empty());
        QVERIFY(boxes[0].owner == nullptr);
        QCOMPARE(window.statusLine()->text().toStdString(), std::string(text::kFailToConnect));
        QVERIFY(window.isVisible());
    }

    void refreshRightAfterAPlugInWaitsForThePlayer_data() {
        QTest::addColumn<bool>("plugIn");
        QTest::newRow("a player plugged in a moment before") << true;
        QTest::newRow("no player") << false;
    }

    void refreshRightAfterAPlugInWaitsForThePlayer() {
        QFETCH(bool, plugIn);
        WindowFixture fixture(false);
        MainDialog& window = fixture.open();
        QCOMPARE(fixture.boxTexts(), std::vector<std::string>{text::kInPipeOpenError});
        // Refresh follows the plug-in at once, before the machine has noticed the player.
        if (plugIn)
            fixture.plugIn();
        // Refresh follows the plug-in at once, before the player has been noticed.
        click(window, res::kRefreshButton);
        if (plugIn) {
            // Only the start-up box remains: the refresh waited until the player was seen, and it
            // found a medium ready.
            QCOMPARE(fixture.boxTexts().size(), std::size_t{1});
            QCOMPARE(fixture.context().currentMediumReady, 1);
            QVERIFY(window.statusLine()->text().startsWith(QStringLiteral("Flash Free Mem")));
        } else {
            // Without a player, the refresh repeats the start-up error, so two identical texts are
            // recorded.
            QCOMPARE(fixture.boxTexts(),
                     (std::vector<std::string>{text::kInPipeOpenError, text::kInPipeOpenError}));
            QCOMPARE(window.statusLine()->text().toStdString(), std::string(text::kFailToConnect));
        }
    }

    void switchingToAnAbsentCardEmptiesTheList() {
        WindowFixture fixture;
        fixture.putOnPlayer("A.MP3", patternBytes(100, 2));
        MainDialog& window = fixture.open();
        // Tab 1 selects the SMC medium in the shared context, and the emulated player has no card
        // there.
        window.tabs()->setCurrentIndex(1);
        QCOMPARE(fixture.context().currentMedium, device::kSmc);
        // An absent card empties the list and clears the ready flag rather than leaving the flash
        // listing in place.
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
        // Return and Escape go to the window and to each pane in turn; the window must still be
        // visible after every pair.
        for (QWidget* target : std::initializer_list<QWidget*>{
                 &window, window.pcList(), window.deviceList(), window.folderTree()}) {
            QTest::keyClick(target, Qt::Key_Return);
            QTest::keyClick(target, Qt::Key_Escape);
            QVERIFY(window.isVisible());
        }
        // Enter in the type filter applies the typed pattern.
        QLineEdit* edit = window.typeFilter()->lineEdit();
        edit->setFocus();
        // Select all so that the typed pattern replaces the combo's current text instead of adding
        // to it.
        edit->selectAll();
        QTest::keyClicks(edit, "*.wav");
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(window.isVisible());
        // Return applied the pattern: only a.wav is listed, and the shared filter index is set to
        // 6.
        QCOMPARE(fixture.pcNames(), std::vector<std::string>{"a.wav"});
        QCOMPARE(fixture.context().filterIndex, 6);
    }

    void windowMenuEndsWithTheAboutEntry() {
        WindowFixture fixture;
        MainDialog& window = fixture.open();
        const auto menu = window.makeWindowMenu();
        const auto actions = menu->actions();
        // At least three actions are needed so that other entries, a separator and the about entry
        // can all be present.
        QVERIFY(actions.size() >= 3);
        QCOMPARE(actions.back()->text(), QStringLiteral("&About Tavro..."));
        QVERIFY(actions[actions.size() - 2]->isSeparator());
        // Counting by text shows the about entry is in the menu once.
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
        // After expansion, the one child is Music. The placeholder is gone, and the .MP2 file, not
        // being a folder, is not shown in the tree.
        QCOMPARE(desktop->childCount(), 1);
        fs::create_directories(fixture.pcFolder() / "Later");
        // Folding the desktop back leaves a single child with empty text, the placeholder again.
        // The next expansion therefore re-reads the disk and finds Later, which was made while the
        // item was open.
        desktop->setExpanded(false);
        QCOMPARE(desktop->childCount(), 1);
        QCOMPARE(desktop->child(0)->text(0), QString());
        desktop->setExpanded(true);
        QVERIFY(browser.findChildByText(desktop, "Later") != nullptr);
        QTreeWidgetItem* music = browser.findChildByText(desktop, "Music");
        // Folder paths end with a separator. The My Computer item itself has an empty path, and
        // its "/" child has the path "/".
        QCOMPARE(browser.pathOf(music), fixture.pcFolder().string() + "/Music/");
        QCOMPARE(browser.pathOf(browser.myComputerItem()), std::string());
        browser.myComputerItem()->setExpanded(true);
        QVERIFY(browser.findChildByText(browser.myComputerItem(), "/") != nullptr);
        QCOMPARE(browser.pathOf(browser.findChildByText(browser.myComputerItem(), "/")),
                 std::string("/"));

        fixture.showPcFolder();
        // Showing the folder stores its path, trailing slash included, as the current PC folder.
        QCOMPARE(fixture.context().currentPcFolder, fixture.pcFolder().string() + "/");
        QCOMPARE(fixture.pcNames(), std::vector<std::string>{"song.MP2"});  // never a folder
        QCOMPARE(window.pcList()->topLevelItem(0)->text(1), QStringLiteral("1.50KB"));
        // setCurrentIndex alone does not emit activated, so the test emits it as a user's choice
        // would. Index 1 keeps the .MP2 file, and index 3 lists nothing.
        window.typeFilter()->setCurrentIndex(1);
        emit window.typeFilter()->activated(1);
        QCOMPARE(fixture.pcNames(), std::vector<std::string>{"song.MP2"});
        emit window.typeFilter()->activated(3);
        QVERIFY(fixture.pcNames().empty());
    }

    void pcListHidesDotFilesAndSortsByAnyColumn() {
        WindowFixture fixture;
        fixture.writePcFile("b.mp3", patternBytes(300, 50));
        fixture.writePcFile("A.mp3", patternBytes(100, 51));
        fixture.writePcFile("c.wav", patternBytes(200, 52));
        // A dot file and a dot folder are made to show that neither appears in any list.
        fixture.writePcFile(".staging.mp3", patternBytes(10, 53));
        fs::create_directories(fixture.pcFolder() / "zeta");
        fs::create_directories(fixture.pcFolder() / "Alpha");
        fs::create_directories(fixture.pcFolder() / ".config");
        MainDialog& window = fixture.open();
        fixture.showPcFolder();
        // Listed by name at first, with both dot entries left out.
        QCOMPARE(fixture.pcNames(), (std::vector<std::string>{"A.mp3", "b.mp3", "c.wav"}));
        QHeaderView* header = window.pcList()->header();
        // Each click lands elsewhere in the section, so two are never a double click.
        int offset = 5;
        const auto clickHeader = [&](int column) {
            offset = offset == 5 ? 40 : 5;
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(column) + offset, 5));
        };
        // Column 1 is the size. One click sorts ascending (100, 200, 300 bytes gives A, c, b), a
        // second click reverses that, and a click on column 0 goes back to name order.
        clickHeader(1);
        QCOMPARE(fixture.pcNames(), (std::vector<std::string>{"A.mp3", "c.wav", "b.mp3"}));
        clickHeader(1);
        QCOMPARE(fixture.pcNames(), (std::vector<std::string>{"b.mp3", "c.wav", "A.mp3"}));
        clickHeader(0);
        QCOMPARE(fixture.pcNames(), (std::vector<std::string>{"A.mp3", "b.mp3", "c.wav"}));
        QTreeWidgetItem* desktop = window.browser().desktopItem();
        desktop->setExpanded(true);
        // Two folders in the tree, Alpha before zeta, with .config hidden.
        QCOMPARE(desktop->childCount(), 2);
        QCOMPARE(desktop->child(0)->text(0), QStringLiteral("Alpha"));
        QCOMPARE(desktop->child(1)->text(0), QStringLiteral("zeta"));
    }

    void aFolderMadeAfterExpansionAppears() {
        WindowFixture fixture;
        MainDialog& window = fixture.open();
        fixture.showPcFolder();
        QTreeWidgetItem* desktop = window.browser().desktopItem();
        desktop->setExpanded(true);
        // An empty PC folder expands to no children.
        QCOMPARE(desktop->childCount(), 0);
        // Waits up to 20 seconds for rows to be inserted into the tree's model. The test does
        // nothing to refresh, so the new folder must show on its own.
        QSignalSpy folders(window.folderTree()->model(), &QAbstractItemModel::rowsInserted);
        fs::create_directories(fixture.pcFolder() / "Later");
        QVERIFY(folders.wait(20000));
        QVERIFY(window.browser().findChildByText(desktop, "Later") != nullptr);
        QSignalSpy files(&window.browser(), &PcBrowser::listed);
        fixture.writePcFile("new.mp3", patternBytes(10, 54));
        // A listed signal may come before the new file is in the list. The wait therefore repeats
        // until the list is non-empty, or until 20 seconds pass with no signal.
        while (fixture.pcNames().empty() && files.wait(20000)) {
        }
        QCOMPARE(fixture.pcNames(), std::vector<std::string>{"new.mp3"});
    }

    void aBigFolderIsListedWhileTheWindowAnswers() {
        constexpr int kFiles = 20000;
        WindowFixture fixture;
        // 20000 files, each holding its own index as text.
        for (int i = 0; i < kFiles; ++i)
            std::ofstream(fixture.pcFolder() / ("file" + std::to_string(i) + ".mp3")) << i;
        MainDialog& window = fixture.open();
        QSignalSpy listed(&window.browser(), &PcBrowser::listed);
        fixture.showPcFolder();
        // An event posted once the listing began is handled before the listing ends.
        int listedWhenHandled = -1;
        // Queued, so it runs the next time the event loop turns; it records how many listed
        // signals had arrived by then.
        QMetaObject::invokeMethod(
            &window, [&] { listedWhenHandled = static_cast<int>(listed.count()); },
            Qt::QueuedConnection);
        // The listing may already be done here; if not, it is awaited for up to 60 seconds.
        QVERIFY(listed.count() == 1 || listed.wait(60000));
        // Zero shows the queued call ran while the listing was still going, so events keep being
        // handled during a long listing.
        QCOMPARE(listedWhenHandled, 0);
        QCOMPARE(window.pcList()->topLevelItemCount(), kFiles);
        // Names are in string order, so file10 comes right after file1.
        QCOMPARE(window.pcList()->topLevelItem(0)->text(0), QStringLiteral("file0.mp3"));
        QCOMPARE(window.pcList()->topLevelItem(1)->text(0), QStringLiteral("file1.mp3"));
        QCOMPARE(window.pcList()->topLevelItem(2)->text(0), QStringLiteral("file10.mp3"));
    }

    void everyFileOfAFullMediumIsListedAndASortKeepsWhatARowIs_data() {
        QTest::addColumn<bool>("doubleClick");
        QTest::newRow("two clicks apart") << false;
        QTest::newRow("a double click") << true;
    }

    void everyFileOfAFullMediumIsListedAndASortKeepsWhatARowIs() {
        QFETCH(bool, doubleClick);
        WindowFixture fixture;
        // 500 files on the flash, and the shared context records the same 500 as listed.
        fixture.putManyOnPlayer(500);
        MainDialog& window = fixture.open();
        fixture.showPcFolder();
        QCOMPARE(window.deviceList()->topLevelItemCount(), 500);
        QCOMPARE(fixture.context().listedCount[device::kFlash], 500);
        // Sorted by size, largest first: the top row is the last file of the listing.
        QHeaderView* header = window.deviceList()->header();
        const int sizeAt = header->sectionViewportPosition(kSizeColumn);
        // Both rows expect the same order, so a double click must sort like the two separate
        // clicks it stands for.
        if (doubleClick) {
            // Through the window system, which makes the second press a double click.
            const QPoint at = header->viewport()->mapTo(&window, QPoint(sizeAt + 5, 5));
            QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, {}, at);
        } else {
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(sizeAt + 5, 5));
            // Two single clicks at different offsets in the section, so they are never taken as
            // one double click.
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(sizeAt + 40, 5));
        }
        const auto nameAt = [&](int row) {
            return window.deviceList()->topLevelItem(row)->text(kNameColumn).toStdString();
        };
        // On failure, QVERIFY2 prints the name actually found.
        QVERIFY2(nameAt(0).starts_with("F500 "), nameAt(0).c_str());
        QVERIFY2(nameAt(499).starts_with("F1 "), nameAt(499).c_str());
        fixture.selectDeviceRows({0});
        // After sorting, visual row 0 maps back to listing index 499, the last file listed.
        QCOMPARE(window.selectedDeviceRows(), std::vector<int>{499});
        const fs::path target = fixture.pcFolder() / "last.mp3";
        // The save dialog will return this path for the one file.
        fixture.saveAnswers = {target.string()};
        click(window, res::kUpButton);
        QVERIFY(fixture.boxTexts().empty());
        QCOMPARE(fixture.saveProposals.size(), std::size_t{1});
        // The save dialog proposes the listed name: the padding of the row's label is no part
        // of a PC file name.
        QCOMPARE(fixture.saveProposals[0], std::string("F500.MP3"));
        // The saved content is F500's 5000 bytes, so the row kept its file through the sort.
        QCOMPARE(readFileBytes(target), patternBytes(5000, 500));
    }

    void filesBroughtToThePcGetTheModeOfANewFile_data() {
        // The expected mode is 0666 with the umask's bits removed: 0666 & ~022 = 0644, and 0666 &
        // ~077 = 0600. A replaced file keeps its own 0664 whatever the umask.
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("existingMode");  // 0: no file there before
        QTest::addColumn<int>("expected");
        QTest::newRow("new file, umask 022") << 022 << 0 << 0644;
        QTest::newRow("new file, umask 077") << 077 << 0 << 0600;
        QTest::newRow("replaced file keeps its mode") << 077 << 0664 << 0664;
    }

    void filesBroughtToThePcGetTheModeOfANewFile() {
        QFETCH(int, mask);
        QFETCH(int, existingMode);
        QFETCH(int, expected);
        WindowFixture fixture;
        fixture.putOnPlayer("MODE.MP3", patternBytes(3000, 55));
        const fs::path target = fixture.pcFolder() / "mode.mp3";
        if (existingMode != 0) {
            fixture.writePcFile("mode.mp3", patternBytes(5, 56));
            // The existing file gets its mode before the window opens.
            fs::permissions(target, static_cast<fs::perms>(existingMode));
        }
        MainDialog& window = fixture.open();
        fixture.showPcFolder();
        fixture.selectDeviceRows({0});
        fixture.saveAnswers = {target.string()};
        // One OK for the replace prompt; it goes unused when no file was there.
        fixture.answer({IDOK});
        // The umask is changed only around the command and restored at once, so it cannot leak
        // into later rows or tests.
        const mode_t previous = ::umask(static_cast<mode_t>(mask));
        click(window, res::kUpButton);
        ::umask(previous);
        QCOMPARE(readFileBytes(target), patternBytes(3000, 55));
        // Masking with perms::all keeps only the permission bits.
        QCOMPARE(static_cast<int>(fs::status(target).permissions() & fs::perms::all), expected);
        // Neither the job's own file nor a dot file shows in the list.
        QCOMPARE(fixture.pcNames(), std::vector<std::string>{"mode.mp3"});
    }

    void theWindowGrowsAndShowsWholeNames() {
        WindowFixture fixture;
        fixture.putOnPlayer("SONGNAME.MP3", patternBytes(100, 57));
        const std::string longName = "a rather long file name that the list must show whole.mp3";
        fixture.writePcFile(longName, patternBytes(100, 58));
        MainDialog& window = fixture.open();
        fixture.showPcFolder();
        // The window opens at its minimum size.
        const QSize first = window.size();
        QCOMPARE(first, window.minimumSize());
        const int pcListWidth = window.pcList()->width();
        // Growing the window widens the PC list, and both lists stay inside the new 1200 by 900
        // size.
        window.resize(1200, 900);
        QCOMPARE(window.size(), QSize(1200, 900));
        QVERIFY(window.pcList()->width() > pcListWidth);
        QVERIFY(window.deviceList()->geometry().right() < 1200);
        QVERIFY(window.pcList()->geometry().bottom() < 900);
        // Failure message: the width the text needs, the cell's edges and the viewport's width.
        const auto cellText = [](QTreeWidget* list, int column) {
            const QTreeWidgetItem* item = list->topLevelItem(0);
            const int needed = list->fontMetrics().horizontalAdvance(item->text(column));
            const QRect cell = list->visualRect(list->indexFromItem(item, column));
            return QStringLiteral("needed %1, cell %2..%3, viewport %4")
                .arg(needed)
                .arg(cell.left())
                .arg(cell.right())
                .arg(list->viewport()->width())
                .toStdString();
        };
        // A cell shows its text whole when it is wider than the text and ends inside the visible
        // viewport.
        const auto whole = [](QTreeWidget* list, int column) {
            const QTreeWidgetItem* item = list->topLevelItem(0);
            const int needed = list->fontMetrics().horizontalAdvance(item->text(column));
            const QRect cell = list->visualRect(list->indexFromItem(item, column));
            return cell.width() > needed && cell.right() < list->viewport()->width();
        };
        QVERIFY2(whole(window.pcList(), 0), cellText(window.pcList(), 0).c_str());
        QVERIFY2(whole(window.deviceList(), kNameColumn),
                 cellText(window.deviceList(), kNameColumn).c_str());
        // No control of one pane reaches into the other.
        QVERIFY(window.pcList()->geometry().right() <
                window.button(res::kDownButton)->geometry().left());
        // The DOWN button sits between the panes, clear of both lists.
        QVERIFY(window.button(res::kDownButton)->geometry().right() <
                window.deviceList()->geometry().left());
    }

    void afterADownloadNoRowStaysHighlighted() {
        WindowFixture fixture;
        fixture.writePcFile("sent.mp3", patternBytes(1000, 59));
        MainDialog& window = fixture.open();
        fixture.showPcFolder();
        fixture.selectPcFiles({"sent.mp3"});
        click(window, res::kDownButton);
        QCOMPARE(fixture.playerFile("sent.mp3"), patternBytes(1000, 59));
        // Sending the file clears both the PC selection and the shared selection source.
        QVERIFY(window.pcList()->selectedItems().isEmpty());
        QCOMPARE(fixture.context().selectionSource, device::SelectionSource::none);
    }

    void upAsksOnceAndSavesInTheSelectedFolder() {
        WindowFixture fixture;
        fixture.putOnPlayer("ONCE.MP3", patternBytes(2000, 60));
        const fs::path existing = fixture.writePcFile("once.mp3", patternBytes(20, 61));
        MainDialog& window = fixture.open();
        fixture.showPcFolder();
        fixture.selectDeviceRows({0});
        fixture.saveAnswers = {existing.string()};
        fixture.answer({IDOK});
        click(window, res::kUpButton);
        // The save dialog opens in the folder shown in the PC pane, with its trailing slash.
        QCOMPARE(fixture.saveFolders, std::vector<std::string>{fixture.pcFolder().string() + "/"});
        // Exactly one replace prompt; after OK, the player's 2000 bytes replace the 20-byte file,
        // and the device selection is cleared.
        QCOMPARE(fixture.boxTexts(),
                 std::vector<std::string>{"Replace The Existing File once.mp3?"});
        QCOMPARE(readFileBytes(existing), patternBytes(2000, 60));
        QVERIFY(window.deviceList()->selectedItems().isEmpty());
    }

    void aFloodOfRefusalsCanBeStopped_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("boxes");
        QTest::newRow("OK goes on to the next file") << int(IDOK) << 3;
        QTest::newRow("Cancel stops the rest") << int(IDCANCEL) << 1;
    }

    void aFloodOfRefusalsCanBeStopped() {
        QFETCH(int, answer);
        QFETCH(int, boxes);
        WindowFixture fixture;
        // 500 files fill the flash, so each of the three further files is refused with the
        // too-many-files text.
        fixture.putManyOnPlayer(500);
        for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
            fixture.writePcFile(name, patternBytes(100, 62));
        MainDialog& window = fixture.open();
        fixture.showPcFolder();
        fixture.selectPcFiles({"a.mp3", "b.mp3", "c.mp3"});
        // Three answers are queued, one for each box that may appear.
        fixture.answer({answer, answer, answer});
        click(window, res::kDownButton);
        const auto shown = fixture.boxes();
        // With OK, each file gets its own box, three in all; Cancel on the first box stops the
        // rest, leaving one.
        QCOMPARE(static_cast<int>(shown.size()), boxes);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            QCOMPARE(shown[i].text, std::string(text::kTooManyFlashFiles));
            // Every box but the one for the last file offers OK and Cancel; the last offers only
            // OK, as no file follows it.
            const bool last = i == 2;
            QCOMPARE(shown[i].type & MB_TYPEMASK, UINT(last ? MB_OK : MB_OKCANCEL));
        }
        // No file was added to the full medium.
        QCOMPARE(window.deviceList()->topLevelItemCount(), 500);
    }

    void commandRefusals_data() {
        QTest::addColumn<bool>("player");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("touch");  // the pane touched last: pc, device or none
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("message");
        // Rows without a player expect the pipe error, except TRANSFORM, which reports that
        // nothing is connected.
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
        // Tab 1 has no card, so FORMAT and DOWN there are refused for the missing card, each with
        // its own text.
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
        // Any other case resets the shared selection source, so no earlier selection can take
        // part.
        if (touch == "pc")
            fixture.selectPcFiles({"keep.wav"});
        else if (touch == "device" && window.deviceList()->topLevelItemCount() > 0)
            fixture.selectDeviceRows({0});
        else
            fixture.context().selectionSource = device::SelectionSource::none;
        fixture.answer({});
        // Player names are read only when there is a player to read.
        const auto playerBefore = player ? fixture.playerNames() : std::vector<std::string>{};
        click(window, button);
        const auto texts = fixture.boxTexts();
        QVERIFY2(!texts.empty(), "no message");
        QCOMPARE(QString::fromStdString(texts.front()), message);
        // The expected text is the only box.
        QCOMPARE(texts.size(), std::size_t{1});
        // Every unplugged command but TRANSFORM also sets the status line to the connection
        // failure.
        if (!player && button != res::kTransformButton)
            QCOMPARE(window.statusLine()->text().toStdString(), std::string(text::kFailToConnect));
        if (player)
            QCOMPARE(fixture.playerNames(), playerBefore);
        // No command touched the PC file.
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
        // Besides re-listing, sending clears the shared selection source.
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
        // nullopt makes the second save dialog report a cancel; the first and third get real
        // paths.
        fixture.saveAnswers = {one.string(), std::nullopt, three.string()};
        click(window, res::kUpButton);
        // All three saves were asked, so a cancelled save skips only its own file and ends nothing
        // else.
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
        // Cancel on the replace prompt keeps the 50-byte file, and nothing is written.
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
        // Rows 1, 2 and 4 hold F2, F3 and F5.
        fixture.selectDeviceRows({1, 2, 4});
        fixture.answer({IDOK});
        click(window, res::kDeleteButton);
        // One confirmation covers all three rows.
        QCOMPARE(fixture.boxTexts(), std::vector<std::string>{text::kConfirmDelete});
        QCOMPARE(fixture.playerNames(), (std::vector<std::string>{"F1.MP3", "F4.MP3"}));
        // F1 and F4 remain, and the list is re-read to two rows.
        QCOMPARE(window.deviceList()->topLevelItemCount(), 2);
    }

    void formatEmptiesTheMediumAfterConfirmation() {
        WindowFixture fixture;
        fixture.putOnPlayer("GONE.MP3", patternBytes(4000, 30));
        MainDialog& window = fixture.open();
        // The first FORMAT is cancelled and must leave the file in place.
        fixture.answer({IDCANCEL});
        click(window, res::kFormatButton);
        QCOMPARE(fixture.playerNames(), std::vector<std::string>{"GONE.MP3"});
        fixture.answer({IDOK});
        click(window, res::kFormatButton);
        // After OK, the medium is empty, and the list shows no rows.
        QCOMPARE(fixture.boxTexts(), std::vector<std::string>{text::kConfirmFormat});
        QVERIFY(fixture.playerNames().empty());
        QCOMPARE(window.deviceList()->topLevelItemCount(), 0);
    }
    void transformBothWays() {
        // Registers the Qt progress exports under the progress module name for the test's scope.
        // The last check makes sure no progress window outlives the command.
        platform::user::ScopedModule progressModule(progress::kModuleName, progress::qt::Exports());
        WindowFixture fixture;
        const fs::path wav = fixture.pcFolder() / "talk.wav";
        // An external tool writes one second of a 440 Hz sine at 8000 Hz, mono, 16-bit, into
        // talk.wav; its exit status is checked, and its output is shown on failure.
        const auto made = player::test::runTool("sox -n -r 8000 -c 1 -b 16 " +
                                                player::test::quoted(wav) + " synth 1 sine 440");
        QVERIFY2(made.status == 0, made.output.c_str());
        const auto wavBytes = readFileBytes(wav);
        MainDialog& window = fixture.open();
        fixture.showPcFolder();
        fixture.selectPcFiles({"talk.wav"});
        click(window, res::kTransformButton);
        const auto boxes = fixture.boxTexts();
        QVERIFY2(boxes.empty(), boxes.empty() ? "" : boxes.front().c_str());
        // TRANSFORM on a PC file sends a converted talk.rec and leaves the source wave byte for
        // byte as it was. The convert flag is back to zero afterwards.
        QCOMPARE(fixture.playerNames(), std::vector<std::string>{"talk.rec"});
        QCOMPARE(readFileBytes(wav), wavBytes);
        QCOMPARE(fixture.context().convertOnTransfer, std::uint8_t{0});
        QCOMPARE(window.deviceList()->topLevelItemCount(), 1);

        // Second half: TRANSFORM on a player row converts it back onto the PC.
        fixture.selectDeviceRows({0});
        fixture.saveAnswers = {(fixture.pcFolder() / "back.rec").string()};
        click(window, res::kTransformButton);
        QVERIFY(fixture.boxTexts().empty());
        // The answer back.rec is saved as back.wav, beside the original.
        QCOMPARE(fixture.pcNames(), (std::vector<std::string>{"back.wav", "talk.wav"}));
        // soxi -s prints the sample count; a positive count shows that a readable wave came back.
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
        // 120 seconds of audio, so the conversion is still running when the progress display
        // shows.
        const auto made = player::test::runTool("sox -n -r 8000 -c 1 -b 16 " +
                                                player::test::quoted(wav) + " synth 120 sine 440");
        QVERIFY2(made.status == 0, made.output.c_str());
        MainDialog& window = fixture.open();
        fixture.showPcFolder();
        fixture.selectPcFiles({"long.wav"});
        QString title;
        bool focused = false;
        // The progress display is the window that the wait window owns.
        WhenShown user(
            [](QWidget* shown) { return shown->parentWidget() == WaitDialog::current(); },
            [&](QWidget* display) {
                // Title and focus are read before Escape is sent to the display.
                title = display->windowTitle();
                focused = display->isActiveWindow();
                QTest::keyClick(display, Qt::Key_Escape);
            });
        click(window, res::kTransformButton);
        QVERIFY(user.fired());
        QCOMPARE(title, QStringLiteral("TOLV3200 Encoding ..."));
        // The display had focus, so the Escape reached it as a user's key would.
        QVERIFY(focused);
        // A cancelled conversion sends nothing and leaves the PC's files as they were.
        QVERIFY(fixture.playerNames().empty());
        QCOMPARE(fixture.pcNames(), std::vector<std::string>{"long.wav"});
    }

    void waitWindowSwallowsEnterAndEscape() {
        WindowFixture fixture;
        fixture.putOnPlayer("SLOW.MP3", patternBytes(300000, 40));
        // A slow emulated bus keeps the 300000-byte upload running while the handler below acts on
        // the wait window.
        fixture.setBusSpeed(400000);
        MainDialog& window = fixture.open();
        fixture.selectDeviceRows({0});
        const fs::path target = fixture.pcFolder() / "slow.mp3";
        fixture.saveAnswers = {target.string()};
        bool stayedOpen = false;
        QString caption;
        WhenShown user([](QWidget* shown) { return shown == WaitDialog::current(); },
                       [&](QWidget* shown) {
                           auto* wait = static_cast<WaitDialog*>(shown);
                           caption = wait->windowTitle();
                           // Return and Escape go to the wait window, and Escape also goes to its
                           // detail child; none of them may close it or stop the upload.
                           QTest::keyClick(wait, Qt::Key_Return);
                           QTest::keyClick(wait, Qt::Key_Escape);
                           QTest::keyClick(wait->detail(), Qt::Key_Escape);
                           stayedOpen = WaitDialog::current() == wait && wait->isVisible();
                       });
        click(window, res::kUpButton);
        QVERIFY(user.fired());
        QVERIFY(stayedOpen);
        QCOMPARE(caption, QString(text::kUploadCaption));
        // The whole file still arrives.
        QCOMPARE(readFileBytes(target), patternBytes(300000, 40));
    }

    void removalDuringAnUploadClosesTheWaitWindow() {
        WindowFixture fixture;
        fixture.putOnPlayer("LONG.MP3", patternBytes(2000000, 41));
        // 2000000 bytes at bus speed 500000 keep the upload going long enough to pull the player
        // partway through.
        fixture.setBusSpeed(500000);
        MainDialog& window = fixture.open();
        fixture.selectDeviceRows({0});
        const fs::path target = fixture.pcFolder() / "long.mp3";
        fixture.saveAnswers = {target.string()};
        // The player is pulled once the wait window shows the first bytes arriving.
        bool pulled = false;
        WhenShown user([](QWidget* shown) { return shown == WaitDialog::current(); },
                       [&](QWidget* wait) {
                           // Watches the wait window's progress bar so that the unplug happens
                           // mid-transfer, at the first nonzero value.
                           auto* bar = wait->findChild<QProgressBar*>();
                           QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) {
                               // pulled makes sure the player is unplugged only once, whatever
                               // later values arrive.
                               if (value > 0 && !pulled) {
                                   pulled = true;
                                   fixture.unplug();
                               }
                           });
                       });
        click(window, res::kUpButton);
        QVERIFY(pulled);
        // The unplug closed the wait window, while the main window stays open.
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
        // Any window other than the main one counts as an about box; closeBox records its title
        // and accepts it.
        const auto isBox = [&](QWidget* shown) { return shown != &window; };
        const auto closeBox = [&](QWidget* box) {
            titles << box->windowTitle();
            static_cast<QDialog*>(box)->accept();
        };
        {
            // Each WhenShown lives in its own block, so it watches only its own command.
            WhenShown user(isBox, closeBox);
            click(window, res::kAboutButton);
        }
        {
            WhenShown user(isBox, closeBox);
            window.makeWindowMenu()->actions().back()->trigger();
        }
        // The button and the menu entry open different about boxes, in that order.
        QCOMPARE(titles, (QStringList{"About the production...", "About Tavro"}));
        // About boxes change no selection, status text, listing or row highlight.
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
