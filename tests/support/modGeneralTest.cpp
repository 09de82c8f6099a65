/*
 * Runs Main twice on one thread and checks that the second call keeps the thread's FileSystem
 * object and that debug logging is off afterwards.
 */
#include "src/support/modGeneral.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/filesystem/FileSystem.h"
#include "src/support/modDebug.h"

namespace LqsPackage2 {
namespace {

TEST(modGeneral, MainSetsUpEachThreadOnce) {
  bool startedBefore = true;
  bool startedAfter = false;
  bool loggingOff = false;
  const FileSystem* first = nullptr;
  const FileSystem* second = nullptr;
  // A fresh thread has not called Main yet, whatever ran on the test's own thread; join makes its
  // writes visible to the checks below.
  std::thread([&] {
    startedBefore = modGeneral::Started();
    modGeneral::Main();
    first = &ThreadFileSystem();
    modGeneral::Main();
    second = &ThreadFileSystem();
    startedAfter = modGeneral::Started();
    loggingOff = !modDebug::DebugLogging();
    modDebug::LogError(".clsDescriptor.AttributeByName[Get]");  // shows nothing, returns
  }).join();
  EXPECT_FALSE(startedBefore);
  EXPECT_TRUE(startedAfter);
  EXPECT_TRUE(loggingOff);
  EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace LqsPackage2
