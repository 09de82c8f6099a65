#pragma once
// Public: installed as <LqsPackage2/Prompt.h>
// The Abort/Retry/Ignore question of the library. The library has no user
// interface: the question goes to a handler that the host installs for its
// thread. Without a handler the answer is Abort, so nothing is skipped
// silently.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "platform/automation/Export.h"

namespace LqsPackage2 {

LQS_API_BEGIN

// The answers to the question, with the numbers of the classic message box.
enum class PromptAnswer : std::int32_t {
  Abort = 3,   // give up: the call fails with error 3
  Retry = 4,   // try the step again
  Ignore = 5,  // leave the file out and go on
};

// Asks the question: message is the question, title names what asks it; returns the answer.
using PromptHandler =
    std::function<PromptAnswer(const std::string& message, const std::string& title)>;

// Installs the handler of the calling thread; an empty handler removes it.
void SetPromptHandler(PromptHandler handler);

// The handler of the calling thread (empty when none is installed).
const PromptHandler& CurrentPromptHandler();

// Asks the calling thread's handler; Abort when there is none. An answer
// outside the three values counts as Abort.
PromptAnswer AskAbortRetryIgnore(const std::string& message, const std::string& title);

// A handler for command-line tools: writes the title and message to `err`
// and reads "a", "r" or "i" (any case, or the whole word) from `in` until it
// gets one; end of input answers Abort. With no arguments it uses the
// process's standard input and standard error.
PromptHandler TerminalPromptHandler();
// The same handler on the streams in and err, which must outlive it.
PromptHandler TerminalPromptHandler(std::istream& in, std::ostream& err);

LQS_API_END

}  // namespace LqsPackage2
