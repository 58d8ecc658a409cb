/*
 * Builds the main window from a dialog template, wires its picture buttons to the commands and
 * keeps the device list in step with the player. Construction creates the controls, the PC
 * browser, the commands and the drag handler. The first show runs initDialog, which lists the PC
 * side, sets the shared transfer context to its starting values and starts a timer that polls for
 * device changes. Resizing places each control from its template geometry by its anchor, and one
 * application-wide event filter handles window keys and notes when the user touches the device
 * list.
 */
#include "app/ui/main_dialog.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPalette>
#include <QResizeEvent>
#include <QSignalBlocker>

#include <algorithm>
#include <chrono>

#include "app/device/job_runner.h"
#include "app/device/player_arrival.h"
#include "app/res/bitmaps.h"
#include "app/res/templates.h"
#include "app/ui/about_boxes.h"
#include "app/ui/commands.h"
#include "app/ui/drag_drop.h"
#include "app/ui/list_rows.h"
#include "app/ui/pc_filter.h"
#include "app/ui/resources.h"

namespace ui {
namespace {

constexpr QColor kPcListColour(200, 0, 255);
constexpr QColor kDeviceListColour(0, 0, 200);
// How long Refresh waits for a player that was plugged in a moment before: the driver offers the
// player's interface only once the plug-in has been noticed and the device started.
constexpr std::chrono::milliseconds kPlayerArrivalWait(3000);

// Unpacks a 0x00BBGGRR value: the low byte is red, the next green and the third blue, so
// 0x00FF0000 gives blue.
QColor fromColorref(std::uint32_t colorref) {
    return QColor(static_cast<int>(colorref & 0xFF), static_cast<int>((colorref >> 8) & 0xFF),
                  static_cast<int>((colorref >> 16) & 0xFF));
}

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

// Where a control goes when the window grows: shares of the PC side's extra width (left), of the
// player side's extra width (right) and of the extra height. The PC side takes half the extra
// width, the player side the rest; the buttons between them move down with the height.
struct Anchor {
    float moveByLeft = 0, moveByRight = 0, growByLeft = 0, growByRight = 0;
    float moveByHeight = 0, growByHeight = 0;
    bool keepsItsShareOfHeight = false;  // moves down in proportion to its place
};

// Controls not named here and not group boxes stay fixed. A group box follows the side its left
// edge lies on: left of the template's middle it grows with the PC side, otherwise it moves and
// grows with the player side.
Anchor anchorFor(const res::DialogControl& control) {
    switch (control.id) {
        case res::kFolderTree:
            return {.growByLeft = 1, .growByHeight = 0.5f};
        case res::kPcList:
            return {.growByLeft = 1, .moveByHeight = 0.5f, .growByHeight = 0.5f};
        case res::kDeviceList:
        case res::kTabs:
            return {.moveByLeft = 1, .growByRight = 1, .growByHeight = 1};
        case res::kStatusLine:
            return {.moveByLeft = 1, .growByRight = 1};
        case res::kDeleteButton:
            return {.moveByLeft = 1, .moveByHeight = 1};
        case res::kFormatButton:
            return {.moveByLeft = 1, .moveByRight = 1, .moveByHeight = 1};
        case res::kTransformButton:
        case res::kUpButton:
        case res::kDownButton:
        case res::kAboutButton:
        case res::kExitButton:
        case res::kRefreshButton:
            return {.moveByLeft = 1, .keepsItsShareOfHeight = true};
        default:
            break;
    }
    if (control.kind == res::ControlKind::GroupBox)
        return control.rect.x < res::kMainDialog.width / 2
                   ? Anchor{.growByLeft = 1, .growByHeight = 1}
                   : Anchor{.moveByLeft = 1, .growByRight = 1, .growByHeight = 1};
    return {};
}

// True only for widgets whose top-level window is the given one, so keys typed in other windows of
// the program pass through untouched.
bool belongsTo(QObject* object, const QWidget* window) {
    auto* widget = qobject_cast<QWidget*>(object);
    return widget != nullptr && widget->window() == window;
}

}  // namespace

// The widgets are looked up in controls_ by template id before the browser, commands and drag
// handler are made, since those are handed the widgets or the window.
MainDialog::MainDialog(device::TransferContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    controls_ = buildDialog(*this, res::kMainDialog);
    // The first size is the template's; the window grows from there.
    templateSize_ = size();
    setMinimumSize(templateSize_);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    typeFilter_ = controls_.as<QComboBox>(res::kTypeFilter);
    folderTree_ = controls_.as<QTreeWidget>(res::kFolderTree);
    pcList_ = controls_.as<QTreeWidget>(res::kPcList);
    deviceList_ = controls_.as<QTreeWidget>(res::kDeviceList);
    statusLine_ = controls_.as<QLineEdit>(res::kStatusLine);
    tabs_ = controls_.as<TabControl>(res::kTabs);
    setWindowIcon(appIcon());
    for (int control : res::kBitmapLoadOrder)
        button(control)->loadBitmaps(*res::pictureButtonArt(control));
    browser_ = std::make_unique<PcBrowser>(folderTree_, pcList_, typeFilter_, context_);
    commands_ = std::make_unique<Commands>(*this);
    dragAndDrop_ = std::make_unique<DragAndDrop>(*this);
    // Installed on the application, so key presses aimed at child widgets reach eventFilter before
    // the widgets see them.
    qApp->installEventFilter(this);
}

// The drag handler goes first, while the window and its lists still exist; then the application
// filter is removed so no event reaches a dialog being destroyed.
MainDialog::~MainDialog() {
    dragAndDrop_.reset();
    qApp->removeEventFilter(this);
}

PictureButton* MainDialog::button(int control) const {
    return controls_.as<PictureButton>(control);
}

void MainDialog::setVisible(bool visible) {
    // The first listing runs before the window shows, so its messages come first.
    if (visible && !initialised_) {
        // Set before initDialog runs, so a show triggered from inside it cannot run it a second
        // time.
        initialised_ = true;
        initDialog();
    }
    QDialog::setVisible(visible);
}

// The status line text is saved before the first device listing and written back after it, so the
// line shows the saved text whatever the listing put there.
void MainDialog::initDialog() {
    bindButtons();
    // Where each control lies at the first size, the buttons at their bitmaps' size.
    for (QWidget* control : controls_.all())
        templateGeometry_.push_back(control->geometry());
    // The media tabs go in at indexes 1 to 3, after the tab the template built at index 0.
    tabs_->tabBar()->insertTab(1, QStringLiteral("Flash"));
    tabs_->tabBar()->insertTab(2, QStringLiteral("SMC"));
    tabs_->tabBar()->insertTab(3, QStringLiteral("MMC"));
    connect(tabs_->tabBar(), &QTabBar::currentChanged, this, &MainDialog::switchMedium);
    browser_->buildTree(true);
    setUpLists();
    typeFilter_->clear();
    for (const char* entry : kFilterEntries)
        typeFilter_->addItem(QString::fromLatin1(entry));
    context_.filterIndex = 0;
    typeFilter_->setCurrentIndex(0);
    context_.dragFromDevice = 0;
    context_.mediumPresent.fill(0);
    context_.currentMediumReady = 0;
    context_.currentTab = 0;
    context_.currentMedium = device::kFlash;
    context_.jobMedium = device::kFlash;
    updateData(true);
    // The watch is created only after the first listing, and followDeviceChanges then polls it
    // every kTimerMilliseconds.
    deviceChanges_ = std::make_unique<device::DeviceChangeWatch>();
    connect(&deviceChangeTimer_, &QTimer::timeout, this, &MainDialog::followDeviceChanges);
    deviceChangeTimer_.start(device::kTimerMilliseconds);
    refreshDeviceList();
    context_.skipRefresh = 0;
    updateData(false);
    context_.filterEdited = 0;
    context_.convertOnTransfer = 0;
    context_.selectionSource = device::SelectionSource::typeFilter;
}

// Exit saves the status text before closing. Refresh waits for a player plugged in just before,
// relists, and restores the saved status text.
void MainDialog::bindButtons() {
    connect(button(res::kExitButton), &QAbstractButton::clicked, this, [this] {
        updateData(true);
        accept();
    });
    connect(button(res::kRefreshButton), &QAbstractButton::clicked, this, [this] {
        waitForArrivingPlayer();
        refreshDeviceList();
        updateData(false);
    });
    connect(button(res::kAboutButton), &QAbstractButton::clicked, this,
            &MainDialog::openPictureAbout);
    const std::array<std::pair<int, void (Commands::*)()>, 5> commandButtons{{
        {res::kTransformButton, &Commands::transform},
        {res::kUpButton, &Commands::up},
        {res::kDownButton, &Commands::down},
        {res::kDeleteButton, &Commands::deleteFiles},
        {res::kFormatButton, &Commands::format},
    }};
    // Each button calls its Commands member through a pointer to member. The init-capture copies
    // the structured binding, which a lambda cannot capture by name before C++20.
    for (const auto& [control, command] : commandButtons)
        connect(button(control), &QAbstractButton::clicked, this, [this, command = command] {
            (commands_.get()->*command)();
            clearStaleHighlight();
        });
}

// Nothing moves until initDialog has recorded one rect per control, and each anchor is read from
// the template's control list at the same index. The odd pixel of extra width goes to the player
// side: 101 extra pixels give left 50 and right 51. A control keeping its share of height moves
// down by the extra height times its top over the template height, so a button at y 200 in a
// 400-high template moves 50 for 100 extra pixels. A size below the template's counts as zero
// extra.
void MainDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    const std::vector<QWidget*>& all = controls_.all();
    if (templateGeometry_.size() != all.size())
        return;
    const int extraWidth = std::max(0, width() - templateSize_.width());
    const int extraHeight = std::max(0, height() - templateSize_.height());
    const float left = static_cast<float>(extraWidth / 2);
    const float right = static_cast<float>(extraWidth - extraWidth / 2);
    const float down = static_cast<float>(extraHeight);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Anchor anchor = anchorFor(res::kMainDialog.controls[i]);
        const QRect from = templateGeometry_[i];
        const float moveDown =
            anchor.keepsItsShareOfHeight
                ? down * static_cast<float>(from.y()) / static_cast<float>(templateSize_.height())
                : anchor.moveByHeight * down;
        all[i]->setGeometry(
            from.x() + static_cast<int>(anchor.moveByLeft * left + anchor.moveByRight * right),
            from.y() + static_cast<int>(moveDown),
            from.width() + static_cast<int>(anchor.growByLeft * left + anchor.growByRight * right),
            from.height() + static_cast<int>(anchor.growByHeight * down));
    }
    fitPcNameColumn();
}

