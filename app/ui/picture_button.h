// A button drawn from three bitmaps: normal, pressed and focused. It takes the size of its normal
// bitmap.
#pragma once

#include <QAbstractButton>
#include <QImage>

#include "app/res/bitmaps.h"

namespace ui {

class PictureButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PictureButton(QWidget* parent = nullptr);

    // Loads the three bitmaps (throws ResourceError) and resizes the button to the normal one.
    void loadBitmaps(const res::PictureButtonArt& art);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage normal_;
    QImage pressed_;
    QImage focused_;
};

}  // namespace ui
