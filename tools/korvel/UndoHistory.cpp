/*
 * Keeps an undo history on disk: a folder beside the workspace with a subfolder for each import,
 * which holds a text record and, by default, the import's journal. CreateRecord makes the
 * subfolder, WriteRecord puts the description into it, and ReadRecord and ReadHistory turn folders
 * back into ImportRecord values. InspectRecord asks a guard about the journal and sorts the answer
 * into one RecordState kind, which Text and Word express. WriteRecord and ReadRecord share one
 * line format, so a change to one needs the other changed with it.
 */
#include "tools/korvel/UndoHistory.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/automation/AutomationError.h"
#include "platform/filesystem/HostFiles.h"
#include "tools/korvel/Console.h"
#include "tools/korvel/HostPaths.h"
#include "tools/korvel/ReceiveSupport.h"

namespace fs = std::filesystem;
using namespace LqsPackage2;

namespace Korvel {

namespace {

constexpr const char* kSource = "korvel.UndoHistory";
// The first line of a record file. ReadRecord compares the whole line, so a record with another
// number here is refused as having no header.
constexpr const char* kMagic = "korvel-import-record 1";
constexpr std::size_t kRecordPieceBytes = 1 << 16;

// Field texts keep to one line: tabs, line breaks, other control bytes and
// "%" itself are written as %XX.
std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // Compared as unsigned: where char is signed, the bytes of a UTF-8 letter would be negative
    // and fall below 0x20. "50%" becomes "50%25", and a tab becomes "%09", which leaves the first
    // tab of a line as the mark between key and value.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '%') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// The reverse of Escape; nullopt when a "%" lacks two hex digits. In "50%25" the digits "25" are
// 37, which is "%"; "50%2" ends too soon and is refused.
std::optional<std::string> Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const std::string hex = text.substr(i + 1, 2);
    if (!std::isxdigit(static_cast<unsigned char>(hex[0])) ||
        !std::isxdigit(static_cast<unsigned char>(hex[1])))
      return std::nullopt;
    out += static_cast<char>(std::stoi(hex, nullptr, 16));
    // Skips the two digits; the loop's own step passes the "%".
    i += 2;
  }
  return out;
}

// A folder name made of the package's name: letters, digits, "-", "_" and
// "." as they are, anything else "_", at most 40 bytes.
std::string NamePart(const std::string& stem) {
  // Works on bytes, so a two-byte letter gives "__". Leading dots go afterwards, which keeps the
  // folder from being hidden: "..my job" becomes "my_job". A name with nothing left becomes
  // "package".
  std::string part;
  for (const char c : stem) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    part += plain ? c : '_';
    if (part.size() == 40) break;
  }
  while (!part.empty() && part.front() == '.') part.erase(0, 1);
  return part.empty() ? std::string("package") : part;
}

// "20261224T140405.123456Z": UTC, so that the names of a history sort by
// the time their imports began.
std::string UtcStamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          now - std::chrono::system_clock::from_time_t(seconds))
                          .count();
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
  // Below a million: six digits.
  char fraction[32];
  // Padded to a fixed width, since names are compared as text: 1234 microseconds give ".001234Z",
  // which sorts before ".100000Z".
  std::snprintf(fraction, sizeof fraction, ".%06lldZ", static_cast<long long>(micros % 1000000));
  return std::string(text) + fraction;
}

[[noreturn]] void RaiseFor(const std::error_code& error, const fs::path& path,
                           const std::string& what) {
  RaisePlatformError(error == std::errc::permission_denied ? PlatformError::PermissionDenied
                                                           : PlatformError::PathFileAccess,
                     kSource, Shown(path) + " (" + what + ": " + error.message() + ")");
}