// Column 1 keeps its width. Column 0 gets the largest of kPcNameWidth, its content width and the
// viewport width left beside column 1, so a 500-pixel viewport with a 100-pixel size column gives
// the name at least 400.
void MainDialog::fitPcNameColumn() {
    // The name takes what its longest entry needs, and whatever the list has to spare.
    QHeaderView* header = pcList_->header();
    const int spare = pcList_->viewport()->width() - header->sectionSize(1);
    pcList_->resizeColumnToContents(0);
    header->resizeSection(0, std::max({kPcNameWidth, header->sectionSize(0), spare}));
}

// The device list's logical columns stay name, type and size, but the header shows size first and
// type second, leaving name last where stretching widens it.
void MainDialog::setUpLists() {
    setTextColour(pcList_, kPcListColour);
    pcList_->setHeaderLabels({QStringLiteral("File.Name"), QStringLiteral("File.Size")});
    pcList_->header()->setStretchLastSection(false);
    pcList_->header()->resizeSection(0, kPcNameWidth);
    pcList_->header()->resizeSection(1, kPcSizeWidth);
    connect(browser_.get(), &PcBrowser::listed, this, &MainDialog::fitPcNameColumn);

    setTextColour(deviceList_, kDeviceListColour);
    deviceList_->setHeaderLabels(
        {QStringLiteral("File.Name"), QStringLiteral("File.Type"), QStringLiteral("File.Size")});
    QHeaderView* header = deviceList_->header();
    header->moveSection(header->visualIndex(kSizeColumn), 0);
    header->moveSection(header->visualIndex(kTypeColumn), 1);
    header->resizeSection(kSizeColumn, 100);
    header->resizeSection(kTypeColumn, 60);
    header->resizeSection(kNameColumn, 80);
    // The name, the last column, takes whatever width the list has beyond the others.
    header->setStretchLastSection(true);
    deviceList_->headerItem()->setTextAlignment(kNameColumn, Qt::AlignRight | Qt::AlignVCenter);

    sortByHeaderClicks(deviceList_);
    deviceList_->viewport()->installEventFilter(this);
    // Any change of the device selection clears convertOnTransfer.
    connect(deviceList_, &QTreeWidget::itemSelectionChanged, this,
            [this] { context_.convertOnTransfer = 0; });
}

