// Stand-ins for the sibling programs until the main window's branch brings
// them: no reader program counts as installed, none starts.
#include "tavro/ui/sibling_programs.h"
namespace manager {
std::u16string readLectinoExePath() { return {}; }
std::u16string readReaderExePath() { return {}; }
bool isLectinoInstalled() { return false; }
bool isReaderInstalled() { return false; }
bool launchLectino() { return false; }
bool launchReader() { return false; }
} // namespace manager
