// The process's prompter: message boxes, or no answer without a GUI.
#include "tavro/app/prompts.h"

#include <QApplication>
#include <QMessageBox>

#include "tavro/app/ui_trace.h"

namespace manager {
namespace {

// Names the icon for the trace line; a value outside the cases falls through to "none", as None
// does.
const char16_t *iconName(PromptIcon icon) {
  switch (icon) {
  case PromptIcon::Information:
    return u"information";
  case PromptIcon::Warning:
    return u"warning";
  case PromptIcon::Error:
    return u"error";
  case PromptIcon::None:
    break;
  }
  return u"none";
}

class DefaultPrompter : public Prompter {
public:
  bool askYesNo(const std::u16string &caption, const std::u16string &text, PromptIcon icon) override {
    traceUiCall("prompt", u"", "askYesNo", {iconName(icon), caption, text});
    // Without a QApplication, the question is only traced and answered No.
    if (!hasGui())
      return false;
    QMessageBox box(qtIcon(icon), QString::fromStdU16String(caption), QString::fromStdU16String(text),
                    QMessageBox::Yes | QMessageBox::No);
    // Plain text keeps markup in the caption or text from being rendered as rich text.
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
  }

  void showMessage(const std::u16string &caption, const std::u16string &text, PromptIcon icon) override {
    traceUiCall("prompt", u"", "showMessage", {iconName(icon), caption, text});
    if (!hasGui())
      return;
    QMessageBox box(qtIcon(icon), QString::fromStdU16String(caption), QString::fromStdU16String(text),
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
  }

private:
  // True only when the application instance is a QApplication, which message boxes need; a
  // QCoreApplication or no instance gives false.
  static bool hasGui() { return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr; }
  static QMessageBox::Icon qtIcon(PromptIcon icon) {
    switch (icon) {
    case PromptIcon::Information:
      return QMessageBox::Information;
    case PromptIcon::Warning:
      return QMessageBox::Warning;
    case PromptIcon::Error:
      return QMessageBox::Critical;
    case PromptIcon::None:
      break;
    }
    return QMessageBox::NoIcon;
  }
};

DefaultPrompter defaultPrompter;
// Points at defaultPrompter until setPrompter replaces it.
Prompter *current = &defaultPrompter;

} // namespace

PromptIcon balloonPromptIcon(std::int32_t iconKind) {
  switch (iconKind) {
  // Balloon icon kinds 2, 3 and 4 map to information, warning and error; any other value gives no
  // icon.
  case 2:
    return PromptIcon::Information;
  case 3:
    return PromptIcon::Warning;
  case 4:
    return PromptIcon::Error;
  default:
    return PromptIcon::None;
  }
}

Prompter &prompter() { return *current; }

// Null restores the default prompter, so current is never null and prompter() always has an object
// to return.
void setPrompter(Prompter *prompter) { current = prompter != nullptr ? prompter : &defaultPrompter; }

} // namespace manager
