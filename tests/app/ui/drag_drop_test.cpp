// Drag and drop between the panes with synthesised mouse events, and files dropped from the
// desktop, on the real device stack and the emulated player.
#include <QApplication>
#include <QMimeData>
#include <QTest>

#include <filesystem>

#include "app/device/message_texts.h"
#include "app/ui/commands.h"
#include "app/ui/drag_drop.h"
#include "app/ui/drop_texts.h"
#include "app/ui/main_dialog.h"
#include "tests/app/ui/window_fixture.h"

namespace ui::test {
namespace {

namespace fs = std::filesystem;
using player::test::patternBytes;
using player::test::readFileBytes;

// Centre of the item's row, turned from viewport coordinates into global screen coordinates. That
// is the form dragRow's target and DragAndDrop::moveTo take.
QPoint rowCentre(QTreeWidget* list, QTreeWidgetItem* item) {
    return list->viewport()->mapToGlobal(list->visualItemRect(item).center());
}

// Presses on a row, moves far enough to begin the drag, then moves over target and releases
// there; the main window holds the mouse after the drag began.
void dragRow(MainDialog& window, QTreeWidget* list, int row, const QPoint& target) {
    // The press and the first move go to the list's viewport in its own coordinates, because that
    // is where the drag starts. Every later event goes to the window, with the global target
    // mapped back into window coordinates.
    QWidget* viewport = list->viewport();
    const QPoint start = list->visualItemRect(list->topLevelItem(row)).center();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, start);
    // Twelve pixels straight down from the row centre. If that move does not start a drag, the
    // check below fails here rather than at the target.
    QTest::mouseMove(viewport, start + QPoint(0, 12));
    QVERIFY(window.dragAndDrop().dragging());
    QTest::mouseMove(&window, window.mapFromGlobal(target));
    QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, window.mapFromGlobal(target));
    // The release must end the drag whatever the drop did, so every test using this helper also
    // checks that the drag state is cleared.
    QVERIFY(!window.dragAndDrop().dragging());
}

// The texts of the boxes shown, one a line.
QString shown(const std::vector<std::string>& texts) {
    // Joining with newlines makes an empty list equal an empty QString, which is how the tests
    // assert that no box appeared. A single text comes back unchanged, so one expected message can
    // be compared whole.
    QStringList lines;
    for (const auto& text : texts)
        lines << QString::fromStdString(text);
    return lines.join('\n');
}

}  // namespace

class DragDropTest : public QObject {
    Q_OBJECT
private slots:
    void playerFileDroppedOnATreeFolderLandsThere() {
        WindowFixture fixture;
        fixture.putOnPlayer("TUNE.MP3", patternBytes(70000, 1));
        // Made before the window opens, so expanding the desktop item below lists it as a child.
        fs::create_directories(fixture.pcFolder() / "Inbox");
        MainDialog& window = fixture.open();
        QTreeWidgetItem* desktop = window.browser().desktopItem();
        // Expanding fills the desktop item's children from the disk; without it, findChildByText
        // would not find Inbox.
        desktop->setExpanded(true);
        QTreeWidgetItem* inbox = window.browser().findChildByText(desktop, "Inbox");
        QVERIFY(inbox != nullptr);
        // A file that reaches the player after the listing: a tree drop does not re-list.
        fixture.putOnPlayer("LATER.MP3", patternBytes(10, 2));
        fixture.selectDeviceRows({0});
        // The row's label pads the 8.3 name; the PC file takes the listed name.
        QVERIFY(fixture.deviceNames()[0].starts_with("TUNE    "));
        // Drops onto the centre of the Inbox row, which is a global point as dragRow expects.
        dragRow(window, window.deviceList(), 0, rowCentre(window.folderTree(), inbox));
        // No box at all, not even a replace prompt.
        QCOMPARE(shown(fixture.boxTexts()), QString());
        // The 70000 bytes arrive under the listed name TUNE.MP3, not under the padded label
        // checked above.
        QCOMPARE(readFileBytes(fixture.pcFolder() / "Inbox" / "TUNE.MP3"), patternBytes(70000, 1));
        // Still one row: LATER.MP3 stays unlisted, so the tree drop did not re-read the player.
        QCOMPARE(window.deviceList()->topLevelItemCount(), 1);
        // The drag-source flag in the shared context is back to zero once the drop is done.
        QCOMPARE(fixture.context().dragFromDevice, std::uint8_t{0});
        // The folder highlight is gone after the drop.
        QVERIFY(window.dragAndDrop().dropTreeItem() == nullptr);
    }