// Makes a rename in the folder durable. This is a best effort: a folder that cannot be opened is
// skipped and the result of fsync is not reported.
void SyncFolder(const fs::path& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

fs::path HistoryFolder(const fs::path& workspace) {
  fs::path history = workspace;
  // Appends to the name itself, without a separator: "/w/a.db" gives "/w/a.db.undo".
  history += ".undo";
  return history;
}

// Gives paths one spelling so that callers can compare them as text. It works on the text alone
// and does not resolve links: "/a/b" comes back as it is, while "/a/./b" goes through
// AbsolutePath.
std::string Normal(const std::string& hostPath) {
  // Most paths (every target of an import) are normal already: absolute,
  // without "." or ".." parts, doubled or trailing slashes. Those are
  // returned as they are, without a path object's parse.
  const std::string_view path(hostPath);
  const auto endsWith = [&](std::string_view tail) {
    return path.size() >= tail.size() && path.substr(path.size() - tail.size()) == tail;
  };
  if (path.size() > 1 && path.front() == '/' && path.find("//") == std::string_view::npos &&
      path.find("/./") == std::string_view::npos && path.find("/../") == std::string_view::npos &&
      !endsWith("/") && !endsWith("/.") && !endsWith("/.."))
    return hostPath;
  return AbsolutePath(hostPath).string();
}

// Makes the import's own folder and returns a record with only the folder and the default journal
// path set; WriteRecord adds the description file later. historyCreated tells the caller whether
// this call also made the history folder.
ImportRecord CreateRecord(const fs::path& history, const fs::path& package, bool& historyCreated) {
  std::error_code error;
  historyCreated = false;
  // Links are not followed here, so a dangling link counts as present and is then refused as not
  // being a folder.
  if (!fs::exists(fs::symlink_status(history, error))) {
    fs::create_directories(history, error);
    if (error) RaiseFor(error, history, "cannot create the undo history");
    historyCreated = true;
  } else if (!fs::is_directory(history, error)) {
    RaisePlatformError(PlatformError::PathNotFound, kSource,
                       Shown(history) + " (the undo history of the workspace is not a folder)");
  }
  for (int attempt = 0;; ++attempt) {
    const fs::path folder = history / (UtcStamp() + "-" + NamePart(package.stem().string()) + "-" +
                                       RandomHex(3, kSource));
    // False without an error means that the folder already exists. The next round takes a new time
    // and new random digits, so two imports do not share a folder.
    if (fs::create_directory(folder, error)) {
      ImportRecord record;
      record.folder = folder;
      record.journal = folder / kJournalFileName;
      return record;
    }
    if (error || attempt > 100) RaiseFor(error, folder, "cannot create the undo record");
  }
}

std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  // Minutes east of UTC. An offset of -12600 seconds gives -210 and prints "-03:30"; the sign is
  // written apart and abs keeps it out of both numbers.
  const int offset = static_cast<int>(local.tm_gmtoff / 60) % (24 * 60);
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                std::abs(offset) % 60);
  return std::string(text) + zone;
}

void WriteRecord(const ImportRecord& record) {
  // Passes the record's own list as a walk, so both overloads write through the same code.
  WriteRecord(record, [&record](const std::function<void(const std::string&)>& take) {
    for (const std::string& target : record.targets) take(target);
  });
}

