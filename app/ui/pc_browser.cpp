/*
 * Drives the PC pane: a folder tree filled lazily as it expands and a file list for the tree's
 * current folder. Each tree item stores its ItemKind under kKindRole, and pathOf rebuilds a
 * folder's path by walking up to its Drive or Desktop item. Selecting a folder, choosing a filter
 * or a change reported by the watcher runs clearList and then listFolder. listFolder lists small
 * folders at once and gives big ones to a worker thread, whose rows come back in slices on the GUI
 * thread and are checked against generation_. Selection source, filter index and current folder
 * are written into the shared context.
 */
#include "app/ui/pc_browser.h"

#include <QDir>
#include <QEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "app/ui/list_rows.h"
#include "app/ui/mounts.h"
#include "app/ui/pc_filter.h"

namespace ui {
namespace {

constexpr int kKindRole = Qt::UserRole;
// Drive items keep their mount path (ending in "/") here, because their shown text lacks the
// trailing slash.
constexpr int kDrivePathRole = Qt::UserRole + 1;

QString fromLocal(const std::string& text) {
    // Names are converted from UTF-8 bytes.
    return QString::fromStdString(text);
}

// Dot files are hidden files on this system: neither the tree nor the list shows them.
bool isHidden(const std::string& name) {
    return name.starts_with('.');
}

// The sub-folders of a folder in name order, without regard to case.
std::vector<std::string> subFolders(const std::string& path) {
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator entries(path, error);
    // A folder that cannot be opened yields no sub-folders rather than an error.
    if (error)
        return names;
    for (const auto& entry : entries) {
        std::error_code kindError;
        std::string name = entry.path().filename().string();
        // An entry whose kind cannot be read is not taken as a folder.
        if (entry.is_directory(kindError) && !isHidden(name))
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return fromLocal(a).compare(fromLocal(b), Qt::CaseInsensitive) < 0;
    });
    return names;
}

// Folders of up to this many entries are listed at once; a bigger one by a worker, its rows
// added this many at a time.
constexpr std::size_t kListedAtOnce = 2000;
constexpr std::size_t kRowsPerSlice = 2000;

// A file of the list as the filter lets it through, with its size (0 when unreadable).
std::optional<PcBrowser::FileEntry> fileEntry(const std::filesystem::directory_entry& entry,
                                              int filterIndex, const std::string& pattern) {
    std::error_code kindError;
    // Folders never appear in the PC list; only files pass.
    if (entry.is_directory(kindError))
        return std::nullopt;
    const std::string name = entry.path().filename().string();
    // The filter sees the extension with its dot, together with the typed pattern (empty unless
    // the typed-pattern filter is chosen).
    if (isHidden(name) || !listedByFilter(filterIndex, extensionWithDot(name), pattern))
        return std::nullopt;
    std::error_code sizeError;
    std::uint64_t size = entry.file_size(sizeError);
    if (sizeError)
        size = 0;
    const QString shown = fromLocal(name);
    // folded is the case-folded name that listedBefore compares, so "a.txt" sorts before "B.txt".
    return PcBrowser::FileEntry{shown, shown.toCaseFolded(), size};
}

// The order of ListRow: by the column's key (name without regard to case, or size), ties by
// name.
bool listedBefore(const PcBrowser::FileEntry& a, const PcBrowser::FileEntry& b, int column) {
    // Column 1 is the size column; equal sizes fall through to the name comparison.
    if (column == 1 && a.size != b.size)
        return a.size < b.size;
    if (a.folded != b.folded)
        return a.folded < b.folded;
    // Names equal apart from case are ordered by their exact text: "README" comes before "Readme",
    // because 'E' (0x45) is less than 'e' (0x65).
    return a.name < b.name;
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
        // Expanding or collapsing resets convertOnTransfer to 0, as a touch of the PC list does.
        context_.convertOnTransfer = 0;
        expandItem(item);
        // An expanded folder is watched so that syncSubFolders can follow changes to it.
        watch(pathOf(item));
    });
    connect(tree_, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        context_.convertOnTransfer = 0;
        collapseItem(item, true);
    });
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { selectionChanged(current); });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this,
            [this](const QString& path) { folderChanged(path.toStdString()); });
    sortByHeaderClicks(list_);
    // activated fires when the user picks an entry, and chooseFilter relists with it.
    connect(typeFilter_, &QComboBox::activated, this, &PcBrowser::chooseFilter);
    if (QLineEdit* edit = typeFilter_->lineEdit()) {
        connect(edit, &QLineEdit::textEdited, this, [this] {
            // filterEdited makes the next applyTypedFilter switch to the typed pattern.
            context_.filterEdited = 1;
            context_.selectionSource = device::SelectionSource::typeFilter;
        });
        // Both the line edit and the combo box are filtered, so focus on either marks the type
        // filter as the selection source.
        edit->installEventFilter(this);
    }
    typeFilter_->installEventFilter(this);
    // Mouse presses reach the viewport and key presses reach the list, so both are filtered.
    list_->viewport()->installEventFilter(this);
    list_->installEventFilter(this);
    connect(list_->header(), &QHeaderView::sectionPressed, this, [this] { pcListTouched(); });
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
        // Only a focused list counts as touched, so selection changes made by code while focus is
        // elsewhere do not change the selection source.
        if (list_->hasFocus())
            pcListTouched();
    });
}

