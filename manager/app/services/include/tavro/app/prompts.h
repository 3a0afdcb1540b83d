// Questions and messages put to the user: message boxes in the program,
// scripted answers in tests.
#pragma once

#include <cstdint>
#include <string>

namespace manager {

enum class PromptIcon { None, Information, Warning, Error };

class Prompter {
public:
  virtual ~Prompter() = default;
  // True for Yes.
  virtual bool askYesNo(const std::u16string &caption, const std::u16string &text, PromptIcon icon) = 0;
  virtual void showMessage(const std::u16string &caption, const std::u16string &text, PromptIcon icon) = 0;
};

// The message box icon of a notification message's icon kind (TrayBaloon):
// 2 information, 3 warning, 4 error, others none.
PromptIcon balloonPromptIcon(std::int32_t iconKind);

// The process's prompter (main thread). By default message boxes when the
// process has a GUI application; without one nobody can answer: messages
// are only traced (ui_trace.h) and questions answered No.
Prompter &prompter();
// Replaces it; null restores the default. The prompter must outlive its use.
void setPrompter(Prompter *prompter);

} // namespace manager
