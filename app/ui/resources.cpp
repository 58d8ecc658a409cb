#include "app/ui/resources.h"

#include <QString>

#include "app/res/bitmaps.h"

namespace ui {
namespace {

// The artwork is BMP: naming the format spares the image reader its search of the format
// plugins (and their libraries) while the window is built.
QImage load(const QString& path) {
    QImage image(path, "BMP");
    if (image.isNull())
        throw ResourceError("cannot load resource " + path.toStdString());
    return image;
}

}  // namespace

QImage loadBitmap(int id) {
    return load(QStringLiteral(":/res/bitmap_%1.bmp").arg(id));
}

QImage loadIconImage(int id) {
    return load(QStringLiteral(":/res/icon_%1.bmp").arg(id));
}

QIcon appIcon() {
    return QIcon(QPixmap::fromImage(loadIconImage(res::kIconId)));
}

}  // namespace ui
