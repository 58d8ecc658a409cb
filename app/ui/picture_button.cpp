/*
 * A button that paints one of three loaded bitmaps at its top left, chosen by pressed and focus
 * state, and sizes itself to the normal bitmap.
 */
#include "app/ui/picture_button.h"

#include <QPainter>

#include "app/ui/resources.h"

namespace ui {

PictureButton::PictureButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
}

void PictureButton::loadBitmaps(const res::PictureButtonArt& art) {
    normal_ = loadBitmap(art.normal);
    pressed_ = loadBitmap(art.pressed);
    focused_ = loadBitmap(art.focused);
    resize(normal_.size());
}

QSize PictureButton::sizeHint() const {
    return normal_.isNull() ? QSize(16, 16) : normal_.size();
}

void PictureButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Pressed wins over focused; the strong focus policy set in the constructor is what lets the
    // focused bitmap appear.
    const QImage& image = isDown() ? pressed_ : hasFocus() ? focused_ : normal_;
    painter.drawImage(0, 0, image);
}

}  // namespace ui
