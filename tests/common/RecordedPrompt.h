#pragma once
// A scripted Abort/Retry/Ignore handler for tests.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/prompt/Prompt.h"

namespace LqsTest {

// Installs a prompt handler on the calling thread that answers from a
// scripted list (Abort once the list is used up) and records each question.
// The destructor puts the previous handler back.
class RecordedPrompt {
 public:
  struct Question {
    std::string message;
    std::string title;
  };

  explicit RecordedPrompt(std::vector<LqsPackage2::PromptAnswer> answers = {});
  ~RecordedPrompt();
  RecordedPrompt(const RecordedPrompt&) = delete;
  RecordedPrompt& operator=(const RecordedPrompt&) = delete;

  const std::vector<Question>& Questions() const { return questions_; }
  std::size_t Count() const { return questions_.size(); }

 private:
  std::vector<LqsPackage2::PromptAnswer> answers_;
  std::size_t next_ = 0;
  std::vector<Question> questions_;
  LqsPackage2::PromptHandler previous_;
};

}  // namespace LqsTest
