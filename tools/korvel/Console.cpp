/*
 * Writes progress, status and messages to standard error, and makes names and sizes fit to print.
 * On a terminal one status line is redrawn in place, and a full message line first wipes it;
 * elsewhere progress becomes separate, thinned-out lines. The methods ending in Locked expect the
 * caller to hold mutex_, which guards the state of the status line and of the last progress
 * printed. Library progress arrives through the observer that ShownProgress installs, which feeds
 * Progress.
 */
#include "tools/korvel/Console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/automation/Text.h"
#include "platform/progress/Progress.h"
#include "tools/korvel/HostPaths.h"

namespace Korvel {

// Quiet wins over verbose, so code that tests verbose_ need not test quiet_ as well.
Console::Console(bool quiet, bool verbose)
    : quiet_(quiet), verbose_(verbose && !quiet), terminal_(isatty(STDERR_FILENO) == 1) {}

void Console::Status(const std::string& text) {
  if (quiet_ || !terminal_) return;
  std::lock_guard lock(mutex_);
  StatusLocked("korvel: " + text);
}

void Console::StatusLocked(std::string line) {
  // A line wider than the terminal would wrap, and "\r" would then rewrite
  // only its last row.
  line = FitColumns(AsTyped(line), StatusColumns());
  // Progress comes far more often than its line changes.
  if (statusWidth_ > 0 && line == shownStatus_) return;
  // Kept without the padding added below, so that an unchanged line compares equal next time.
  shownStatus_ = line;
  std::size_t width = 0;
  for (const char c : line)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  // Blanks the tail of a longer previous line: going from 30 columns to 22 appends 8 spaces.
  if (width < statusWidth_) line.append(statusWidth_ - width, ' ');
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
  statusWidth_ = width;
}

void Console::Progress(const std::string& label, std::uint64_t done, std::uint64_t total,
                       bool bytes, const std::string& item) {
  if (quiet_) return;
  std::lock_guard lock(mutex_);
  // A total of 0 means no known total, and a count past the total still shows as 100.
  const std::uint64_t percent = total == 0 ? 0 : std::min<std::uint64_t>(100, done * 100 / total);
  // Many reports can come for one item; its name is printed only when it changes.
  if (verbose_ && !item.empty() && item != itemShown_) {
    itemShown_ = item;
    ClearLocked();
    WriteLineLocked("korvel: " + label + ": " + Shown(item));
  }
  if (!terminal_) {
    // A stage's first report, each tenth, and otherwise a line every few
    // seconds while the count moves: one large container reports its bytes
    // long before it reports its files.
    const int tenth = total == 0 ? 0 : static_cast<int>(percent / 10);
    // progressDone_ holds the count last printed, not last reported, so slow movement between
    // lines still counts as movement. Going from 19% to 20% changes the tenth from 1 to 2 and
    // prints at once.
    const auto now = std::chrono::steady_clock::now();
    const bool newStage = label != progressLabel_;
    const bool due = done != progressDone_ &&
                     now - progressShown_ >= std::chrono::seconds(kProgressSeconds);
    if (!newStage && tenth == progressTenth_ && !due) return;
    progressLabel_ = label;
    progressTenth_ = tenth;
    progressDone_ = done;
    progressShown_ = now;
    const auto count = [bytes](std::uint64_t n) {
      return bytes ? HumanSize(n) : std::to_string(n);
    };
    WriteLineLocked("korvel: " + label + ": " + count(done) +
                    (total == 0 ? std::string() : " of " + count(total) + " (" +
                                                      std::to_string(percent) + "%)"));
    return;
  }
  const std::string head = "korvel: " + label + " ";
  if (total == 0) {
    StatusLocked(head + std::to_string(done));
    return;
  }
  // The percentage keeps its width, so that the bar does not jump.
  std::string tail = std::to_string(percent) + "%";
  // The cap at 100 keeps the text within four characters, so this subtraction cannot wrap: "7%"
  // gets three spaces, "100%" one.
  tail.insert(0, 5 - tail.size(), ' ');
  const std::size_t columns = StatusColumns();
  // The bar takes what the label and percentage leave, up to 30 columns; on a
  // very narrow terminal it goes and the text is cut.
  const std::size_t fixed = head.size() + tail.size() + 2;
  // The 2 in fixed is for the brackets. With 79 columns and the label "compressing", fixed is 20 +
  // 5 + 2 = 27 and the bar gets its full 30; at 47% that draws 14 marks and 16 dashes.
  const std::size_t bar = columns > fixed ? std::min<std::size_t>(30, columns - fixed) : 0;
  std::string line = head;
  if (bar >= 4) {
    const std::size_t filled = static_cast<std::size_t>(percent * bar / 100);
    line += "[" + std::string(filled, '#') + std::string(bar - filled, '-') + "]";
  }
  StatusLocked(line + tail);
}

void Console::Milestone(const std::string& text) {
  if (quiet_) return;
  // Status takes mutex_ itself, so it is called before this method locks.
  if (terminal_) {
    Status(text);
    return;
  }
  std::lock_guard lock(mutex_);
  WriteLineLocked("korvel: " + text);
}

void Console::ClearStatus() {
  std::lock_guard lock(mutex_);
  ClearLocked();
}

void Console::Detail(const std::string& text) {
  if (!verbose_) return;
  std::lock_guard lock(mutex_);
  ClearLocked();
  WriteLineLocked("korvel: " + text);
}

// Printed even when quiet, as errors are.
void Console::Warning(const std::string& text) {
  std::lock_guard lock(mutex_);
  ClearLocked();
  WriteLineLocked("korvel: warning: " + text);
}

void Console::Error(const std::string& text) {
  std::lock_guard lock(mutex_);
  ClearLocked();
  WriteLineLocked("korvel: " + text);
}

// A width of 0 means no status is on screen, as is the case whenever output is not a terminal.
// Forgetting the text as well lets the same status be drawn again afterwards.
void Console::ClearLocked() {
  if (statusWidth_ == 0) return;
  std::fprintf(stderr, "\r%s\r", std::string(statusWidth_, ' ').c_str());
  std::fflush(stderr);
  statusWidth_ = 0;
  shownStatus_.clear();
}

void Console::WriteLineLocked(const std::string& text) {
  std::fprintf(stderr, "%s\n", AsTyped(text).c_str());
  std::fflush(stderr);
}

// One column less than the terminal has, so the cursor never reaches the right edge; 79 when the
// width cannot be read.
std::size_t StatusColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 79;
  return size.ws_col > 1 ? size.ws_col - 1u : 1u;
}

