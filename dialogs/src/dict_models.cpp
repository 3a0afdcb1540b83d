// The rule model, its sorting proxy, the rule view and delegate, and the
// PLS list control.
#include "dict_models.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>

#include <algorithm>

namespace {

// Returns negative, zero or positive as QString::compare does, but ignores case. "Hello" and
// "hello" give 0, so AddRule treats them as the same From.
int compareNoCase(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive); }

// Column 0 reads From. Any other column, an out-of-range one too, reads To.
const QString &columnText(const LexiconRule &rule, int column) { return column == 0 ? rule.From : rule.To; }

} // namespace

QString qstringOf(const std::u16string &text) {
  // The explicit length keeps every unit, including a NUL inside the text.
  return QString(reinterpret_cast<const QChar *>(text.data()), static_cast<qsizetype>(text.size()));
}

QDictSimpleRulesModel::QDictSimpleRulesModel(QObject *parent) : QAbstractItemModel(parent) {}

QDictSimpleRulesModel::~QDictSimpleRulesModel() = default;

QModelIndex QDictSimpleRulesModel::index(int row, int column, const QModelIndex &parent) const {
  // A valid parent would be a row, and rows have no children, so the list stays flat with exactly
  // two columns.
  if (parent.isValid() || row < 0 || row >= rules_.size() || column < 0 || column > 1)
    return QModelIndex();
  return createIndex(row, column);
}

QModelIndex QDictSimpleRulesModel::parent(const QModelIndex &) const { return QModelIndex(); }

int QDictSimpleRulesModel::rowCount(const QModelIndex &parent) const {
  // Only the root has rows, which tells views that every row is a leaf.
  return parent.isValid() ? 0 : static_cast<int>(rules_.size());
}

int QDictSimpleRulesModel::columnCount(const QModelIndex &) const { return 2; }

QVariant QDictSimpleRulesModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid())
    return QVariant();
  // An index whose row lies past the list gets no text rather than reading outside rules_.
  if (role == Qt::DisplayRole && index.row() < rules_.size())
    return columnText(rules_[index.row()], index.column());
  if (role == Qt::TextAlignmentRole)
    return static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter);
  return QVariant();
}

QVariant QDictSimpleRulesModel::headerData(int section, Qt::Orientation, int role) const {
  if (role != Qt::DisplayRole)
    return QVariant();
  return section == 0 ? tr("From") : tr("To");
}

bool QDictSimpleRulesModel::removeRows(int row, int count, const QModelIndex &parent) {
  // With 5 rules, row 3 with count 2 passes (3 > 3 is false) and removes rows 3 and 4, while row 4
  // with count 2 is refused.
  if (parent.isValid() || row < 0 || count <= 0 || row > rules_.size() - count)
    return false;
  // The range given to beginRemoveRows is inclusive, hence the - 1.
  beginRemoveRows(QModelIndex(), row, row + count - 1);
  rules_.erase(rules_.begin() + row, rules_.begin() + row + count);
  endRemoveRows();
  // Emitted after endRemoveRows, so listeners already see the shortened list.
  emit DataWasChanged();
  return true;
}

Qt::ItemFlags QDictSimpleRulesModel::flags(const QModelIndex &index) const {
  // The base flags make a valid index enabled and selectable but not editable, so texts change
  // only through ChangeRule.
  return QAbstractItemModel::flags(index);
}

void QDictSimpleRulesModel::sortRules(QVector<LexiconRule> &rules, int column, Qt::SortOrder order) {
  if (column != 0 && column != 1)
    return;
  // Strict orderings both ways: equal texts keep their order.
  std::stable_sort(rules.begin(), rules.end(), [column, order](const LexiconRule &a, const LexiconRule &b) {
    int c = compareNoCase(columnText(a, column), columnText(b, column));
    // For From texts "b", "A", "a", ascending gives "A", "a", "b" because the tie stays in place.
    // Descending gives "b", "A", "a".
    return order == Qt::AscendingOrder ? c < 0 : c > 0;
  });
}

void QDictSimpleRulesModel::sort(int column, Qt::SortOrder order) { sortRules(rules_, column, order); }

bool QDictSimpleRulesModel::AddRule(const QString &from, const QString &to, QModelIndex &newIndex,
                                    QModelIndex &existingIndex) {
  // Both outputs are cleared first, so every false return leaves them invalid unless a duplicate
  // is found.
  newIndex = QModelIndex();
  existingIndex = QModelIndex();
  if (from.isEmpty())
    return false;
  // The scan is linear. Adding "Hello" while "hello" sits at row 2 sets existingIndex to (2, 0)
  // and adds nothing.
  for (int row = 0; row < rules_.size(); ++row) {
    if (compareNoCase(rules_[row].From, from) == 0) {
      existingIndex = index(row, 0);
      return false;
    }
  }
  // New rules always go at the end; the model does not keep its list sorted after an append.
  int row = static_cast<int>(rules_.size());
  beginInsertRows(QModelIndex(), row, row);
  rules_.push_back({from, to});
  endInsertRows();
  emit DataWasChanged();
  // The index is made after the push, since index() refuses a row that is not yet in rules_.
  newIndex = index(row, 0);
  return true;
}

void QDictSimpleRulesModel::ChangeRule(int row, const QString &from, const QString &to) {
  // Unlike AddRule, this does not check for duplicates: the new From may equal another row's From.
  if (row < 0 || row >= rules_.size() || from.isEmpty())
    return;
  rules_[row] = {from, to};
  // Both columns are reported because both texts are replaced. The row count stays the same.
  emit dataChanged(index(row, 0), index(row, 1));
  emit DataWasChanged();
}

