// The rule model, its sorting proxy, the rule view and delegate and the PLS
// list, on their own.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include "dict_models.h"
#include "load_dict_thread.h"
#include "tavro/sapi/lexicon_text.h"
#include "tavro/testsupport/wait.h"

namespace {

// The model with the rules given as {From, To} pairs.
void fill(QDictSimpleRulesModel &model, std::initializer_list<LexiconRule> rules) {
  model.resetRules(QVector<LexiconRule>(rules));
}

QStringList column(const QAbstractItemModel &model, int c) {
  QStringList out;
  for (int row = 0; row < model.rowCount(); ++row)
    out << model.index(row, c).data().toString();
  return out;
}

TEST(RuleModel, ShapeAndData) {
  QDictSimpleRulesModel model;
  EXPECT_FALSE(model.index(0, 0).isValid()); // an empty list has no current row to give
  fill(model, {{"colour", "color"}});
  EXPECT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.columnCount(), 2);
  EXPECT_EQ(model.rowCount(model.index(0, 0)), 0); // flat
  EXPECT_FALSE(model.parent(model.index(0, 1)).isValid());
  EXPECT_FALSE(model.index(0, 2).isValid());
  EXPECT_FALSE(model.index(1, 0).isValid());
  EXPECT_FALSE(model.index(-1, 0).isValid());
  EXPECT_EQ(model.index(0, 0).data().toString(), "colour");
  EXPECT_EQ(model.index(0, 1).data().toString(), "color");
  EXPECT_EQ(model.index(0, 0).data(Qt::TextAlignmentRole).toInt(), 129);
  EXPECT_FALSE(model.index(0, 0).data(Qt::EditRole).isValid());
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "From");
  EXPECT_EQ(model.headerData(1, Qt::Vertical).toString(), "To");
  EXPECT_EQ(model.headerData(5, Qt::Horizontal).toString(), "To");
  EXPECT_FALSE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
  EXPECT_EQ(model.flags(model.index(0, 0)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
}

TEST(RuleModel, RemoveRowsOnlyWithinTheList) {
  struct Case {
    const char *why;
    int row;
    int count;
    bool removed;
    const char *left; // the From texts left
  } cases[] = {
      {"the middle rule", 1, 1, true, "a c"},
      {"the last two", 1, 2, true, "a"},
      {"all three", 0, 3, true, ""},
      {"one past the end", 2, 2, false, "a b c"},
      {"a row before the first", -1, 1, false, "a b c"},
      {"no rows", 0, 0, false, "a b c"},
      {"a row after the last", 3, 1, false, "a b c"},
  };
  for (const Case &c : cases) {
    QDictSimpleRulesModel model;
    fill(model, {{"a", "1"}, {"b", "2"}, {"c", "3"}});
    QSignalSpy changed(&model, &QDictSimpleRulesModel::DataWasChanged);
    EXPECT_EQ(model.removeRows(c.row, c.count), c.removed) << c.why;
    EXPECT_EQ(column(model, 0).join(' '), c.left) << c.why;
    EXPECT_EQ(changed.count(), c.removed ? 1 : 0) << c.why;
  }
}

TEST(RuleModel, AddRuleRefusesDuplicatesIgnoringCaseAndAnEmptyFrom) {
  QDictSimpleRulesModel model;
  fill(model, {{"word", "w"}, {"other", "o"}});
  QSignalSpy changed(&model, &QDictSimpleRulesModel::DataWasChanged);
  QModelIndex added;
  QModelIndex existing;
  EXPECT_FALSE(model.AddRule("WORD", "x", added, existing));
  EXPECT_FALSE(added.isValid());
  EXPECT_EQ(existing, model.index(0, 0));
  EXPECT_TRUE(model.AddRule("new", "", added, existing)); // an empty To deletes the word
  EXPECT_EQ(added, model.index(2, 0));
  EXPECT_FALSE(existing.isValid());
  // An empty From would match everywhere.
  EXPECT_FALSE(model.AddRule("", "x", added, existing));
  EXPECT_FALSE(added.isValid());
  EXPECT_FALSE(existing.isValid());
  EXPECT_EQ(column(model, 0).join(' '), "word other new");
  EXPECT_EQ(changed.count(), 1);
}

TEST(RuleModel, ChangeRuleReplacesBothTexts) {
  QDictSimpleRulesModel model;
  fill(model, {{"a", "1"}, {"b", "2"}});
  QSignalSpy data(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy changed(&model, &QDictSimpleRulesModel::DataWasChanged);
  model.ChangeRule(1, "a", "x"); // the same From as another rule is accepted
  ASSERT_EQ(data.count(), 1);
  EXPECT_EQ(data[0][0].value<QModelIndex>(), model.index(1, 0));
  EXPECT_EQ(data[0][1].value<QModelIndex>(), model.index(1, 1));
  model.ChangeRule(2, "c", "3");  // no such row
  model.ChangeRule(-1, "c", "3"); // no such row
  model.ChangeRule(0, "", "3");   // an empty From
  EXPECT_EQ(column(model, 0).join(' '), "a a");
  EXPECT_EQ(column(model, 1).join(' '), "1 x");
  EXPECT_EQ(changed.count(), 1);
}

// Sorting 'b', 'A', 'a', 'B' by either column either way puts the pairs in
// order; the order within a pair is not defined.
TEST(RuleModel, SortsEitherColumnEitherWayIgnoringCase) {
  struct Case {
    int column;
    Qt::SortOrder order;
    const char *pairs; // the sorted column, folded to lower case
  } cases[] = {
      {0, Qt::AscendingOrder, "a a b b"}, {0, Qt::DescendingOrder, "b b a a"},
      {1, Qt::AscendingOrder, "a a b b"}, {1, Qt::DescendingOrder, "b b a a"},
      {2, Qt::AscendingOrder, "b a a b"}, // another column keeps the order
  };
  for (const Case &c : cases) {
    QDictSimpleRulesModel model;
    fill(model, {{"b", "b"}, {"A", "A"}, {"a", "a"}, {"B", "B"}});
    model.sort(c.column, c.order); // no view: no reset needed
    EXPECT_EQ(column(model, c.column == 2 ? 0 : c.column).join(' ').toLower(), c.pairs)
        << c.column << " " << c.order;
  }
}

// A proxy that lets the test ask lessThan directly.
class SortProbe : public QDictRuleSort {
public:
  using QDictRuleSort::lessThan;
};

TEST(RuleSort, ComparesTheSortedColumnIgnoringCase) {
  QDictSimpleRulesModel model;
  fill(model, {{"b", "Y"}, {"A", "z"}, {"a", "x"}, {"B", "W"}});
  SortProbe proxy;
  proxy.setSourceModel(&model);
  proxy.sort(0, Qt::AscendingOrder);
  EXPECT_EQ(column(proxy, 0).join(' ').toLower(), "a a b b");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr); // the wait cursor came down
  proxy.sort(0, Qt::DescendingOrder);
  EXPECT_EQ(column(proxy, 0).join(' ').toLower(), "b b a a");
  proxy.sort(1, Qt::AscendingOrder);
  EXPECT_EQ(column(proxy, 1).join(' '), "W x Y z");
  EXPECT_TRUE(proxy.lessThan(model.index(2, 0), model.index(0, 0))); // x < Y by the To column
  // A row past the source's rules is never less, either way round.
  QDictSimpleRulesModel longer;
  fill(longer, {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}});
  EXPECT_FALSE(proxy.lessThan(longer.index(4, 0), model.index(0, 0)));
  EXPECT_FALSE(proxy.lessThan(model.index(0, 0), longer.index(4, 0)));
}

