// The store of results as a Qt list model: rows are read from the store
// as the view draws them, tooltips made on hover, and adding lines is a
// change of count.
#ifndef ZIP64MEND_QT_RESULT_MODEL_H_
#define ZIP64MEND_QT_RESULT_MODEL_H_

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include "window/result_store.h"

class ResultModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit ResultModel(const zip64mend::ResultStore& store, QObject* parent = nullptr)
      : QAbstractListModel(parent), store_(store) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  // Tells the views of the rows the store has gained.
  void RowsAdded();

 private:
  const zip64mend::ResultStore& store_;
  int shown_ = 0;  // rows the views know of
};

// Rows as wide as the widest line measured: a view of uniform rows asks
// for the first row's size alone, and scrolls sideways by it.
class ResultDelegate : public QStyledItemDelegate {
 public:
  ResultDelegate(const zip64mend::WidestLine& widest, QObject* parent)
      : QStyledItemDelegate(parent), widest_(widest) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  const zip64mend::WidestLine& widest_;
};

#endif  // ZIP64MEND_QT_RESULT_MODEL_H_