    void releaseOverTheTreesLast25PixelsDoesNothing() {
        WindowFixture fixture;
        fixture.putOnPlayer("TUNE.MP3", patternBytes(500, 3));
        MainDialog& window = fixture.open();
        QTreeWidgetItem* desktop = window.browser().desktopItem();
        fixture.selectDeviceRows({0});
        // The drop zone ends before the tree's last 25 pixels. A point at zone.right() lies inside
        // it, and a point three pixels further right falls in the excluded strip; both are at the
        // desktop row's height.
        const QRect zone = DragAndDrop::dropZone(window.folderTree());
        const QPoint inZone(zone.right(), rowCentre(window.folderTree(), desktop).y());
        const QPoint scrollBar(zone.right() + 3, inZone.y());
        // Released outside the zone: no box, and nothing is written to the PC folder.
        dragRow(window, window.deviceList(), 0, scrollBar);
        QCOMPARE(shown(fixture.boxTexts()), QString());
        QVERIFY(fs::is_empty(fixture.pcFolder()));
        // The same drag released one column inside the zone drops on the desktop item, whose
        // folder is the fixture's PC folder, so exactly one entry appears there.
        dragRow(window, window.deviceList(), 0, inZone);
        QCOMPARE(std::distance(fs::directory_iterator(fixture.pcFolder()), {}), 1);
    }

    void aFolderHoldingTheNameAsksAndCancelSkipsThatFileOnly() {
        WindowFixture fixture;
        fixture.putOnPlayer("ONE.MP3", patternBytes(800, 4));
        fixture.putOnPlayer("TWO.MP3", patternBytes(900, 5));
        MainDialog& window = fixture.open();
        const std::vector<std::string> labels{"ONE.MP3", "TWO.MP3"};
        // Written after the window opened; only ONE.MP3 meets an existing file on the PC, and
        // TWO.MP3 has no clash.
        fixture.writePcFile(labels[0], patternBytes(10, 6));
        fixture.selectDeviceRows({0, 1});
        // One queued answer, used by the single replace prompt.
        fixture.answer({IDCANCEL});
        // Row 1 is dragged while rows 0 and 1 are both selected. Both files travel, as TWO.MP3
        // arriving below shows.
        dragRow(window, window.deviceList(), 1,
                rowCentre(window.folderTree(), window.browser().desktopItem()));
        // Exactly one box, for ONE.MP3; TWO.MP3 had nothing to replace, so it was not asked about.
        QCOMPARE(shown(fixture.boxTexts()),
                 QString::fromStdString("Replace The Existing File " + labels[0] + "?"));
        // Cancel kept the 10-byte PC file, while the other file of the same drop still arrived in
        // full.
        QCOMPARE(readFileBytes(fixture.pcFolder() / labels[0]), patternBytes(10, 6));
        QCOMPARE(readFileBytes(fixture.pcFolder() / labels[1]), patternBytes(900, 5));
    }

