#include "tools/korvel/HostPaths.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "lqsdb/Workspace.h"
#include "platform/automation/AutomationError.h"
#include "platform/filesystem/PathMapping.h"
#include "tools/korvel/Console.h"

namespace Korvel {

std::string WindowsPath(const std::filesystem::path& host, const char* source) {
  std::string windows = LqsPackage2::PathMapping::FromHost(host.string());
  if (windows.empty())
    LqsPackage2::RaisePlatformError(LqsPackage2::PlatformError::PathNotFound, source,
                                    Shown(host) + " (on no mapped drive)");
  return windows;
}

namespace {

// Longest form first.
std::vector<std::pair<std::string, std::string>>& TypedForms() {
  static std::vector<std::pair<std::string, std::string>> forms;
  return forms;
}

// Whether `c` may continue a path's last name, so that a form followed by
// it is only the start of a longer name. A host form followed by "/" names
// a file inside the folder typed, and is shown inside it.
bool ContinuesName(char c) {
  return c != ' ' && c != '"' && c != ')' && c != ',' && c != ';' && c != '\n' && c != '\'' &&
         c != ':' && c != '/';
}

struct Secrets {
  std::vector<std::pair<std::string, std::string>> texts;  // given, shown
  std::vector<std::string> passwords;
};

Secrets& RememberedSecrets() {
  static Secrets secrets;
  return secrets;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

}  // namespace

void RememberSecrets(const std::string& given, const std::string& shown,
                     const std::vector<std::string>& passwords) {
  Secrets& secrets = RememberedSecrets();
  secrets.texts.emplace_back(given, shown);
  for (const std::string& password : passwords)
    if (password.size() >= 4) secrets.passwords.push_back(password);
  // The longest first, so that a password holding another is replaced whole.
  std::stable_sort(secrets.passwords.begin(), secrets.passwords.end(),
                   [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

std::string WithoutSecrets(const std::string& text) {
  const Secrets& secrets = RememberedSecrets();
  if (secrets.texts.empty()) return text;
  std::string result = text;
  for (const auto& [given, shown] : secrets.texts) ReplaceAll(result, given, shown);
  for (const std::string& password : secrets.passwords) ReplaceAll(result, password, "***");
  return result;
}

void RememberTyped(const std::string& typed, const std::string& shownAs) {
  // A server's connection text is no path; it is shown without its password.
  if (typed.empty() || LqsPackage2::LqsDb::Workspace::IsServerLocation(typed)) return;
  const std::string shown = shownAs.empty() ? typed : shownAs;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(typed, error).lexically_normal();
  if (error) return;
  std::string windows;
  try {
    windows = LqsPackage2::PathMapping::FromHost(absolute.string());
  } catch (const LqsPackage2::AutomationError&) {
    // A name that has no Windows text: the command refuses it in its turn.
  }
  auto& forms = TypedForms();
  for (std::string form : {absolute.string(), windows}) {
    if (form.size() > 1 && (form.back() == '/' || form.back() == '\\')) form.pop_back();
    if (form.empty() || form == shown) continue;
    forms.emplace_back(form, shown);
  }
  std::stable_sort(forms.begin(), forms.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

std::string AsTyped(const std::string& text) {
  std::string result;
  for (std::size_t at = 0; at < text.size();) {
    bool replaced = false;
    for (const auto& [form, typed] : TypedForms()) {
      if (text.compare(at, form.size(), form) != 0) continue;
      const std::size_t end = at + form.size();
      if (end < text.size() && ContinuesName(text[end])) continue;
      result += typed;
      at = end;
      replaced = true;
      break;
    }
    if (!replaced) result += text[at++];
  }
  return WithoutSecrets(result);
}

std::filesystem::path ExistingPackageFile(const std::string& given, const char* source) {
  std::error_code error;
  const std::filesystem::path package = std::filesystem::absolute(given, error).lexically_normal();
  if (!std::filesystem::is_regular_file(package, error))
    LqsPackage2::RaisePlatformError(std::filesystem::exists(package, error)
                                        ? LqsPackage2::PlatformError::PathFileAccess
                                        : LqsPackage2::PlatformError::FileNotFound,
                                    source, package.string() + " (no package file there)");
  return package;
}

}  // namespace Korvel
