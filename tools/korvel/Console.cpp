#include "tools/korvel/Console.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

namespace Korvel {

namespace fs = std::filesystem;

Console::Console(bool quiet) : quiet_(quiet), terminal_(isatty(STDERR_FILENO) == 1) {}

void Console::Status(const std::string& text) {
  if (quiet_ || !terminal_) return;
  std::lock_guard lock(mutex_);
  std::string line = "korvel: " + text;
  const std::size_t width = line.size();
  if (width < statusWidth_) line.append(statusWidth_ - width, ' ');
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
  statusWidth_ = width;
}

void Console::Milestone(const std::string& text) {
  if (quiet_) return;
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

void Console::ClearLocked() {
  if (statusWidth_ == 0) return;
  std::fprintf(stderr, "\r%s\r", std::string(statusWidth_, ' ').c_str());
  std::fflush(stderr);
  statusWidth_ = 0;
}

void Console::WriteLineLocked(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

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

Background::Background(const fs::path& tempArea) : tempArea_(tempArea) {
  const sigset_t set = InterruptSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  thread_ = std::thread([this] { Run(); });
}

Background::~Background() {
  stop_ = true;
  thread_.join();
}

void Background::SetPoll(std::function<void()> poll) {
  std::lock_guard lock(pollMutex_);
  poll_ = std::move(poll);
}

void Background::Run() {
  const sigset_t set = InterruptSignals();
  const timespec interval{0, 200'000'000};
  while (!stop_) {
    siginfo_t info;
    const int signal = sigtimedwait(&set, &info, &interval);
    if (signal > 0) {
      static constexpr char kMessage[] = "\nkorvel: interrupted\n";
      [[maybe_unused]] const auto written = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
      std::error_code ignored;
      fs::remove_all(tempArea_, ignored);
      _exit(130);
    }
    std::lock_guard lock(pollMutex_);
    if (poll_) poll_();
  }
}

std::string HumanSize(std::uintmax_t bytes) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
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
