// Draws the program's own artwork into 24-bit BMP files: three bitmaps per picture button, the
// about picture and the icon. Run at build time; the output depends only on this file and the
// packaged fonts, so every build draws the same pictures.
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cmath>
#include <cstdio>
#include <numbers>

#include "app/res/bitmaps.h"
#include "app/res/templates.h"

namespace {

// The three states a picture button has a bitmap for; main draws each entry of kPictureButtons
// once per look.
enum class Look { Normal, Pressed, Focused };

// Every bitmap starts as 24-bit RGB filled with the dialog's grey, so the corners outside a round
// or lozenge face blend into the dialog.
QImage canvas(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(QColor(239, 239, 239));  // the dialog background
    return image;
}

// A failed write is reported on stderr and returned rather than stopping the run, so main still
// tries every other file.
bool save(const QImage& image, const QString& folder, const QString& name) {
    const QString path = folder + "/" + name;
    if (!image.save(path, "BMP")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// The caption comes from the main dialog's template, so the drawn text matches the control's own
// text; findControl's result is dereferenced without a check, so each control in kPictureButtons
// needs an entry there.
QString label(int control) {
    return QString::fromUtf8(
        res::findControl(res::kMainDialog, control)->text.data(),
        static_cast<qsizetype>(res::findControl(res::kMainDialog, control)->text.size()));
}

// Round buttons carry an arrow or a glyph, wide ones a caption on a lozenge.
void drawArrow(QPainter& painter, const QRectF& area, bool up, const QColor& colour) {
    // The arrow spans the face minus 22 percent at top and bottom, with a head half as deep as it
    // is wide: on a 47-pixel face, half is about 10.3, so the head is 20.7 wide and 10.3 deep, and
    // the shaft is 10.3 wide.
    const double cx = area.center().x();
    const double top = area.top() + area.height() * 0.22;
    const double bottom = area.bottom() - area.height() * 0.22;
    const double half = area.width() * 0.22;
    QPainterPath arrow;
    // Each outline runs from the tip round the right side to the left head corner; the down arrow
    // mirrors the up one top to bottom.
    if (up) {
        arrow.moveTo(cx, top);
        arrow.lineTo(cx + half, top + half);
        arrow.lineTo(cx + half / 2, top + half);
        arrow.lineTo(cx + half / 2, bottom);
        arrow.lineTo(cx - half / 2, bottom);
        arrow.lineTo(cx - half / 2, top + half);
        arrow.lineTo(cx - half, top + half);
    } else {
        arrow.moveTo(cx, bottom);
        arrow.lineTo(cx + half, bottom - half);
        arrow.lineTo(cx + half / 2, bottom - half);
        arrow.lineTo(cx + half / 2, top);
        arrow.lineTo(cx - half / 2, top);
        arrow.lineTo(cx - half / 2, bottom - half);
        arrow.lineTo(cx - half, bottom - half);
    }
    arrow.closeSubpath();
    // The outline is the fill colour darkened, so the near-white arrow keeps a visible edge.
    painter.setPen(QPen(colour.darker(160), 1));
    painter.setBrush(colour);
    painter.drawPath(arrow);
}

QImage buttonImage(const res::PictureButtonArt& art, Look look) {
    const int height = look == Look::Pressed ? art.pressedHeight : art.height;
    QImage image = canvas(art.width, height);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // Only the 51-by-51 Up and Down buttons count as round; Exit and About, at 38 by 36, are drawn
    // as captioned lozenges.
    const bool round = art.width == art.height;
    // A pressed face moves one pixel right and down so the button seems to sink; the face keeps a
    // 4-pixel margin, giving 76 by 33 on a 37-tall pressed wide button and 76 by 30 on a normal
    // one.
    const int shift = look == Look::Pressed ? 1 : 0;
    QRectF face(1.5 + shift, 1.5 + shift, art.width - 4.0,
                height - 4.0 - (look == Look::Pressed ? 0 : 0));
    if (look == Look::Pressed)
        face.setHeight(height - 4.0);

    // Colour marks the action: red for Exit, Delete and Format, purple for Transform, green for
    // Refresh and About, and blue for Up and Down. A pressed button's base is darkened by a factor
    // of 1.3.
    QColor base(52, 102, 178);
    if (art.control == res::kExitButton || art.control == res::kDeleteButton ||
        art.control == res::kFormatButton)
        base = QColor(178, 58, 52);
    else if (art.control == res::kTransformButton)
        base = QColor(120, 66, 170);
    else if (art.control == res::kRefreshButton || art.control == res::kAboutButton)
        base = QColor(44, 140, 84);
    if (look == Look::Pressed)
        base = base.darker(130);

    // The vertical gradient runs from a lighter top to a darker bottom; a pressed face gets a
    // flatter top (110 instead of 150), so it looks lit from above less.
    QLinearGradient shade(face.topLeft(), face.bottomLeft());
    shade.setColorAt(0, base.lighter(look == Look::Pressed ? 110 : 150));
    shade.setColorAt(1, base.darker(120));
    painter.setPen(QPen(base.darker(170), 1.2));
    painter.setBrush(shade);
    // The lozenge's corner radii are half the face height, which turns both ends into full
    // semicircles.
    if (round)
        painter.drawEllipse(face);
    else
        painter.drawRoundedRect(face, face.height() / 2, face.height() / 2);

    // The focused look adds a 2-pixel gold ring one pixel inside the face outline.
    if (look == Look::Focused) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(255, 210, 40), 2));
        const QRectF ring = face.adjusted(1, 1, -1, -1);
        if (round)
            painter.drawEllipse(ring);
        else
            painter.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }

