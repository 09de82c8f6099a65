/*
 * Turns the package library's plain-text list of problems into a report and an exit status.
 * RunVerify resolves the package path, hands its Windows form to Package::VerifyPackage and has
 * Problems split the returned text into records. Those records then go either into the shared
 * Report() document or to standard output. The checks themselves are made in the library, so an
 * empty text from it is what makes a package sound here.
 */
#include "tools/korvel/VerifyCommand.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/automation/AutomationError.h"
#include "src/package/Package.h"
#include "tools/korvel/Console.h"
#include "tools/korvel/HostPaths.h"
#include "tools/korvel/Json.h"

namespace fs = std::filesystem;
using namespace LqsPackage2;

namespace Korvel {

namespace {

constexpr const char* kSource = "korvel.Verify";

constexpr const char* kVerifyUsage =
    "usage: korvel verify [--json] <package file>\n"
    "\n"
    "Reads every member of a package file and of each of its container archives\n"
    "in full and checks its size and CRC, holds the manifest against the archives\n"
    "(every listed file present, no member unlisted) and checks every member path\n"
    "as an import would. Writes nothing but a temporary folder it removes.\n"
    "Prints one line per problem, naming the container and the member, then a\n"
    "summary. Exit status: 0 when the package is sound, 1 when it is not.\n"
    "\n"
    "  --json   one JSON document on standard output instead of the text\n";

// One line of the library's text. Container and member are empty when the line did not have all
// three fields.
struct Problem {
  std::string container;
  std::string member;
  std::string what;
};

// The library's problem text: one line per problem, three fields split by tabs.
std::vector<Problem> Problems(const std::string& text) {
  // An empty text gives no records, and a newline at the very end adds none. For example
  // "a.zip\tx/y\tbad CRC\n" gives one record with container "a.zip", member "x/y" and problem "bad
  // CRC".
  std::vector<Problem> problems;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // Without a closing newline, end is npos and the count is huge; substr cuts it at the end of
    // the text, so the last line is still read.
    const std::string line = text.substr(start, end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    const std::size_t first = line.find('\t');
    // With no first tab there can be no second, so first (npos) is passed on and the test below
    // covers both cases.
    const std::size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    // A line with fewer than two tabs is kept whole as the problem. Dropping it would let a
    // package with a reported problem count as sound.
    if (second == std::string::npos) {
      problems.push_back({"", "", line});
      continue;
    }
    // Only the first two tabs split the line; later ones stay in the problem text.
    problems.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1),
                        line.substr(second + 1)});
  }
  return problems;
}

}  // namespace

CommandLine ParseVerify(const std::vector<std::string>& args, std::size_t first) {
  return ParsePackageCommand(args, first, Command::Verify, "verify");
}

const char* VerifyUsageText() { return kVerifyUsage; }

int RunVerify(const ListOptions& options) {
  const fs::path package = ExistingPackageFile(options.package, kSource);
  const std::vector<Problem> problems =
      Problems(Package::VerifyPackage(WindowsPath(package, kSource)));
  if (JsonOutput()) {
    Json& about = Report().Set("package", Json::MakeObject());
    about.Set("path", package.string());
    // Only the problem text comes back from the library, so there is no id or name to give and
    // both keys get a default-built Json.
    about.Set("id", Json());
    about.Set("name", Json());
    Json& list = Report().Set("problems", Json::MakeArray());
    for (const Problem& problem : problems) {
      Json item = Json::MakeObject();
      item.Set("container", problem.container);
      item.Set("member", problem.member);
      item.Set("problem", problem.what);
      list.Push(std::move(item));
    }
    Report().Set("problemCount", problems.size());
    Report().Set("sound", problems.empty());
  } else {
    for (const Problem& problem : problems) {
      // The text form names an empty container "package" and leaves out an empty member with its
      // colon, as in "package: <problem>". The JSON form keeps both fields as empty strings.
      const std::string where = problem.container.empty() ? "package" : problem.container;
      std::printf("%s: %s%s%s\n", Shown(where).c_str(), Shown(problem.member).c_str(),
                  problem.member.empty() ? "" : ": ", Shown(problem.what).c_str());
    }
    if (problems.empty())
      std::printf("%s: sound\n", package.c_str());
    else
      std::printf("%s: %zu problem%s\n", package.c_str(), problems.size(), problems.size() == 1 ? "" : "s");
  }
  // The exit status rests on the same list in both output forms, and must agree with the usage
  // text.
  return problems.empty() ? 0 : 1;
}

}  // namespace Korvel
