// Questions and messages put to the user: message boxes in the program,
// scripted answers in tests.
#pragma once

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

// The process's prompter (main thread). By default message boxes when the
// process has a GUI application; without one nobody can answer: messages
// are only traced (ui_trace.h) and questions answered No.
Prompter &prompter();
// Replaces it; null restores the default. The prompter must outlive its use.
void setPrompter(Prompter *prompter);

} // namespace manager