TEST(RuleModel, StaysConsistentThroughEditsAndAReload) {
  QDictSimpleRulesModel words;
  QDictSimpleRulesModel advanced;
  QDictRuleSort proxy;
  proxy.setSourceModel(&words);
  proxy.sort(0, Qt::AscendingOrder);
  QAbstractItemModelTester wordsTester(&words, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QAbstractItemModelTester advancedTester(&advanced, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QAbstractItemModelTester proxyTester(&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QModelIndex added;
  QModelIndex existing;
  for (QDictSimpleRulesModel *model : {&words, &advanced}) {
    EXPECT_TRUE(model->AddRule("zeta", "z", added, existing));
    EXPECT_TRUE(model->AddRule("Alpha", "a", added, existing));
    EXPECT_TRUE(model->AddRule("beta", "b", added, existing));
    model->ChangeRule(0, "gamma", "g");
    EXPECT_TRUE(model->removeRows(1, 1));
    model->resetRules({{"x", "1"}, {"y", "2"}});
    EXPECT_TRUE(model->removeRows(0, 2));
  }
  EXPECT_EQ(proxy.rowCount(), 0);
  EXPECT_EQ(advanced.rowCount(), 0);
}

// A view of three rules in a window of its own.
struct ShownView {
  ShownView() {
    fill(model, {{"a", "1"}, {"b", "2"}, {"c", "3"}});
    view.setModel(&model);
    view.header()->setStretchLastSection(false); // as the form has it
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::ContiguousSelection);
    view.resize(400, 200);
    view.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(
        &view, static_cast<int>(testsupport::run_limit_ms(std::chrono::seconds(5)))));
  }
  QDictSimpleRulesModel model;
  QDictView view;
};

TEST(RuleView, ColumnsKeepTheirSharesAcrossResizes) {
  ShownView shown;
  QDictView &view = shown.view;
  EXPECT_FLOAT_EQ(view.share(0), 0.5f);
  view.setColumnWidth(0, 100); // the user drags the divider
  view.setColumnWidth(1, 300);
  EXPECT_FLOAT_EQ(view.share(0), 100.0f / static_cast<float>(view.width()));
  EXPECT_FLOAT_EQ(view.share(1), 300.0f / static_cast<float>(view.width()));
  float first = view.share(0);
  float second = view.share(1);
  // The resize events the view gets are its viewport's: the columns take
  // their shares of the viewport's new width.
  for (int width : {800, 250, 531}) {
    view.resize(width, 200);
    QApplication::processEvents();
    auto inner = static_cast<float>(view.viewport()->width());
    EXPECT_EQ(view.columnWidth(0), static_cast<int>(inner * first)) << width;
    EXPECT_EQ(view.columnWidth(1), static_cast<int>(inner * second)) << width;
    // Resizing the columns itself does not move the shares.
    EXPECT_FLOAT_EQ(view.share(0), first) << width;
    EXPECT_FLOAT_EQ(view.share(1), second) << width;
  }
}

TEST(RuleView, OneSelectedRowFillsTheEditsAnythingElseEmptiesThem) {
  ShownView shown;
  QDictView &view = shown.view;
  QSignalSpy from(&view, &QDictView::SendSelFrom);
  QSignalSpy to(&view, &QDictView::SendSelTo);
  struct Case {
    const char *why;
    int first;
    int last; // -1: clear the selection
    const char *from;
    const char *to;
  } cases[] = {
      {"one row", 1, 1, "b", "2"},
      {"two rows", 0, 1, "", ""},
      {"no row", 0, -1, "", ""},
      {"another single row", 2, 2, "c", "3"},
  };
  for (const Case &c : cases) {
    from.clear();
    to.clear();
    if (c.last < 0)
      view.selectionModel()->clearSelection();
    else
      view.selectionModel()->select(
          QItemSelection(shown.model.index(c.first, 0), shown.model.index(c.last, 1)),
          QItemSelectionModel::ClearAndSelect);
    ASSERT_FALSE(from.isEmpty()) << c.why;
    EXPECT_EQ(from.last()[0].toString(), c.from) << c.why;
    EXPECT_EQ(to.last()[0].toString(), c.to) << c.why;
  }
}

TEST(RuleView, InsertAndDeleteKeysAreReported) {
  ShownView shown;
  QSignalSpy insert(&shown.view, &QDictView::InsertItemKeyPressed);
  QSignalSpy remove(&shown.view, &QDictView::DeleteItemKeyPressed);
  QTest::keyClick(&shown.view, Qt::Key_Insert);
  QTest::keyClick(&shown.view, Qt::Key_Delete);
  QTest::keyClick(&shown.view, Qt::Key_Delete);
  QTest::keyClick(&shown.view, Qt::Key_A);
  EXPECT_EQ(insert.count(), 1);
  EXPECT_EQ(remove.count(), 2);
  // Keys still reach the view: Down moves the current row.
  shown.view.setCurrentIndex(shown.model.index(0, 0));
  QTest::keyClick(&shown.view, Qt::Key_Down);
  EXPECT_EQ(shown.view.currentIndex().row(), 1);
}

TEST(RuleView, RowsAreAFifthHigher) {
  ShownView shown;
  QItemDelegate plain;
  QStyleOptionViewItem option;
  option.initFrom(&shown.view);
  QModelIndex index = shown.model.index(0, 0);
  QSize base = plain.sizeHint(option, index);
  QSize higher = shown.view.itemDelegate()->sizeHint(option, index);
  EXPECT_EQ(higher.width(), base.width());
  EXPECT_EQ(higher.height(), static_cast<int>(base.height() * 1.2));
  EXPECT_NE(dynamic_cast<QDictItemDelegate *>(shown.view.itemDelegate()), nullptr);
  EXPECT_FALSE(shown.view.header()->sectionsMovable());
}

TEST(PlsList, ReportsInsertDeleteAndEveryDrop) {
  QPLSListCtrl list;
  list.addItems({"a.pls", "b.pls"});
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(
      &list, static_cast<int>(testsupport::run_limit_ms(std::chrono::seconds(5)))));
  QSignalSpy insert(&list, &QPLSListCtrl::InsertItemKeyPressed);
  QSignalSpy remove(&list, &QPLSListCtrl::DeleteItemKeyPressed);
  QSignalSpy dropped(&list, &QPLSListCtrl::DropEventRecv);
  QTest::keyClick(&list, Qt::Key_Insert);
  QTest::keyClick(&list, Qt::Key_Delete);
  EXPECT_EQ(insert.count(), 1);
  EXPECT_EQ(remove.count(), 1);
  // A drop the list cannot take is still a drop. (Qt hands a drop only to
  // the target of a drag it runs itself, so the test calls the handler.)
  struct Access : QPLSListCtrl {
    static auto handler() { return &Access::dropEvent; }
  };
  QMimeData nothing;
  QDropEvent drop(QPointF(5, 5), Qt::MoveAction, &nothing, Qt::LeftButton, Qt::NoModifier);
  (list.*Access::handler())(&drop);
  EXPECT_EQ(dropped.count(), 1);
  EXPECT_EQ(list.count(), 2);
}

