/*
 * Tells workspace files from server databases and derives what each needs: the text to open it
 * with, a form to show or type, and the folder of its undo history. A WorkspaceLocation sorts the
 * given text once, in its constructor, and its methods branch on that result. The server's history
 * folder is named from the display text by HistoryName. A second group finds passwords in
 * connection texts: PasswordSpans picks the URI or the keyword reader, and
 * HidePasswordsInArguments uses the spans to overwrite the process arguments and register the
 * hidden values.
 */
#include "tools/korvel/WorkspaceLocation.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/automation/AutomationError.h"
#include "tools/korvel/HostPaths.h"
#include "tools/korvel/ReceiveSupport.h"
#include "tools/korvel/UndoHistory.h"

namespace fs = std::filesystem;
using namespace LqsPackage2;

namespace Korvel {

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// "%40" as "@": a URI's password as the server gets it.
std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must exist before they are read; a "%" without two of them is copied as it
    // stands.
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

void UriPasswords(const std::string& text, std::size_t start, Spans& spans) {
  // The user part ends at the first "@" before any "/", as the client
  // library reads it.
  std::size_t at = start;
  while (at < text.size() && text[at] != '@' && text[at] != '/') ++at;
  if (at < text.size() && text[at] == '@') {
    const std::size_t colon = text.find(':', start);
    // A colon after the "@" belongs to the port, and an empty password has nothing to hide.
    if (colon != std::string::npos && colon < at && colon + 1 < at) spans.emplace_back(colon + 1, at);
  }
  const std::size_t query = text.find('?', start);
  if (query == std::string::npos) return;
  for (std::size_t begin = query + 1; begin < text.size();) {
    std::size_t end = text.find('&', begin);
    if (end == std::string::npos) end = text.size();
    const std::size_t equals = text.find('=', begin);
    // The "=" must lie inside this parameter; otherwise one without a value would borrow the "="
    // of the next.
    if (equals != std::string::npos && equals < end && text.compare(begin, equals - begin, "password") == 0 &&
        equals + 1 < end)
      spans.emplace_back(equals + 1, end);
    begin = end + 1;
  }
}

// Walks "key = value" pairs, with blanks allowed around the "=". Every pair is stepped over by the
// same quoting rules, so that "password=" inside another key's quoted value is not taken for a
// key.
void KeywordPasswords(const std::string& text, Spans& spans) {
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    const std::size_t keyBegin = at;
    while (at < text.size() && text[at] != '=' && !IsBlank(text[at])) ++at;
    const std::string key = text.substr(keyBegin, at - keyBegin);
    while (at < text.size() && IsBlank(text[at])) ++at;
    // Spans found before this point stay in the list.
    if (at >= text.size() || text[at] != '=') return;  // not a keyword text after all
    ++at;
    while (at < text.size() && IsBlank(text[at])) ++at;
    std::size_t valueBegin = at;
    std::size_t valueEnd = at;
    if (at < text.size() && text[at] == '\'') {
      // The span starts after the opening quote. A backslash steps over two characters, so an
      // escaped quote does not end the value.
      valueBegin = ++at;
      while (at < text.size() && text[at] != '\'') at += text[at] == '\\' ? std::size_t{2} : std::size_t{1};
      // A backslash at the very end can carry the position past the text, so the end is capped.
      // With no closing quote the value runs to the end of the text.
      valueEnd = std::min(at, text.size());
      ++at;
    } else {
      while (at < text.size() && !IsBlank(text[at])) at += text[at] == '\\' ? std::size_t{2} : std::size_t{1};
      valueEnd = at = std::min(at, text.size());
    }
    if (key == "password" && valueEnd > valueBegin) spans.emplace_back(valueBegin, valueEnd);
  }
}

// FNV-1a: a short, stable name part; not a secret.
std::uint64_t Hash(const std::string& text) {
  // The result becomes part of a folder name on disk, so another start value or multiplier would
  // make the histories already stored there unfindable.
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// The "key=value" words of a display text, a quoted value kept whole.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Inside quotes a backslash takes the next character with it, so \' does not close the value.
    // Both characters stay in the word, as do the quotes.
    if (quoted && c == '\\' && i + 1 < text.size()) {
      word += c;
      word += text[++i];
      continue;
    }
    if (c == '\'') quoted = !quoted;
    if (!quoted && c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      continue;
    }
    word += c;
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

}  // namespace

WorkspaceLocation::WorkspaceLocation(const std::string& given) : given_(given) {
  if (given.empty()) return;
  server_ = LqsDb::Workspace::IsServerLocation(given);
  if (server_) {
    shown_ = LqsDb::Workspace::DisplayLocation(given);
  } else {
    file_ = AbsolutePath(given);
    shown_ = file_.string();
  }
}

std::string WorkspaceLocation::OpenText(const char* source) const {
  // A server gets the text exactly as given, password included, so this result is for opening and
  // not for printing.
  return server_ ? given_ : WindowsPath(file_, source);
}