PcBrowser::~PcBrowser() {
    // The worker thread captures this, so it is cancelled and joined before any member is
    // destroyed.
    stopWorker();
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
    // Events are only observed, never consumed.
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
    // The placeholder gives the item an expand arrow before its sub-folders are read; its kind
    // makes pathOf and itemsWithPath ignore it.
    auto* placeholder = new QTreeWidgetItem(item, QStringList{QString()});
    placeholder->setData(0, kKindRole, static_cast<int>(ItemKind::Placeholder));
}

void PcBrowser::buildTree(bool deleteAll) {
    if (deleteAll)
        tree_->clear();
    // With deleteAll false the existing items stay and the two roots are added after them.
    myComputer_ = new QTreeWidgetItem(tree_, QStringList{QStringLiteral("My-Computer")});
    myComputer_->setData(0, kKindRole, static_cast<int>(ItemKind::MyComputer));
    addPlaceholder(myComputer_);

    // The desktop root shows the last part of the path, e.g. "/home/u/Desktop" shows "Desktop".
    const QString desktopName = QFileInfo(fromLocal(desktopPath_)).fileName();
    desktop_ = new QTreeWidgetItem(tree_, QStringList{desktopName});
    desktop_->setData(0, kKindRole, static_cast<int>(ItemKind::Desktop));
    addPlaceholder(desktop_);
    // The first look-up of the icon theme takes a while: the icons follow once the window is up.
    QTimer::singleShot(0, tree_, [this] {
        myComputer_->setIcon(0, icons_.icon(QFileIconProvider::Computer));
        desktop_->setIcon(0, icons_.icon(QFileIconProvider::Desktop));
    });
}

void PcBrowser::insertShellItem(QTreeWidgetItem* parent, const std::string& path,
                                const QString& text, ItemKind kind) {
    auto* item = new QTreeWidgetItem(parent, QStringList{text});
    item->setData(0, kKindRole, static_cast<int>(kind));
    if (kind == ItemKind::Drive)
        item->setData(0, kDrivePathRole, fromLocal(path));
    // The icon is looked up for each item as it is inserted.
    item->setIcon(0, icons_.icon(QFileInfo(fromLocal(path))));
    addPlaceholder(item);
}

void PcBrowser::expandItem(QTreeWidgetItem* item) {
    if (item == myComputer_) {
        collapseItem(item, false);
        // My-Computer's children are rebuilt from the mount table on every expansion, so new
        // mounts show up.
        for (const std::string& mount : browsableMounts()) {
            const QString text =
                mount == "/" ? QStringLiteral("/") : fromLocal(mount.substr(0, mount.size() - 1));
            insertShellItem(item, mount, text, ItemKind::Drive);
        }
        return;
    }
    const std::string path = pathOf(item);
    // The placeholder goes and the real sub-folders take its place, each with its own placeholder;
    // a folder without sub-folders is left with no children.
    collapseItem(item, false);
    if (path.empty())
        return;
    for (const std::string& name : subFolders(path))
        insertShellItem(item, path + name, fromLocal(name), ItemKind::Folder);
}

void PcBrowser::watch(const std::string& path) {
    // cleanPath removes the trailing slash, the form in which watcher_ lists its folders, so a
    // folder is added only once.
    const QString folder = QDir::cleanPath(fromLocal(path));
    if (!path.empty() && !watcher_.directories().contains(folder))
        watcher_.addPath(folder);
}

void PcBrowser::itemsWithPath(QTreeWidgetItem* item, const std::string& path,
                              std::vector<QTreeWidgetItem*>& found) const {
    // A placeholder has no path and no children.
    if (kindOf(item) == ItemKind::Placeholder)
        return;
    // My-Computer's path is empty, so it is left out.
    if (item != myComputer_ && pathOf(item) == path)
        found.push_back(item);
    for (int i = 0; i < item->childCount(); ++i)
        itemsWithPath(item->child(i), path, found);
}

