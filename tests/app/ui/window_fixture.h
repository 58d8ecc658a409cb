// A simulated machine with one player behind the real driver, and Tavro's main window on it:
// message boxes recorded with scripted answers, save dialogs scripted, the player's media
// examined with mtools.
#pragma once

#include <QObject>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/device/transfer_context.h"
#include "app/ui/main_dialog.h"
#include "platform/user/message_box.h"
#include "player/medium.h"
#include "tests/player/player_harness.h"

namespace ui::test {

// Acts once when a window that matches is shown: the action runs from the event loop that shows
// it (a modal window's own), right after the window has appeared.
class WhenShown : public QObject {
public:
    WhenShown(std::function<bool(QWidget*)> matches, std::function<void(QWidget*)> action);
    ~WhenShown() override;
    bool fired() const { return fired_; }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<bool(QWidget*)> matches_;
    std::function<void(QWidget*)> action_;
    bool fired_ = false;
};

class WindowFixture {
public:
    // attachPlayer false: a machine with the driver installed but no player.
    explicit WindowFixture(bool attachPlayer = true);
    ~WindowFixture();

    // Boots the machine and opens the main window (the first listing runs).
    MainDialog& open(std::vector<int> answers = {});
    MainDialog& window() { return *window_; }
    device::TransferContext& context() { return context_; }
    std::vector<std::string> boxTexts() const { return boxes_->texts(); }
    std::vector<platform::user::MessageBoxRequest> boxes() const { return boxes_->boxes(); }
    // Replaces the recorder's answers for the boxes still to come.
    void answer(std::vector<int> answers);

    void putOnPlayer(const std::string& name, const std::vector<std::uint8_t>& bytes,
                     player::Medium medium = player::Medium::flash);
    // count files F1.MP3 ... on the flash, file i of 10 * i bytes, copied in one go.
    void putManyOnPlayer(int count);
    // Before open: a formatted card in a slot, and the bus speed (0 = unthrottled).
    void insertCard(player::Medium slot);
    void setBusSpeed(std::uint64_t bytesPerSecond);
    std::vector<std::uint8_t> playerFile(const std::string& name);
    std::vector<std::string> playerNames();
    void unplug();
    // Plugs in the player of a fixture made without one, while the window is open.
    void plugIn();

    const std::filesystem::path& pcFolder() const { return pcFolder_; }
    std::filesystem::path writePcFile(const std::string& name,
                                      const std::vector<std::uint8_t>& bytes);
    // Shows the PC folder in the PC list: the desktop root stands for it.
    void showPcFolder();
    // Selects PC-list rows by name as a user's click would.
    void selectPcFiles(const std::vector<std::string>& names);
    // Selects device-list rows (0-based) as a user's click would.
    void selectDeviceRows(const std::vector<int>& rows);
    std::vector<std::string> deviceNames() const;
    std::vector<std::string> pcNames() const;

    // Save dialogs answer from this list in turn (nothing = Cancel).
    std::vector<std::optional<std::string>> saveAnswers;
    std::vector<std::string> saveProposals;
    std::vector<std::string> saveFolders;

private:
    player::test::TempMachine machine_;
    std::filesystem::path folder_;
    std::filesystem::path pcFolder_;
    std::unique_ptr<platform::user::MessageBoxRecorder> boxes_;
    device::TransferContext context_;
    std::unique_ptr<MainDialog> window_;
};

}  // namespace ui::test