    void aDropOnTheMyComputerRootIsRefused() {
        WindowFixture fixture;
        fixture.putOnPlayer("ONE.MP3", patternBytes(800, 7));
        MainDialog& window = fixture.open();
        fixture.selectDeviceRows({0});
        dragRow(window, window.deviceList(), 0,
                rowCentre(window.folderTree(), window.browser().myComputerItem()));
        // The whole box list equals this one text: the drop is refused with a single message, and
        // no copy is tried.
        QCOMPARE(shown(fixture.boxTexts()), QString(drop_text::kMyComputerFolder));
    }

    void pcFilesOnTheDeviceListWithNoMediumReady() {
        WindowFixture fixture;
        fixture.writePcFile("song.mp3", patternBytes(3000, 8));
        MainDialog& window = fixture.open();
        window.tabs()->setCurrentIndex(1);  // no SMC card
        fixture.showPcFolder();
        fixture.selectPcFiles({"song.mp3"});
        // Dropped at (40, 40) inside the device list's viewport, given as a global point.
        dragRow(window, window.pcList(), 0,
                window.deviceList()->viewport()->mapToGlobal(QPoint(40, 40)));
        // The refusal is the only box, and nothing reaches the player.
        QCOMPARE(shown(fixture.boxTexts()), QString(drop_text::kNoCurrentCardDrop));
        QVERIFY(fixture.playerNames().empty());
    }

    void pcFilesOnTheDeviceListLandOnThePlayer() {
        WindowFixture fixture;
        fixture.writePcFile("song.mp3", patternBytes(70000, 9));
        MainDialog& window = fixture.open();
        fixture.showPcFolder();
        fixture.selectPcFiles({"song.mp3"});
        dragRow(window, window.pcList(), 0,
                window.deviceList()->viewport()->mapToGlobal(QPoint(40, 40)));
        QCOMPARE(shown(fixture.boxTexts()), QString());
        // The PC file arrives on the player intact under its PC name, and the device list is
        // re-read to show it.
        QCOMPARE(fixture.playerFile("song.mp3"), patternBytes(70000, 9));
        QCOMPARE(window.deviceList()->topLevelItemCount(), 1);
    }

    void aDropOnThePcListReReadsTheDeviceList() {
        WindowFixture fixture;
        fixture.putOnPlayer("TUNE.MP3", patternBytes(4000, 10));
        MainDialog& window = fixture.open();
        fixture.showPcFolder();
        // Added after the window listed the player, so it shows only if the drop re-reads the
        // device list.
        fixture.putOnPlayer("LATER.MP3", patternBytes(10, 11));
        fixture.selectDeviceRows({0});
        const std::string label = "TUNE.MP3";
        dragRow(window, window.deviceList(), 0,
                window.pcList()->viewport()->mapToGlobal(QPoint(30, 30)));
        QCOMPARE(shown(fixture.boxTexts()), QString());
        QCOMPARE(readFileBytes(fixture.pcFolder() / label), patternBytes(4000, 10));
        // Two rows means the device list was re-read, unlike the tree drop, where LATER.MP3 stayed
        // hidden.
        QCOMPARE(window.deviceList()->topLevelItemCount(), 2);
        QCOMPARE(fixture.pcNames(), std::vector<std::string>{label});
    }

