#pragma once
// The fixture that gives a test its own mapped drives.

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace LqsTest {

// Gives each test its own temporary host folder with three mapped roots:
// C: -> <temp>/C, D: -> <temp>/D and \\srv\share -> <temp>/share (all three
// folders exist and are empty). At the end the previous mapping table is
// restored and the temporary folder deleted, read-only content included.
class TempDrives : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The host folder behind the fixture ("<temp>").
  const std::string& HostRoot() const { return hostRoot_; }
  // The host path of a Windows path on one of the mapped roots.
  std::string Host(const std::string& windowsPath) const;
  // Writes a file (host path through the mapping), creating missing folders.
  void WriteFile(const std::string& windowsPath, const std::string& bytes) const;
  // The bytes of a file; fails the test when it cannot be read.
  std::string ReadFile(const std::string& windowsPath) const;
  // Makes a folder with its missing parents.
  void MakeFolder(const std::string& windowsPath) const;

 private:
  std::string hostRoot_;
  std::map<std::string, std::string> savedMapping_;
};

// Deletes a host folder with everything in it, read-only content included.
void RemoveHostTree(const std::string& hostPath);

}  // namespace LqsTest
