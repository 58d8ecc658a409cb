/*
 * Holds the four dialog templates named in the header as constant data: each is a number, a font
 * name and point size, window style bits, a width and height in dialog units, a caption and a
 * fixed array of control records. A control record carries an id from the header's enums (kNoId
 * where nothing looks it up), a kind, an x, y, width, height rectangle in dialog units, a text and
 * style bits. The dialog builder turns the records into widgets in array order, so each array's
 * order sets stacking and tab order.
 */
#include "app/res/templates.h"

#include <array>

namespace res {
namespace {

// Both list views share this set, so the PC list and the device list get the same border and
// selection behaviour from the builder.
constexpr std::uint32_t kListStyles = kReportView | kShowSelectionAlways | kBorder;

// For the combo box the height 72 covers its dropped-down list; the builder keeps only x, y and
// width and gives the field its own height. The two group boxes come last yet end up beneath the
// other controls, because the builder lowers group boxes after stacking.
constexpr std::array kMainControls{
    DialogControl{kFileTypeLabel, ControlKind::Static, {23, 11, 42, 12}, "File Type:", kNoStyle},
    DialogControl{kTypeFilter,
                  ControlKind::ComboBox,
                  {79, 9, 86, 72},
                  "",
                  kDropDownWithEdit | kSorted | kVScroll},
    DialogControl{kFolderTree,
                  ControlKind::TreeView,
                  {8, 26, 163, 103},
                  "",
                  kTreeButtons | kTreeLines | kTreeLinesAtRoot | kTreeNoDragDrop |
                      kShowSelectionAlways | kBorder},
    DialogControl{kPcList, ControlKind::ListView, {7, 132, 164, 124}, "", kListStyles},
    DialogControl{kDeviceList, ControlKind::ListView, {249, 46, 158, 163}, "", kListStyles},
    DialogControl{
        kStatusLine, ControlKind::Edit, {245, 12, 163, 14}, "", kReadOnly | kAutoHScroll | kBorder},
    DialogControl{kTabs, ControlKind::TabControl, {243, 30, 169, 188}, "", kNoStyle},
    DialogControl{
        kTransformButton, ControlKind::OwnerDrawButton, {179, 14, 37, 14}, "TRANSFORM", kNoStyle},
    DialogControl{kUpButton, ControlKind::OwnerDrawButton, {191, 52, 38, 14}, "UP", kNoStyle},
    DialogControl{kDownButton, ControlKind::OwnerDrawButton, {192, 94, 38, 14}, "DOWN", kNoStyle},
    DialogControl{
        kAboutButton, ControlKind::OwnerDrawButton, {194, 180, 30, 14}, "ABOUT", kNoStyle},
    DialogControl{kExitButton, ControlKind::OwnerDrawButton, {195, 220, 31, 14}, "EXIT", kNoStyle},
    DialogControl{
        kDeleteButton, ControlKind::OwnerDrawButton, {253, 222, 36, 14}, "DELETE", kNoStyle},
    DialogControl{
        kFormatButton, ControlKind::OwnerDrawButton, {354, 223, 42, 14}, "FORMAT", kNoStyle},
    DialogControl{
        kRefreshButton, ControlKind::OwnerDrawButton, {179, 138, 36, 14}, "Refresh", kNoStyle},
    DialogControl{kNoId, ControlKind::GroupBox, {3, 0, 174, 261}, "PC", kNoStyle},
    DialogControl{kNoId, ControlKind::GroupBox, {239, 0, 178, 260}, "MP3", kNoStyle},
};

constexpr std::array kWaitControls{
    DialogControl{kWaitText,
                  ControlKind::Edit,
                  {11, 8, 186, 14},
                  "",
                  kReadOnly | kCentred | kDisabled | kBorder | kAutoHScroll},
    DialogControl{kWaitProgress, ControlKind::ProgressBar, {22, 31, 170, 9}, "", kBorder},
};

// The icon's text is a resource number that the builder reads with toInt, and the OK button's id 1
// is the one the builder wires to accept.
constexpr std::array kAboutControls{
    DialogControl{kNoId, ControlKind::StaticIcon, {11, 17, 20, 20}, "128", kNoStyle},
    DialogControl{kNoId, ControlKind::Static, {40, 10, 119, 8}, "Tavro Version 1.2", kNoPrefix},
    DialogControl{
        kNoId, ControlKind::Static, {40, 25, 119, 8}, "Music and voice, PC and player", kNoPrefix},
    DialogControl{kOkButton, ControlKind::DefaultPushButton, {178, 7, 50, 14}, "OK", kNoStyle},
};

// The bitmap's width and height go unused: the builder sizes the label to the loaded bitmap and
// keeps only x and y.
constexpr std::array kPictureAboutControls{
    DialogControl{kOkButton, ControlKind::DefaultPushButton, {175, 92, 38, 12}, "OK", kNoStyle},
    DialogControl{kNoId, ControlKind::StaticBitmap, {7, 7, 219, 80}, "146", kNoStyle},
};

}  // namespace

const DialogTemplate kMainDialog{
    102,
    "MS Sans Serif",
    8,
    kPopup | kCaption | kSystemMenu | kMinimiseBox | kModalFrame | kAppWindow,
    420,
    265,
    "Quendra Mp3",
    kMainControls};

const DialogTemplate kWaitDialog{
    129,          "黑体", 10, kPopup | kCaption | kModalFrame, 219, 65, "        Please Waiting...",
    kWaitControls};

const DialogTemplate kAboutDialog{
    100,           "MS Sans Serif", 8, kPopup | kCaption | kSystemMenu | kModalFrame, 235, 55,
    "About Tavro", kAboutControls};

const DialogTemplate kPictureAbout{132,
                                   "System",
                                   10,
                                   kPopup | kCaption | kSystemMenu | kModalFrame,
                                   230,
                                   109,
                                   "About the production...",
                                   kPictureAboutControls};

// Linear search in template order: the returned pointer refers into dialog.controls, the first
// match wins if an id repeats, and nullptr means no control has the id.
const DialogControl* findControl(const DialogTemplate& dialog, int id) {
    for (const auto& control : dialog.controls)
        if (control.id == id)
            return &control;
    return nullptr;
}

}  // namespace res