    // Up and Down get only an arrow, so they return before any caption or font work.
    if (art.control == res::kUpButton || art.control == res::kDownButton) {
        drawArrow(painter, face, art.control == res::kUpButton, QColor(250, 250, 250));
        return image;
    }
    // The largest bold size up to 12 pixels at which the caption fits the face.
    QFont font("DejaVu Sans");
    font.setBold(true);
    // The loop stops at the first size whose width fits within the face less 6 pixels, 70 pixels
    // on a wide button; if none fits, the font is left at 6 pixels.
    for (int size = 12; size >= 6; --size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).horizontalAdvance(label(art.control)) <= face.width() - 6)
            break;
    }
    painter.setFont(font);
    painter.setPen(QColor(255, 255, 255));
    painter.drawText(face, Qt::AlignCenter, label(art.control));
    return image;
}

// A small player with a note on its screen, drawn into a 32 x 32 box scaled to area.
void drawPlayer(QPainter& painter, const QRectF& area) {
    // save and restore bracket the transform, so the caller's painter is left as it was.
    // Coordinates below are in the 32-unit box; a 100-pixel area makes each unit 3.125 pixels.
    painter.save();
    painter.translate(area.topLeft());
    painter.scale(area.width() / 32.0, area.height() / 32.0);
    QLinearGradient body(0, 0, 0, 32);
    body.setColorAt(0, QColor(90, 140, 220));
    body.setColorAt(1, QColor(30, 60, 130));
    painter.setPen(QPen(QColor(20, 40, 90), 1));
    painter.setBrush(body);
    // Later shapes draw over earlier ones: the body, then the screen, then a note made of head,
    // stem and flag, then a wheel with its hub.
    painter.drawRoundedRect(QRectF(7.5, 1.5, 17, 29), 4, 4);
    painter.setBrush(QColor(200, 235, 210));
    painter.drawRect(QRectF(10.5, 4.5, 11, 10));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(20, 60, 30));
    painter.drawEllipse(QRectF(12, 10, 4, 3));
    painter.drawRect(QRectF(15, 5.5, 1.2, 6));
    painter.drawRect(QRectF(15, 5.5, 4, 1.2));
    painter.setBrush(QColor(230, 230, 240));
    painter.drawEllipse(QRectF(11.5, 17.5, 9, 9));
    painter.setBrush(QColor(30, 60, 130));
    painter.drawEllipse(QRectF(14.5, 20.5, 3, 3));
    painter.restore();
}

