/*
 * Turns a dialog template into Qt widgets on an existing dialog. buildDialog takes the template's
 * font and its base units, sets caption and fixed size, then has makeControl create one widget per
 * control record by kind and place it at the rectangle converted to pixels. DialogControls keeps
 * the widgets by id and in template order, and that order then sets stacking and the tab chain.
 */
#include "app/ui/dialog_builder.h"

#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTreeWidget>

#include "app/res/bitmaps.h"
#include "app/ui/picture_button.h"
#include "app/ui/resources.h"
#include "app/ui/tab_control.h"
#include "app/ui/template_font.h"

namespace ui {
namespace {

// The template text is read as UTF-8 with an explicit length, so it needs no terminator.
QString textOf(const res::DialogControl& control) {
    return QString::fromUtf8(control.text.data(), static_cast<qsizetype>(control.text.size()));
}

// A list view is a flat QTreeWidget: no root decoration, several rows selectable with Shift and
// Ctrl, and zero columns to start with.
QTreeWidget* makeListView(QWidget* parent, const res::DialogControl& control) {
    auto* list = new QTreeWidget(parent);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setColumnCount(0);
    list->header()->setStretchLastSection(false);
    list->header()->setSectionsMovable(false);
    list->setFrameShape((control.style & res::kBorder) ? QFrame::StyledPanel : QFrame::NoFrame);
    return list;
}

// Only kTreeLinesAtRoot and kBorder are read here; the template's other tree style bits have no
// effect on the widget.
QTreeWidget* makeTreeView(QWidget* parent, const res::DialogControl& control) {
    auto* tree = new QTreeWidget(parent);
    tree->setHeaderHidden(true);
    tree->setColumnCount(1);
    tree->setRootIsDecorated((control.style & res::kTreeLinesAtRoot) != 0);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setFrameShape((control.style & res::kBorder) ? QFrame::StyledPanel : QFrame::NoFrame);
    return tree;
}

// Kinds that size themselves (icon, bitmap, combo box, picture button) return early; all others
// share the setGeometry at the end.
QWidget* makeControl(QDialog& dialog, const res::DialogControl& control, const QRect& rect) {
    QWidget* widget = nullptr;
    switch (control.kind) {
        case res::ControlKind::Static: {
            auto* label = new QLabel(textOf(control), &dialog);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            widget = label;
            break;
        }
        case res::ControlKind::StaticIcon: {
            auto* label = new QLabel(&dialog);
            label->setPixmap(QPixmap::fromImage(loadIconImage(textOf(control).toInt())));
            // Only the position comes from the template: the icon is kIconSize square whatever
            // width and height the record gives.
            label->setGeometry(rect.topLeft().x(), rect.topLeft().y(), res::kIconSize,
                               res::kIconSize);
            return label;
        }
        case res::ControlKind::StaticBitmap: {
            // A bitmap static takes the size of its bitmap.
            auto* label = new QLabel(&dialog);
            // The text holds the bitmap's resource number; toInt gives 0 for text that is not a
            // number.
            const QImage image = loadBitmap(textOf(control).toInt());
            label->setPixmap(QPixmap::fromImage(image));
            label->setGeometry(QRect(rect.topLeft(), image.size()));
            return label;
        }
        case res::ControlKind::ComboBox: {
            auto* combo = new QComboBox(&dialog);
            combo->setEditable((control.style & res::kDropDownWithEdit) != 0);
            // NoInsert keeps typed text from being added to the list.
            combo->setInsertPolicy(QComboBox::NoInsert);
            // The template height is that of the dropped-down list; the field keeps its own.
            combo->setGeometry(rect.x(), rect.y(), rect.width(), combo->sizeHint().height());
            return combo;
        }
        case res::ControlKind::TreeView:
            widget = makeTreeView(&dialog, control);
            break;
        case res::ControlKind::ListView:
            widget = makeListView(&dialog, control);
            break;
        case res::ControlKind::Edit: {
            auto* edit = new QLineEdit(textOf(control), &dialog);
            edit->setReadOnly((control.style & res::kReadOnly) != 0);
            edit->setFrame((control.style & res::kBorder) != 0);
            if (control.style & res::kCentred)
                edit->setAlignment(Qt::AlignCenter);
            if (control.style & res::kDisabled)
                edit->setEnabled(false);
            widget = edit;
            break;
        }
        case res::ControlKind::TabControl:
            widget = new TabControl(&dialog);
            break;
        case res::ControlKind::OwnerDrawButton: {
            auto* button = new PictureButton(&dialog);
            button->setText(textOf(control));
            button->setAccessibleName(textOf(control));
            button->setGeometry(rect);
            return button;
        }
        case res::ControlKind::PushButton:
        case res::ControlKind::DefaultPushButton: {
            auto* button = new QPushButton(textOf(control), &dialog);
            // autoDefault is off so only a DefaultPushButton is the dialog's default, and only id
            // 1 closes the dialog through accept.
            button->setAutoDefault(false);
            button->setDefault(control.kind == res::ControlKind::DefaultPushButton);
            if (control.id == 1)
                QObject::connect(button, &QPushButton::clicked, &dialog, &QDialog::accept);
            widget = button;
            break;
        }
        case res::ControlKind::GroupBox:
            widget = new QGroupBox(textOf(control), &dialog);
            break;
        case res::ControlKind::ProgressBar: {
            auto* bar = new QProgressBar(&dialog);
            // The bar runs in percent, starting empty with its text hidden.
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(false);
            widget = bar;
            break;
        }
    }
    widget->setGeometry(rect);
    return widget;
}

}  // namespace

// Unknown ids and controls without an id give nullptr.
QWidget* DialogControls::control(int id) const {
    const auto found = byId_.find(id);
    return found == byId_.end() ? nullptr : found->second;
}

DialogControls buildDialog(QDialog& dialog, const res::DialogTemplate& dialogTemplate) {
    const QFont font = templateFont(dialogTemplate);
    const res::BaseUnits base = baseUnits(font);
    dialog.setFont(font);
    dialog.setWindowTitle(QString::fromUtf8(dialogTemplate.caption.data(),
                                            static_cast<qsizetype>(dialogTemplate.caption.size())));
    // The client size is the template's width and height converted with the same base units as the
    // controls, so both scale together.
    dialog.setFixedSize(
        pixelRect({0, 0, dialogTemplate.width, dialogTemplate.height}, base).size());

    DialogControls controls;
    for (const auto& control : dialogTemplate.controls) {
        QWidget* widget = makeControl(dialog, control, pixelRect(control.rect, base));
        // Object names follow the id, for example control1003 for the PC list; controls without an
        // id share one name.
        widget->setObjectName(QStringLiteral("control%1").arg(control.id));
        // Controls without an id go only into all_; if an id repeated, the later widget would
        // replace the earlier in byId_.
        if (control.id != res::kNoId)
            controls.byId_[control.id] = widget;
        controls.all_.push_back(widget);
    }
    // The first control of the template lies on top; group boxes frame the others from below.
    for (auto it = controls.all_.rbegin(); it != controls.all_.rend(); ++it)
        (*it)->raise();
    // Lowering the group boxes last puts them beneath every other control, although the main
    // template lists them at its end.
    for (QWidget* widget : controls.all_)
        if (qobject_cast<QGroupBox*>(widget))
            widget->lower();
    // The tab chain follows template order and skips widgets that take no focus, such as labels
    // and group boxes.
    QWidget* previous = nullptr;
    for (QWidget* widget : controls.all_) {
        if (widget->focusPolicy() == Qt::NoFocus)
            continue;
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
    return controls;
}

}  // namespace ui