void PcBrowser::folderChanged(std::string path) {
    // The watcher reports folders without a trailing slash; tree paths have one.
    if (!path.ends_with('/'))
        path += '/';
    std::vector<QTreeWidgetItem*> shown;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i)
        itemsWithPath(tree_->topLevelItem(i), path, shown);
    // The watch is kept while the folder is listed or expanded somewhere in the tree; otherwise it
    // is removed at the end.
    bool watched = path == context_.currentPcFolder;
    for (QTreeWidgetItem* item : shown) {
        // A collapsed item holds only a placeholder, so there is nothing to sync.
        if (!item->isExpanded())
            continue;
        watched = true;
        syncSubFolders(item, path);
    }
    if (path == context_.currentPcFolder) {
        // The rows the user picked stay picked across the re-read, which is no touch of the
        // list by the user.
        keepSelected_ = selectedFileNames();
        // The blocker stops list_ from emitting signals while the rows are replaced and the picked
        // ones selected again.
        const QSignalBlocker blocker(list_);
        refreshPcList();
    }
    if (!watched)
        watcher_.removePath(QDir::cleanPath(fromLocal(path)));
}

void PcBrowser::syncSubFolders(QTreeWidgetItem* item, const std::string& path) {
    const std::vector<std::string> names = subFolders(path);
    // Items of folders that are gone go; those that stay keep their expansion.
    for (int i = item->childCount() - 1; i >= 0; --i) {
        const std::string name = item->child(i)->text(0).toStdString();
        if (std::find(names.begin(), names.end(), name) == names.end())
            delete item->takeChild(i);
    }
    // Children and names are both in subFolders order. With names a, b, c and children a, c: at
    // row 1, "c" differs from "b", so b is appended and moved to row 1, and row 2 then matches
    // "c".
    for (std::size_t at = 0; at < names.size(); ++at) {
        const int row = static_cast<int>(at);
        if (row < item->childCount() && item->child(row)->text(0).toStdString() == names[at])
            continue;
        insertShellItem(item, path + names[at], fromLocal(names[at]), ItemKind::Folder);
        item->insertChild(row, item->takeChild(item->childCount() - 1));
    }
}

void PcBrowser::collapseItem(QTreeWidgetItem* item, bool addPlaceholderChild) {
    // Deletes the whole subtree, so expanded descendants lose their state.
    qDeleteAll(item->takeChildren());
    if (addPlaceholderChild)
        addPlaceholder(item);
}

std::string PcBrowser::pathOf(const QTreeWidgetItem* item) const {
    std::string tail;
    // For Desktop, then "a", then "b", the walk from "b" gives desktopPath_ + "/a/b/".
    for (const QTreeWidgetItem* at = item; at != nullptr; at = at->parent()) {
        switch (kindOf(at)) {
            case ItemKind::MyComputer:
            case ItemKind::Placeholder:
                return {};
            case ItemKind::Drive:
                // The stored drive path already ends in "/".
                return at->data(0, kDrivePathRole).toString().toStdString() + tail;
            case ItemKind::Desktop:
                // desktopPath_ has no trailing slash, so one is added here.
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
        // When the typed pattern cannot be used, the return comes before clearList: the list keeps
        // its rows and nothing new is watched.
        if (!typed)
            return;
        pattern = *typed;
    }
    clearList();
    watch(path);
    // keepSelected_ is taken and emptied, so the saved names apply to this listing only.
    const std::vector<std::string> picked = std::exchange(keepSelected_, {});
    std::error_code error;
    std::filesystem::directory_iterator entries(path, error);
    // If the folder cannot be opened, the list stays empty and listed() is not emitted.
    if (error)
        return;
    // A folder of few entries is listed here and now.
    std::vector<FileEntry> files;
    std::size_t seen = 0;
    for (const auto& entry : entries) {
        // 2000 entries give seen == 2000 and are listed here; a 2001st entry makes seen 2001, and
        // the worker reads the folder again from the start.
        if (++seen > kListedAtOnce)
            break;
        if (auto file = fileEntry(entry, context_.filterIndex, pattern))
            files.push_back(std::move(*file));
    }
    if (seen <= kListedAtOnce) {
        addRows(files, picked);
        sortAsHeaderShows(list_, true);
        emit listed();
        return;
    }
    // A big folder is read and sorted by a worker, as the header shows it (by name when it shows
    // no order); the rows come back in that order.
    const QHeaderView* header = list_->header();
    // The header's sort is read here, on the GUI thread, because the worker must not touch
    // widgets.
    const bool sorted = header->isSortIndicatorShown();
    const int column = sorted ? header->sortIndicatorSection() : 0;
    const bool descending = sorted && header->sortIndicatorOrder() == Qt::DescendingOrder;
    // Each worker gets its own flag; stopWorker sets it through workerCancelled_.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    workerCancelled_ = cancelled;
    const unsigned generation = generation_;
    worker_ = std::thread([this, path, filter = context_.filterIndex, pattern, cancelled,
                           generation, column, descending, picked] {
        auto read = std::make_shared<std::vector<FileEntry>>();
        std::error_code readError;
        std::filesystem::directory_iterator all(path, readError);
        if (!readError) {
            for (const auto& entry : all) {
                // The flag is checked on each entry, so a cancelled worker stops soon and
                // stopWorker's join does not wait long.
                if (*cancelled)
                    return;
                if (auto file = fileEntry(entry, filter, pattern))
                    read->push_back(std::move(*file));
            }
        }
        // Descending order is made by swapping the arguments of listedBefore.
        std::sort(read->begin(), read->end(), [column, descending](const auto& a, const auto& b) {
            return descending ? listedBefore(b, a, column) : listedBefore(a, b, column);
        });
        if (*cancelled)
            return;
        // The rows are handed back to this object's thread. A listing started after the worker
        // finished bumps generation_, and its slices are then dropped.
        QMetaObject::invokeMethod(
            this,
            [this, generation, files = std::shared_ptr<const std::vector<FileEntry>>(read),
             picked] { addSlices(generation, files, 0, picked); },
            Qt::QueuedConnection);
    });
}

void PcBrowser::addRows(std::span<const FileEntry> entries,
                        const std::vector<std::string>& picked) {
    if (!entries.empty() && context_.filterIndex == kTypedPattern)
        context_.filterEdited = 0;
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(entries.size()));
    for (const FileEntry& file : entries) {
        auto* row = new ListRow(QStringList{file.name, fromLocal(sizeText(file.size))});
        // ListRow gets sort keys for the name and size columns.
        row->setNameKey(0, file.name);
        row->setSizeKey(1, file.size);
        rows.push_back(row);
    }
    list_->addTopLevelItems(rows);
    if (picked.empty())
        return;
    // The blocker keeps restored selections from emitting itemSelectionChanged.
    const QSignalBlocker blocker(list_);
    for (QTreeWidgetItem* row : rows)
        if (std::find(picked.begin(), picked.end(), row->text(0).toStdString()) != picked.end())
            row->setSelected(true);
}

