// The main window: the PC pane on the left, the player's media on the right, picture buttons
// between and below them.
#pragma once

#include <QColor>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QTreeWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/device/device_listing.h"
#include "app/device/player_choice.h"
#include "app/device/transfer_context.h"
#include "app/ui/dialog_builder.h"
#include "app/ui/pc_browser.h"
#include "app/ui/picture_button.h"
#include "app/ui/tab_control.h"

namespace ui {

// Logical columns of the device list; they are shown as File.Size, File.Type, File.Name.
enum DeviceColumn : int { kNameColumn = 0, kTypeColumn = 1, kSizeColumn = 2 };
// The device list's rows keep their position in the listing (0-based) under this role, so a
// sorted list still names the right file.
inline constexpr int kPositionRole = Qt::UserRole + 1;
// The PC list's columns at the template's size.
inline constexpr int kPcNameWidth = 125;
inline constexpr int kPcSizeWidth = 125;

class Commands;
class DragAndDrop;

class MainDialog : public QDialog, public device::DeviceListView {
    Q_OBJECT
public:
    // Loads the icon and the button bitmaps; throws ResourceError when one is missing.
    explicit MainDialog(device::TransferContext& context = device::processTransferContext(),
                        QWidget* parent = nullptr);
    ~MainDialog() override;

    device::TransferContext& context() { return context_; }
    Commands& commands() { return *commands_; }
    DragAndDrop& dragAndDrop() { return *dragAndDrop_; }

    // The device list as the listing fills it.
    void removeAllRows() override;
    void insertRow(int position, const device::DeviceRow& row) override;
    // A platform COLORREF (0x00BBGGRR).
    void setListColour(std::uint32_t colorref) override;
    void setStatusText(const std::string& text) override { statusText_ = text; }
    const std::string& statusText() const { return statusText_; }
    // Shows statusText in the status line (false) or reads it back (true).
    void updateData(bool save);

    void refreshDeviceList();
    // The listing positions (0-based, ascending) of the device list's selected rows.
    std::vector<int> selectedDeviceRows() const;
    // The name of the row at a listing position.
    QString deviceRowLabel(int position) const;
    QTreeWidgetItem* deviceItemAt(int position) const;
    // After a command: the highlight goes where the command cleared the selection.
    void clearStaleHighlight();

    QTreeWidget* folderTree() const { return folderTree_; }
    QTreeWidget* pcList() const { return pcList_; }
    QTreeWidget* deviceList() const { return deviceList_; }
    QComboBox* typeFilter() const { return typeFilter_; }
    QLineEdit* statusLine() const { return statusLine_; }
    QTabBar* tabs() const { return tabs_->tabBar(); }
    PcBrowser& browser() { return *browser_; }
    PictureButton* button(int control) const;
    const DialogControls& controls() const { return controls_; }

    // The window menu: the platform's entries, a separator and "&About Tavro..." last.
    std::unique_ptr<QMenu> makeWindowMenu();
    void showWindowMenu(const QPoint& globalPosition);
    QColor deviceTextColour() const;

    void setVisible(bool visible) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void initDialog();
    void bindButtons();
    void setUpLists();
    // Refresh right after a plug-in: waits a moment for the player's arrival when none is there.
    void waitForArrivingPlayer();
    void switchMedium(int tab);
    void deviceListTouched();
    void openAboutBox();
    void openPictureAbout();
    bool filterKey(QObject* watched, QKeyEvent* key);
    void listingEnded();
    void fitPcNameColumn();
    void followDeviceChanges();

    DialogControls controls_;
    QSize templateSize_;
    std::vector<QRect> templateGeometry_;
    QComboBox* typeFilter_;
    QTreeWidget* folderTree_;
    QTreeWidget* pcList_;
    QTreeWidget* deviceList_;
    QLineEdit* statusLine_;
    TabControl* tabs_;
    std::unique_ptr<PcBrowser> browser_;
    device::TransferContext& context_;
    std::unique_ptr<Commands> commands_;
    std::unique_ptr<DragAndDrop> dragAndDrop_;
    std::string statusText_;
    std::unique_ptr<device::DeviceChangeWatch> deviceChanges_;
    QTimer deviceChangeTimer_;
    bool initialised_ = false;
};

}  // namespace ui
