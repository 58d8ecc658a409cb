// The PC pane: a folder tree with the roots "My-Computer" (the browsable file systems) and the
// desktop folder, the PC list with the files of the selected folder, and the type filter.
// Folder paths end in "/".
#pragma once

#include <QComboBox>
#include <QFileIconProvider>
#include <QFileSystemWatcher>
#include <QObject>
#include <QTreeWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/device/transfer_context.h"

namespace ui {

class PcBrowser : public QObject {
    Q_OBJECT
public:
    enum class ItemKind { MyComputer = 1, Desktop, Drive, Folder, Placeholder };

    // The pane's state (selection source, filter, current folder) lives in the context, where
    // the commands read it.
    PcBrowser(QTreeWidget* tree, QTreeWidget* list, QComboBox* typeFilter,
              device::TransferContext& context, QObject* parent = nullptr);
    ~PcBrowser() override;

    void setDesktopFolder(std::string path);

    void buildTree(bool deleteAll);
    void expandItem(QTreeWidgetItem* item);
    void collapseItem(QTreeWidgetItem* item, bool addPlaceholder);
    std::string pathOf(const QTreeWidgetItem* item) const;
    // Fills the PC list with the folder's files. A small folder is listed before the call
    // returns; a big one is read by a worker and its rows arrive in slices, with the window
    // answering input in between; listed() tells the end either way.
    void listFolder(const std::string& path);
    void refreshPcList();
    void applyTypedFilter();
    void chooseFilter(int index);

    static ItemKind kindOf(const QTreeWidgetItem* item);
    QTreeWidgetItem* myComputerItem() const { return myComputer_; }
    QTreeWidgetItem* desktopItem() const { return desktop_; }
    // Names of the selected PC-list rows, top to bottom.
    std::vector<std::string> selectedFileNames() const;
    // The first child item whose path is path, searched below item (tests, drops).
    QTreeWidgetItem* findChildByText(QTreeWidgetItem* item, const QString& text) const;

    bool eventFilter(QObject* watched, QEvent* event) override;

    // A file of a listed folder, with its sort key.
    struct FileEntry {
        QString name;
        QString folded;
        std::uint64_t size = 0;
    };

signals:
    // The PC list was filled again.
    void listed();

private:
    // Empties the PC list and drops a listing still under way.
    void clearList();
    void stopWorker();
    // Adds rows in the order given; those named in picked are selected.
    void addRows(std::span<const FileEntry> entries, const std::vector<std::string>& picked);
    // The rows of a worker's listing from offset on, a slice at a time.
    void addSlices(unsigned generation, std::shared_ptr<const std::vector<FileEntry>> entries,
                   std::size_t offset, std::vector<std::string> picked);
    void insertShellItem(QTreeWidgetItem* parent, const std::string& path, const QString& text,
                         ItemKind kind);
    void addPlaceholder(QTreeWidgetItem* item);
    void selectionChanged(QTreeWidgetItem* current);
    // Expanded folders and the listed one are watched: a change re-reads their sub-folders and
    // the PC list.
    void watch(const std::string& path);
    void folderChanged(std::string path);
    void syncSubFolders(QTreeWidgetItem* item, const std::string& path);
    void itemsWithPath(QTreeWidgetItem* item, const std::string& path,
                       std::vector<QTreeWidgetItem*>& found) const;
    void pcListTouched();

    QTreeWidget* tree_;
    QTreeWidget* list_;
    QComboBox* typeFilter_;
    device::TransferContext& context_;
    QFileIconProvider icons_;
    QFileSystemWatcher watcher_;
    std::string desktopPath_;
    QTreeWidgetItem* myComputer_ = nullptr;
    QTreeWidgetItem* desktop_ = nullptr;
    // Names to keep selected across the next listing (a re-read after a change on disk).
    std::vector<std::string> keepSelected_;
    // Counts the listings: a slice of an older one is dropped.
    unsigned generation_ = 0;
    std::shared_ptr<std::atomic<bool>> workerCancelled_;
    std::thread worker_;
};

}  // namespace ui
