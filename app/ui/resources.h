// The program's bitmaps and icon, compiled into the program.
#pragma once

#include <QIcon>
#include <QImage>

#include <stdexcept>

namespace ui {

// A resource that cannot be loaded: the program cannot show its window.
class ResourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

QImage loadBitmap(int id);  // throws ResourceError
QImage loadIconImage(int id);
QIcon appIcon();

}  // namespace ui
