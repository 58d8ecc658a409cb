/*
 * Runs a hand-made drag between the main window's PC list, device list and folder tree, and
 * accepts file drops from outside onto the device list. An event filter on both list viewports and
 * on the window watches presses; once the mouse moves far enough from a press on a row, beginDrag
 * shows a translucent image of the row, grabs the mouse and sets dragging_. From then on moves
 * update the image and the folder highlight, and the left-button release picks the target by
 * screen rectangles and calls the matching Commands method. The context's dragFromDevice flag
 * carries the direction from beginDrag to releaseAt.
 */
#include "app/ui/drag_drop.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include <vector>

#include "app/ui/commands.h"
#include "app/ui/main_dialog.h"

namespace ui {
namespace {

// The drag image is offset so the cursor sits this many pixels inside its top-left corner, a
// little further in for device rows.
constexpr QPoint kPcHotSpot(6, 6);
constexpr QPoint kDeviceHotSpot(8, 8);
// Margins taken off the right and bottom of each pane's client area by dropZone.
constexpr int kRightMargin = 25;
constexpr int kBottomMargin = 5;

// The drag image: the row as the list draws it.
QPixmap rowImage(QTreeWidget* list, int row) {
    // Only the visible part of the row is grabbed from the viewport, so a row partly scrolled out
    // gives a partial image.
    QTreeWidgetItem* item = list->topLevelItem(row);
    const QRect rect = list->visualItemRect(item);
    return list->viewport()->grab(rect);
}

}  // namespace

// Mouse events on the lists reach their viewports, so the filter sits there; the window's filter
// catches moves and the release while the window holds the mouse grab. The device list accepts
// drops on both widget and viewport so external drag events arrive at the filtered viewport.
DragAndDrop::DragAndDrop(MainDialog& window) : window_(window) {
    for (QTreeWidget* list : {window_.pcList(), window_.deviceList()})
        list->viewport()->installEventFilter(this);
    window_.deviceList()->setAcceptDrops(true);
    window_.deviceList()->viewport()->setAcceptDrops(true);
    window_.installEventFilter(this);
}

DragAndDrop::~DragAndDrop() {
    for (QTreeWidget* list : {window_.pcList(), window_.deviceList()})
        list->viewport()->removeEventFilter(this);
    window_.removeEventFilter(this);
}

// The zone is in global coordinates with inclusive corners. A pane whose client area starts at
// global (100, 200) and is 300 by 150 gives a zone from (100, 200) to (375, 345).
QRect DragAndDrop::dropZone(const QWidget* pane) {
    const QRect client = pane->contentsRect();
    const QPoint topLeft = pane->mapToGlobal(client.topLeft());
    // right - 25 and bottom - 5 as inclusive limits of the platform's exclusive corner
    return QRect(topLeft, QPoint(topLeft.x() + client.width() - kRightMargin,
                                 topLeft.y() + client.height() - kBottomMargin));
}

// Only a drag from the device list sets dragFromDevice; releaseAt reads and clears it to choose
// targets. The image is a parentless tool-tip window that ignores input, so it does not take the
// mouse events. grabMouse sends every later mouse event to the window, where the filter ends the
// drag.
void DragAndDrop::beginDrag(QTreeWidget* list, int row) {
    const bool fromDevice = list == window_.deviceList();
    if (fromDevice)
        window_.context().dragFromDevice = 1;
    dragItem_ = row;
    image_ = std::make_unique<QLabel>(
        nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput);
    image_->setAttribute(Qt::WA_TransparentForMouseEvents);
    image_->setPixmap(rowImage(list, row));
    image_->setWindowOpacity(0.7);
    hotSpot_ = fromDevice ? kDeviceHotSpot : kPcHotSpot;
    image_->move(QCursor::pos() - hotSpot_);
    image_->show();
    dragging_ = true;
    dropTreeItem_ = nullptr;
    dragOverWindow_ = nullptr;
    window_.grabMouse();
}

// A press on a selected row records which list the selection came from and clears
// convertOnTransfer; the commands read both from the context.
void DragAndDrop::touched(QTreeWidget* list) {
    device::TransferContext& context = window_.context();
    context.convertOnTransfer = 0;
    context.selectionSource = list == window_.deviceList() ? device::SelectionSource::deviceList
                                                           : device::SelectionSource::pcList;
}

// The parent walk maps a hit on a viewport or header to its list or tree; any other child, or
// nullptr outside the window, comes back as found.
QWidget* DragAndDrop::paneAt(const QPoint& globalPosition) const {
    QWidget* at = window_.childAt(window_.mapFromGlobal(globalPosition));
    for (QWidget* widget = at; widget != nullptr; widget = widget->parentWidget()) {
        if (widget == window_.folderTree() || widget == window_.pcList() ||
            widget == window_.deviceList())
            return widget;
    }
    return at;
}

// An empty QBrush restores the previous item's default colours; nullptr clears the highlight
// without setting a new one.
void DragAndDrop::setDropHighlight(QTreeWidgetItem* item) {
    if (dropTreeItem_ != nullptr && dropTreeItem_ != item) {
        dropTreeItem_->setBackground(0, QBrush());
        dropTreeItem_->setForeground(0, QBrush());
    }
    dropTreeItem_ = item;
    if (item != nullptr) {
        const QPalette palette = window_.folderTree()->palette();
        item->setBackground(0, palette.brush(QPalette::Highlight));
        item->setForeground(0, palette.brush(QPalette::HighlightedText));
    }
}

// Leaving a pane drops the highlight. Only a drag from the device list marks tree folders, and
// itemAt gives nullptr between or below items, which clears it.
void DragAndDrop::moveTo(const QPoint& globalPosition) {
    if (!dragging_)
        return;
    if (image_)
        image_->move(globalPosition - hotSpot_);
    QWidget* over = paneAt(globalPosition);
    if (over != dragOverWindow_ && dropTreeItem_ != nullptr)
        setDropHighlight(nullptr);
    dragOverWindow_ = over;
    if (window_.context().dragFromDevice != 0 && over == window_.folderTree()) {
        QTreeWidget* tree = window_.folderTree();
        setDropHighlight(tree->itemAt(tree->viewport()->mapFromGlobal(globalPosition)));
    }
}

void DragAndDrop::releaseAt(const QPoint& globalPosition) {
    if (!dragging_)
        return;
    // The display may have merged the last moves into the release: the folder under the cursor
    // is taken where the button comes up.
    moveTo(globalPosition);
    image_.reset();
    window_.releaseMouse();
    dragging_ = false;
    // Device drags go to the tree, checked first, or to the PC list; PC drags only to the device
    // list, and a release anywhere else does nothing. dragFromDevice is cleared before the command
    // runs, and the highlight is cleared after it in every device case.
    Commands& commands = window_.commands();
    if (window_.context().dragFromDevice != 0) {
        window_.context().dragFromDevice = 0;
        if (dropZone(window_.folderTree()).contains(globalPosition))
            commands.dropOnTree(dropTreeItem_, [this] { setDropHighlight(nullptr); });
        else if (dropZone(window_.pcList()).contains(globalPosition))
            commands.dropOnPcList();
        setDropHighlight(nullptr);
        return;
    }
    if (dropZone(window_.deviceList()).contains(globalPosition))
        commands.dropOnDeviceList();
}

bool DragAndDrop::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    // While dragging, every move and release is consumed; a release of another button is swallowed
    // without ending the drag.
    if (dragging_ && (type == QEvent::MouseMove || type == QEvent::MouseButtonRelease)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (type == QEvent::MouseMove)
            moveTo(mouse->globalPosition().toPoint());
        else if (mouse->button() == Qt::LeftButton)
            releaseAt(mouse->globalPosition().toPoint());
        return true;
    }
    auto* viewport = qobject_cast<QWidget*>(watched);
    auto* list = viewport ? qobject_cast<QTreeWidget*>(viewport->parentWidget()) : nullptr;
    const bool onList = list == window_.pcList() || list == window_.deviceList();
    // A press on an unselected row, on empty space or with a modifier goes on to the list, which
    // changes the selection as usual.
    if (onList && type == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            pressPosition_ = mouse->position().toPoint();
            pressList_ = list;
            // A press on a selected row may begin a drag of the whole selection: the selection
            // stays until the button comes up without a drag.
            QTreeWidgetItem* item = list->itemAt(pressPosition_);
            if (item != nullptr && item->isSelected() && mouse->modifiers() == Qt::NoModifier) {
                keepSelection_ = true;
                touched(list);
                return true;
            }
        }
    } else if (onList && type == QEvent::MouseMove && pressList_ == list && !dragging_) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The drag starts once the Manhattan distance from the press reaches the platform's start
        // distance, using the row under the press point rather than the current one. A press on
        // empty space clears pressList_, so no drag starts for it. While a selected row is held,
        // moves are swallowed so the list does not extend the selection.
        if ((mouse->buttons() & Qt::LeftButton) &&
            (mouse->position().toPoint() - pressPosition_).manhattanLength() >=
                QApplication::startDragDistance()) {
            QTreeWidgetItem* item = list->itemAt(pressPosition_);
            pressList_ = nullptr;
            keepSelection_ = false;
            if (item != nullptr) {
                beginDrag(list, list->indexOfTopLevelItem(item));
                return true;
            }
        }
        if (keepSelection_)
            return true;
    } else if (onList && type == QEvent::MouseButtonRelease) {
        // Any release ends the pending press.
        pressList_ = nullptr;
        if (keepSelection_) {
            // A plain click on a selected row: that row alone becomes the selection.
            keepSelection_ = false;
            QTreeWidgetItem* item =
                list->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint());
            if (item != nullptr) {
                list->clearSelection();
                list->setCurrentItem(item);
                item->setSelected(true);
            }
            return true;
        }
    }
    // External drags are accepted only when they carry URLs and only over the device list's
    // viewport; watched widgets without a list parent, such as the window, give no list.
    if (list == window_.deviceList() && (type == QEvent::DragEnter || type == QEvent::DragMove)) {
        auto* drag = static_cast<QDropEvent*>(event);
        if (drag->mimeData()->hasUrls()) {
            drag->acceptProposedAction();
            return true;
        }
    }
    if (list == window_.deviceList() && type == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        if (drop->mimeData()->hasUrls()) {
            drop->acceptProposedAction();
            // The dropped URLs are copied into a std::vector for dropUrls.
            const QList<QUrl> dropped = drop->mimeData()->urls();
            window_.commands().dropUrls(std::vector<QUrl>(dropped.begin(), dropped.end()));
            return true;
        }
    }
    // Everything else goes on to the watched widget.
    return QObject::eventFilter(watched, event);
}

}  // namespace ui