// Writes a temporary file, syncs it and renames it over the record's name, so a reader finds the
// former state or the whole new record, not half of one. The targets come from the walk;
// record.targets is not read here.
void WriteRecord(const ImportRecord& record, const TargetWalk& targets) {
  const fs::path path = record.folder / kRecordFileName;
  const std::string temporary = TemporaryPathBeside(path.string(), kSource);
  // O_EXCL makes the open fail when the name is taken, instead of writing into a file that is
  // already there.
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) RaiseFor(std::error_code(errno, std::generic_category()), path, "cannot write");
  // Holds the first errno. Once it is set, the later steps are skipped, except that the file is
  // still closed and the temporary removed.
  int failure = 0;
  // Written in pieces: a record of a million targets is not built whole in
  // memory first.
  std::string text;
  // write may take only part of the text, so the loop goes on from where it stopped, and an
  // interrupted call is repeated. The text is cleared even after a failure, which keeps memory
  // bounded while the walk runs on.
  const auto flush = [&] {
    std::size_t done = 0;
    while (failure == 0 && done < text.size()) {
      const ssize_t written = write(fd, text.data() + done, text.size() - done);
      if (written < 0) {
        if (errno == EINTR) continue;
        failure = errno;
        break;
      }
      done += static_cast<std::size_t>(written);
    }
    text.clear();
  };
  const auto field = [&](const char* key, const std::string& value) {
    text += key;
    text += '\t';
    text += Escape(value);
    text += '\n';
    if (text.size() >= kRecordPieceBytes) flush();
  };
  text = std::string(kMagic) + "\n";
  field("package", record.package);
  field("packageId", record.packageId);
  field("time", record.time);
  field("workspace", record.workspace);
  field("project", record.projectName);
  field("projectFolder", record.projectFolder);
  // Inside the record's folder the journal is named relative to it, so that
  // the history can be moved with its workspace.
  field("journal", record.journal.parent_path() == record.folder
                       ? record.journal.filename().string()
                       : record.journal.string());
  field("recording", record.recordingId);
  targets([&](const std::string& target) { field("target", target); });
  // The end mark has no tab, so no field line can be taken for it. A file cut short lacks it, and
  // ReadRecord refuses such a file.
  text += "end\n";
  flush();

  // The content is synced before the rename; otherwise a crash could leave the final name on a
  // file whose data never reached the disk.
  if (failure == 0 && fsync(fd) != 0) failure = errno;
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && rename(temporary.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    unlink(temporary.c_str());
    RaiseFor(std::error_code(failure, std::generic_category()), path, "cannot write");
  }
  SyncFolder(record.folder);
}

// Has three results besides an error: nullopt when the folder holds neither file, a record with
// described false when only the journal is there, and a full record. A damaged description raises
// an error.
std::optional<ImportRecord> ReadRecord(const fs::path& folder) {
  ImportRecord record;
  record.folder = folder;
  record.journal = folder / kJournalFileName;
  const fs::path path = folder / kRecordFileName;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(path, error))) {
    if (!fs::exists(fs::symlink_status(record.journal, error))) return std::nullopt;
    return record;
  }
  std::ifstream in(path, std::ios::binary);
  std::string line;
  // The return type only lets callers write "return damaged(...)"; the call raises and gives no
  // value back.
  const auto damaged = [&](const std::string& why) -> std::optional<ImportRecord> {
    RaisePlatformError(PlatformError::PathFileAccess, kSource,
                       Shown(path) + " (not an import record korvel reads: " + why + ")");
  };
  if (!in || !std::getline(in, line) || line != kMagic) return damaged("no header");
  bool ended = false;
  while (std::getline(in, line)) {
    if (line == "end") {
      ended = true;
      break;
    }
    // The first tab divides key and value; tabs inside a value were escaped.
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) return damaged("a line without a value");
    const std::string key = line.substr(0, tab);
    const auto value = Unescape(line.substr(tab + 1));
    if (!value) return damaged("a broken escape");
    // A target line adds to the list, while a repeated line of another known key replaces the
    // value before it. A relative journal is taken from the folder being read, which may differ
    // from where it was written.
    if (key == "package")
      record.package = *value;
    else if (key == "packageId")
      record.packageId = *value;
    else if (key == "time")
      record.time = *value;
    else if (key == "workspace")
      record.workspace = *value;
    else if (key == "project")
      record.projectName = *value;
    else if (key == "projectFolder")
      record.projectFolder = *value;
    else if (key == "journal")
      record.journal = fs::path(*value).is_absolute() ? fs::path(*value) : folder / *value;
    else if (key == "recording")
      record.recordingId = *value;
    else if (key == "target")
      record.targets.push_back(*value);
    // Keys of a later version are left for it.
  }
  // Without the end mark the target list may be incomplete, so nothing read so far is returned.
  if (!ended) return damaged("it ends early");
  record.described = true;
  return record;
}

