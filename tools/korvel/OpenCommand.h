#pragma once

#include "tools/korvel/Console.h"
#include "tools/korvel/Process.h"
#include "tools/korvel/ReceiveOptions.h"

namespace Korvel {

// korvel open: opens a received package (or only its manifest) and shows
// what it holds on standard output; writes nothing outside the temporary
// area.
void RunOpen(const OpenOptions& options, const TempArea& tempArea);

}  // namespace Korvel
