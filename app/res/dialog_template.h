// Dialog templates as data: every control with its id, kind, rectangle in dialog units, text and
// styles, the way a resource compiler would store them. app/ui turns them into widgets by
// converting dialog units with the base units of the template's font.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace res {

inline constexpr int kNoId = -1;

enum class ControlKind {
    Static,
    StaticIcon,
    StaticBitmap,
    ComboBox,
    TreeView,
    ListView,
    Edit,
    TabControl,
    OwnerDrawButton,
    PushButton,
    DefaultPushButton,
    GroupBox,
    ProgressBar,
};

// Control styles the program relies on; combined with `|`.
enum ControlStyle : std::uint32_t {
    kNoStyle = 0,
    kBorder = 1u << 0,
    kReadOnly = 1u << 1,
    kAutoHScroll = 1u << 2,
    kCentred = 1u << 3,
    kDisabled = 1u << 4,
    kDropDownWithEdit = 1u << 5,
    kSorted = 1u << 6,
    kVScroll = 1u << 7,
    kTreeButtons = 1u << 8,
    kTreeLines = 1u << 9,
    kTreeLinesAtRoot = 1u << 10,
    kTreeNoDragDrop = 1u << 11,
    kShowSelectionAlways = 1u << 12,
    kReportView = 1u << 13,
    kNoPrefix = 1u << 14,
};

// Window styles of a dialog.
enum DialogStyle : std::uint32_t {
    kPopup = 1u << 0,
    kCaption = 1u << 1,
    kSystemMenu = 1u << 2,
    kMinimiseBox = 1u << 3,
    kModalFrame = 1u << 4,
    kAppWindow = 1u << 5,
};

struct DialogRect {
    int x;
    int y;
    int width;
    int height;
};

struct DialogControl {
    int id;
    ControlKind kind;
    DialogRect rect;
    std::string_view text;  // UTF-8
    std::uint32_t style;
};

struct DialogTemplate {
    int id;
    std::string_view fontFace;  // the face the template names
    int fontPoints;
    std::uint32_t style;
    int width;                 // dialog units
    int height;                // dialog units
    std::string_view caption;  // UTF-8
    std::span<const DialogControl> controls;
};

// Dialog units to pixels: the horizontal unit is a quarter of the font's average character
// width, the vertical unit an eighth of its height, rounded as MulDiv rounds.
struct BaseUnits {
    int x;
    int y;
};

constexpr int mulDiv(int value, int numerator, int denominator) {
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : -((-product + half) / denominator));
}

constexpr DialogRect toPixels(const DialogRect& units, BaseUnits base) {
    return {mulDiv(units.x, base.x, 4), mulDiv(units.y, base.y, 8), mulDiv(units.width, base.x, 4),
            mulDiv(units.height, base.y, 8)};
}

const DialogControl* findControl(const DialogTemplate& dialog, int id);

}  // namespace res
