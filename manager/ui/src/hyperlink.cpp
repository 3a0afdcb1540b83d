// The link control.
#include "tavro/ui/hyperlink.h"

#include <QMouseEvent>

namespace manager {

CHyperLink::CHyperLink(QWidget *parent, std::uint32_t id, const std::u16string &label,
                       const std::u16string &target, const QFont &font,
                       std::function<void(std::uint32_t, std::uint32_t)> onCommand)
    : QLabel(parent), id_(id), target_(target), onCommand_(std::move(onCommand)) {
  QFont underlined = font;
  underlined.setUnderline(true);
  setFont(underlined);
  // The label is the service's text: never markup.
  setTextFormat(Qt::PlainText);
  setText(QString::fromStdU16String(label));
  QPalette p = palette();
  p.setColor(QPalette::WindowText, QColor(0, 0, 255));
  setPalette(p);
  setCursor(Qt::PointingHandCursor);
}

void CHyperLink::click() {
  if (onCommand_)
    onCommand_(id_, 0);
}

void CHyperLink::mousePressEvent(QMouseEvent *event) {
  // Taken here, so the window does not also see it as a click on itself.
  event->accept();
}

void CHyperLink::mouseReleaseEvent(QMouseEvent *event) {
  event->accept();
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    click();
}

} // namespace manager
