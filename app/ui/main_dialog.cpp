#include "app/ui/main_dialog.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPalette>

#include "app/res/bitmaps.h"
#include "app/res/templates.h"
#include "app/ui/about_boxes.h"
#include "app/ui/commands.h"
#include "app/ui/drag_drop.h"
#include "app/ui/pc_filter.h"
#include "app/ui/resources.h"

namespace ui {
namespace {

constexpr QColor kPcListColour(200, 0, 255);
constexpr QColor kDeviceListColour(0, 0, 200);

QColor fromColorref(std::uint32_t colorref) {
    return QColor(static_cast<int>(colorref & 0xFF), static_cast<int>((colorref >> 8) & 0xFF),
                  static_cast<int>((colorref >> 16) & 0xFF));
}

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

bool belongsTo(QObject* object, const QWidget* window) {
    auto* widget = qobject_cast<QWidget*>(object);
    return widget != nullptr && widget->window() == window;
}

}  // namespace

MainDialog::MainDialog(device::TransferContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    controls_ = buildDialog(*this, res::kMainDialog);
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
    qApp->installEventFilter(this);
}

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
        initialised_ = true;
        initDialog();
    }
    QDialog::setVisible(visible);
}

void MainDialog::initDialog() {
    bindButtons();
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
    refreshDeviceList();
    context_.skipRefresh = 0;
    updateData(false);
    context_.filterEdited = 0;
    context_.convertOnTransfer = 0;
    context_.selectionSource = device::SelectionSource::typeFilter;
}

void MainDialog::bindButtons() {
    connect(button(res::kExitButton), &QAbstractButton::clicked, this, [this] {
        updateData(true);
        accept();
    });
    connect(button(res::kRefreshButton), &QAbstractButton::clicked, this, [this] {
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
    for (const auto& [control, command] : commandButtons)
        connect(button(control), &QAbstractButton::clicked, this,
                [this, command = command] { (commands_.get()->*command)(); });
}

void MainDialog::setUpLists() {
    setTextColour(pcList_, kPcListColour);
    pcList_->setHeaderLabels({QStringLiteral("File.Name"), QStringLiteral("File.Size")});
    pcList_->header()->resizeSection(0, 125);
    pcList_->header()->resizeSection(1, 125);

    setTextColour(deviceList_, kDeviceListColour);
    deviceList_->setHeaderLabels(
        {QStringLiteral("File.Name"), QStringLiteral("File.Type"), QStringLiteral("File.Size")});
    QHeaderView* header = deviceList_->header();
    header->moveSection(header->visualIndex(kSizeColumn), 0);
    header->moveSection(header->visualIndex(kTypeColumn), 1);
    header->resizeSection(kSizeColumn, 100);
    header->resizeSection(kTypeColumn, 60);
    header->resizeSection(kNameColumn, 80);
    deviceList_->headerItem()->setTextAlignment(kNameColumn, Qt::AlignRight | Qt::AlignVCenter);

    deviceList_->viewport()->installEventFilter(this);
    connect(deviceList_, &QTreeWidget::itemSelectionChanged, this,
            [this] { context_.convertOnTransfer = 0; });
}

void MainDialog::removeAllRows() {
    deviceList_->clear();
}

void MainDialog::insertRow(int position, const device::DeviceRow& row) {
    auto* item = new QTreeWidgetItem(QStringList{QString::fromLocal8Bit(row.name.c_str()),
                                                 QString::fromLocal8Bit(row.type.c_str()),
                                                 QString::fromLocal8Bit(row.sizeText.c_str())});
    item->setTextAlignment(kNameColumn, Qt::AlignRight | Qt::AlignVCenter);
    deviceList_->insertTopLevelItem(std::min(position, deviceList_->topLevelItemCount()), item);
}

std::vector<int> MainDialog::selectedDeviceRows() const {
    std::vector<int> rows;
    for (int row = 0; row < deviceList_->topLevelItemCount(); ++row)
        if (deviceList_->topLevelItem(row)->isSelected())
            rows.push_back(row);
    return rows;
}

QString MainDialog::deviceRowLabel(int row) const {
    return deviceList_->topLevelItem(row)->text(kNameColumn);
}

void MainDialog::setListColour(std::uint32_t colorref) {
    setTextColour(deviceList_, fromColorref(colorref));
}

QColor MainDialog::deviceTextColour() const {
    return deviceList_->palette().color(QPalette::Text);
}

void MainDialog::updateData(bool save) {
    if (save)
        statusText_ = statusLine_->text().toLocal8Bit().toStdString();
    else
        statusLine_->setText(QString::fromLocal8Bit(statusText_.c_str()));
}

void MainDialog::refreshDeviceList() {
    device::refreshDeviceList(context_, *this);
}

void MainDialog::switchMedium(int tab) {
    context_.currentTab = tab;
    context_.currentMedium = tab + 1;
    context_.jobMedium = tab + 1;
    removeAllRows();
    refreshDeviceList();
    updateData(false);
}

void MainDialog::deviceListTouched() {
    context_.convertOnTransfer = 0;
    context_.selectionSource = device::SelectionSource::deviceList;
}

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
