#pragma once
// Runs one operation again and again with the n-th file operation failing,
// n = 1, 2, ... until a run goes through without the fault being reached,
// and checks after every run what the failure left behind. The tally of
// each loop is printed, so that a run shows how many fault points each
// operation has and how they ended.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/automation/AutomationError.h"
#include "platform/filesystem/FaultInjection.h"
#include "tests/common/TempDrives.h"

namespace LqsTest {

namespace FI = LqsPackage2::FaultInjection;

// The errors a failing disk may surface as: file or path not found (a step
// that reads what the failed one should have written), disk full,
// permission denied, and any other access error.
inline const std::set<std::int32_t> kListedErrors = {53, 61, 70, 75, 76};

struct Outcome {
  std::uint64_t n = 0;
  bool fired = false;
  unsigned kind = 0;
  std::optional<LqsPackage2::AutomationError> error;
};

struct Tally {
  std::string operation;
  std::uint64_t points = 0;  // runs in which the fault was reached
  unsigned kinds = 0;
  std::uint64_t successes = 0;
  std::map<std::int32_t, std::uint64_t> errors;
  std::uint64_t restoreChecks = 0;
  std::uint64_t restored = 0;

  void Print() const {
    std::cout << "[fault loop] " << operation << ": " << points << " fault points (";
    const char* separator = "";
    for (unsigned kind = 1; kind <= FI::kAllKinds; kind <<= 1) {
      if ((kinds & kind) == 0) continue;
      std::cout << separator << FI::KindName(kind);
      separator = ", ";
    }
    std::cout << "); outcomes: " << successes << " success";
    for (const auto& [number, count] : errors) std::cout << ", " << count << " error " << number;
    if (restoreChecks > 0)
      std::cout << "; restored byte for byte " << restored << "/" << restoreChecks;
    std::cout << std::endl;
  }
};

inline std::size_t OpenDescriptors();

// prepare: puts the world back before each run (disarmed). run: the
// operation under the armed fault. check: what must hold afterwards
// (disarmed), given how the run ended. `persistent`: every operation from
// the n-th on fails, as on a disk that stays full.
inline Tally RunFaultLoop(const std::string& operation, const std::function<void()>& prepare,
                          const std::function<void()>& run,
                          const std::function<void(const Outcome&, Tally&)>& check,
                          bool persistent = false, unsigned kinds = FI::kAllKinds) {
  Tally tally;
  tally.operation = operation + (persistent ? " (failing from then on)" : "");
  std::size_t descriptors = 0;
  for (std::uint64_t n = 1;; ++n) {
    prepare();
    // No run may keep a file open: once prepared, every round holds what
    // the second one held (SQLite keeps the descriptor of a connection that
    // closed while another one has the file open, so the first round's
    // checks add one that stays).
    if (n == 2) descriptors = OpenDescriptors();
    if (n > 2) {
      EXPECT_EQ(OpenDescriptors(), descriptors) << tally.operation << ": a descriptor leaked by fault " << n - 1;
    }
    Outcome outcome;
    outcome.n = n;
    FI::Arm(n, kinds, 0, persistent);
    try {
      run();
    } catch (const LqsPackage2::AutomationError& error) {
      outcome.error = error;
    } catch (const std::exception& error) {
      FI::Disarm();
      ADD_FAILURE() << operation << ", fault " << n << ": a " << typeid(error).name()
                    << " leaked: " << error.what();
    }
    FI::Disarm();
    outcome.fired = FI::Fired();
    outcome.kind = FI::FiredKind();
    tally.kinds |= FI::KindsSeen();
    SCOPED_TRACE(tally.operation + ", fault " + std::to_string(n) + " (" + FI::KindName(outcome.kind) + ")");
    if (!outcome.fired) {
      EXPECT_FALSE(outcome.error) << "failed with no fault: " << outcome.error->what();
    } else if (outcome.error) {
      EXPECT_EQ(kListedErrors.count(outcome.error->Number()), 1u)
          << "unlisted error " << outcome.error->Number() << ": " << outcome.error->what();
      // A clear error says who failed and on what.
      EXPECT_FALSE(outcome.error->Source().empty()) << outcome.error->what();
      EXPECT_NE(outcome.error->Description().find('\\'), std::string::npos)
          << "the description names no path: " << outcome.error->what();
    }
    if (outcome.error)
      ++tally.errors[outcome.error->Number()];
    else
      ++tally.successes;
    check(outcome, tally);
    if (!outcome.fired) break;
    ++tally.points;
    if (::testing::Test::HasFailure() || n >= 10000) break;
  }
  tally.Print();
  return tally;
}

// The file descriptors the process holds.
inline std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Every file and folder below a host folder, with the bytes of each file:
// equal trees mean equal listings and equal contents.
using Tree = std::map<std::string, std::string>;

inline Tree ReadTree(const std::string& hostFolder) {
  namespace fs = std::filesystem;
  Tree tree;
  std::error_code error;
  if (!fs::exists(hostFolder, error)) return tree;
  for (auto it = fs::recursive_directory_iterator(hostFolder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string name = fs::relative(it->path(), hostFolder).string();
    if (it->is_directory()) {
      tree[name + "/"] = "";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      tree[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return tree;
}

// What PRAGMA integrity_check answers for a database file ("ok" when whole).
inline std::string IntegrityCheck(const std::string& hostPath) {
  sqlite3* db = nullptr;
  std::string answer;
  if (sqlite3_open_v2(hostPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    answer = std::string("cannot open: ") + sqlite3_errmsg(db);
  } else {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        if (!answer.empty()) answer += "; ";
        answer += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      }
    } else {
      answer = std::string("cannot check: ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return answer;
}

// Copies a host folder over another, which is emptied first.
inline void ResetFolder(const std::string& fromHost, const std::string& toHost) {
  namespace fs = std::filesystem;
  RemoveHostTree(toHost);
  fs::create_directories(toHost);
  if (fs::exists(fromHost))
    fs::copy(fromHost, toHost, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

}  // namespace LqsTest
