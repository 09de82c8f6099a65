#include "tools/korvel/Process.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace Korvel {

namespace fs = std::filesystem;

TempArea::TempArea() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = (base != nullptr && base[0] == '/') ? base : "/tmp";
  if (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  pattern += "/korvel-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(),
                            "cannot create a temporary folder from " + pattern);
  path_ = buffer.data();
  setenv("TMPDIR", path_.c_str(), 1);
}

TempArea::~TempArea() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

namespace {

sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

// Sent by the destructor to the helper thread alone, so that it stops at
// once instead of at the end of its wait.
constexpr int kWakeSignal = SIGUSR1;

Background::Background() {
  sigset_t set = InterruptSignals();
  sigaddset(&set, kWakeSignal);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  thread_ = std::thread([this] { Run(); });
}

Background::~Background() {
  stop_ = true;
  pthread_kill(thread_.native_handle(), kWakeSignal);
  thread_.join();
}

void Background::SetPoll(std::function<void()> poll) {
  std::lock_guard lock(pollMutex_);
  poll_ = std::move(poll);
}

void Background::Run() {
  sigset_t set = InterruptSignals();
  sigaddset(&set, kWakeSignal);
  const timespec interval{0, 200'000'000};
  while (!stop_) {
    siginfo_t info;
    const int signal = sigtimedwait(&set, &info, &interval);
    if (signal == kWakeSignal) continue;
    if (signal > 0) {
      std::unique_lock critical(critical_);
      if (ignoring_) continue;
      static constexpr char kMessage[] = "\nkorvel: interrupted\n";
      [[maybe_unused]] const auto written = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
      // The supervising process removes the temporary area once every
      // thread of this one has stopped writing into it.
      _exit(128 + signal);
    }
    std::lock_guard lock(pollMutex_);
    if (poll_) poll_();
  }
}

int Supervised(const std::function<int()>& work) {
  sigset_t set = InterruptSignals();
  sigaddset(&set, SIGCHLD);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &set, &previous);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t supervisor = getpid();
  const pid_t child = fork();
  if (child < 0) throw std::system_error(errno, std::generic_category(), "cannot start a process");
  if (child == 0) {
    // The child must not outlive a supervisor that was killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != supervisor) _exit(128 + SIGKILL);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    const int status = work();
    std::fflush(nullptr);
    _exit(status);
  }
  // The signals stay blocked here until the process ends: one that comes
  // after the child has ended must not stop the clean-up.
  int status = 0;
  for (;;) {
    siginfo_t info;
    const int signal = sigwaitinfo(&set, &info);
    if (signal > 0 && signal != SIGCHLD) {
      kill(child, signal);
      continue;
    }
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (ended < 0 && errno != EINTR) return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace Korvel
