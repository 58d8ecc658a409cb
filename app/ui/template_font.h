// Fonts of the dialog templates and the conversion of dialog units to pixels.
#pragma once

#include <QFont>
#include <QRect>

#include "app/res/dialog_template.h"

namespace ui {

// The Debian-packaged face that stands in for a template's font, at the template's point size
// on a 96-dpi screen.
QFont templateFont(const res::DialogTemplate& dialog);

// The font's dialog base units: the average width of the 52 Latin letters (rounded) and the
// character height.
res::BaseUnits baseUnits(const QFont& font);

QRect pixelRect(const res::DialogRect& units, res::BaseUnits base);

}  // namespace ui
