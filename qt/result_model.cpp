/*
 * Serves the store's lines to Qt views on demand, up to the count last announced: lines the store
 * gains stay hidden until RowsAdded raises shown_.
 */
#include "qt/result_model.h"

#include <algorithm>
#include <climits>

#include "qt/system_names.h"

int ResultModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : shown_;
}

QVariant ResultModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= shown_) return {};
  const auto row = static_cast<size_t>(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return FromSystemText(store_.Text(row));
    case Qt::ToolTipRole:
      return FromSystemText(store_.Meaning(row));
    default:
      return {};
  }
}

void ResultModel::RowsAdded() {
  // A Qt view counts its rows in an int.
  const int size = static_cast<int>(std::min<size_t>(store_.size(), INT_MAX));
  if (size <= shown_) return;
  // The last row is inclusive: growing from 3 rows to 5 announces 3 to 4. Qt needs the count
  // changed between the begin and end calls, so shown_ is set there.
  beginInsertRows(QModelIndex(), shown_, size - 1);
  shown_ = size;
  endInsertRows();
}

QSize ResultDelegate::sizeHint(const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // The text's margins, as the style draws them, either side.
  size.setWidth(std::max(size.width(), widest_.widest() + 12));
  return size;
}