    void onlyPlayerFilesHighlightATreeFolder() {
        WindowFixture fixture;
        fixture.putOnPlayer("TUNE.MP3", patternBytes(100, 12));
        fixture.writePcFile("song.mp3", patternBytes(100, 13));
        MainDialog& window = fixture.open();
        fixture.showPcFolder();
        // Drives DragAndDrop directly, with no mouse events, to watch the tree highlight between
        // moves.
        DragAndDrop& dnd = window.dragAndDrop();
        const QPoint overDesktop = rowCentre(window.folderTree(), window.browser().desktopItem());
        fixture.selectPcFiles({"song.mp3"});
        dnd.beginDrag(window.pcList(), 0);
        dnd.moveTo(overDesktop);
        // PC files over a tree folder light nothing; only files from the player mark a folder as a
        // target.
        QVERIFY(dnd.dropTreeItem() == nullptr);
        // Release at the window's (1, 1) corner, away from the panes, which ends the drag with no
        // effect.
        dnd.releaseAt(window.mapToGlobal(QPoint(1, 1)));
        fixture.selectDeviceRows({0});
        dnd.beginDrag(window.deviceList(), 0);
        dnd.moveTo(overDesktop);
        // A player file over the desktop row highlights that item, and moving off the tree clears
        // it again.
        QVERIFY(dnd.dropTreeItem() == window.browser().desktopItem());
        dnd.moveTo(window.mapToGlobal(QPoint(1, 1)));
        QVERIFY(dnd.dropTreeItem() == nullptr);
        dnd.releaseAt(window.mapToGlobal(QPoint(1, 1)));
        // Neither drag did anything: no box, and the player still holds only TUNE.MP3.
        QCOMPARE(shown(fixture.boxTexts()), QString());
        QVERIFY(fixture.playerNames() == std::vector<std::string>{"TUNE.MP3"});
    }

    void desktopDropsOfAnythingButLocalFilesAreRefused_data() {
        // Each row names one kind of URL that spoils a drop: a folder, a local file that does not
        // exist, or a remote address.
        QTest::addColumn<QString>("what");
        QTest::newRow("folder") << "folder";
        QTest::newRow("missing file") << "missing";
        QTest::newRow("remote URL") << "remote";
    }

    void desktopDropsOfAnythingButLocalFilesAreRefused() {
        QFETCH(QString, what);
        WindowFixture fixture;
        const fs::path good = fixture.writePcFile("good.mp3", patternBytes(100, 14));
        fs::create_directories(fixture.pcFolder() / "folder");
        MainDialog& window = fixture.open();
        // The second URL is picked by the row; the first is always a real local file.
        QUrl bad = what == "folder"    ? QUrl::fromLocalFile(QString::fromStdString(
                                             (fixture.pcFolder() / "folder").string()))
                   : what == "missing" ? QUrl::fromLocalFile(QString::fromStdString(
                                             (fixture.pcFolder() / "gone.mp3").string()))
                                       : QUrl("https://example.org/song.mp3");
        // One mime data object serves both events and is deleted at the end, after both sendEvent
        // calls have returned.
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(QString::fromStdString(good.string())), bad});
        QWidget* viewport = window.deviceList()->viewport();
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        // The enter is accepted even with the bad URL in the list, so the refusal comes only at
        // the drop.
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        const auto texts = fixture.boxTexts();
        // One box for the whole drop, and the good file is not sent either: one bad URL refuses
        // every file in the drop.
        QCOMPARE(texts.size(), std::size_t{1});
        QVERIFY(texts[0].starts_with("Only files on this PC can be sent to the player: "));
        QVERIFY(fixture.playerNames().empty());
        delete data;
    }

    void aDesktopDropOfLocalFilesDownloadsThem() {
        WindowFixture fixture;
        const fs::path one = fixture.writePcFile("one.mp3", patternBytes(5000, 15));
        const fs::path two = fixture.writePcFile("two.wav", patternBytes(6000, 16));
        MainDialog& window = fixture.open();
        // Calls the drop handler directly, skipping the drag events.
        window.commands().dropUrls({QUrl::fromLocalFile(QString::fromStdString(one.string())),
                                    QUrl::fromLocalFile(QString::fromStdString(two.string()))});
        QCOMPARE(shown(fixture.boxTexts()), QString());
        QCOMPARE(fixture.playerFile("one.mp3"), patternBytes(5000, 15));
        QCOMPARE(fixture.playerFile("two.wav"), patternBytes(6000, 16));
        // Both files land, and the device list is re-read to two rows.
        QCOMPARE(window.deviceList()->topLevelItemCount(), 2);
    }
};

}  // namespace ui::test

QTEST_MAIN(ui::test::DragDropTest)
#include "drag_drop_test.moc"