std::string WorkspaceLocation::Typable() const {
  if (!server_) return shown_;
  std::string quoted = "'";
  // A shell cannot escape a quote inside single quotes, so each one closes the text, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (const char c : shown_) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

fs::path WorkspaceLocation::History(const char* source) const {
  if (!server_) return HistoryFolder(file_);
  // A relative XDG_STATE_HOME is to be ignored, as the base directory rules say.
  const char* state = std::getenv("XDG_STATE_HOME");
  fs::path base;
  if (state != nullptr && state[0] == '/') {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    // The raise has to leave the function, since a null HOME would otherwise reach fs::path below.
    if (home == nullptr || home[0] != '/')
      RaisePlatformError(PlatformError::PathNotFound, source,
                         "the undo history of " + shown_ +
                             " (it lives in $XDG_STATE_HOME/korvel/undo or "
                             "~/.local/state/korvel/undo, and neither XDG_STATE_HOME nor HOME "
                             "names a folder)");
    base = fs::path(home) / ".local" / "state";
  }
  // Named from the display text rather than the given one, so what the display form leaves out
  // does not reach the folder name.
  return base / "korvel" / "undo" / HistoryName(shown_);
}

// Builds a readable folder name plus a hash from the words that say which database is meant. Other
// settings are dropped: "host=h dbname=team sslmode=require" has the identity "host=h dbname=team"
// and becomes "host_h_dbname_team-" with 12 hex digits, the same as without sslmode.
std::string HistoryName(const std::string& displayLocation) {
  static const char* const kIdentifying[] = {"service", "host", "hostaddr", "port", "dbname", "user"};
  std::string identity;
  for (const std::string& word : Words(displayLocation)) {
    const std::string key = word.substr(0, word.find('='));
    for (const char* wanted : kIdentifying)
      if (key == wanted) identity += (identity.empty() ? "" : " ") + word;
  }
  // A text without any of these keys still needs a name, so the whole of it counts.
  if (identity.empty()) identity = displayLocation;
  std::string name;
  for (const char c : identity) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    name += plain ? c : '_';
    // With the 13 characters of the hash part, a name is at most 93 characters long.
    if (name.size() == 80) break;
  }
  while (!name.empty() && name.front() == '.') name.erase(0, 1);
  char hash[24];
  // The hash is taken over the identity before characters were replaced or cut off, so texts that
  // look alike afterwards still get different names, barring a collision in the 48 bits kept. It
  // also keeps the name from being empty.
  std::snprintf(hash, sizeof hash, "-%012llx",
                static_cast<unsigned long long>(Hash(identity) & 0xffffffffffffull));
  return name + hash;
}

LqsDb::WorkspacePtr OpenWorkspace(const WorkspaceLocation& location, bool mustExist,
                                  const char* source) {
  // mustExist has no effect on a server; whether the database is there shows only on opening it.
  if (location.IsServer()) return LqsDb::Workspace::Open(location.OpenText(source));
  if (mustExist) RequireRegularFile(location.File(), "workspace", source);
  return LqsDb::Workspace::Open(location.OpenText(source));
}

std::vector<std::pair<std::size_t, std::size_t>> PasswordSpans(const std::string& text) {
  Spans spans;
  // Anything that is not a server location, such as a file path, has no spans even if it contains
  // "password=".
  if (!LqsDb::Workspace::IsServerLocation(text)) return spans;
  if (StartsWith(text, "postgresql://"))
    UriPasswords(text, std::strlen("postgresql://"), spans);
  else if (StartsWith(text, "postgres://"))
    UriPasswords(text, std::strlen("postgres://"), spans);
  else
    KeywordPasswords(text, spans);
  return spans;
}

// Overwrites passwords in argv itself, the memory that process listings show on Linux. A caller
// that still needs a password must copy the arguments before this call, because afterwards argv
// holds stars in its place.
void HidePasswordsInArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::size_t offset = 0;
    Spans spans = PasswordSpans(arg);
    if (spans.empty() && StartsWith(arg, "--")) {
      if (const std::size_t equals = arg.find('='); equals != std::string::npos) {
        // For "--name=value" only the value is a connection text. Its spans count from the value's
        // start, so offset has to be added wherever they are applied to the whole argument.
        offset = equals + 1;
        spans = PasswordSpans(arg.substr(offset));
      }
    }
    if (spans.empty()) continue;
    // Every form the password may be quoted in, for what korvel prints.
    std::vector<std::string> secrets;
    for (const auto& [begin, end] : spans) {
      const std::string raw = arg.substr(offset + begin, end - begin);
      secrets.push_back(raw);
      // A URI password "p%40ss" may turn up in a message as "p@ss", so both forms are registered.
      secrets.push_back(PercentDecoded(raw));
      std::string unescaped;  // a quoted keyword value's backslashes gone
      // A backslash is skipped and the character after it kept, so a\'b gives a'b; a lone
      // backslash at the end adds nothing.
      for (std::size_t c = 0; c < raw.size(); ++c)
        if (raw[c] != '\\' || ++c < raw.size()) unescaped += raw[c];
      secrets.push_back(unescaped);
      // As many stars as there were characters, so the argument keeps its length and the later
      // spans still fit. The copy in arg is untouched and serves the calls below.
      std::memset(argv[i] + offset + begin, '*', end - begin);
    }
    RememberSecrets(arg.substr(offset), LqsDb::Workspace::DisplayLocation(arg.substr(offset)),
                    secrets);
  }
}

}  // namespace Korvel
