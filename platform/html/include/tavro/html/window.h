// The kit's window: a widget that shows one page, lays it out at its own
// width, and passes the mouse and the keys Tab, Space and Enter to it.
#pragma once

#include "tavro/html/htmlayout.h"

#include <QWidget>

namespace htmlayout {

class Window : public QWidget {
public:
  explicit Window(QWidget *parent = nullptr, Qt::WindowFlags flags = {});
  ~Window() override;

  Page &page() { return page_; }

protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  bool focusNextPrevChild(bool next) override;

private:
  Page page_;
};

} // namespace htmlayout
