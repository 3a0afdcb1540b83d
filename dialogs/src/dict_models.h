// The Lexicon page's lists: the rule record, the list model used for word
// rules and for advanced rules, the sorting proxy of the word list, the
// rule view and its delegate, and the PLS list control.
#pragma once

#include <QItemDelegate>
#include <QListWidget>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <QVector>

#include <string>

// The text as a QString, unit for unit. QString's own conversion from
// UTF-16 takes a leading U+FEFF for a byte-order mark and drops it, which
// would change a rule or a location that starts with one.
QString qstringOf(const std::u16string &text);

// One rule of a list: for a word rule the plain word and its replacement,
// for an advanced rule the regular expression and its replacement as the
// engine stores them.
struct LexiconRule {
  QString From;
  QString To;
};

// A flat list of rules in two columns, From and To.
class QDictSimpleRulesModel : public QAbstractItemModel {
  Q_OBJECT

public:
  explicit QDictSimpleRulesModel(QObject *parent = nullptr);
  ~QDictSimpleRulesModel() override;

  // (row, column) for a row of the list and column 0 or 1 below the root;
  // else the invalid index.
  QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex &index) const override;
  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  int columnCount(const QModelIndex &parent = QModelIndex()) const override;
  // Display: column 0 From, else To. Alignment: left, vertically centred.
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  // "From" for section 0, "To" for any other (translated).
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  // Removes rows row..row + count - 1 and emits DataWasChanged; false,
  // nothing removed, for a range outside the list.
  bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;
  // Reorders by From (column 0) or To (column 1) ignoring case; other
  // columns leave the order. Sends no layout notice: call it inside a
  // model reset only.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  // Appends {from, to} unless a rule with that From (ignoring case) exists;
  // then existingIndex is that rule and the result false. An empty From is
  // refused (it would match everywhere): false with both indexes invalid.
  bool AddRule(const QString &from, const QString &to, QModelIndex &newIndex, QModelIndex &existingIndex);
  // Replaces both texts of the rule at row; a row outside the list or an
  // empty From changes nothing.
  void ChangeRule(int row, const QString &from, const QString &to);

  // The whole list, and its replacement in one model reset.
  const QVector<LexiconRule> &rules() const { return rules_; }
  void resetRules(QVector<LexiconRule> rules);

  // The order sort gives, on any list of rules.
  static void sortRules(QVector<LexiconRule> &rules, int column, Qt::SortOrder order);

signals:
  // After every addition, removal or change.
  void DataWasChanged();

private:
  QVector<LexiconRule> rules_;
};

// The word list's sorting proxy: compares the source rules ignoring case,
// with the wait cursor up while it sorts.
class QDictRuleSort : public QSortFilterProxyModel {
public:
  using QSortFilterProxyModel::QSortFilterProxyModel;
  ~QDictRuleSort() override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

protected:
  // False when either row lies past the source's rules.
  bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};

// The rule list view: keeps each column's share of its width across
// resizes, reports Insert and Delete, and hands the texts of a single
// selected row to the edits below it.
class QDictView : public QTreeView {
  Q_OBJECT

public:
  explicit QDictView(QWidget *parent = nullptr);
  ~QDictView() override;

  float share(int column) const { return column == 0 ? share0_ : share1_; }
  // Gives the two columns their shares of the viewport's width now (a view
  // that just got its model has the header's default widths).
  void FitColumns();

signals:
  void SendSelFrom(QString sFrom);
  void SendSelTo(QString sTo);
  void InsertItemKeyPressed();
  void DeleteItemKeyPressed();

public slots:
  void OnHeaderSectionResized(int logicalIndex, int oldSize, int newSize);

protected:
  void keyPressEvent(QKeyEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;

private:
  void setShares(int width);

  float share0_ = 0.5f;
  float share1_ = 0.5f;
  bool tracking_ = true;
};

// Rows a fifth higher than the default.
class QDictItemDelegate : public QItemDelegate {
public:
  using QItemDelegate::QItemDelegate;
  ~QDictItemDelegate() override;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The PLS lexicon locations, reordered by dragging.
class QPLSListCtrl : public QListWidget {
  Q_OBJECT

public:
  using QListWidget::QListWidget;
  ~QPLSListCtrl() override;

signals:
  void DropEventRecv();
  void InsertItemKeyPressed();
  void DeleteItemKeyPressed();

protected:
  void keyPressEvent(QKeyEvent *event) override;
  void dropEvent(QDropEvent *event) override;
};
