// The kit's window.
#include "tavro/html/window.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace htmlayout {
namespace {

// The comparison is exact and case-sensitive; unknown values and the empty string fall back to the
// arrow.
Qt::CursorShape cursorShape(const std::string &css) {
  if (css == "pointer")
    return Qt::PointingHandCursor;
  if (css == "text")
    return Qt::IBeamCursor;
  if (css == "move")
    return Qt::SizeAllCursor;
  if (css == "wait")
    return Qt::WaitCursor;
  if (css == "not-allowed")
    return Qt::ForbiddenCursor;
  return Qt::ArrowCursor;
}

} // namespace

Window::Window(QWidget *parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
  // Mouse tracking delivers moves without a pressed button, which hover and the cursor shape need;
  // StrongFocus lets the widget get key events.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // The page asks for a repaint through this callback whenever its drawing changes.
  page_.setUpdateCallback([this] { update(); });
}

// page_ is destroyed after this body runs, so clearing the callback keeps the page from calling
// update() on a widget that is being torn down.
Window::~Window() { page_.setUpdateCallback(nullptr); }

void Window::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  page_.paint(painter, rect());
}

void Window::resizeEvent(QResizeEvent *event) {
  // The page is given the new size before the base handler runs.
  page_.setViewSize(width(), height());
  QWidget::resizeEvent(event);
}

void Window::mouseMoveEvent(QMouseEvent *event) {
  page_.mouseMove(event->position().toPoint());
  // The cursor is read after the move so that it reflects the element now under the pointer.
  setCursor(cursorShape(page_.cursor()));
}

void Window::mousePressEvent(QMouseEvent *event) {
  // Other buttons never reach the page.
  if (event->button() == Qt::LeftButton)
    page_.mousePress(event->position().toPoint());
}

void Window::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton)
    page_.mouseRelease(event->position().toPoint());
}

void Window::leaveEvent(QEvent *) {
  page_.mouseLeave();
  unsetCursor();
}

void Window::keyPressEvent(QKeyEvent *event) {
  bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
  // Keys the page does not use go to QWidget, which passes them on to the parent.
  if (!page_.keyPress(event->key(), shift))
    QWidget::keyPressEvent(event);
}

// Tab moves through the page, not between widgets.
bool Window::focusNextPrevChild(bool next) { return page_.keyPress(Qt::Key_Tab, !next); }

} // namespace htmlayout