void QDictSimpleRulesModel::resetRules(QVector<LexiconRule> rules) {
  // A reset makes attached views and proxies drop every index and rebuild, so a list already
  // ordered by sortRules can be set here.
  beginResetModel();
  rules_ = std::move(rules);
  endResetModel();
}

QDictRuleSort::~QDictRuleSort() = default;

void QDictRuleSort::sort(int column, Qt::SortOrder order) {
  // The cursor is pushed onto Qt's override stack and popped after the proxy has sorted.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QSortFilterProxyModel::sort(column, order);
  QApplication::restoreOverrideCursor();
}

bool QDictRuleSort::lessThan(const QModelIndex &left, const QModelIndex &right) const {
  // Compares the source's own rules rather than display data. With any other source model, every
  // pair compares equal.
  auto *rules = qobject_cast<const QDictSimpleRulesModel *>(sourceModel());
  if (rules == nullptr || left.row() >= rules->rules().size() || right.row() >= rules->rules().size())
    return false;
  int column = sortColumn() != 0 ? 1 : 0;
  return compareNoCase(columnText(rules->rules()[left.row()], column),
                       columnText(rules->rules()[right.row()], column)) < 0;
}

QDictView::QDictView(QWidget *parent) : QTreeView(parent) {
  // Each header resize records the columns' shares of the view's width.
  connect(header(), &QHeaderView::sectionResized, this, &QDictView::OnHeaderSectionResized);
  header()->setSectionsMovable(false);
  // Both rule lists: rules are not dropped into them.
  setDropIndicatorShown(false);
  // The delegate's parent is the view, which deletes it.
  setItemDelegate(new QDictItemDelegate(this));
}

QDictView::~QDictView() = default;

void QDictView::keyPressEvent(QKeyEvent *event) {
  // The key is reported, then passed on, so QTreeView's own handling still runs.
  if (event->key() == Qt::Key_Insert)
    emit InsertItemKeyPressed();
  else if (event->key() == Qt::Key_Delete)
    emit DeleteItemKeyPressed();
  QTreeView::keyPressEvent(event);
}

void QDictView::OnHeaderSectionResized(int, int, int) {
  int first = columnWidth(0);
  int second = columnWidth(1);
  // A zero column width means a hidden column or one not yet laid out. Returning keeps the last
  // shares instead of storing 0.
  if (first == 0 || second == 0 || !tracking_ || width() == 0)
    return;
  // Widths 100 and 300 in a 400-wide view give shares 0.25 and 0.75.
  share0_ = static_cast<float>(first) / static_cast<float>(width());
  share1_ = static_cast<float>(second) / static_cast<float>(width());
}

void QDictView::setShares(int width) {
  // Tracking stays off while widths are set. Each setColumnWidth emits sectionResized, and the
  // first call would otherwise recompute both shares from the new first width and the old second
  // width.
  tracking_ = false;
  // The product is truncated: width 400 with shares 0.25 and 0.75 gives 100 and 300.
  setColumnWidth(0, static_cast<int>(static_cast<float>(width) * share0_));
  setColumnWidth(1, static_cast<int>(static_cast<float>(width) * share1_));
  tracking_ = true;
}

void QDictView::FitColumns() {
  // Without a model that has both columns, there is nothing to size.
  if (model() != nullptr && model()->columnCount() >= 2)
    setShares(viewport()->width());
}

void QDictView::resizeEvent(QResizeEvent *event) {
  int width = event->size().width();
  // Only a change of width refits, and only once both columns have a width. A height-only change
  // keeps the current widths.
  if (columnWidth(0) > 0 && columnWidth(1) > 0 && width != event->oldSize().width())
    setShares(width);
  QTreeView::resizeEvent(event);
}

void QDictView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) {
  QTreeView::selectionChanged(selected, deselected);
  QModelIndexList indexes =
      selectionModel() != nullptr ? selectionModel()->selectedIndexes() : QModelIndexList();
  // Two indexes on one row means one whole row is selected. The first index's text goes out as
  // From and the second's as To.
  if (indexes.size() == 2 && indexes[0].row() == indexes[1].row()) {
    emit SendSelFrom(indexes[0].data().toString());
    emit SendSelTo(indexes[1].data().toString());
    return;
  }
  // With no selection or more than one row, both receivers get empty text.
  emit SendSelFrom(QString());
  emit SendSelTo(QString());
}

QDictItemDelegate::~QDictItemDelegate() = default;

QSize QDictItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
  QSize size = QItemDelegate::sizeHint(option, index);
  // The height is multiplied by 1.2 and truncated: a 20-pixel row becomes 24, and a 17-pixel row
  // becomes 20.
  size.setHeight(static_cast<int>(size.height() * 1.2));
  return size;
}

QPLSListCtrl::~QPLSListCtrl() = default;

void QPLSListCtrl::keyPressEvent(QKeyEvent *event) {
  // As in QDictView, the key is reported and then still handled by the base class.
  if (event->key() == Qt::Key_Insert)
    emit InsertItemKeyPressed();
  else if (event->key() == Qt::Key_Delete)
    emit DeleteItemKeyPressed();
  QListWidget::keyPressEvent(event);
}

void QPLSListCtrl::dropEvent(QDropEvent *event) {
  // The base class moves the item first, so DropEventRecv listeners read the list in its new
  // order.
  QListWidget::dropEvent(event);
  emit DropEventRecv();
}
