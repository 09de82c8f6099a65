#pragma once

#include "tools/korvel/Console.h"
#include "tools/korvel/ReceiveOptions.h"

namespace Korvel {

// korvel undo: restores every file an import overwrote from the undo record
// alone, through a guard of its own (a new process needs nothing else).
void RunUndo(const UndoOptions& options, Console& console);

}  // namespace Korvel
