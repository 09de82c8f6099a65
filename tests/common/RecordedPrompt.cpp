/*
 * Swaps in a scripted prompt handler for the object's lifetime, saving the previous one before its
 * own goes in.
 */
#include "tests/common/RecordedPrompt.h"

#include <utility>

namespace LqsTest {

using LqsPackage2::PromptAnswer;

RecordedPrompt::RecordedPrompt(std::vector<PromptAnswer> answers)
    : answers_(std::move(answers)), previous_(LqsPackage2::CurrentPromptHandler()) {
  // The handler keeps this pointer, so the object must stay in place while installed.
  LqsPackage2::SetPromptHandler([this](const std::string& message, const std::string& title) {
    questions_.push_back({message, title});
    return next_ < answers_.size() ? answers_[next_++] : PromptAnswer::Abort;
  });
}

RecordedPrompt::~RecordedPrompt() { LqsPackage2::SetPromptHandler(previous_); }

}  // namespace LqsTest
