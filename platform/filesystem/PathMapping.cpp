/*
 * Keeps a process-wide table that ties Windows drive and share roots to host folders and
 * translates path texts both ways through it. Every root text goes through ParseRoot, which yields
 * a canonical key for lookups and a display form for output. ToHost finds the entry by key and
 * appends the remaining components; FromHost searches the table for the deepest folder that
 * contains the host path. The table is shared by all threads, so each access holds its mutex.
 * Translation works on the text alone and never checks that a file or folder exists.
 */
#include "platform/filesystem/PathMapping.h"


#include <filesystem>
#include <mutex>

#include "platform/automation/AutomationError.h"
#include "platform/automation/Text.h"

namespace LqsPackage2::PathMapping {
namespace {

std::string Source(const char* member) { return std::string("PathMapping.") + member; }

struct Entry {
  std::string display;  // the root as written: "C:" or "\\server\share"
  std::string folder;   // absolute host folder, lexically normal, no trailing "/"
};

// The key is case-folded so that \\Srv\Data and \\srv\data are one root, while the entry keeps the
// spelling to show. Z: starts out as the whole host tree, which gives every absolute host folder a
// root until Z: is remapped, unmapped or left out of a Restore.
struct Table {
  std::mutex mutex;
  std::map<std::string, Entry> roots;  // canonical root -> entry
  Table() { roots.emplace("Z:", Entry{"Z:", "/"}); }
};

// A function-local static is built on first use, and C++ makes that construction thread-safe, so
// callers need no set-up order.
Table& TheTable() {
  static Table table;
  return table;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The root at the start of a Windows path: its canonical key, its display
// form and where the rest of the path begins. False for a relative or rooted
// path without drive or share, and for a bare server.
struct ParsedRoot {
  std::string key;
  std::string display;
  std::size_t restStart = 0;
};

// Fills `root` only on success. For \\srv\share\x the server spans 2 to 5 and the share 6 to 11,
// so restStart is 11 and points at the separator before x. For C:x it is 2, so the rest need not
// begin with a separator.
bool ParseRoot(const std::string& path, ParsedRoot& root) {
  if (path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':') {
    root.display = std::string{Upper(path[0]), ':'};
    root.key = root.display;
    root.restStart = 2;
    return true;
  }
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    std::size_t serverStart = 2;
    std::size_t serverEnd = serverStart;
    while (serverEnd < path.size() && !IsSeparator(path[serverEnd])) ++serverEnd;
    // Refuses an empty server name and a bare \\srv, where no separator follows to begin a share.
    if (serverEnd == serverStart || serverEnd == path.size()) return false;
    std::size_t shareStart = serverEnd + 1;
    std::size_t shareEnd = shareStart;
    while (shareEnd < path.size() && !IsSeparator(path[shareEnd])) ++shareEnd;
    if (shareEnd == shareStart) return false;
    const std::string server = path.substr(serverStart, serverEnd - serverStart);
    const std::string share = path.substr(shareStart, shareEnd - shareStart);
    root.display = "\\\\" + server + "\\" + share;
    root.key = "\\\\" + FoldCase(server) + "\\" + FoldCase(share);
    root.restStart = shareEnd;
    return true;
  }
  return false;
}

// Purely lexical: /srv/./c/ becomes /srv/c, with no disk access and no symbolic links resolved.
// FromHost compares folders as text, so both sides must pass through here. The size test keeps "/"
// from shrinking to nothing.
std::string NormalHostFolder(const std::string& hostPath) {
  std::string normal = std::filesystem::path(hostPath).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// A root text for Map/Unmap: exactly a drive or a share, one trailing
// separator allowed.
ParsedRoot RootOrThrow(const std::string& root, const char* member) {
  ParsedRoot parsed;
  bool ok = ParseRoot(root, parsed);
  if (ok) {
    const std::size_t restLength = root.size() - parsed.restStart;
    ok = restLength == 0 || (restLength == 1 && IsSeparator(root.back()));
  }
  if (!ok) {
    RaisePlatformError(PlatformError::InvalidArgument, Source(member),
                       "not a drive or share root: \"" + root + "\"");
  }
  return parsed;
}

std::string CharacterText(char c) {
  const auto code = static_cast<unsigned char>(c);
  if (code < 0x20) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("the control character U+00") + kDigits[code >> 4] + kDigits[code & 0xF];
  }
  return std::string("\"") + c + "\"";
}

// The host path as shown in a message: control characters escaped, so the
// text names the path without acting on the terminal.
std::string Printable(const std::string& path) {
  std::string shown;
  for (char c : path) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x20 || code == 0x7F) {
      static constexpr char kDigits[] = "0123456789abcdef";
      shown += "\\x";
      shown += kDigits[code >> 4];
      shown += kDigits[code & 0xF];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

// Returns the first offending character. A slash is not among them, so FromHost can pass a path of
// several components at once. Bytes from 0x80 up pass, which lets UTF-8 names through.
std::optional<char> UnmappableCharacter(const std::string& hostName) {
  for (char c : hostName) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x20) return c;
    switch (c) {
      case '\\':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|': return c;
      default: break;
    }
  }
  return std::nullopt;
}

void Map(const std::string& root, const std::string& hostFolder) {
  const ParsedRoot parsed = RootOrThrow(root, "Map");
  // A NUL is refused because host calls take C strings and would stop at it, reaching a different
  // folder than the one named.
  if (hostFolder.empty() || hostFolder.front() != '/' ||
      hostFolder.find('\0') != std::string::npos) {
    RaisePlatformError(PlatformError::InvalidArgument, Source("Map"),
                       "the host folder of " + parsed.display + " must be absolute: \"" +
                           hostFolder + "\"");
  }
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  // Mapping a root again replaces its folder and its displayed spelling.
  table.roots[parsed.key] = Entry{parsed.display, NormalHostFolder(hostFolder)};
}

void Unmap(const std::string& root) {
  const ParsedRoot parsed = RootOrThrow(root, "Unmap");
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  // Erasing a root that is not mapped does nothing and raises no error.
  table.roots.erase(parsed.key);
}

// An unmapped root gives nullopt, while a text that is no root at all raises InvalidArgument.
std::optional<std::string> HostFolder(const std::string& root) {
  const ParsedRoot parsed = RootOrThrow(root, "HostFolder");
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  const auto found = table.roots.find(parsed.key);
  if (found == table.roots.end()) return std::nullopt;
  return found->second.folder;
}

std::map<std::string, std::string> Snapshot() {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  std::map<std::string, std::string> copy;
  // Keying by display loses nothing: equal displays would have equal keys, and the table holds
  // each key once.
  for (const auto& [key, entry] : table.roots) copy.emplace(entry.display, entry.folder);
  return copy;
}

// Replaces the whole table, so roots absent from `saved` are gone afterwards. The new map is built
// before the lock is taken, and a bad root text therefore raises with the current table untouched.
void Restore(const std::map<std::string, std::string>& saved) {
  std::map<std::string, Entry> roots;
  for (const auto& [display, folder] : saved) {
    const ParsedRoot parsed = RootOrThrow(display, "Restore");
    roots[parsed.key] = Entry{parsed.display, NormalHostFolder(folder)};
  }
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  table.roots = std::move(roots);
}

std::optional<std::string> ToHost(const std::string& windowsPath) {
  if (windowsPath.find('\0') != std::string::npos) return std::nullopt;
  ParsedRoot root;
  if (!ParseRoot(windowsPath, root)) return std::nullopt;

  std::string host;
  {
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    const auto found = table.roots.find(root.key);
    if (found == table.roots.end()) return std::nullopt;
    // The folder is copied so that the path can be assembled after the lock is released.
    host = found->second.folder;
  }

  // Components are kept as written ("." and ".." included) for the host to
  // resolve; the depth count only makes sure ".." never leaves the root.
  std::ptrdiff_t depth = 0;
  std::size_t position = root.restStart;
  while (position < windowsPath.size()) {
    while (position < windowsPath.size() && IsSeparator(windowsPath[position])) ++position;
    std::size_t end = position;
    while (end < windowsPath.size() && !IsSeparator(windowsPath[end])) ++end;
    if (end == position) break;
    const std::string component = windowsPath.substr(position, end - position);
    if (component == "..") {
      // C:\a\..\b counts 1, 0, 1 and is accepted; C:\..\b reaches -1 and is refused, even if later
      // components would climb back down.
      if (--depth < 0) return std::nullopt;
    } else if (component != ".") {
      ++depth;
    }
    // A root mapped to "/" already ends in a slash; adding another would give //name. Runs of
    // separators and a trailing one vanish here, since only components are appended.
    if (host.back() != '/') host += '/';
    host += component;
    position = end;
  }
  return host;
}

// A relative path is taken from the current directory. The result is empty when that directory
// cannot be read or when no mapped folder contains the path.
std::string FromHost(const std::string& hostPath) {
  std::string absolute = hostPath;
  if (absolute.empty() || absolute.front() != '/') {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error) return {};
    absolute = (current / hostPath).string();
  }
  const std::string normal = NormalHostFolder(absolute);

