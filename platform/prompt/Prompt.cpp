/*
 * Carries a question to the handler kept for the calling thread and brings back one of three
 * answers. The handler is thread-local, so one installed on one thread is not seen by another.
 * TerminalPromptHandler builds a ready-made handler, which takes effect only once passed to
 * SetPromptHandler.
 */
#include "platform/prompt/Prompt.h"

#include <iostream>
#include <istream>
#include <ostream>
#include <utility>

namespace LqsPackage2 {
namespace {

thread_local PromptHandler tlsHandler;

char Lower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + ('a' - 'A')) : ch; }

// Drops blanks anywhere in the line, so " R etry" reads as "retry"; dropping '\r' lets input with
// CRLF line ends match.
std::string Normalise(const std::string& line) {
  std::string word;
  for (char ch : line)
    if (ch != ' ' && ch != '\t' && ch != '\r') word.push_back(Lower(ch));
  return word;
}

}  // namespace

void SetPromptHandler(PromptHandler handler) { tlsHandler = std::move(handler); }

const PromptHandler& CurrentPromptHandler() { return tlsHandler; }

PromptAnswer AskAbortRetryIgnore(const std::string& message, const std::string& title) {
  if (!tlsHandler) return PromptAnswer::Abort;
  // Call a copy: the handler may install another one while it runs.
  const PromptHandler handler = tlsHandler;
  const PromptAnswer answer = handler(message, title);
  switch (answer) {
    case PromptAnswer::Abort:
    case PromptAnswer::Retry:
    case PromptAnswer::Ignore:
      return answer;
  }
  // Reached when a handler returns a number cast to the enum that is none of its named values.
  return PromptAnswer::Abort;
}

PromptHandler TerminalPromptHandler(std::istream& in, std::ostream& err) {
  return [&in, &err](const std::string& message, const std::string& title) {
    if (!title.empty()) err << title << ": ";
    err << message << '\n';
    for (;;) {
      err << "[A]bort, [R]etry, [I]gnore? " << std::flush;
      std::string line;
      // Without this exit, a closed input would repeat the question forever.
      if (!std::getline(in, line)) {
        err << '\n';
        return PromptAnswer::Abort;
      }
      const std::string word = Normalise(line);
      if (word == "a" || word == "abort") return PromptAnswer::Abort;
      if (word == "r" || word == "retry") return PromptAnswer::Retry;
      if (word == "i" || word == "ignore") return PromptAnswer::Ignore;
    }
  };
}

PromptHandler TerminalPromptHandler() { return TerminalPromptHandler(std::cin, std::cerr); }

}  // namespace LqsPackage2
