#pragma once

namespace Korvel {

// korvel types: the built-in file-type table, one type per line (id, name,
// patterns); with markdown, as the table in Markdown that the README holds;
// under --json, as an array of {id, name, patterns}.
void RunTypes(bool markdown);

}  // namespace Korvel
