// Dragging rows between the panes: player files from the device list onto a folder of the tree
// or onto the PC list (uploads), PC files from the PC list onto the device list (downloads).
// The main window holds the mouse for the whole drag and decides on release, by the cursor
// position, which drop it is. Files dragged in from the desktop (a text/uri-list drop on the
// device list) are downloaded like a drop from the PC list.
#pragma once

#include <QLabel>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTreeWidget>

#include <memory>

namespace ui {

class MainDialog;

class DragAndDrop : public QObject {
    Q_OBJECT
public:
    explicit DragAndDrop(MainDialog& window);
    ~DragAndDrop() override;

    // The steps of a drag, in global coordinates (the event handlers call them; so can tests).
    void beginDrag(QTreeWidget* list, int row);
    void moveTo(const QPoint& globalPosition);
    void releaseAt(const QPoint& globalPosition);

    bool dragging() const { return dragging_; }
    int dragItem() const { return dragItem_; }
    QTreeWidgetItem* dropTreeItem() const { return dropTreeItem_; }
    // A pane's drop zone: its client area without the last 25 pixels on the right and the last 5
    // at the bottom, in global coordinates.
    static QRect dropZone(const QWidget* pane);
    QWidget* dragImage() const { return image_.get(); }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* paneAt(const QPoint& globalPosition) const;
    void setDropHighlight(QTreeWidgetItem* item);
    // The user touched a list: it becomes the pane the commands act on.
    void touched(QTreeWidget* list);

    MainDialog& window_;
    bool dragging_ = false;
    int dragItem_ = -1;
    QTreeWidgetItem* dropTreeItem_ = nullptr;
    QWidget* dragOverWindow_ = nullptr;
    QPoint hotSpot_;
    std::unique_ptr<QLabel> image_;
    QPoint pressPosition_;
    QPointer<QTreeWidget> pressList_;
    bool keepSelection_ = false;
};

}  // namespace ui
