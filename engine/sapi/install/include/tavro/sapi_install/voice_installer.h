// The voice installer's two runs, InstallVoice and UninstallVoice, on the
// process's command-line tokens (the host program and the token naming the
// library and the entry first). Neither returns a result or throws: the
// outcome is one line in the log file named by "--logfile".
#pragma once

#include <string>
#include <vector>

// modulePath: the engine library's own file path, registered as the
// server of the voice's class; empty when it could not be read.
void installVoice(const std::vector<std::u16string> &tokens, const std::string &modulePath) noexcept;
void uninstallVoice(const std::vector<std::u16string> &tokens) noexcept;
