// Bitmap and icon resources: the picture buttons' bitmaps, the about picture and the icon.
// Every bitmap is 24 bits per pixel; the artwork is drawn by artwork_generator.cpp at build time.
#pragma once

#include <array>

#include "app/res/templates.h"

namespace res {

inline constexpr int kIconId = 128;
inline constexpr int kIconSize = 32;
inline constexpr int kAboutBitmapId = 146;
inline constexpr int kAboutBitmapWidth = 430;
inline constexpr int kAboutBitmapHeight = 160;

struct PictureButtonArt {
    int control;
    int normal;
    int pressed;
    int focused;
    int width;
    int height;
    int pressedHeight;  // the pressed bitmap of the wide buttons is three pixels taller
};

inline constexpr std::array kPictureButtons{
    PictureButtonArt{kExitButton, 156, 154, 155, 38, 36, 36},
    PictureButtonArt{kAboutButton, 141, 139, 140, 38, 36, 36},
    PictureButtonArt{kTransformButton, 145, 143, 144, 80, 34, 37},
    PictureButtonArt{kDownButton, 153, 151, 152, 51, 51, 51},
    PictureButtonArt{kUpButton, 167, 165, 166, 51, 51, 51},
    PictureButtonArt{kRefreshButton, 164, 162, 163, 80, 34, 37},
    PictureButtonArt{kDeleteButton, 149, 147, 148, 80, 34, 37},
    PictureButtonArt{kFormatButton, 160, 157, 158, 80, 34, 37},
};

// The order in which the main window loads the button bitmaps: DOWN, UP, Refresh, FORMAT,
// DELETE, TRANSFORM, EXIT, ABOUT.
inline constexpr std::array kBitmapLoadOrder{kDownButton,   kUpButton,     kRefreshButton,
                                             kFormatButton, kDeleteButton, kTransformButton,
                                             kExitButton,   kAboutButton};

constexpr const PictureButtonArt* pictureButtonArt(int control) {
    for (const auto& art : kPictureButtons)
        if (art.control == control)
            return &art;
    return nullptr;
}

}  // namespace res
