#pragma once

#include "tools/korvel/Console.h"
#include "tools/korvel/ReceiveOptions.h"

namespace Korvel {

// korvel undo: restores every file an import overwrote from its undo record
// alone, through a guard of its own (a new process needs nothing else): the
// record --backup names, or the newest of the workspace's history that is
// not undone yet. Refuses an older record while a newer one that wrote the
// same files is not undone. --list shows the history instead.
void RunUndo(const UndoOptions& options, Console& console);

}  // namespace Korvel
