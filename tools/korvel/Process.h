#pragma once
// The process services of korvel: the supervised child that does the work,
// the helper thread that polls for progress and ends the process on an
// interrupt, and the private temporary folder removed afterwards.

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace Korvel {

// Runs `work` in a child process and returns its exit status (128 + the
// signal's number when it ended by one). SIGINT, SIGTERM and SIGHUP sent to
// this process are passed on to the child. Returns only once the child and
// all its threads have ended, so that what is cleaned up afterwards cannot
// be written to again. Call it before any thread is started.
int Supervised(const std::function<int()>& work);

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

}  // namespace Korvel
