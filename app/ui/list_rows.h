// Rows of the PC and device lists that sort by their own key per column: names without regard to
// case, sizes by their bytes, ties by name. A column without a key sorts by its text.
#pragma once

#include <QString>
#include <QTreeWidget>
#include <QVariant>

#include <cstdint>

namespace ui {

class ListRow : public QTreeWidgetItem {
public:
    static constexpr int kSortKeyRole = Qt::UserRole + 8;

    explicit ListRow(const QStringList& texts) : QTreeWidgetItem(texts) {}

    void setNameKey(int column, const QString& name) {
        setData(column, kSortKeyRole, name.toCaseFolded());
    }
    void setSizeKey(int column, std::uint64_t bytes) {
        setData(column, kSortKeyRole, QVariant::fromValue<qulonglong>(bytes));
    }
    // The column whose text is the row's name: it breaks ties.
    void setNameColumn(int column) { nameColumn_ = column; }

    bool operator<(const QTreeWidgetItem& other) const override;

private:
    int nameColumn_ = 0;
};

// A header click sorts the list by that column, the next click on it (also the second click of
// a double click) the other way.
void sortByHeaderClicks(QTreeWidget* list);
// Sorts the rows again as the header shows; a list whose header shows no order keeps its rows
// as they are unless byNameFirst, which sorts it by column 0 ascending.
void sortAsHeaderShows(QTreeWidget* list, bool byNameFirst);

}  // namespace ui
