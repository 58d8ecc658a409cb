#include "app/ui/template_font.h"

#include <QFontMetrics>

#include <array>
#include <string_view>

namespace ui {
namespace {

struct FaceStandIn {
    std::string_view templateFace;
    const char* family;
    bool bold;
};

// "System" is a bold sans face; the CJK face draws the delete text's full-width colon.
constexpr std::array kStandIns{
    FaceStandIn{"MS Sans Serif", "DejaVu Sans", false},
    FaceStandIn{"System", "DejaVu Sans", true},
    FaceStandIn{"黑体", "WenQuanYi Micro Hei", false},
};

constexpr int kScreenDpi = 96;
constexpr int kPointsPerInch = 72;

}  // namespace

QFont templateFont(const res::DialogTemplate& dialog) {
    QFont font("DejaVu Sans");
    for (const auto& standIn : kStandIns) {
        // A face not in the table keeps DejaVu Sans, not bold.
        if (standIn.templateFace == dialog.fontFace) {
            font = QFont(standIn.family);
            font.setBold(standIn.bold);
        }
    }
    // At the fixed 96 dpi, 9 points become 12 pixels.
    font.setPixelSize(res::mulDiv(dialog.fontPoints, kScreenDpi, kPointsPerInch));
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

res::BaseUnits baseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Halving the 26-letter quotient rounds the 52-letter average: an advance of 338 gives 13 and
    // then 7 for the exact average of 6.5.
    return {(letters / 26 + 1) / 2, metrics.height()};
}

QRect pixelRect(const res::DialogRect& units, res::BaseUnits base) {
    const res::DialogRect pixels = res::toPixels(units, base);
    return {pixels.x, pixels.y, pixels.width, pixels.height};
}

}  // namespace ui
