#pragma once
// korvel workspace: setting a workspace up and moving it between a file and
// a server.
//
//   korvel workspace init <workspace>          the schema, and nothing else
//   korvel workspace copy <from> <to>          everything, into a new or
//                                              empty workspace, checked

#include <cstddef>
#include <string>
#include <vector>

#include "tools/korvel/Options.h"

namespace Korvel {

// Parses "korvel workspace ..." from args[first] on (the word after
// "workspace").
CommandLine ParseWorkspace(const std::vector<std::string>& args, std::size_t first);

// The usage text of korvel workspace.
const char* WorkspaceUsageText();

// Runs the parsed action; errors are thrown.
void RunWorkspace(const WorkspaceOptions& options);

}  // namespace Korvel
