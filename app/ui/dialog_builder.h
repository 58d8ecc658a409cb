// Builds a dialog's widgets from its template: each control at its rectangle converted from
// dialog units with the base units of the template's font.
#pragma once

#include <QDialog>
#include <QWidget>

#include <map>
#include <vector>

#include "app/res/dialog_template.h"

namespace ui {

class DialogControls {
public:
    QWidget* control(int id) const;
    template <typename T>
    T* as(int id) const {
        return qobject_cast<T*>(control(id));
    }
    // Every control in template order, those without an id included.
    const std::vector<QWidget*>& all() const { return all_; }

private:
    friend DialogControls buildDialog(QDialog& dialog, const res::DialogTemplate& dialogTemplate);
    std::map<int, QWidget*> byId_;
    std::vector<QWidget*> all_;
};

// Sets the dialog's caption, font and fixed client size and creates its controls. Controls that
// come first in the template lie on top, as on the platform, and take the focus first.
DialogControls buildDialog(QDialog& dialog, const res::DialogTemplate& dialogTemplate);

}  // namespace ui
