// The program's dialog templates and strings.
#pragma once

#include <string_view>

#include "app/res/dialog_template.h"

namespace res {

// Control ids of template 102, the main window.
enum MainControl : int {
    kFileTypeLabel = 1000,
    kTypeFilter = 1001,
    kFolderTree = 1002,
    kPcList = 1003,
    kDeviceList = 1004,
    kStatusLine = 1005,
    kTabs = 1006,
    kTransformButton = 1007,
    kUpButton = 1008,
    kDownButton = 1009,
    kAboutButton = 1010,
    kExitButton = 1011,
    kDeleteButton = 1012,
    kFormatButton = 1013,
    kRefreshButton = 1023,
};

// Control ids of template 129, the wait window.
enum WaitControl : int {
    kWaitText = 1014,
    kWaitProgress = 1015,
};

inline constexpr int kOkButton = 1;

extern const DialogTemplate kMainDialog;    // 102
extern const DialogTemplate kWaitDialog;    // 129
extern const DialogTemplate kAboutDialog;   // 100
extern const DialogTemplate kPictureAbout;  // 132

// String 101: the window-menu entry that opens the small about box.
inline constexpr std::string_view kAboutMenuText = "&About Tavro...";
inline constexpr int kAboutMenuCommand = 0x10;

}  // namespace res