void MainDialog::removeAllRows() {
    deviceList_->clear();
}

// Each row keeps its listing position under kPositionRole, so rows can still be found and reported
// by position after the user sorts the list. A position past the end appends the row.
void MainDialog::insertRow(int position, const device::DeviceRow& row) {
    const QString name = QString::fromLocal8Bit(row.name.c_str());
    auto* item = new ListRow(QStringList{name, QString::fromLocal8Bit(row.type.c_str()),
                                         QString::fromLocal8Bit(row.sizeText.c_str())});
    item->setTextAlignment(kNameColumn, Qt::AlignRight | Qt::AlignVCenter);
    item->setNameKey(kNameColumn, name);
    item->setSizeKey(kSizeColumn, row.size);
    item->setData(kNameColumn, kPositionRole, position);
    deviceList_->insertTopLevelItem(std::min(position, deviceList_->topLevelItemCount()), item);
}

void MainDialog::listingEnded() {
    sortAsHeaderShows(deviceList_, false);
}

// Searches by stored position rather than current row index, and returns null when no row carries
// that position.
QTreeWidgetItem* MainDialog::deviceItemAt(int position) const {
    for (int row = 0; row < deviceList_->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = deviceList_->topLevelItem(row);
        if (item->data(kNameColumn, kPositionRole).toInt() == position)
            return item;
    }
    return nullptr;
}

