#pragma once
// The guard tests' common ground: temporary drives, the backup file and
// folder an opened package would use, and guards set up on them. Each test
// owns the guards it makes.

#include <string>

#include "src/external/LqsGuard.h"
#include "tests/common/TempDrives.h"

namespace LqsTest {

inline constexpr const char* kJournal = "C:\\Backup\\import.lqb";
inline constexpr const char* kFolder = "C:\\Backup";

class GuardFixture : public TempDrives {
 protected:
  // A guard set up the way an opened package sets up its own: the backup
  // folder left to the guard, which takes the backup file's (kFolder).
  static LqsPackage2::LqsGuard::GuardPtr NewGuard(const std::string& journal = kJournal) {
    LqsPackage2::LqsGuard::GuardPtr guard = LqsPackage2::LqsGuard::Guard::Create();
    guard->SetBackupFile(journal);
    return guard;
  }
  static LqsPackage2::LqsGuard::GuardPtr Started() {
    LqsPackage2::LqsGuard::GuardPtr guard = NewGuard();
    guard->Start();
    return guard;
  }
};

}  // namespace LqsTest
