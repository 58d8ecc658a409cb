// The command buttons of the main window (UP, DOWN, DELETE, FORMAT, TRANSFORM) with their checks,
// confirmations and messages, and the procedures that drops share with them. Each job runs under
// a modal wait window.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QTreeWidgetItem>
#include <QUrl>

#include "app/device/command_checks.h"

namespace ui {

class MainDialog;

class Commands {
public:
    // Asks where to save a player file: the folder it opens in (empty: the dialog's own choice),
    // the proposed name and its extension; nothing on Cancel.
    using SaveDialog = std::function<std::optional<std::string>(
        const std::string& folder, const std::string& proposedName, const std::string& extension)>;

    explicit Commands(MainDialog& window);

    // Replaces Qt's save dialog (tests).
    void setSaveDialog(SaveDialog dialog) { saveDialog_ = std::move(dialog); }

    void up();
    void down();
    void deleteFiles();
    void format();
    void transform();

    // Shared with drops: upload of a 0-based device-list row into pcFilePath, after the device
    // side has judged the target (and asked before replacing it).
    // The PC file name an upload of the row gets by default: its listed name, without the
    // padding that the row's label shows for an entry of 8.3 form.
    std::string pcNameOfRow(int row) const;
    void startUpload(int row, const std::string& pcFilePath);
    // Downloads the PC list's selected files to the medium of code, one job each.
    void downloadSelection(int mediumCode);

    // Drops: player files onto a folder of the tree (clearHighlight removes the drop highlight
    // once the player was reached) or onto the PC list's folder; PC files onto the device list;
    // files from the desktop onto the device list.
    void dropOnTree(QTreeWidgetItem* folder, const std::function<void()>& clearHighlight);
    void dropOnPcList();
    void dropOnDeviceList();
    void dropUrls(const std::vector<QUrl>& urls);

private:
    void runJob();
    void relist();
    std::optional<device::Connection> connect();
    // The link check of the drops: the status text changes only where asked.
    std::optional<device::Connection> connectForDrop(bool showStatus);
    // Uploads the selected device rows into folder (from the tree or the PC list's folder).
    void uploadSelectionTo(const std::string& folder, const char* noFolderMessage);
    void downloadFiles(const std::vector<std::string>& paths);
    // One file of a download command; a refusal while more files follow offers Cancel, which
    // stops the rest of the command (false).
    bool downloadOne(int mediumCode, bool moreFollow);

    MainDialog& window_;
    device::TransferContext& context_;
    SaveDialog saveDialog_;
};

// Qt's save-file dialog in folder with the player file's name proposed. It asks nothing about an
// existing file: the command's own question does.
std::optional<std::string> askSavePath(const std::string& folder, const std::string& proposedName,
                                       const std::string& extension);

}  // namespace ui
