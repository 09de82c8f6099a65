#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/korvel/Options.h"

namespace Korvel {

// korvel verify [--json] <package file>: parsed into the list options, which
// name the one package file.
CommandLine ParseVerify(const std::vector<std::string>& args, std::size_t first);

// The usage text of korvel verify.
const char* VerifyUsageText();

// korvel verify: every member of the package and of its container archives
// read and checked, one line per problem and a summary on standard output
// (under --json, into Report()). Returns 0 when the package is sound, 1 when
// a problem was found.
int RunVerify(const ListOptions& options);

}  // namespace Korvel