// Positions come back ascending, whatever order the rows are shown in.
std::vector<int> MainDialog::selectedDeviceRows() const {
    std::vector<int> positions;
    for (int row = 0; row < deviceList_->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = deviceList_->topLevelItem(row);
        if (item->isSelected())
            positions.push_back(item->data(kNameColumn, kPositionRole).toInt());
    }
    std::sort(positions.begin(), positions.end());
    return positions;
}

QString MainDialog::deviceRowLabel(int position) const {
    const QTreeWidgetItem* item = deviceItemAt(position);
    return item != nullptr ? item->text(kNameColumn) : QString();
}

void MainDialog::clearStaleHighlight() {
    // Rows stay highlighted only while a command would act on them.
    if (context_.selectionSource != device::SelectionSource::none)
        return;
    for (QTreeWidget* list : {pcList_, deviceList_}) {
        // With signals blocked, clearing the selection does not emit itemSelectionChanged, which
        // would otherwise clear convertOnTransfer.
        const QSignalBlocker blocker(list);
        list->clearSelection();
        list->viewport()->update();
    }
}

void MainDialog::setListColour(std::uint32_t colorref) {
    setTextColour(deviceList_, fromColorref(colorref));
}

QColor MainDialog::deviceTextColour() const {
    return deviceList_->palette().color(QPalette::Text);
}

