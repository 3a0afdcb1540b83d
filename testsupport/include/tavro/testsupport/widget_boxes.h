// The widgets of a window beside its picture, for the screenshot check that
// every widget's text fits it and no two widgets overlap: one line a widget,
// "LEFT TOP RIGHT BOTTOM<tab>LEFT TOP RIGHT BOTTOM<tab>NAME", the widget's
// box and the box its text needs, in the picture's pixels (an empty box
// when it shows no text). Needs Qt Widgets: only programs that link them
// include it.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

struct WidgetBox {
  QRect box;
  QRect text; // empty when the widget shows no text
  QString name;
};

// The room a widget's text needs, from the widget's left and top: a push
// button's text and icon with a margin at each side; a check box's or radio
// button's own size; a label's one line, or its lines (plain or rich text)
// wrapped at its width (a word longer than the width makes it wider); a
// list's content (a list narrower than its content shows a scroll bar).
// Nothing for other widgets.
inline QSize widgetTextNeeds(QWidget *w) {
  constexpr int kButtonMargin = 10; // each side, inside the frame
  if (auto *button = qobject_cast<QPushButton *>(w)) {
    QString text = button->text();
    text.remove(QRegularExpression("&(?!&)"));
    int width = button->fontMetrics().horizontalAdvance(text.trimmed()) + 2 * kButtonMargin;
    if (!button->icon().isNull())
      width += button->iconSize().width() + 4;
    return {width, button->fontMetrics().height()};
  }
  if (qobject_cast<QCheckBox *>(w) || qobject_cast<QRadioButton *>(w))
    return w->sizeHint();
  if (auto *label = qobject_cast<QLabel *>(w)) {
    if (label->text().isEmpty())
      return {};
    if (!label->wordWrap())
      return label->minimumSizeHint();
    // Measured as drawn, in fractions of a pixel, then rounded up; rich
    // text as a document of the label's width.
    QRect inside = label->contentsRect();
    QSizeF wrapped;
    bool rich = label->textFormat() == Qt::RichText ||
                (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (rich) {
      QTextDocument document;
      document.setDefaultFont(label->font());
      document.setDocumentMargin(0);
      document.setHtml(label->text());
      document.setTextWidth(inside.width());
      wrapped = QSizeF(document.idealWidth(), document.size().height());
    } else {
      wrapped = QFontMetricsF(label->font())
                    .boundingRect(QRectF(0, 0, inside.width(), 1 << 20), Qt::TextWordWrap, label->text())
                    .size();
    }
    return {static_cast<int>(std::ceil(wrapped.width())) + label->width() - inside.width(),
            static_cast<int>(std::ceil(wrapped.height())) + label->height() - inside.height()};
  }
  if (auto *view = qobject_cast<QAbstractItemView *>(w)) {
    QScrollBar *bar = view->horizontalScrollBar();
    bool scrolls = bar->isVisibleTo(view) || bar->maximum() > 0;
    return scrolls ? QSize(view->width() + std::max(bar->maximum(), 1), view->height()) : QSize();
  }
  return {};
}

// The window's visible buttons, labels, text fields, boxes, lists and
// progress bars (not those inside a list), with what their texts need.
inline std::vector<WidgetBox> widgetBoxes(QWidget &window) {
  std::vector<WidgetBox> out;
  for (QWidget *w : window.findChildren<QWidget *>()) {
    bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QLabel *>(w) ||
                   qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w) ||
                   qobject_cast<QAbstractItemView *>(w) || qobject_cast<QAbstractSpinBox *>(w) ||
                   qobject_cast<QProgressBar *>(w);
    if (!control || !w->isVisibleTo(&window) || qobject_cast<QAbstractScrollArea *>(w->parentWidget()))
      continue;
    QRect box(w->mapTo(&window, QPoint(0, 0)), w->size());
    QSize need = widgetTextNeeds(w);
    QString name = w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName();
    out.push_back({box, need.isEmpty() ? QRect() : QRect(box.topLeft(), need), name});
  }
  return out;
}

// The boxes as the lines of a FILE.widgets file.
inline std::string widgetBoxesText(const std::vector<WidgetBox> &boxes) {
  auto corners = [](const QRect &r) {
    return std::to_string(r.left()) + " " + std::to_string(r.top()) + " " +
           std::to_string(r.left() + r.width()) + " " + std::to_string(r.top() + r.height());
  };
  std::string text;
  for (const WidgetBox &w : boxes)
    text += corners(w.box) + "\t" + (w.text.isNull() ? "0 0 0 0" : corners(w.text)) + "\t" +
            w.name.toStdString() + "\n";
  return text;
}

} // namespace testsupport
