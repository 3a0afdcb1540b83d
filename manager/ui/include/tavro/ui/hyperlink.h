// A link control: an underlined label with a target. It opens nothing
// itself: a click is reported to its window as a command (its id,
// notification 0), and the window decides.
#pragma once

#include <QLabel>
#include <cstdint>
#include <functional>
#include <string>

namespace manager {

class CHyperLink : public QLabel {
public:
  // The command handler gets (id, notification code).
  CHyperLink(QWidget *parent, std::uint32_t id, const std::u16string &label, const std::u16string &target,
             const QFont &font, std::function<void(std::uint32_t, std::uint32_t)> onCommand);

  std::uint32_t id() const { return id_; }
  const std::u16string &target() const { return target_; }
  // As a left click on it.
  void click();

protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

private:
  std::uint32_t id_;
  std::u16string target_;
  std::function<void(std::uint32_t, std::uint32_t)> onCommand_;
};

} // namespace manager