  const Entry* best = nullptr;
  {
    // The lock is held to the end of the block because `best` points into the table, where another
    // thread's Unmap or Restore could destroy the entry.
    Table& table = TheTable();
    std::lock_guard lock(table.mutex);
    for (const auto& [key, entry] : table.roots) {
      const std::string& folder = entry.folder;
      // The slash test stops a folder from claiming its siblings: /srv/c contains /srv/c/a but not
      // /srv/cx.
      const bool contains =
          folder == "/" || normal == folder ||
          (normal.size() > folder.size() && normal.compare(0, folder.size(), folder) == 0 &&
           normal[folder.size()] == '/');
      // The longest folder wins: with Z: at / and C: at /srv/c, /srv/c/a.txt becomes C:\a.txt, not
      // Z:\srv\c\a.txt. Between roots with the same folder, the first in key order stays.
      if (contains && (best == nullptr || folder.size() > best->folder.size())) best = &entry;
    }
    if (best == nullptr) return {};

    std::string rest = normal.substr(best->folder.size());
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    if (const auto bad = UnmappableCharacter(rest)) {
      RaisePlatformError(PlatformError::BadFileName, Source("FromHost"),
                         "\"" + Printable(hostPath) + "\" cannot be mapped: it holds " +
                             CharacterText(*bad) + ", which a Windows path text cannot carry");
    }
    for (char& c : rest) {
      if (c == '/') c = '\\';
    }
    const bool isDrive = best->display.size() == 2;
    if (rest.empty()) return isDrive ? best->display + "\\" : best->display;
    return best->display + "\\" + rest;
  }
}

}  // namespace LqsPackage2::PathMapping
