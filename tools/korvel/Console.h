#pragma once
// What korvel shows on standard error while it works: the progress display
// and the way names are printed. The process services behind it (the
// supervised child, the helper thread, the private temporary folder) are in
// Process.h.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

namespace Korvel {

// The progress display. On a terminal one status line is rewritten in place
// ("\r"); otherwise only milestones are written, one plain line each. Quiet
// shows neither. Warnings and errors are always written.
class Console {
 public:
  explicit Console(bool quiet, bool verbose = false);

  bool Quiet() const { return quiet_; }
  bool Verbose() const { return verbose_; }

  // A transient state, shown only on a terminal.
  void Status(const std::string& text);
  // A step worth a line of its own: the status line on a terminal, a plain
  // line otherwise.
  void Milestone(const std::string& text);
  // Removes the status line, so that other output starts on a clean line.
  void ClearStatus();
  // A stage of long work, done of total units (total 0: not known), `item`
  // the file or container just handled. On a terminal: a bar with the
  // percentage, cut to the terminal's width. Not on one: a plain line when
  // a stage begins, at each tenth of its total and, while it goes on, at
  // least every kProgressSeconds; `bytes` counts the units as sizes.
  // Verbose: also a line for each new item.
  void Progress(const std::string& label, std::uint64_t done, std::uint64_t total,
                bool bytes = false, const std::string& item = {});
  static constexpr int kProgressSeconds = 5;
  // A line of its own under --verbose only.
  void Detail(const std::string& text);
  void Warning(const std::string& text);
  void Error(const std::string& text);

  // Holds the display still (status line cleared) while `ask` talks to the
  // user on the terminal.
  template <class F>
  auto Paused(F&& ask) {
    std::lock_guard lock(mutex_);
    ClearLocked();
    return ask();
  }

 private:
  void ClearLocked();
  void WriteLineLocked(const std::string& text);

  void StatusLocked(std::string line);

  bool quiet_;
  bool verbose_;
  bool terminal_;
  std::string progressLabel_;  // the stage of the last plain progress line
  int progressTenth_ = -1;
  std::uint64_t progressDone_ = 0;
  std::chrono::steady_clock::time_point progressShown_;
  std::string itemShown_;  // verbose: the item of the last item line
  std::recursive_mutex mutex_;
  std::size_t statusWidth_ = 0;
  std::string shownStatus_;  // the status line as last drawn, before padding
};

// Draws the library's progress on `console` while it lives: installs the
// calling thread's progress observer and removes it again.
class ShownProgress {
 public:
  explicit ShownProgress(Console& console);
  ~ShownProgress();
  ShownProgress(const ShownProgress&) = delete;
  ShownProgress& operator=(const ShownProgress&) = delete;
};

// The columns a status line may take on standard error's terminal: one less
// than its width, so that the cursor never wraps (80 columns when unknown).
std::size_t StatusColumns();

// `text` cut to at most `columns` characters (UTF-8 sequences kept whole).
std::string FitColumns(const std::string& text, std::size_t columns);

// A name or path as korvel prints it: control characters and bytes that are
// not UTF-8 text become \xNN, so that a name cannot rewrite the terminal.
std::string Shown(const std::string& text);
inline std::string Shown(const std::filesystem::path& path) { return Shown(path.string()); }

// "1.4 MB", "312 KB", "17 B".
std::string HumanSize(std::uintmax_t bytes);

}  // namespace Korvel
