#include "app/ui/pc_browser.h"

#include <QEvent>
#include <QHeaderView>
#include <QLineEdit>

#include <filesystem>

#include "app/ui/mounts.h"
#include "app/ui/pc_filter.h"

namespace ui {
namespace {

constexpr int kKindRole = Qt::UserRole;
constexpr int kDrivePathRole = Qt::UserRole + 1;

QString fromLocal(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

PcBrowser::PcBrowser(QTreeWidget* tree, QTreeWidget* list, QComboBox* typeFilter,
                     device::TransferContext& context, QObject* parent)
    : QObject(parent),
      tree_(tree),
      list_(list),
      typeFilter_(typeFilter),
      context_(context),
      desktopPath_(desktopFolder()) {
    connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        context_.convertOnTransfer = 0;
        expandItem(item);
    });
    connect(tree_, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        context_.convertOnTransfer = 0;
        collapseItem(item, true);
    });
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { selectionChanged(current); });
    connect(typeFilter_, &QComboBox::activated, this, &PcBrowser::chooseFilter);
    if (QLineEdit* edit = typeFilter_->lineEdit()) {
        connect(edit, &QLineEdit::textEdited, this, [this] {
            context_.filterEdited = 1;
            context_.selectionSource = device::SelectionSource::typeFilter;
        });
        edit->installEventFilter(this);
    }
    typeFilter_->installEventFilter(this);
    list_->viewport()->installEventFilter(this);
    list_->installEventFilter(this);
    connect(list_->header(), &QHeaderView::sectionPressed, this, [this] { pcListTouched(); });
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (list_->hasFocus())
            pcListTouched();
    });
}

void PcBrowser::setDesktopFolder(std::string path) {
    desktopPath_ = std::move(path);
}

bool PcBrowser::eventFilter(QObject* watched, QEvent* event) {
    const bool onFilter = watched == typeFilter_ || watched == typeFilter_->lineEdit();
    if (onFilter && event->type() == QEvent::FocusIn)
        context_.selectionSource = device::SelectionSource::typeFilter;
    const bool onList = watched == list_ || watched == list_->viewport();
    if (onList && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress))
        pcListTouched();
    return QObject::eventFilter(watched, event);
}

void PcBrowser::pcListTouched() {
    context_.convertOnTransfer = 0;
    context_.selectionSource = device::SelectionSource::pcList;
}

PcBrowser::ItemKind PcBrowser::kindOf(const QTreeWidgetItem* item) {
    return static_cast<ItemKind>(item->data(0, kKindRole).toInt());
}

void PcBrowser::addPlaceholder(QTreeWidgetItem* item) {
    auto* placeholder = new QTreeWidgetItem(item, QStringList{QString()});
    placeholder->setData(0, kKindRole, static_cast<int>(ItemKind::Placeholder));
}

void PcBrowser::buildTree(bool deleteAll) {
    if (deleteAll)
        tree_->clear();
    myComputer_ = new QTreeWidgetItem(tree_, QStringList{QStringLiteral("My-Computer")});
    myComputer_->setData(0, kKindRole, static_cast<int>(ItemKind::MyComputer));
    myComputer_->setIcon(0, icons_.icon(QFileIconProvider::Computer));
    addPlaceholder(myComputer_);

    const QString desktopName = QFileInfo(fromLocal(desktopPath_)).fileName();
    desktop_ = new QTreeWidgetItem(tree_, QStringList{desktopName});
    desktop_->setData(0, kKindRole, static_cast<int>(ItemKind::Desktop));
    desktop_->setIcon(0, icons_.icon(QFileIconProvider::Desktop));
    addPlaceholder(desktop_);
}

void PcBrowser::insertShellItem(QTreeWidgetItem* parent, const std::string& path,
                                const QString& text, ItemKind kind) {
    auto* item = new QTreeWidgetItem(parent, QStringList{text});
    item->setData(0, kKindRole, static_cast<int>(kind));
    if (kind == ItemKind::Drive)
        item->setData(0, kDrivePathRole, fromLocal(path));
    item->setIcon(0, icons_.icon(QFileInfo(fromLocal(path))));
    addPlaceholder(item);
}

