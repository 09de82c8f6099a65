#pragma once
// Checks an AutomationError's number, source and description at once.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/automation/AutomationError.h"

namespace LqsTest {

// Runs `action` and expects it to raise an AutomationError with the number and
// source given, whose description contains every one of `fragments`.
template <class Action>
void ExpectAutomationError(Action&& action, std::int32_t number, const std::string& source,
                           std::initializer_list<std::string> fragments = {}) {
  try {
    action();
    ADD_FAILURE() << "expected error " << number << " from " << source << ", nothing was raised";
  } catch (const LqsPackage2::AutomationError& error) {
    EXPECT_EQ(error.Number(), number) << error.what();
    EXPECT_EQ(error.Source(), source) << error.what();
    for (const std::string& fragment : fragments) {
      EXPECT_NE(error.Description().find(fragment), std::string::npos)
          << "description \"" << error.Description() << "\" lacks \"" << fragment << "\"";
    }
  }
}

}  // namespace LqsTest
