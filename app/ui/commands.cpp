/*
 * Carries out the main window's command buttons and the drops on its lists, all working on the one
 * TransferContext the window hands out. Most commands check the player link through connect(),
 * test the selection recorded in selectionSource, ask for confirmation, set jobKind and jobRunning
 * and pass the work to the device layer with two callbacks: runJob, which shows the modal wait
 * window, and relist, which refreshes the device list afterwards. Uploads run row by row through
 * startUpload, downloads file by file through downloadOne.
 */
#include "app/ui/commands.h"

#include <QFileDialog>

#include <filesystem>

#include "app/device/message_boxes.h"
#include "app/device/message_texts.h"
#include "app/device/pc_files.h"
#include "app/device/player_names.h"
#include "app/device/upload_start.h"
#include "app/ui/drop_texts.h"
#include "app/ui/main_dialog.h"
#include "app/ui/wait_dialog.h"

namespace ui {

namespace text = device::text;
using device::SelectionSource;

// The chosen path comes back in the local 8-bit encoding; Cancel or an empty selection gives
// nullopt.
std::optional<std::string> askSavePath(const std::string& folder, const std::string& proposedName,
                                       const std::string& extension) {
    QFileDialog dialog(nullptr);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!folder.empty())
        dialog.setDirectory(QString::fromLocal8Bit(folder.c_str()));
    // A name typed without a suffix gets the player file's extension appended.
    dialog.setDefaultSuffix(QString::fromLocal8Bit(extension.c_str()));
    dialog.selectFile(QString::fromLocal8Bit(proposedName.c_str()));
    dialog.setNameFilter(QStringLiteral("All File(*.*) (*)"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front().toLocal8Bit().toStdString();
}

// context_ is a reference to the window's context, so the commands, the window and each wait
// window read and write the same state.
Commands::Commands(MainDialog& window)
    : window_(window), context_(window.context()), saveDialog_(askSavePath) {}

// exec blocks in a nested event loop until the wait window closes, so a device-layer callback that
// calls runJob returns only after that window is gone.
void Commands::runJob() {
    WaitDialog wait(context_, &window_);
    wait.exec();
}

void Commands::relist() {
    window_.refreshDeviceList();
    window_.updateData(false);
}

// A failed check still runs updateData(false) on the window before each caller returns early.
std::optional<device::Connection> Commands::connect() {
    auto connection = device::checkConnection(context_, window_);
    if (!connection)
        window_.updateData(false);
    return connection;
}

void Commands::format() {
    const auto connection = connect();
    if (!connection)
        return;
    if (context_.currentMediumReady == 0) {
        device::showApplicationBox(text::kNoCurrentCard);
        return;
    }
    if (device::showApplicationBox(text::kConfirmFormat, MB_OKCANCEL) != IDOK)
        return;
    // The wait window and finishJob both receive context_, so the job kind and running flag are
    // set before either is reached.
    context_.jobKind = device::JobKind::format;
    context_.jobRunning = 1;
    runJob();
    device::finishJob(context_, [this] { relist(); });
}

void Commands::deleteFiles() {
    // The tick is reset even when the link check below fails.
    context_.deleteTick = 0;
    const auto connection = connect();
    if (!connection)
        return;
    // The selection source is consumed: it is read and cleared before any check, so a second
    // DELETE without a new click on the device list reports no selection.
    const SelectionSource source = context_.selectionSource;
    context_.selectionSource = SelectionSource::none;
    if (source != SelectionSource::deviceList) {
        device::showApplicationBox(text::kNoDeviceSelection);
        return;
    }
    if (device::showApplicationBox(text::kConfirmDelete, MB_OKCANCEL) != IDOK)
        return;
    context_.jobKind = device::JobKind::deleteFile;
    context_.jobRunning = 1;
    context_.setDeleteProgress(0);
    // Each entry pairs a 0-based row with its label text; the list can still be empty though the
    // source said deviceList, which gives the same message.
    std::vector<device::SelectedFile> selection;
    for (int row : window_.selectedDeviceRows())
        selection.push_back({row, window_.deviceRowLabel(row).toLocal8Bit().toStdString()});
    if (selection.empty()) {
        device::showApplicationBox(text::kNoDeviceSelection);
        return;
    }
    device::deleteSelectedFiles(
        context_, std::move(selection), [this] { runJob(); }, [this] { relist(); });
}

// With more files to follow, the job fields are set here and the device layer may refuse the file;
// its message then offers OK or Cancel, the job is finished and relisted, the refused file is
// skipped, and only OK lets the loop go on. For the last or only file no refusal check is made
// here and startDownload is reached directly. With three files the calls get moreFollow true,
// true, false.
bool Commands::downloadOne(int mediumCode, bool moreFollow) {
    if (moreFollow) {
        context_.jobKind = device::JobKind::download;
        context_.jobRunning = 1;
        context_.mediumCode = mediumCode;
        if (const auto refusal = device::downloadRefusal(context_, mediumCode)) {
            const int answer = device::showApplicationBox(refusal->message, MB_OKCANCEL);
            device::finishJob(context_, [this] { relist(); });
            return answer == IDOK;
        }
    }
    device::startDownload(
        context_, mediumCode, [this] { runJob(); }, [this] { relist(); });
    return true;
}

// The PC path is a plain concatenation, so currentPcFolder has to end with a separator for it to
// name a file in that folder.
void Commands::downloadSelection(int mediumCode) {
    const std::vector<std::string> names = window_.browser().selectedFileNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        context_.pcFilePath = context_.currentPcFolder + names[i];
        device::measurePcFile(context_);
        window_.updateData(false);
        window_.updateData(true);
        if (!downloadOne(mediumCode, i + 1 < names.size()))
            return;
    }
}

// convertOnTransfer is cleared so DOWN copies without converting, unlike TRANSFORM, which sets it
// to 1.
void Commands::down() {
    context_.convertOnTransfer = 0;
    const auto connection = connect();
    if (!connection)
        return;
    // Only this failure clears the selection source; the later ones keep it for another try.
    if (context_.selectionSource != SelectionSource::pcList) {
        device::showApplicationBox(text::kNoPcSelection);
        context_.selectionSource = SelectionSource::none;
        return;
    }
    if (context_.currentMediumReady == 0) {
        device::showApplicationBox(text::kNoFlashCard);
        return;
    }
    if (window_.browser().selectedFileNames().empty()) {
        device::showApplicationBox(text::kNoPcSelection);
        return;
    }
    // Tabs are 0-based while mediumCodeOf takes a 1-based number: the first tab asks for
    // mediumCodeOf(1).
    downloadSelection(device::mediumCodeOf(context_.currentTab + 1));
}

// listedEntry is 1-based, so row 0 asks for entry 1. Without a listed entry the name falls back to
// currentDeviceFile, which callers set to the row's label before asking.
std::string Commands::pcNameOfRow(int row) const {
    const device::DirectoryEntry* entry = context_.listedEntry(context_.currentMedium, row + 1);
    return entry != nullptr ? device::listedNameOf(*entry) : context_.currentDeviceFile;
}

// uploadItem is the 1-based row and the medium code comes from the tab as in DOWN. startUpload
// reports through context_.proceed; when it stays 0 the window and the PC list are left as they
// are.
void Commands::startUpload(int row, const std::string& pcFilePath) {
    device::JobInputs inputs;
    inputs.deviceFile = context_.currentDeviceFile;
    inputs.pcFilePath = pcFilePath;
    inputs.convert = context_.convertOnTransfer != 0;
    inputs.uploadItem = row + 1;
    inputs.mediumCode = device::mediumCodeOf(context_.currentTab + 1);
    inputs.jobMedium = context_.currentMedium;
    device::startUpload(context_, inputs, [this] { runJob(); });
    if (context_.proceed == 0)
        return;
    window_.updateData(false);
    context_.skipRefresh = 0;
    window_.browser().refreshPcList();
}

// proceed is cleared again for each row so one row's answer does not carry to the next, while
// replaceConfirmed is kept across rows here, unlike uploadSelectionTo, which clears it per row.
// Cancel in the save dialog skips only that row.
void Commands::up() {
    const auto connection = connect();
    if (!connection)
        return;
    window_.updateData(true);
    context_.proceed = 0;
    context_.replaceConfirmed = 0;
    const SelectionSource source = context_.selectionSource;
    context_.selectionSource = SelectionSource::none;
    const std::vector<int> rows = window_.selectedDeviceRows();
    if (source != SelectionSource::deviceList || rows.empty()) {
        device::showApplicationBox(text::kNoDeviceSelection);
        return;
    }
    for (int row : rows) {
        context_.proceed = 0;
        context_.currentDeviceFile = window_.deviceRowLabel(row).toLocal8Bit().toStdString();
        const std::string pcName = pcNameOfRow(row);
        const auto target =
            saveDialog_(context_.currentPcFolder, pcName, device::extensionOf(pcName));
        if (!target)
            continue;
        startUpload(row, *target);
        window_.browser().refreshPcList();
    }
}

// convertOnTransfer is set before dispatching on the last selection source. A device-list
// selection goes through up(), which checks the link again and leaves the flag at 1, so
// startUpload asks for conversion. A PC-list selection converts only the first selected file and
// sends it to the medium of context_.jobMedium rather than the current tab. A type-filter source
// does nothing.
void Commands::transform() {
    context_.convertOnTransfer = 1;
    if (!device::checkTransformConnection(context_))
        return;
    switch (context_.selectionSource) {
        case SelectionSource::none:
            device::showApplicationBox(text::kNoPcSelection);
            return;
        case SelectionSource::deviceList:
            up();
            return;
        case SelectionSource::pcList: {
            const auto names = window_.browser().selectedFileNames();
            if (names.empty()) {
                device::showApplicationBox(text::kNoPcSelection);
                return;
            }
            context_.pcFilePath = context_.currentPcFolder + names.front();
            device::measurePcFile(context_);
            window_.updateData(false);
            device::startDownload(
                context_, device::mediumCodeOf(context_.jobMedium), [this] { runJob(); },
                [this] { relist(); });
            return;
        }
        case SelectionSource::typeFilter:
            return;
    }
}

namespace {

// A view for the drop on the device list, whose failed link check leaves the status line alone.
class StatusUnchanged : public device::DeviceListView {
public:
    explicit StatusUnchanged(device::DeviceListView& view) : view_(view) {}
    void removeAllRows() override { view_.removeAllRows(); }
    void insertRow(int position, const device::DeviceRow& row) override {
        view_.insertRow(position, row);
    }
    void setListColour(std::uint32_t colour) override { view_.setListColour(colour); }
    void setStatusText(const std::string&) override {}

private:
    device::DeviceListView& view_;
};

}  // namespace

// With showStatus false the check reports through the wrapper, and unlike connect() no
// updateData(false) follows a failure.
std::optional<device::Connection> Commands::connectForDrop(bool showStatus) {
    if (showStatus)
        return connect();
    StatusUnchanged view(window_);
    return device::checkConnection(context_, view);
}

// The folder check sits inside the loop, so an empty folder stops at the first row with
// noFolderMessage, while a row whose listed name is unusable is reported and skipped and the
// others still upload. The target is folder and name joined as they stand.
void Commands::uploadSelectionTo(const std::string& folder, const char* noFolderMessage) {
    window_.updateData(true);
    context_.proceed = 0;
    context_.replaceConfirmed = 0;
    const std::vector<int> rows = window_.selectedDeviceRows();
    if (rows.empty()) {
        device::showApplicationBox(text::kNoDeviceSelection);
        return;
    }
    for (int row : rows) {
        context_.proceed = 0;
        context_.replaceConfirmed = 0;
        context_.currentDeviceFile = window_.deviceRowLabel(row).toLocal8Bit().toStdString();
        if (folder.empty()) {
            device::showApplicationBox(noFolderMessage);
            return;
        }
        // A name from the player never steers the path out of the chosen folder.
        const std::string pcName = pcNameOfRow(row);
        if (!device::isUsableFileName(pcName)) {
            device::showApplicationBox(device::formatText(text::kUnusableName, pcName));
            continue;
        }
        startUpload(row, folder + pcName);
        window_.browser().refreshPcList();
    }
}

// A failed link marks every medium absent and leaves the drop highlight for releaseAt to clear;
// once the player answers the highlight goes, and a drop not on a tree item ends there.
void Commands::dropOnTree(QTreeWidgetItem* folder, const std::function<void()>& clearHighlight) {
    const auto connection = connect();
    if (!connection) {
        context_.mediumPresent.fill(0);
        return;
    }
    clearHighlight();
    if (folder == nullptr)
        return;
    uploadSelectionTo(window_.browser().pathOf(folder), drop_text::kMyComputerFolder);
}

// The target is the tree's current folder; with none, the empty folder makes uploadSelectionTo
// show kNoTargetFolder. The device list is relisted afterwards whatever the uploads did.
void Commands::dropOnPcList() {
    const auto connection = connect();
    if (!connection)
        return;
    QTreeWidgetItem* selected = window_.folderTree()->currentItem();
    uploadSelectionTo(selected ? window_.browser().pathOf(selected) : std::string(),
                      drop_text::kNoTargetFolder);
    relist();
}

// Like downloadSelection, but with full paths and without reading the window back through
// updateData(true).
void Commands::downloadFiles(const std::vector<std::string>& paths) {
    const int code = device::mediumCodeOf(context_.currentTab + 1);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        context_.pcFilePath = paths[i];
        device::measurePcFile(context_);
        window_.updateData(false);
        if (!downloadOne(code, i + 1 < paths.size()))
            return;
    }
}