std::vector<ImportRecord> ReadHistory(const fs::path& history) {
  std::vector<ImportRecord> records;
  std::error_code error;
  // A workspace without a history folder gives an empty list, not an error.
  if (!fs::is_directory(history, error)) return records;
  fs::directory_iterator it(history, error);
  if (error) RaiseFor(error, history, "cannot read the undo history");
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) RaiseFor(error, history, "cannot read the undo history");
    // Plain files and links to folders are passed over; only real folders can be records.
    if (!it->is_directory(error) || it->is_symlink(error)) continue;
    if (auto record = ReadRecord(it->path())) records.push_back(std::move(*record));
  }
  // Names begin with the UTC stamp, so descending text order is newest first. Undo relies on this
  // when it takes the first pending record.
  std::sort(records.begin(), records.end(),
            [](const ImportRecord& a, const ImportRecord& b) { return a.Name() > b.Name(); });
  return records;
}

LqsGuard::GuardPtr GuardOf(const fs::path& journal, const char* source) {
  // The journal names its copies' folder; the guard reads it from there.
  const auto guard = LqsGuard::Guard::Create();
  // The guard takes a Windows path, so the host path is converted first.
  guard->SetBackupFile(WindowsPath(journal, source));
  return guard;
}

// Asks the journal for its present state and does not restore anything. The order of the tests
// matters, as several can hold at once: a running import may already have files to restore, yet
// must be shown as running.
RecordState InspectRecord(const ImportRecord& record, const char* source) {
  RecordState state;
  const LqsGuard::Guard::Summary summary = GuardOf(record.journal, source)->Inspect();
  // Put into the spelling Normal gives, so that callers can match these paths against an import's
  // targets.
  for (const std::string& path : summary.toRestore)
    state.toRestore.push_back(Normal(HostText(path)));
  if (!summary.exists) {
    state.kind = RecordState::Missing;
  } else if (!summary.isJournal) {
    state.kind = RecordState::Foreign;
  } else if (!record.recordingId.empty() && summary.recordingId != record.recordingId) {
    // The same journal path was recorded into again, so its recording id differs. A record without
    // an id skips this test.
    state.kind = RecordState::Replaced;
    state.toRestore.clear();  // they are the later import's
  } else if (summary.active) {
    state.kind = RecordState::Running;
  } else if (!state.toRestore.empty()) {
    state.kind = RecordState::ToUndo;
  } else if (!summary.finished) {
    state.kind = RecordState::Unfinished;
  } else {
    // With nothing left to restore in a finished journal, the number recorded decides: 3 recorded
    // files mean that they were put back, 0 that there was never anything to undo.
    state.kind = summary.recorded > 0 ? RecordState::Undone : RecordState::NothingToDo;
  }
  return state;
}

// The wording for people, with the number of files in it: one path in toRestore gives "to undo: 1
// file to restore".
std::string RecordState::Text() const {
  const std::size_t n = toRestore.size();
  switch (kind) {
    case Missing:
      return "its undo journal is gone";
    case Foreign:
      return "not an undo journal";
    case Replaced:
      return "its undo journal now holds a later import";
    case Running:
      return "the import is running";
    case ToUndo:
      return "to undo: " + std::to_string(n) + " file" + (n == 1 ? "" : "s") + " to restore";
    case Unfinished:
      return "to undo: cut short before it overwrote a file";
    case Undone:
      return "undone";
    case NothingToDo:
      return "nothing to restore";
  }
  return "";
}

// Fixed words for the JSON output. Programs may compare them, so they should stay the same when
// the wording of Text changes.
const char* RecordState::Word() const {
  switch (kind) {
    case Missing:
      return "missing";
    case Foreign:
      return "foreign";
    case Replaced:
      return "replaced";
    case Running:
      return "running";
    case ToUndo:
      return "toUndo";
    case Unfinished:
      return "unfinished";
    case Undone:
      return "undone";
    case NothingToDo:
      return "nothingToRestore";
  }
  return "";
}

}  // namespace Korvel
