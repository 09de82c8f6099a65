// korvel draws the library's progress: a bar on a terminal that never takes
// more columns than the terminal has, plain lines when standard error is a
// file.

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "tests/tools/KorvelFixture.h"

namespace {

using namespace KorvelTesting;

// Characters a terminal shows for `text` (UTF-8 sequences count once).
std::size_t Columns(const std::string& text) {
  std::size_t columns = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
  return columns;
}

class KorvelProgressTest : public KorvelFixture {
 protected:
  // Runs korvel with standard error on a pseudo-terminal of `columns`
  // columns and returns everything written to it.
  std::string OnTerminal(const std::vector<std::string>& args, unsigned short columns,
                         int* status) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    int master = -1, slave = -1;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    const std::string tmp = (root_ / "tmp").string();
    const std::string out = (root_ / "stdout").string();
    const pid_t child = fork();
    if (child == 0) {
      close(master);
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      ioctl(slave, TIOCSWINSZ, &size);
      const int devnull = open("/dev/null", O_RDONLY);
      const int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(devnull, 0);
      dup2(file, 1);
      dup2(slave, 2);
      setenv("TMPDIR", tmp.c_str(), 1);
      std::vector<char*> argv = {const_cast<char*>(KORVEL_BINARY)};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(KORVEL_BINARY, argv.data());
      _exit(127);
    }
    close(slave);
    std::string written;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        written.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;  // EIO once korvel has gone
    }
    close(master);
    int raw = 0;
    waitpid(child, &raw, 0);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return written;
  }
};

TEST_F(KorvelProgressTest, BarOnANarrowTerminalNeverTakesMoreThanItsColumns) {
  int status = -1;
  const std::string shown =
      OnTerminal({"build", "--project", project_.string(), "--out", Package().string()}, 40,
                 &status);
  ASSERT_EQ(status, 0) << shown;
  // Every stretch between carriage returns and line ends starts at the left
  // edge; none may reach past the 40th column, or the terminal would wrap it.
  std::size_t start = 0, stretches = 0;
  for (std::size_t i = 0; i <= shown.size(); ++i) {
    if (i < shown.size() && shown[i] != '\r' && shown[i] != '\n') continue;
    const std::string stretch = shown.substr(start, i - start);
    EXPECT_LE(Columns(stretch), 40u) << '"' << stretch << '"';
    if (!stretch.empty()) ++stretches;
    start = i + 1;
  }
  EXPECT_GT(stretches, 0u);
  EXPECT_NE(shown.find("%"), std::string::npos) << shown;
  EXPECT_NE(shown.find("korvel: archiving containers"), std::string::npos) << shown;
}

TEST_F(KorvelProgressTest, PlainLinesWhenStandardErrorIsNotATerminal) {
  const Result built = Build();
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.err.find('\r'), std::string::npos);
  // The sample has three language containers: each one archived is a line.
  for (const char* line : {"korvel: archiving containers: 1 of 3 (33%)\n",
                           "korvel: archiving containers: 3 of 3 (100%)\n"})
    EXPECT_NE(built.err.find(line), std::string::npos) << built.err;
  EXPECT_NE(built.err.find("korvel: compressing: "), std::string::npos) << built.err;
}

}  // namespace
