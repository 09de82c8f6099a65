// Telling a server's connection text from a workspace file's path, and
// showing it without its password.

#include <libpq-fe.h>

#include <memory>
#include <string>

#include "lqsdb/Location.h"
#include "lqsdb/Workspace.h"

namespace LqsPackage2::LqsDb {

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

using Options = std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)>;

// The client library's own reading of a connection text; null when it is
// not one.
Options Parsed(const std::string& location) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(location.c_str(), &error);
  if (error != nullptr) PQfreemem(error);
  return Options(options, &PQconninfoFree);
}

// A value in the keyword form, quoted where it must be.
std::string Quoted(const std::string& value) {
  bool plain = !value.empty();
  for (char c : value) {
    if (c == ' ' || c == '\'' || c == '\\' || c == '\t' || c == '\n') plain = false;
  }
  if (plain) return value;
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

}  // namespace

std::string ConnectionPassword(const std::string& location) {
  const Options options = Parsed(location);
  if (!options) return {};
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option)
    if (std::string(option->keyword) == "password" && option->val != nullptr) return option->val;
  return {};
}

bool Workspace::IsServerLocation(const std::string& location) {
  if (StartsWith(location, "postgresql://") || StartsWith(location, "postgres://")) return true;
  // The keyword form: "name=value" pairs. A path may hold '=' too, so the
  // text counts only when the client library reads it as one.
  if (location.find('=') == std::string::npos) return false;
  const std::size_t equals = location.find('=');
  const std::string first = location.substr(0, equals);
  if (first.find_first_of("/\\:") != std::string::npos) return false;
  return Parsed(location) != nullptr;
}

std::string Workspace::DisplayLocation(const std::string& location) {
  if (!IsServerLocation(location)) return location;
  const Options options = Parsed(location);
  if (!options) return "(a PostgreSQL connection text that could not be read)";
  std::string shown;
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    if (option->val == nullptr || *option->val == '\0') continue;
    const std::string keyword = option->keyword;
    // Everything the client library marks as secret ("*"), the password
    // above all, stays out.
    if (keyword == "password" || (option->dispchar != nullptr && *option->dispchar == '*')) continue;
    if (!shown.empty()) shown += ' ';
    shown += keyword + "=" + Quoted(option->val);
  }
  return shown;
}

}  // namespace LqsPackage2::LqsDb