void PcBrowser::expandItem(QTreeWidgetItem* item) {
    if (item == myComputer_) {
        collapseItem(item, false);
        for (const std::string& mount : browsableMounts()) {
            const QString text =
                mount == "/" ? QStringLiteral("/") : fromLocal(mount.substr(0, mount.size() - 1));
            insertShellItem(item, mount, text, ItemKind::Drive);
        }
        return;
    }
    const std::string path = pathOf(item);
    collapseItem(item, false);
    if (path.empty())
        return;
    std::error_code error;
    std::filesystem::directory_iterator entries(path, error);
    if (error)
        return;
    for (const auto& entry : entries) {
        std::error_code kindError;
        if (!entry.is_directory(kindError))
            continue;
        const std::string name = entry.path().filename().string();
        insertShellItem(item, path + name, fromLocal(name), ItemKind::Folder);
    }
}

void PcBrowser::collapseItem(QTreeWidgetItem* item, bool addPlaceholderChild) {
    qDeleteAll(item->takeChildren());
    if (addPlaceholderChild)
        addPlaceholder(item);
}

std::string PcBrowser::pathOf(const QTreeWidgetItem* item) const {
    std::string tail;
    for (const QTreeWidgetItem* at = item; at != nullptr; at = at->parent()) {
        switch (kindOf(at)) {
            case ItemKind::MyComputer:
            case ItemKind::Placeholder:
                return {};
            case ItemKind::Drive:
                return at->data(0, kDrivePathRole).toString().toStdString() + tail;
            case ItemKind::Desktop:
                return desktopPath_ + "/" + tail;
            case ItemKind::Folder:
                tail = at->text(0).toStdString() + "/" + tail;
                break;
        }
    }
    return {};
}

void PcBrowser::listFolder(const std::string& path) {
    std::string pattern;
    if (context_.filterIndex == kTypedPattern) {
        const auto typed = typedPattern(typeFilter_->currentText().toStdString());
        if (!typed)
            return;
        pattern = *typed;
    }
    list_->clear();
    std::error_code error;
    std::filesystem::directory_iterator entries(path, error);
    if (error)
        return;
    for (const auto& entry : entries) {
        std::error_code kindError;
        if (entry.is_directory(kindError))
            continue;
        const std::string name = entry.path().filename().string();
        if (!listedByFilter(context_.filterIndex, extensionWithDot(name), pattern))
            continue;
        if (context_.filterIndex == kTypedPattern)
            context_.filterEdited = 0;
        std::error_code sizeError;
        const auto size = entry.file_size(sizeError);
        new QTreeWidgetItem(
            list_, QStringList{fromLocal(name), fromLocal(sizeText(sizeError ? 0 : size))});
    }
}

void PcBrowser::selectionChanged(QTreeWidgetItem* current) {
    list_->clear();
    context_.selectionSource = device::SelectionSource::none;
    if (current == nullptr || current == myComputer_)
        return;
    context_.currentPcFolder = pathOf(current);
    listFolder(context_.currentPcFolder);
}

void PcBrowser::refreshPcList() {
    list_->clear();
    QTreeWidgetItem* current = tree_->currentItem();
    if (current == nullptr || current == myComputer_)
        return;
    context_.currentPcFolder = pathOf(current);
    listFolder(context_.currentPcFolder);
}

void PcBrowser::chooseFilter(int index) {
    context_.selectionSource = device::SelectionSource::none;
    context_.filterIndex = index;
    QTreeWidgetItem* current = tree_->currentItem();
    if (current == nullptr)
        return;
    list_->clear();
    if (current == myComputer_)
        return;
    listFolder(pathOf(current));
}

void PcBrowser::applyTypedFilter() {
    if (context_.filterEdited != 0)
        context_.filterIndex = kTypedPattern;
    list_->clear();
    QTreeWidgetItem* current = tree_->currentItem();
    if (current == nullptr || current == myComputer_)
        return;
    context_.currentPcFolder = pathOf(current);
    listFolder(context_.currentPcFolder);
}

std::vector<std::string> PcBrowser::selectedFileNames() const {
    std::vector<std::string> names;
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = list_->topLevelItem(row);
        if (item->isSelected())
            names.push_back(item->text(0).toStdString());
    }
    return names;
}

QTreeWidgetItem* PcBrowser::findChildByText(QTreeWidgetItem* item, const QString& text) const {
    for (int i = 0; i < item->childCount(); ++i)
        if (item->child(i)->text(0) == text)
            return item->child(i);
    return nullptr;
}

}  // namespace ui
