/*
 * Orders rows of the PC and device lists by a per-column key stored under kSortKeyRole, and makes
 * header clicks sort a list by a column and flip its order on repeated clicks. The click state
 * lives in one heap object shared by both connected lambdas.
 */
#include "app/ui/list_rows.h"

#include <QHeaderView>

#include <memory>

namespace ui {

// A row outside any list compares by its name column. Two unsigned 64-bit keys compare as numbers
// and any other keys compare as strings. Equal keys fall back to the name key, then to the visible
// name text.
bool ListRow::operator<(const QTreeWidgetItem& other) const {
    const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : nameColumn_;
    const QVariant mine = data(column, kSortKeyRole);
    const QVariant theirs = other.data(column, kSortKeyRole);
    if (!mine.isValid() || !theirs.isValid())
        return QTreeWidgetItem::operator<(other);
    if (mine.typeId() == QMetaType::ULongLong && theirs.typeId() == QMetaType::ULongLong) {
        if (mine.toULongLong() != theirs.toULongLong())
            return mine.toULongLong() < theirs.toULongLong();
    } else if (const int order = mine.toString().compare(theirs.toString()); order != 0) {
        return order < 0;
    }
    const QVariant myName = data(nameColumn_, kSortKeyRole);
    const QVariant theirName = other.data(nameColumn_, kSortKeyRole);
    if (myName != theirName)
        return myName.toString() < theirName.toString();
    return text(nameColumn_) < other.text(nameColumn_);
}

void sortByHeaderClicks(QTreeWidget* list) {
    QHeaderView* header = list->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    // The order the clicks asked for; the header's own flipping of its indicator is overridden.
    struct Sorted {
        int column = -1;
        Qt::SortOrder order = Qt::AscendingOrder;
    };
    auto sorted = std::make_shared<Sorted>();
    const auto clicked = [list, header, sorted](int column) {
        // Example: clicking column 2 twice gives ascending then descending, and a third click
        // finds descending and goes back to ascending.
        const bool again = sorted->column == column && sorted->order == Qt::AscendingOrder;
        *sorted = {column, again ? Qt::DescendingOrder : Qt::AscendingOrder};
        header->setSortIndicatorShown(true);
        header->setSortIndicator(column, sorted->order);
        list->sortItems(column, sorted->order);
    };
    QObject::connect(header, &QHeaderView::sectionClicked, list, clicked);
    // The second click of a quick pair arrives as a double click, without a click of its own:
    // it still turns the order round.
    QObject::connect(header, &QHeaderView::sectionDoubleClicked, list, clicked);
}

void sortAsHeaderShows(QTreeWidget* list, bool byNameFirst) {
    const QHeaderView* header = list->header();
    if (header->isSortIndicatorShown())
        list->sortItems(header->sortIndicatorSection(), header->sortIndicatorOrder());
    else if (byNameFirst)
        list->sortItems(0, Qt::AscendingOrder);
}

}  // namespace ui
