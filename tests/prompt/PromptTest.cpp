/*
 * Checks how a question travels to the handler installed for the current thread and how its answer
 * comes back, with Abort as the result when there is no handler or the answer is none of the
 * three. The fixture removes the handler after each test, because it would otherwise stay on the
 * thread for the next one. The terminal handler is tested by itself, with string streams in place
 * of a console.
 */
#include "platform/prompt/Prompt.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>

namespace LqsPackage2 {
namespace {

class PromptTest : public ::testing::Test {
 protected:
  void TearDown() override { SetPromptHandler({}); }
};

TEST_F(PromptTest, WithoutAHandlerTheAnswerIsAbort) {
  EXPECT_EQ(AskAbortRetryIgnore("m", "t"), PromptAnswer::Abort);
}

TEST_F(PromptTest, TheHandlerGetsMessageAndTitle) {
  std::string seen;
  SetPromptHandler([&seen](const std::string& message, const std::string& title) {
    seen = title + "|" + message;
    return PromptAnswer::Retry;
  });
  EXPECT_EQ(AskAbortRetryIgnore("File not found", "Termbase"), PromptAnswer::Retry);
  EXPECT_EQ(seen, "Termbase|File not found");
  SetPromptHandler({});
  EXPECT_EQ(AskAbortRetryIgnore("m", "t"), PromptAnswer::Abort);
}

TEST_F(PromptTest, AnAnswerOutsideTheThreeCountsAsAbort) {
  SetPromptHandler([](const std::string&, const std::string&) { return static_cast<PromptAnswer>(7); });
  EXPECT_EQ(AskAbortRetryIgnore("m", "t"), PromptAnswer::Abort);
}

TEST_F(PromptTest, TheHandlerBelongsToItsThread) {
  SetPromptHandler([](const std::string&, const std::string&) { return PromptAnswer::Ignore; });
  // Starts with a value other than the expected one, so the test also fails if the thread never
  // stores its answer.
  PromptAnswer other = PromptAnswer::Ignore;
  std::thread([&other] { other = AskAbortRetryIgnore("m", "t"); }).join();
  EXPECT_EQ(other, PromptAnswer::Abort);
  EXPECT_EQ(AskAbortRetryIgnore("m", "t"), PromptAnswer::Ignore);
}

// Letters and whole words count in either case and with blanks around them. Anything else, an
// empty line included, repeats the question: "x", "" and "retry" take three. When the input ends,
// the answer is Abort, so "maybe" is asked twice.
TEST(TerminalPrompt, AsksUntilItGetsAnAnswer) {
  struct Case {
    const char* input;
    PromptAnswer answer;
    int questions;
  } cases[] = {
      {"a\n", PromptAnswer::Abort, 1},
      {" R \n", PromptAnswer::Retry, 1},
      {"Ignore\n", PromptAnswer::Ignore, 1},
      {"x\n\nretry\n", PromptAnswer::Retry, 3},
      {"maybe\n", PromptAnswer::Abort, 2},  // end of input
      {"", PromptAnswer::Abort, 1},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream err;
    const PromptHandler handler = TerminalPromptHandler(in, err);
    EXPECT_EQ(handler("Cannot find C:\\TM\\a.mem", "Translation Memory"), c.answer) << c.input;
    const std::string shown = err.str();
    EXPECT_EQ(shown.rfind("Translation Memory: Cannot find C:\\TM\\a.mem\n", 0), 0U) << shown;
    int questions = 0;
    for (auto at = shown.find("[A]bort, [R]etry, [I]gnore? "); at != std::string::npos;
         at = shown.find("[A]bort, [R]etry, [I]gnore? ", at + 1))
      ++questions;
    EXPECT_EQ(questions, c.questions) << c.input;
  }
}

}  // namespace
}  // namespace LqsPackage2
