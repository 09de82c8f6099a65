#pragma once
// The fixture of the korvel tests: runs the built program on a copy of the
// sample project in a folder of the test's own and collects what it printed.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace KorvelTesting {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Every regular file below a folder, by its path relative to it, with its
// bytes.
inline std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files[entry.path().lexically_relative(folder).string()] = ReadFile(entry.path());
  return files;
}

// The names in the table of `unzip -l`, in their order.
inline std::vector<std::string> UnzipNames(const std::string& listing) {
  std::vector<std::string> names;
  std::istringstream lines(listing);
  std::string line;
  bool inTable = false;
  while (std::getline(lines, line)) {
    if (line.rfind("---------", 0) == 0) {
      if (inTable) break;
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    std::istringstream fields(line);
    std::string size, date, time, name;
    fields >> size >> date >> time;
    std::getline(fields >> std::ws, name);
    names.push_back(name);
  }
  return names;
}

// A Python script that copies the package argv[1] to argv[2] with the
// second path of its second container leading out of the project
// ("..\\..\\..\\escape.txt").
inline constexpr const char* kClimbingPathScript =
    "import re, sys, zipfile\n"
    "with zipfile.ZipFile(sys.argv[1]) as a, zipfile.ZipFile(sys.argv[2], 'w') as b:\n"
    "    for info in a.infolist():\n"
    "        data = a.read(info.filename)\n"
    "        if info.filename == 'Contents.xml':\n"
    "            text = data.decode('utf-16')\n"
    "            start = [m.start() for m in re.finditer('<Container ', text)][1]\n"
    "            path = list(re.finditer(r'\\bPath=\"[^\"]*\"', text[start:]))[1]\n"
    "            text = (text[:start + path.start()] + 'Path=\"..\\\\..\\\\..\\\\escape.txt\"'\n"
    "                    + text[start + path.end():])\n"
    "            data = text.encode('utf-16')\n"
    "        b.writestr(info, data)\n";

class KorvelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvel-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    project_ = root_ / "request-project";
    fs::copy(KORVEL_SAMPLE, project_, fs::copy_options::recursive);
    fs::create_directories(root_ / "tmp");
  }
  void TearDown() override {
    // Tests take permissions away; give them back so that all can go.
    [[maybe_unused]] const int chmod =
        std::system(("chmod -R u+rwx " + Quote(root_.string()) + " 2>/dev/null").c_str());
    std::error_code ignored;
    fs::permissions(root_ / "out" / "request.lqp", fs::perms::owner_write, fs::perm_options::add,
                    ignored);
    fs::remove_all(root_, ignored);
  }

  // A shell command line that runs the program with the test's own
  // temporary folder, so that anything left in it afterwards is the
  // program's leftover; its output goes to files read by Collect().
  std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
    // In a sanitizer build a finding must not pass for the failure status 1.
    std::string command = "TMPDIR=" + Quote((root_ / "tmp").string()) +
                          " ASAN_OPTIONS=\"$ASAN_OPTIONS:exitcode=99\""
                          " UBSAN_OPTIONS=\"$UBSAN_OPTIONS:halt_on_error=1:exitcode=99\" exec " +
                          Quote(program);
    for (const std::string& arg : args) command += " " + Quote(arg);
    command += " >" + Quote((root_ / "stdout").string()) + " 2>" +
               Quote((root_ / "stderr").string()) + " </dev/null";
    return command;
  }
  Result Collect(int raw) {
    Result result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadFile(root_ / "stdout");
    result.err = ReadFile(root_ / "stderr");
    return result;
  }
  Result Run(const std::string& program, const std::vector<std::string>& args) {
    return Collect(std::system(CommandLine(program, args).c_str()));
  }

  // Starts korvel without waiting for it; the process id is korvel's own.
  pid_t Start(const std::vector<std::string>& args) {
    const std::string command = CommandLine(KORVEL_BINARY, args);
    const pid_t child = fork();
    if (child == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return child;
  }
  Result Wait(pid_t child) {
    int raw = 0;
    waitpid(child, &raw, 0);
    return Collect(raw);
  }

  // Runs korvel as a user without privileges: as root, as the user and group
  // 65534 in a child process (the test's files are opened up for it first);
  // otherwise as the current user. Sets *skipped when that cannot be done.
  Result KorvelUnprivileged(const std::vector<std::string>& args, std::string* skipped) {
    if (geteuid() == 0) {
      for (const fs::path& folder : {root_, root_ / "tmp", root_ / "out"}) {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::all);
      }
    }
    const std::string command = CommandLine(KORVEL_BINARY, args);
    const pid_t child = fork();
    if (child == 0) {
      if (geteuid() == 0 &&
          (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
        _exit(126);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int raw = 0;
    waitpid(child, &raw, 0);
    if (WIFEXITED(raw) && (WEXITSTATUS(raw) == 126 || WEXITSTATUS(raw) == 127))
      *skipped = "cannot run korvel as the user 65534 here";
    return Collect(raw);
  }
  Result Korvel(const std::vector<std::string>& args) { return Run(KORVEL_BINARY, args); }

  Result Build(std::initializer_list<std::string> extra = {}) {
    std::vector<std::string> args = {"build", "--project", project_.string(), "--out",
                                     Package().string()};
    args.insert(args.end(), extra);
    return Korvel(args);
  }

  fs::path Package() const { return root_ / "out" / "request.lqp"; }

  // The member names of one container archive of the package, sorted.
  std::vector<std::string> ContainerMembers(const std::string& entry) {
    const fs::path folder = root_ / "inner";
    EXPECT_EQ(Run("unzip", {"-q", "-o", Package().string(), entry, "-d", folder.string()}).status,
              0);
    std::vector<std::string> names =
        UnzipNames(Run("unzip", {"-l", (folder / entry).string()}).out);
    std::sort(names.begin(), names.end());
    return names;
  }

#ifdef KORVEL_JSON_QUERY
  // Reads korvel's standard output with json_query.py: the value of each
  // Python expression over the document `d`, as JSON text, one per entry.
  // Fails the test when standard output is not exactly one JSON document.
  std::vector<std::string> Query(const Result& result, const std::vector<std::string>& expressions) {
    const fs::path file = root_ / "document.json";
    WriteFile(file, result.out);
    std::vector<std::string> args = {KORVEL_JSON_QUERY, file.string()};
    args.insert(args.end(), expressions.begin(), expressions.end());
    const Result query = Run("python3", args);
    EXPECT_EQ(query.status, 0) << query.err << "\nkorvel wrote:\n" << result.out;
    std::vector<std::string> values;
    std::istringstream lines(query.out);
    for (std::string line; std::getline(lines, line);) values.push_back(line);
    values.resize(expressions.size());
    return values;
  }
#endif

  fs::path root_;
  fs::path project_;
};

}  // namespace KorvelTesting