// The window icon: the player on white.
QImage iconImage() {
    // canvas fills grey; the icon fills again with white before the player is drawn.
    QImage image = canvas(res::kIconSize, res::kIconSize);
    image.fill(QColor(255, 255, 255));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawPlayer(painter, QRectF(0, 0, res::kIconSize, res::kIconSize));
    return image;
}

// The about picture: a banner with a sound wave, the player and the program's name.
QImage aboutImage() {
    QImage image = canvas(res::kAboutBitmapWidth, res::kAboutBitmapHeight);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient sky(0, 0, res::kAboutBitmapWidth, res::kAboutBitmapHeight);
    sky.setColorAt(0, QColor(24, 40, 96));
    sky.setColorAt(1, QColor(96, 40, 140));
    painter.fillRect(image.rect(), sky);

    // The wave rides on y 118 and swings up to 22 pixels, 4.5 periods across the picture, scaled
    // by a half-sine that is zero at both ends. At x 215, t is 0.5 and both sines are 1, so y is
    // 140.
    QPainterPath wave;
    wave.moveTo(0, 118);
    for (int x = 0; x <= res::kAboutBitmapWidth; x += 2) {
        const double t = x / 430.0;
        const double y =
            118 + 22 * std::sin(t * 9 * std::numbers::pi) * std::sin(t * std::numbers::pi);
        wave.lineTo(x, y);
    }
    painter.setPen(QPen(QColor(120, 220, 255, 200), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(wave);

    // The player sits at the left in a 100-pixel square; the title and tag line start to its right
    // at x 140.
    drawPlayer(painter, QRectF(22, 14, 100, 100));

    QFont title("DejaVu Sans");
    title.setBold(true);
    title.setPixelSize(44);
    painter.setFont(title);
    painter.setPen(QColor(255, 255, 255));
    painter.drawText(QRectF(140, 18, 280, 56), Qt::AlignLeft | Qt::AlignVCenter, "Tavro");
    QFont line("DejaVu Sans");
    line.setPixelSize(15);
    painter.setFont(line);
    painter.setPen(QColor(210, 220, 255));
    painter.drawText(QRectF(142, 72, 280, 22), Qt::AlignLeft | Qt::AlignVCenter,
                     "Music and voice, PC and player");
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: artwork_generator OUTPUT_FOLDER\n");
        return 2;
    }
    // The offscreen platform lets QApplication start with no display; the fonts and painters below
    // are used only after it exists.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    bool ok = true;
    // Each picture button yields three files named by its resource ids; Exit's normal look, for
    // example, becomes bitmap_156.bmp.
    for (const auto& art : res::kPictureButtons) {
        // ok is and-ed with each result, so one failed write does not stop the rest, yet main
        // still ends with 1.
        ok &=
            save(buttonImage(art, Look::Normal), folder, QString("bitmap_%1.bmp").arg(art.normal));
        ok &= save(buttonImage(art, Look::Pressed), folder,
                   QString("bitmap_%1.bmp").arg(art.pressed));
        ok &= save(buttonImage(art, Look::Focused), folder,
                   QString("bitmap_%1.bmp").arg(art.focused));
    }
    ok &= save(aboutImage(), folder, QString("bitmap_%1.bmp").arg(res::kAboutBitmapId));
    ok &= save(iconImage(), folder, QString("icon_%1.bmp").arg(res::kIconId));
    // The desktop's icons: the player on a transparent ground, in the theme's sizes.
    for (int size : {32, 128}) {
        // These PNGs are ARGB so their ground stays transparent, unlike the 24-bit bitmaps;
        // painter.end() finishes the painting before the image is saved.
        QImage icon(size, size, QImage::Format_ARGB32);
        icon.fill(Qt::transparent);
        QPainter painter(&icon);
        painter.setRenderHint(QPainter::Antialiasing);
        drawPlayer(painter, QRectF(0, 0, size, size));
        painter.end();
        const QString path = folder + QString("/tavro-%1.png").arg(size);
        if (!icon.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            ok = false;
        }
    }
    // Exit status 0 means every file was written, 1 that at least one write failed, and 2 a wrong
    // argument count.
    return ok ? 0 : 1;
}