// Entries become the lists' rules unit for unit, a leading U+FEFF included
// (Qt's own conversion would drop it), and a word rule saved again is the
// entry it came from.
TEST(RuleLists, EntriesKeepEveryUnitOfTheirTexts) {
  const std::u16string bom = u"\uFEFF";
  struct Case {
    LexiconEntry entry;
    bool word;
    std::u16string from;
    std::u16string to;
  } cases[] = {
      {makeSimpleRule(u"dr", u"doctor"), true, u"dr", u"doctor"},
      {makeSimpleRule(bom, u"x"), true, bom, u"x"},
      {makeSimpleRule(bom + u"ab", bom + u"y"), true, bom + u"ab", bom + u"y"},
      {{bom + u"a+", bom + u"z"}, false, bom + u"a+", bom + u"z"},
  };
  for (const Case &c : cases) {
    QVector<LexiconRule> words;
    QVector<LexiconRule> advanced;
    sortLexiconEntries({c.entry}, words, advanced);
    const QVector<LexiconRule> &list = c.word ? words : advanced;
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ((c.word ? advanced : words).size(), 0);
    EXPECT_EQ(list[0].From.toStdU16String(), c.from);
    EXPECT_EQ(list[0].To.toStdU16String(), c.to);
    if (c.word) {
      LexiconEntry saved = makeSimpleRule(list[0].From.toStdU16String(), list[0].To.toStdU16String());
      EXPECT_EQ(saved, c.entry);
    }
  }
  EXPECT_FALSE(qstringOf(std::u16string()).isNull());
}

} // namespace
