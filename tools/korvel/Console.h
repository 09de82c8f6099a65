#pragma once
// What korvel shows on standard error while it works, and the process-wide
// services behind it: a private temporary folder and a helper thread that
// polls for progress and cleans up when the user interrupts.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Korvel {

// Runs `work` in a child process and returns its exit status (128 + the
// signal's number when it ended by one). SIGINT, SIGTERM and SIGHUP sent to
// this process are passed on to the child. Returns only once the child and
// all its threads have ended, so that what is cleaned up afterwards cannot
// be written to again. Call it before any thread is started.
int Supervised(const std::function<int()>& work);

// The progress display. On a terminal one status line is rewritten in place
// ("\r"); otherwise only milestones are written, one plain line each. Quiet
// shows neither. Warnings and errors are always written.
class Console {
 public:
  explicit Console(bool quiet);

  bool Quiet() const { return quiet_; }

  // A transient state, shown only on a terminal.
  void Status(const std::string& text);
  // A step worth a line of its own: the status line on a terminal, a plain
  // line otherwise.
  void Milestone(const std::string& text);
  // Removes the status line, so that other output starts on a clean line.
  void ClearStatus();
  // A stage of long work, done of total units (total 0: not known). On a
  // terminal: a bar with the percentage, cut to the terminal's width; not on
  // one: a plain line at each quarter of the total when `lines` is set.
  void Progress(const std::string& label, std::uint64_t done, std::uint64_t total,
                bool lines = true);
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
  bool terminal_;
  std::string progressLabel_;  // the stage of the last plain progress line
  int progressQuarter_ = -1;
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

// A folder of its own below the system's temporary folder, made the
// process's temporary folder (TMPDIR) so that everything the library writes
// there during a build lands in it; deleted with everything in it when the
// object goes.
class TempArea {
 public:
  TempArea();
  ~TempArea();
  TempArea(const TempArea&) = delete;
  TempArea& operator=(const TempArea&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The helper thread. It waits for SIGINT, SIGTERM and SIGHUP (blocked in
// every other thread, so none of them is interrupted halfway through a
// write); on one it ends the process with status 128 + the signal's number
// (130, 143, 129). Between signals it calls the current poll function five
// times a second.
class Background {
 public:
  // Blocks the signals in the calling thread (and in every thread started
  // after it), then starts the helper. Create it before any other thread.
  Background();
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Replaces the poll function (empty: none). Returns once the previous one
  // is no longer running.
  void SetPoll(std::function<void()> poll);

  // Held around a step that an interrupt must not cut in two: the process
  // ends only once the step is over.
  std::mutex& Critical() { return critical_; }
  // From now on an interrupt is ignored: the work is done but for the
  // report. Call it holding Critical().
  void IgnoreInterrupts() { ignoring_ = true; }

 private:
  void Run();

  std::atomic<bool> stop_{false};
  std::mutex pollMutex_;
  std::mutex critical_;
  bool ignoring_ = false;  // guarded by critical_
  std::function<void()> poll_;
  std::thread thread_;
};

// A name or path as korvel prints it: control characters and bytes that are
// not UTF-8 text become \xNN, so that a name cannot rewrite the terminal.
std::string Shown(const std::string& text);
inline std::string Shown(const std::filesystem::path& path) { return Shown(path.string()); }

// "1.4 MB", "312 KB", "17 B".
std::string HumanSize(std::uintmax_t bytes);

}  // namespace Korvel