void PcBrowser::addSlices(unsigned generation,
                          std::shared_ptr<const std::vector<FileEntry>> entries, std::size_t offset,
                          std::vector<std::string> picked) {
    if (generation != generation_)
        return;
    // With 4500 entries the slices hold 2000, 2000 and 500 rows, starting at offsets 0, 2000 and
    // 4000.
    const std::size_t count = std::min(kRowsPerSlice, entries->size() - offset);
    addRows(std::span(*entries).subspan(offset, count), picked);
    offset += count;
    if (offset < entries->size()) {
        // The next slice after the events that came in meanwhile.
        QTimer::singleShot(
            0, this,
            [this, generation, entries = std::move(entries), offset, picked = std::move(picked)] {
                addSlices(generation, entries, offset, picked);
            });
        return;
    }
    // The worker has already finished; stopWorker joins it and drops its flag.
    stopWorker();
    emit listed();
}

void PcBrowser::clearList() {
    // generation_ is bumped first, so slices of the old listing that are still queued are dropped.
    ++generation_;
    stopWorker();
    list_->clear();
}

void PcBrowser::stopWorker() {
    if (workerCancelled_)
        *workerCancelled_ = true;
    if (worker_.joinable())
        worker_.join();
    workerCancelled_.reset();
}

void PcBrowser::selectionChanged(QTreeWidgetItem* current) {
    clearList();
    context_.selectionSource = device::SelectionSource::none;
    // My-Computer has no files of its own, so its list stays empty.
    if (current == nullptr || current == myComputer_)
        return;
    context_.currentPcFolder = pathOf(current);
    listFolder(context_.currentPcFolder);
}

void PcBrowser::refreshPcList() {
    clearList();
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
    // Without a current item the list is left as it is; only the index changes.
    if (current == nullptr)
        return;
    clearList();
    if (current == myComputer_)
        return;
    listFolder(pathOf(current));
}

void PcBrowser::applyTypedFilter() {
    // Only an edited text switches to the typed pattern; otherwise the chosen index is kept.
    if (context_.filterEdited != 0)
        context_.filterIndex = kTypedPattern;
    clearList();
    QTreeWidgetItem* current = tree_->currentItem();
    if (current == nullptr || current == myComputer_)
        return;
    context_.currentPcFolder = pathOf(current);
    listFolder(context_.currentPcFolder);
}

std::vector<std::string> PcBrowser::selectedFileNames() const {
    std::vector<std::string> names;
    // Rows are read in their shown order.
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = list_->topLevelItem(row);
        if (item->isSelected())
            names.push_back(item->text(0).toStdString());
    }
    return names;
}

QTreeWidgetItem* PcBrowser::findChildByText(QTreeWidgetItem* item, const QString& text) const {
    // Only direct children are searched, and the text must match exactly.
    for (int i = 0; i < item->childCount(); ++i)
        if (item->child(i)->text(0) == text)
            return item->child(i);
    return nullptr;
}

}  // namespace ui