// The link is checked without touching the status line; an empty PC-list selection downloads
// nothing.
void Commands::dropOnDeviceList() {
    const auto connection = connectForDrop(false);
    if (!connection)
        return;
    if (context_.currentMediumReady == 0) {
        device::showApplicationBox(drop_text::kNoCurrentCardDrop);
        return;
    }
    window_.updateData(false);
    std::vector<std::string> paths;
    for (const std::string& name : window_.browser().selectedFileNames())
        paths.push_back(context_.currentPcFolder + name);
    downloadFiles(paths);
}

// Every URL is checked before the player is reached: the first that is not a local regular file
// stops the whole drop with a message naming its local path or, for other URLs, its text. The
// error_code overload keeps a failing file check from throwing; it then counts as not a regular
// file. An empty URL list does nothing.
void Commands::dropUrls(const std::vector<QUrl>& urls) {
    std::vector<std::string> paths;
    for (const QUrl& url : urls) {
        const std::string path =
            url.isLocalFile() ? url.toLocalFile().toLocal8Bit().toStdString() : std::string();
        std::error_code error;
        if (path.empty() || !std::filesystem::is_regular_file(path, error)) {
            const std::string shown =
                url.isLocalFile() ? path : url.toString().toLocal8Bit().toStdString();
            device::showApplicationBox(device::formatText(drop_text::kNotALocalFile, shown));
            return;
        }
        paths.push_back(path);
    }
    if (paths.empty())
        return;
    const auto connection = connectForDrop(false);
    if (!connection)
        return;
    if (context_.currentMediumReady == 0) {
        device::showApplicationBox(drop_text::kNoCurrentCardDrop);
        return;
    }
    window_.updateData(false);
    downloadFiles(paths);
}

}  // namespace ui