// With save true, the status line is copied into statusText_ in the local 8-bit encoding; with
// save false, that text is written back to the line.
void MainDialog::updateData(bool save) {
    if (save)
        statusText_ = statusLine_->text().toLocal8Bit().toStdString();
    else
        statusLine_->setText(QString::fromLocal8Bit(statusText_.c_str()));
}

// Each relisting ends by sorting again as the header shows, so a sorted list stays sorted.
void MainDialog::refreshDeviceList() {
    device::refreshDeviceList(context_, *this);
    listingEnded();
}

// Runs on each timer tick and relists only when pumpMessages reports a change.
void MainDialog::followDeviceChanges() {
    // While another window of the program is up, a command is under way on the listed player:
    // the changes wait in the queue until it is done.
    const QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal != this)
        return;
    if (!deviceChanges_->pumpMessages(context_))
        return;
    refreshDeviceList();
    updateData(false);
}

// Shows a wait cursor while waitForPlayer blocks the GUI thread.
void MainDialog::waitForArrivingPlayer() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    device::waitForPlayer(kPlayerArrivalWait);
    QApplication::restoreOverrideCursor();
}

// Tab i selects medium i + 1 for both listing and jobs, and the old medium's rows are removed
// before the relist.
void MainDialog::switchMedium(int tab) {
    context_.currentTab = tab;
    context_.currentMedium = tab + 1;
    context_.jobMedium = tab + 1;
    removeAllRows();
    refreshDeviceList();
    updateData(false);
}

// Makes the device list the source the commands act on.
void MainDialog::deviceListTouched() {
    context_.convertOnTransfer = 0;
    context_.selectionSource = device::SelectionSource::deviceList;
}

// The menu has the window as parent but is returned in a unique_ptr, so it is deleted when
// showWindowMenu returns.
std::unique_ptr<QMenu> MainDialog::makeWindowMenu() {
    auto menu = std::make_unique<QMenu>(this);
    menu->addAction(QStringLiteral("Mi&nimize"), this, &QWidget::showMinimized);
    menu->addSeparator();
    menu->addAction(QStringLiteral("&Close\tAlt+F4"), this, &QWidget::close);
    menu->addSeparator();
    menu->addAction(QString::fromUtf8(res::kAboutMenuText.data(),
                                      static_cast<qsizetype>(res::kAboutMenuText.size())),
                    this, &MainDialog::openAboutBox);
    return menu;
}

void MainDialog::showWindowMenu(const QPoint& globalPosition) {
    const auto menu = makeWindowMenu();
    menu->exec(globalPosition);
}

void MainDialog::contextMenuEvent(QContextMenuEvent* event) {
    showWindowMenu(event->globalPos());
}

void MainDialog::openAboutBox() {
    AboutDialog box(this);
    box.exec();
}

void MainDialog::openPictureAbout() {
    PictureAboutDialog box(this);
    box.exec();
}

// Alt+Space opens the window menu at the window's top-left. Return and Enter are always consumed,
// applying the typed filter only when the type filter is the selection source. Escape is consumed
// so it does not close the dialog.
bool MainDialog::filterKey(QObject* watched, QKeyEvent* key) {
    if (!belongsTo(watched, this))
        return false;
    if (key->key() == Qt::Key_Space && key->modifiers() == Qt::AltModifier) {
        showWindowMenu(mapToGlobal(QPoint(0, 0)));
        return true;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        if (context_.selectionSource == device::SelectionSource::typeFilter)
            browser_->applyTypedFilter();
        return true;
    }
    return key->key() == Qt::Key_Escape;
}

// A key this window handles is consumed. Otherwise a mouse press on the device list's viewport, or
// a key press on the list itself, marks the list as touched, and the event carries on normally.
bool MainDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && filterKey(watched, static_cast<QKeyEvent*>(event)))
        return true;
    if (watched == deviceList_->viewport() && event->type() == QEvent::MouseButtonPress)
        deviceListTouched();
    if (watched == deviceList_ && event->type() == QEvent::KeyPress)
        deviceListTouched();
    return QDialog::eventFilter(watched, event);
}

}  // namespace ui
