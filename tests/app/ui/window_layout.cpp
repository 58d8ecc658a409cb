// Prints where the main window's controls lie, as shell assignments for the xdotool test: each
// control of the template as control_ID="x y width height" in pixels from the window's client
// corner (buttons at their bitmap's size), and the row and header heights of the lists.
// Usage: tavro_window_layout [WIDTH HEIGHT]   (the window resized to that size first)
#include <QApplication>
#include <QHeaderView>

#include <cstdio>
#include <cstdlib>

#include "app/res/templates.h"
#include "app/ui/main_dialog.h"
#include "tests/app/ui/window_fixture.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ui::test::WindowFixture fixture(false);
    ui::MainDialog& window = fixture.open();
    if (argc == 3)
        window.resize(std::atoi(argv[1]), std::atoi(argv[2]));
    // What the window does once it is up (the tree's icons, which set its rows' height) first.
    QCoreApplication::processEvents();
    for (const auto& control : res::kMainDialog.controls) {
        if (control.id == res::kNoId)
            continue;
        const QRect at = window.controls().control(control.id)->geometry();
        std::printf("control_%d=\"%d %d %d %d\"\n", control.id, at.x(), at.y(), at.width(),
                    at.height());
    }
    // One row of each list as the list draws it.
    QTreeWidget* list = window.pcList();
    auto* probe = new QTreeWidgetItem(list, QStringList{QStringLiteral("probe")});
    std::printf("list_header_height=%d\n", list->header()->height());
    std::printf("list_row_height=%d\n", list->visualItemRect(probe).height());
    std::printf("tree_row_height=%d\n",
                window.folderTree()->visualItemRect(window.browser().desktopItem()).height());
    std::printf("pc_size_header_x=%d\n", list->header()->sectionViewportPosition(1));
    std::printf("device_size_header_x=%d\n",
                window.deviceList()->header()->sectionViewportPosition(ui::kSizeColumn));
    delete probe;
    return 0;
}
