#pragma once

#include "tools/korvel/Options.h"

namespace Korvel {

// korvel list: the entries of a package file, then the containers and files
// of its manifest, on standard output.
void RunList(const ListOptions& options);

}  // namespace Korvel
