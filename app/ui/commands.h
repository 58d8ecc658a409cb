// The command buttons of the main window (UP, DOWN, DELETE, FORMAT, TRANSFORM) with their checks,
// confirmations and messages, and the procedures that drops share with them. Each job runs under
// a modal wait window.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/device/command_checks.h"

namespace ui {

class MainDialog;

class Commands {
public:
    // Asks where to save a player file: the proposed name and its extension; nothing on Cancel.
    using SaveDialog = std::function<std::optional<std::string>(const std::string& proposedName,
                                                                const std::string& extension)>;

    explicit Commands(MainDialog& window);

    // Replaces Qt's save dialog (tests).
    void setSaveDialog(SaveDialog dialog) { saveDialog_ = std::move(dialog); }

    void up();
    void down();
    void deleteFiles();
    void format();
    void transform();

    // Shared with drops: upload of a 0-based device-list row into pcFilePath; the existence check
    // and confirmation of an upload target (true when it may be written).
    void startUpload(int row);
    bool acceptUploadTarget();
    // Downloads the PC list's selected files to the medium of code, one job each.
    void downloadSelection(int mediumCode);

private:
    void runJob();
    void relist();
    std::optional<device::Connection> connect();

    MainDialog& window_;
    device::TransferContext& context_;
    SaveDialog saveDialog_;
};

// Qt's save-file dialog with the player file's name proposed.
std::optional<std::string> askSavePath(const std::string& proposedName,
                                       const std::string& extension);

}  // namespace ui