std::string FitColumns(const std::string& text, std::size_t columns) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes take no column, so a cut falls only before the start of a character,
    // never inside one.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == columns) return text.substr(0, i);
    ++seen;
  }
  return text;
}

namespace {

std::string StageLabel(LqsPackage2::ProgressStage stage) {
  switch (stage) {
    case LqsPackage2::ProgressStage::AddingFiles:
      return "adding files";
    case LqsPackage2::ProgressStage::CompressingBytes:
      return "compressing";
    case LqsPackage2::ProgressStage::ArchivingContainers:
      return "archiving containers";
    case LqsPackage2::ProgressStage::ExtractingFiles:
      return "extracting files";
  }
  return "working";
}

}  // namespace

// The observer keeps a reference to the console, which must therefore outlive this object.
ShownProgress::ShownProgress(Console& console) {
  if (console.Quiet()) return;
  LqsPackage2::SetProgressObserver([&console](const LqsPackage2::ProgressEvent& event) {
    console.Progress(StageLabel(event.Stage), event.Done, event.Total,
                     event.Stage == LqsPackage2::ProgressStage::CompressingBytes, event.Item);
  });
}

ShownProgress::~ShownProgress() { LqsPackage2::SetProgressObserver({}); }

std::string Shown(const std::string& text) {
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const LqsPackage2::Utf8Char decoded = LqsPackage2::DecodeUtf8(text, at);
    const std::size_t length = decoded.length;
    // C0 and C1 controls, DEL, and what is not UTF-8, byte by byte.
    if (length == 0 || decoded.code < 0x20 || (decoded.code >= 0x7f && decoded.code <= 0x9f)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
      // Advances one byte even for a control encoded in two, so C2 85 comes out as \xC2\x85.
      ++at;
    } else {
      shown.append(text, at, length);
      at += length;
    }
  }
  return shown;
}

std::string HumanSize(std::uintmax_t bytes) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // Stops at the last unit, however large the value; 1536 becomes "1.5 KB", while 1023 stays an
  // exact "1023 B".
  while (value >= 1024.0 && unit + 1 < std::size(units)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  if (unit == 0)
    std::snprintf(text, sizeof text, "%ju B", bytes);
  else
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

}  // namespace Korvel
