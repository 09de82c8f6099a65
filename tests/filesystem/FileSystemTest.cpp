/*
 * Checks FileSystem and the host file helpers against real files. The tests speak in Windows paths
 * such as C:\Proj\a.txt, which the TempDrives fixture ties to host folders, so a test acts through
 * FileSystem and then inspects the result on the host with Host, ReadFile or Names. Refusals
 * arrive as AutomationError with the classic Visual Basic numbers: 53 file not found, 58 file
 * exists, 70 permission denied, 75 path or file access error, 76 path not found. After a refused
 * or broken-off write the tests look at the folder again, because the old content must survive and
 * no temporary file may stay behind.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/filesystem/FileSystem.h"
#include "platform/filesystem/HostFiles.h"
#include "platform/filesystem/PathMapping.h"
#include "tests/common/ErrorMatchers.h"
#include "tests/common/TempDrives.h"

namespace {

using namespace LqsPackage2;
using LqsTest::ExpectAutomationError;
namespace stdfs = std::filesystem;

// Pure text work: this is a plain TEST without mapped drives, so none of these paths has to exist.
TEST(FileSystemPathText, PrimitivesFollowTheWindowsTextRules) {
  const FileSystem fs;
  // One backslash ends up between folder and name, whether neither, one or both bring it: "C:\a\"
  // and "\b" give "C:\a\b". A bare drive is the exception: "C:" and "x" give "C:x", since an added
  // backslash would turn a drive-relative path into one from the root. When one side is empty the
  // other comes back unchanged.
  const struct {
    std::string folder, name, joined;
  } joins[] = {
      {"C:\\a", "b", "C:\\a\\b"},     {"C:\\a\\", "b", "C:\\a\\b"},
      {"C:\\a", "\\b", "C:\\a\\b"},   {"C:\\a\\", "\\b", "C:\\a\\b"},
      {"C:", "x", "C:x"},             {"C:", "\\x", "C:\\x"},
      {"", "b", "b"},                 {"C:\\a", "", "C:\\a"},
      {"\\..\\..", "other\\y.txt", "\\..\\..\\other\\y.txt"},
  };
  for (const auto& c : joins) EXPECT_EQ(fs.BuildPath(c.folder, c.name), c.joined) << c.folder << " + " << c.name;

  // A drive root and \\srv\share count as roots, with no parent and no file name, while "C:x.y"
  // has the parent "C:". One trailing backslash is ignored, so "C:\a\b\" reads like "C:\a\b". The
  // extension starts after the last dot of the file name alone: "a.b.txt" splits into "a.b" and
  // "txt", "trail." has an empty extension, and the dot in "C:\my.dir\readme" does not count.
  const struct {
    std::string path, parent, file, base, extension;
  } parts[] = {
      {"C:\\a\\b.txt", "C:\\a", "b.txt", "b", "txt"},
      {"C:\\a\\b", "C:\\a", "b", "b", ""},
      {"C:\\a", "C:\\", "a", "a", ""},
      {"C:\\a\\b\\", "C:\\a", "b", "b", ""},
      {"C:\\", "", "", "", ""},
      {"C:", "", "", "", ""},
      {"C:x.y", "C:", "x.y", "x", "y"},
      {"readme", "", "readme", "readme", ""},
      {"C:\\my.dir\\readme", "C:\\my.dir", "readme", "readme", ""},
      {"C:\\x\\a.b.txt", "C:\\x", "a.b.txt", "a.b", "txt"},
      {"C:\\x\\trail.", "C:\\x", "trail.", "trail", ""},
      {"\\\\srv\\share\\x\\y", "\\\\srv\\share\\x", "y", "y", ""},
      {"\\\\srv\\share\\x", "\\\\srv\\share", "x", "x", ""},
      {"\\\\srv\\share", "", "", "", ""},
      {"\\\\srv", "", "", "", ""},
      {"\\a", "\\", "a", "a", ""},
      {"a\\b", "a", "b", "b", ""},
  };
  for (const auto& c : parts) {
    EXPECT_EQ(fs.GetParentFolderName(c.path), c.parent) << c.path;
    EXPECT_EQ(fs.GetFileName(c.path), c.file) << c.path;
    EXPECT_EQ(fs.GetBaseName(c.path), c.base) << c.path;
    EXPECT_EQ(fs.GetExtensionName(c.path), c.extension) << c.path;
  }
}

// The output is low byte first and holds zero bytes, so the expected strings are built with an
// explicit length; without it the literal would end at the first zero.
TEST(FileSystemPathText, Utf16ConversionHandlesSurrogatesAndBadBytes) {
  EXPECT_EQ(Utf16LeFromUtf8("a\xC3\xA9"), std::string("a\0\xE9\0", 4));
  // The surrogate pair worked out: 1F600 less 10000 is F600 (hex). Its upper ten bits are 3D,
  // giving D83D, and its lower ten bits are 200, giving DE00. With the low byte first that is 3D
  // D8 00 DE.
  EXPECT_EQ(Utf16LeFromUtf8("\xF0\x9F\x98\x80"), std::string("\x3D\xD8\x00\xDE", 4));  // U+1F600
  // A stray continuation byte, a truncated sequence and an overlong form.
  EXPECT_EQ(Utf16LeFromUtf8("\x80"), "\xFD\xFF");
  // Each bad byte gets its own replacement character U+FFFD, stored as FD FF, so two bytes of a
  // truncated sequence give two of them, not one for the whole sequence.
  EXPECT_EQ(Utf16LeFromUtf8("\xE2\x82"), "\xFD\xFF\xFD\xFF");
  EXPECT_EQ(Utf16LeFromUtf8("\xC0\xAF"), "\xFD\xFF\xFD\xFF");
}

// Cut anywhere, into two pieces or into single bytes, a text converts to
// the bytes of the whole: characters of two to four bytes, and bad bytes.
TEST(FileSystemPathText, Utf16ConversionInPiecesMatchesTheWholeText) {
  // The first text is well formed, with characters of one to four bytes. The second mixes in bad
  // bytes and ends with the first half of a four-byte character, which no later byte completes.
  for (const std::string& text : {std::string("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"),
                                 std::string("\x80x\xE2\x82y\xC0\xAF\xF0\x9F")}) {
    const std::string whole = Utf16LeFromUtf8(text);
    // The cut runs from 0 to the full size, so an empty first or last piece is covered too. A cut
    // at 2 in the first text parts C3 from A9: the converter has to keep C3 until the next Append
    // brings the rest.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      std::string out;
      Utf16LeConverter converter;
      converter.Append(std::string_view(text).substr(0, cut), out);
      converter.Append(std::string_view(text).substr(cut), out);
      // Finish settles what is still held back at the end. Without it the second text would lose
      // the replacements for its last two bytes, F0 9F.
      converter.Finish(out);
      EXPECT_EQ(out, whole) << "cut at " << cut;
    }
    // Byte by byte, a four-byte character is spread over four Append calls, so the held bytes must
    // build up across several calls, which a single cut cannot show.
    std::string out;
    Utf16LeConverter converter;
    for (const char c : text) converter.Append(std::string_view(&c, 1), out);
    converter.Finish(out);
    EXPECT_EQ(out, whole);
  }
}

// The helpers reach the host through std::filesystem and not through fs, so a mistake in
// FileSystem cannot hide itself in the check of its own result.
class FileSystemTest : public LqsTest::TempDrives {
 protected:
  FileSystem fs;

  bool HostExists(const std::string& windows) const { return stdfs::exists(Host(windows)); }
  // Clears the write bits of owner, group and others and leaves the rest of the mode alone. This
  // is the same state the Attributes test expects from SetReadOnly.
  void MakeReadOnly(const std::string& windows) const {
    stdfs::permissions(Host(windows), stdfs::perms::owner_write | stdfs::perms::group_write |
                                          stdfs::perms::others_write,
                       stdfs::perm_options::remove);
  }
  // Returns the bare names in the folder, files and folders alike, without descending. Names with
  // a leading dot are included, which matters because the temporary files written beside a target
  // start with one.
  std::set<std::string> Names(const std::string& windowsFolder) const {
    std::set<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(Host(windowsFolder))) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
};

// Asking for the wrong kind gives false and no error. Folders are also recognised with a trailing
// backslash, as a drive root and as a network share.
TEST_F(FileSystemTest, ExistenceTellsFilesFromFolders) {
  WriteFile("C:\\Proj\\a.txt", "x");
  EXPECT_TRUE(fs.FileExists("C:\\Proj\\a.txt"));
  EXPECT_FALSE(fs.FolderExists("C:\\Proj\\a.txt"));
  EXPECT_TRUE(fs.FolderExists("C:\\Proj"));
  EXPECT_TRUE(fs.FolderExists("C:\\Proj\\"));
  EXPECT_FALSE(fs.FileExists("C:\\Proj"));
  EXPECT_TRUE(fs.FolderExists("C:\\"));
  EXPECT_TRUE(fs.FolderExists("\\\\srv\\share"));
  // Host rules: names are case-sensitive.
  EXPECT_FALSE(fs.FileExists("C:\\proj\\A.TXT"));
}

// A long list is looked at on several threads; every answer must still land
// at its own path's place.
TEST_F(FileSystemTest, LookingAtManyFilesAnswersEachInItsPlace) {
  WriteFile("C:\\Proj\\a.txt", "x");
  WriteFile("C:\\Proj\\bb.txt", "yy");
  // A size of 1 or 2 tells the two files apart. A missing file, a folder and a drive without a
  // mapping are all answered with an empty optional and do not stop the rest of the list.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> kinds = {
      {"C:\\Proj\\a.txt", 1}, {"C:\\Proj\\bb.txt", 2}, {"C:\\Proj\\gone.txt", std::nullopt},
      {"C:\\Proj", std::nullopt}, {"Q:\\unmapped.txt", std::nullopt}};
  std::vector<std::string> paths;
  // 7 and 5 share no factor, so the kinds come in the order 0, 2, 4, 1, 3 and repeat, 4000 times
  // each. Neighbours differ in kind, so answers moved by one place would show up as a mismatch.
  for (std::size_t i = 0; i < 20000; ++i) paths.push_back(kinds[i * 7 % kinds.size()].first);
  const auto looks = fs.LookAtFiles(paths);
  ASSERT_EQ(looks.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto& expected = kinds[i * 7 % kinds.size()].second;
    ASSERT_EQ(looks[i].has_value(), expected.has_value()) << paths[i] << " at " << i;
    if (expected) {
      EXPECT_EQ(looks[i]->size, *expected);
    }
  }
  // The single look fills the same facts: the mode carries the file type bits as well as the
  // permissions, and the time is in whole seconds, equal to st_mtime.
  const auto one = fs.LookAtFile("C:\\Proj\\bb.txt");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->mode & S_IFMT, static_cast<std::uint32_t>(S_IFREG));
  struct stat info {};
  ASSERT_EQ(stat(Host("C:\\Proj\\bb.txt").c_str(), &info), 0);
  EXPECT_EQ(one->modified, static_cast<std::int64_t>(info.st_mtime));
}

// Only the last folder of the path is made. Missing parents are an error (76), and so is a name
// that is already taken (58), even by a folder.
TEST_F(FileSystemTest, CreateFolderNeedsAParentAndAFreeName) {
  fs.CreateFolder("C:\\New");
  EXPECT_TRUE(fs.FolderExists("C:\\New"));
  ExpectAutomationError([&] { fs.CreateFolder("C:\\New"); }, 58, "FileSystem.CreateFolder", {"C:\\New"});
  ExpectAutomationError([&] { fs.CreateFolder("C:\\Missing\\Sub"); }, 76, "FileSystem.CreateFolder",
                        {"C:\\Missing\\Sub"});
}

TEST_F(FileSystemTest, CopyFileRefusalsLeaveTheDestinationAlone) {
  WriteFile("C:\\src.txt", "new");
  WriteFile("D:\\dst.txt", "old");
  WriteFile("D:\\ro.txt", "old");
  MakeReadOnly("D:\\ro.txt");
  // The fourth case fixes which refusal wins: without overwrite a read-only destination is
  // reported as existing (58), and the missing write permission (70) counts only once overwriting
  // is asked for.
  const struct {
    std::string source, destination;
    bool overwrite;
    std::int32_t number;
  } refusals[] = {
      {"C:\\missing.txt", "D:\\dst.txt", true, 53},
      {"C:\\src.txt", "D:\\dst.txt", false, 58},
      {"C:\\src.txt", "D:\\ro.txt", true, 70},
      {"C:\\src.txt", "D:\\ro.txt", false, 58},
      {"C:\\src.txt", "D:\\NoFolder\\x.txt", true, 76},
  };
  for (const auto& c : refusals) {
    ExpectAutomationError([&] { fs.CopyFile(c.source, c.destination, c.overwrite); }, c.number,
                          "FileSystem.CopyFile");
  }
  EXPECT_EQ(ReadFile("D:\\dst.txt"), "old");
  EXPECT_EQ(ReadFile("D:\\ro.txt"), "old");
  // Exactly the two original files remain, so a refused copy has not left a temporary file either.
  EXPECT_EQ(Names("D:\\"), (std::set<std::string>{"dst.txt", "ro.txt"}));
}

TEST_F(FileSystemTest, CopyFileReplacesAndKeepsAttributes) {
  WriteFile("C:\\src.txt", "new");
  WriteFile("D:\\dst.txt", "old");
  // The marks are set on the source alone; the destination starts without them. The copy has to
  // carry both over along with the content.
  fs.SetHidden("C:\\src.txt", true);
  fs.SetReadOnly("C:\\src.txt", true);
  fs.CopyFile("C:\\src.txt", "D:\\dst.txt", true);
  EXPECT_EQ(ReadFile("D:\\dst.txt"), "new");
  EXPECT_TRUE(fs.IsReadOnly("D:\\dst.txt"));
  EXPECT_TRUE(fs.IsHidden("D:\\dst.txt"));
  // A destination ending in a backslash is the folder to copy into.
  fs.CopyFile("C:\\src.txt", "\\\\srv\\share\\", false);
  EXPECT_EQ(ReadFile("\\\\srv\\share\\src.txt"), "new");
  EXPECT_EQ(Names("D:\\"), std::set<std::string>{"dst.txt"});
}

TEST_F(FileSystemTest, FailedCopyLeavesNoHalfFile) {
  // Reading a process's memory file from offset 0 fails after the open
  // succeeded: the copy breaks off in the middle.
  PathMapping::Map("P:", "/proc/self");
  if (!fs.FileExists("P:\\mem")) GTEST_SKIP() << "no /proc/self/mem here";
  WriteFile("D:\\dst.txt", "old content");
  // The open succeeds and the read fails, so the error is 75 and not 53 or 70, and it names the
  // source, where the trouble lies. The destination must still hold its old content, which rules
  // out writing into it directly.
  try {
    fs.CopyFile("P:\\mem", "D:\\dst.txt", true);
    ADD_FAILURE() << "the copy should have failed";
  } catch (const AutomationError& error) {
    EXPECT_EQ(error.Number(), 75);
    EXPECT_EQ(error.Source(), "FileSystem.CopyFile");
    EXPECT_NE(error.Description().find("P:\\mem"), std::string::npos) << error.Description();
  }
  EXPECT_EQ(ReadFile("D:\\dst.txt"), "old content");
  EXPECT_EQ(Names("D:\\"), std::set<std::string>{"dst.txt"});
}

TEST_F(FileSystemTest, MoveFile) {
  WriteFile("C:\\a.txt", "a");
  WriteFile("C:\\taken.txt", "t");
  // The move goes from one drive to another. Moving has no overwrite option, so a taken
  // destination is refused with 58 and keeps its content.
  fs.MoveFile("C:\\a.txt", "D:\\b.txt");
  EXPECT_FALSE(HostExists("C:\\a.txt"));
  EXPECT_EQ(ReadFile("D:\\b.txt"), "a");
  ExpectAutomationError([&] { fs.MoveFile("D:\\b.txt", "C:\\taken.txt"); }, 58, "FileSystem.MoveFile",
                        {"C:\\taken.txt"});
  // The first move already took C:\a.txt away, so this source is missing.
  ExpectAutomationError([&] { fs.MoveFile("C:\\a.txt", "C:\\c.txt"); }, 53, "FileSystem.MoveFile",
                        {"C:\\a.txt"});
  EXPECT_EQ(ReadFile("C:\\taken.txt"), "t");
}

// Linux lets a file be unlinked whatever its own write bits say, since the permission of the
// folder decides. The refusal for a read-only file therefore depends on FileSystem looking at the
// bits itself.
TEST_F(FileSystemTest, DeleteFileHonoursReadOnlyUnlessForced) {
  WriteFile("C:\\ro.txt", "x");
  MakeReadOnly("C:\\ro.txt");
  ExpectAutomationError([&] { fs.DeleteFile("C:\\ro.txt"); }, 70, "FileSystem.DeleteFile", {"C:\\ro.txt"});
  EXPECT_TRUE(HostExists("C:\\ro.txt"));
  fs.DeleteFile("C:\\ro.txt", true);
  EXPECT_FALSE(HostExists("C:\\ro.txt"));
  ExpectAutomationError([&] { fs.DeleteFile("C:\\ro.txt"); }, 53, "FileSystem.DeleteFile", {"C:\\ro.txt"});
}

TEST_F(FileSystemTest, DeleteFolderRefusesReadOnlyContentBeforeDeletingAnything) {
  WriteFile("C:\\T\\a.txt", "a");
  WriteFile("C:\\T\\sub\\deep\\ro.txt", "r");
  MakeReadOnly("C:\\T\\sub\\deep\\ro.txt");
  MakeReadOnly("C:\\T\\sub\\deep");
  // Both the folder "deep" and the file in it are read-only, and the error names the folder. The
  // two files checked below prove that the whole tree was examined before the first deletion.
  ExpectAutomationError([&] { fs.DeleteFolder("C:\\T"); }, 70, "FileSystem.DeleteFolder", {"C:\\T\\sub\\deep"});
  EXPECT_TRUE(HostExists("C:\\T\\a.txt"));
  EXPECT_TRUE(HostExists("C:\\T\\sub\\deep\\ro.txt"));
  // Force covers read-only folders too, not just files: an ordinary user cannot unlink entries
  // from a folder without write permission.
  fs.DeleteFolder("C:\\T", true);
  EXPECT_FALSE(HostExists("C:\\T"));
  ExpectAutomationError([&] { fs.DeleteFolder("C:\\T"); }, 76, "FileSystem.DeleteFolder", {"C:\\T"});
  // A mapped root is never deleted, however it is spelled.
  ExpectAutomationError([&] { fs.DeleteFolder("C:\\", true); }, 70, "FileSystem.DeleteFolder");
  // "C:\x\.." leads back to the root of the drive. Comparing the text with "C:\" would miss that,
  // and the forced delete would empty the drive; x still being there shows that it did not.
  MakeFolder("C:\\x");
  ExpectAutomationError([&] { fs.DeleteFolder("C:\\x\\..", true); }, 70, "FileSystem.DeleteFolder");
  EXPECT_TRUE(HostExists("C:\\x"));
}

TEST_F(FileSystemTest, Attributes) {
  WriteFile("C:\\f.txt", "12345");
  EXPECT_EQ(fs.GetFileSize("C:\\f.txt"), 5);
  EXPECT_FALSE(fs.IsReadOnly("C:\\f.txt"));
  fs.SetReadOnly("C:\\f.txt", true);
  EXPECT_TRUE(fs.IsReadOnly("C:\\f.txt"));
  // Read-only means that none of the three write bits is left, not just that the owner's is gone.
  EXPECT_EQ(stdfs::status(Host("C:\\f.txt")).permissions() &
                (stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write),
            stdfs::perms::none);
  fs.SetReadOnly("C:\\f.txt", false);
  EXPECT_FALSE(fs.IsReadOnly("C:\\f.txt"));

  EXPECT_FALSE(fs.IsHidden("C:\\f.txt"));
  fs.SetHidden("C:\\f.txt", true);
  EXPECT_TRUE(fs.IsHidden("C:\\f.txt"));
  fs.SetHidden("C:\\f.txt", false);
  EXPECT_FALSE(fs.IsHidden("C:\\f.txt"));

  // Unlike FileExists, which answers false, these calls have no sensible answer for a missing file
  // and raise 53 with its path.
  for (const auto& action : std::initializer_list<std::function<void()>>{
           [&] { fs.GetFileSize("C:\\none"); }, [&] { fs.IsReadOnly("C:\\none"); },
           [&] { fs.SetHidden("C:\\none", true); }}) {
    try {
      action();
      ADD_FAILURE() << "a missing file must fail";
    } catch (const AutomationError& error) {
      EXPECT_EQ(error.Number(), 53);
      EXPECT_NE(error.Description().find("C:\\none"), std::string::npos);
    }
  }
}

TEST_F(FileSystemTest, HiddenMarkWorksWhereTheFileSystemKeepsNoUserAttributes) {
  // The process file system refuses user attributes: the mark falls back to
  // memory instead of failing.
  PathMapping::Map("P:", "/proc/self");
  if (!fs.FileExists("P:\\comm")) GTEST_SKIP() << "no /proc/self/comm here";
  fs.SetHidden("P:\\comm", true);
  EXPECT_TRUE(fs.IsHidden("P:\\comm"));
  // Clearing has to reach the mark kept in memory as well, or the file would stay hidden.
  fs.SetHidden("P:\\comm", false);
  EXPECT_FALSE(fs.IsHidden("P:\\comm"));
}

TEST_F(FileSystemTest, TempNamesAreRandomAndTheTempFolderIsMapped) {
  std::set<std::string> names;
  for (int i = 0; i < 200; ++i) names.insert(fs.GetTempName());
  // A set drops duplicates, so 200 entries mean 200 different names. With twelve hex digits a
  // chance repeat is out of all proportion to 200 draws.
  EXPECT_EQ(names.size(), 200u);
  EXPECT_TRUE(std::regex_match(*names.begin(), std::regex("lqs[0-9a-f]{12}\\.tmp")));

  const char* saved = std::getenv("TMPDIR");
  // The value is copied into a string because the pointer from getenv may no longer be valid once
  // setenv or unsetenv has run.
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  MakeFolder("C:\\tmp");
  // The value ends in a slash on purpose: the folder must come back as "C:\tmp", without a
  // trailing backslash. With TMPDIR unset the answer falls back to Z:\tmp.
  setenv("TMPDIR", (HostRoot() + "/C/tmp/").c_str(), 1);
  const std::string folder = fs.GetTempFolder();
  unsetenv("TMPDIR");
  const std::string fallback = fs.GetTempFolder();
  if (previous) setenv("TMPDIR", previous->c_str(), 1);
  EXPECT_EQ(folder, "C:\\tmp");
  EXPECT_EQ(fallback, "Z:\\tmp");
}

TEST_F(FileSystemTest, TemporariesBesideATargetHaveOneNameAndOnlyTheyAreSwept) {
  const std::string folder = Host("D:\\");
  const std::string target = folder + "/report.txt";
  std::set<std::string> names;
  for (int i = 0; i < 100; ++i) {
    // The temporary name is a dot, the target's name, a dot and six letters or digits. It has to
    // lie in the target's own folder, because a rename works only within one file system.
    const std::string temporary = TemporaryPathBeside(target, "Test");
    ASSERT_EQ(stdfs::path(temporary).parent_path(), stdfs::path(folder));
    names.insert(stdfs::path(temporary).filename().string());
  }
  EXPECT_EQ(names.size(), 100u);
  for (const std::string& name : names)
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\.report\.txt\.[A-Za-z0-9]{6})"))) << name;

  // What a killed writer left goes; everything else stays, also names that
  // only look alike.
  WriteFile("D:\\report.txt", "the file");
  // TemporaryPathBeside picks a name and creates nothing: after the hundred calls above, the sweep
  // below still counts just the two files written here.
  const std::string leftover = stdfs::path(TemporaryPathBeside(target, "Test")).filename().string();
  WriteFile("D:\\" + leftover, "half");
  WriteFile("D:\\.report.txt.Ab3dE9", "made by mkostemp");
  // Each name misses the pattern in one way: five characters, seven, a hyphen among the six,
  // another target, no leading dot. The last two fit it letter by letter but are a folder and a
  // link, and the sweep takes regular files only.
  const std::set<std::string> kept = {"report.txt",          ".report.txt.Ab3dE",   ".report.txt.Ab3dE9x",
                                      ".report.txt.Ab-dE9",  ".other.txt.Ab3dE9",   "report.txt.Ab3dE9",
                                      ".report.txt.Folder",  ".report.txt.Linked"};
  for (const std::string& name : kept)
    if (name != "report.txt" && name != ".report.txt.Folder" && name != ".report.txt.Linked")
      WriteFile("D:\\" + name, "someone's");
  stdfs::create_directory(folder + "/.report.txt.Folder");
  stdfs::create_symlink("report.txt", folder + "/.report.txt.Linked");
  EXPECT_EQ(RemoveTemporariesBeside(target), 2u);
  EXPECT_EQ(Names("D:\\"), kept);
  // A folder that does not exist has nothing to sweep: the count is 0, without an error.
  EXPECT_EQ(RemoveTemporariesBeside(folder + "/missing/report.txt"), 0u);

  // A name too long to take the dots and the suffix is cut at a character's
  // start, and still found.
  std::string longName = std::string(246, 'n') + "\xC3\xA9.txt";
  // The name has 246 + 2 + 4 = 252 bytes, and the two dots and six characters would make it 260,
  // over the limit of 255. That leaves 247 bytes for the name, which would split the two-byte
  // character after the 246 letters, so the cut falls back to 246 and the whole comes to 254.
  const std::string longTarget = folder + "/" + longName;
  const std::string longTemporary = stdfs::path(TemporaryPathBeside(longTarget, "Test")).filename().string();
  EXPECT_LE(longTemporary.size(), 255u);
  EXPECT_EQ(longTemporary.substr(0, 248), "." + std::string(246, 'n') + ".") << longTemporary;
  WriteFile("D:\\" + longTemporary, "half");
  EXPECT_EQ(RemoveTemporariesBeside(longTarget), 1u);
}

// A copy killed while it writes leaves its temporary file under the one
// name, which the sweep finds.
TEST_F(FileSystemTest, ACopyKilledPartWayLeavesATemporaryTheSweepRemoves) {
  const std::string source = Host("C:\\big.bin");
  {
    std::FILE* file = std::fopen(source.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string block(1 << 20, 'b');
    // 512 blocks of 1 MiB make the copy last long enough for the parent to catch it at work.
    for (int i = 0; i < 512; ++i) std::fwrite(block.data(), 1, block.size(), file);
    std::fclose(file);
  }
  WriteFile("D:\\big.bin", "old");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on both ways out, so the test framework's and the fixture's
  // cleanup does not run a second time in the copied process.
  if (child == 0) {
    try {
      fs.CopyFile("C:\\big.bin", "D:\\big.bin", true);
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  // Killed as soon as the temporary shows.
  bool seen = false;
  while (!seen) {
    for (const auto& entry : stdfs::directory_iterator(Host("D:\\")))
      if (entry.path().filename() != "big.bin") seen = true;
    int status = 0;
    // Should the child end before a temporary was seen, none will come any more; WNOHANG lets the
    // loop notice this without waiting, and the break keeps it from running forever.
    if (!seen && waitpid(child, &status, WNOHANG) == child) break;
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // WIFSIGNALED proves that the kill struck a running copy. A copy that had finished by itself
  // would say nothing about leftovers.
  ASSERT_TRUE(seen && WIFSIGNALED(status)) << "the copy ended before it was killed";
  const std::set<std::string> left = Names("D:\\");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(RemoveTemporariesBeside(Host("D:\\big.bin")), 1u) << *left.begin();
  EXPECT_EQ(Names("D:\\"), std::set<std::string>{"big.bin"});
  EXPECT_EQ(ReadFile("D:\\big.bin"), "old");
}

TEST_F(FileSystemTest, TextFilesInBothEncodings) {
  auto unicode = fs.CreateTextFile("C:\\u.txt", false, true);
  unicode->WriteLine("h\xC3\xA9");
  unicode->Close();
  // Ten bytes: the mark FF FE, then h, é, carriage return and line feed at two bytes each. The
  // length is given because of the zero bytes.
  EXPECT_EQ(ReadFile("C:\\u.txt"), std::string("\xFF\xFEh\0\xE9\0\r\0\n\0", 10));

  // Without the Unicode flag the text is written byte for byte as UTF-8, with no mark in front.
  auto plain = fs.CreateTextFile("C:\\u.txt", true, false);
  plain->Write("h\xC3\xA9");
  plain.reset();  // the destructor closes
  EXPECT_EQ(ReadFile("C:\\u.txt"), "h\xC3\xA9");

  ExpectAutomationError([&] { fs.CreateTextFile("C:\\u.txt", false); }, 58, "FileSystem.CreateTextFile",
                        {"C:\\u.txt"});
  MakeReadOnly("C:\\u.txt");
  ExpectAutomationError([&] { fs.CreateTextFile("C:\\u.txt", true); }, 70, "FileSystem.CreateTextFile",
                        {"C:\\u.txt"});
  ExpectAutomationError([&] { fs.CreateTextFile("C:\\No\\u.txt"); }, 76, "FileSystem.CreateTextFile");
  EXPECT_EQ(ReadFile("C:\\u.txt"), "h\xC3\xA9");
}

TEST_F(FileSystemTest, AppendStreamLocksTheFileWhileOpen) {
  WriteFile("C:\\log.txt", "a");
  auto stream = fs.OpenTextFileForAppending("C:\\log.txt");
  EXPECT_GE(stream->Descriptor(), 0);
  stream->Write("b");
  // The lock holds against a second open in the same process too, not only against other programs.
  ExpectAutomationError([&] { fs.OpenTextFileForAppending("C:\\log.txt"); }, 70,
                        "FileSystem.OpenTextFileForAppending", {"C:\\log.txt", "locked"});
  WriteFile("C:\\other.txt", "o");
  ExpectAutomationError([&] { fs.CopyFile("C:\\other.txt", "C:\\log.txt"); }, 70, "FileSystem.CopyFile");
  ExpectAutomationError([&] { fs.DeleteFile("C:\\log.txt"); }, 70, "FileSystem.DeleteFile");
  ExpectAutomationError([&] { fs.MoveFile("C:\\log.txt", "D:\\log.txt"); }, 70, "FileSystem.MoveFile",
                        {"C:\\log.txt", "locked"});
  ExpectAutomationError([&] { fs.DeleteFolder("C:\\", true); }, 70, "FileSystem.DeleteFolder");
  WriteFile("C:\\Held\\sub\\held.txt", "h");
  WriteFile("C:\\Held\\free.txt", "f");
  auto held = fs.OpenTextFileForAppending("C:\\Held\\sub\\held.txt");
  ExpectAutomationError([&] { fs.DeleteFolder("C:\\Held", true); }, 70, "FileSystem.DeleteFolder",
                        {"C:\\Held\\sub\\held.txt", "locked"});
  EXPECT_TRUE(HostExists("C:\\Held\\free.txt"));
  held->Close();
  fs.DeleteFolder("C:\\Held");
  // Reading and copying from a locked file stay allowed.
  fs.CopyFile("C:\\log.txt", "D:\\copy.txt");
  // The copy above was taken while the stream was open and still has to read "ab", so what Write
  // takes must reach the file without waiting for Close.
  stream->Close();
  EXPECT_EQ(stream->Descriptor(), -1);
  EXPECT_EQ(ReadFile("C:\\log.txt"), "ab");
  EXPECT_EQ(ReadFile("D:\\copy.txt"), "ab");
  // Opening the file again succeeds only if Close has given up the lock.
  fs.OpenTextFileForAppending("C:\\log.txt")->Close();

  ExpectAutomationError([&] { fs.OpenTextFileForAppending("C:\\none.txt"); }, 53,
                        "FileSystem.OpenTextFileForAppending", {"C:\\none.txt"});
  // Opening for appending does not create a missing file.
  EXPECT_FALSE(HostExists("C:\\none.txt"));
  MakeReadOnly("C:\\log.txt");
  ExpectAutomationError([&] { fs.OpenTextFileForAppending("C:\\log.txt"); }, 70,
                        "FileSystem.OpenTextFileForAppending");
}

// A FIFO would block a reader or writer until the other end opens, and a
// device never ends: such entries fail at once, or are simply deleted.
TEST_F(FileSystemTest, NonRegularFilesFailWithoutBlocking) {
  MakeFolder("C:\\p");
  ASSERT_EQ(mkfifo(Host("C:\\p\\fifo").c_str(), 0666), 0);
  WriteFile("C:\\p\\a.txt", "a");
  // One call for each way of opening a file: copying from it, reading it, appending and
  // overwriting. If one of them opened the FIFO in blocking mode the test would hang here and not
  // fail.
  const std::function<void()> refused[] = {
      [&] { fs.CopyFile("C:\\p\\fifo", "C:\\p\\copy"); },
      [&] { (void)fs.ReadAllBytes("C:\\p\\fifo"); },
      [&] { fs.OpenTextFileForAppending("C:\\p\\fifo"); },
      [&] { fs.CreateTextFile("C:\\p\\fifo", true); },
  };
  for (const auto& action : refused) {
    try {
      action();
      ADD_FAILURE() << "a FIFO must be refused";
    } catch (const AutomationError& error) {
      EXPECT_EQ(error.Number(), 75);
      EXPECT_NE(error.Description().find("C:\\p\\fifo (not a regular file)"), std::string::npos)
          << error.Description();
    }
  }
  // User attributes are not allowed on a FIFO: the refusal is reported, not
  // turned into a mark that only lives in memory.
  ExpectAutomationError([&] { fs.SetHidden("C:\\p\\fifo", true); }, 70, "FileSystem.SetHidden",
                        {"C:\\p\\fifo"});
  EXPECT_FALSE(fs.IsHidden("C:\\p\\fifo"));
  // Moving and deleting never open it.
  ASSERT_EQ(mkfifo(Host("C:\\p\\fifo2").c_str(), 0666), 0);
  fs.MoveFile("C:\\p\\fifo2", "C:\\p\\fifo3");
  fs.DeleteFile("C:\\p\\fifo3");
  // The first FIFO is still in the folder, so this also covers deleting a tree that contains one.
  fs.DeleteFolder("C:\\p");
  EXPECT_FALSE(HostExists("C:\\p"));
}

// A write that renames a new file into place must not turn a device, pipe,
// socket or folder (or a link to one) into a regular file.
TEST_F(FileSystemTest, OnlyRegularFilesAreReplacedByRename) {
  MakeFolder("C:\\t\\dir");
  WriteFile("C:\\t\\regular", "old");
  WriteFile("C:\\src.txt", "new");
  ASSERT_EQ(mkfifo(Host("C:\\t\\fifo").c_str(), 0666), 0);
  const int unixSocket = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(unixSocket, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketHost = Host("C:\\t\\socket");
  // sun_path is a short fixed array. The strict comparison leaves room for a closing zero, which
  // is there because the address was zeroed before the copy.
  ASSERT_LT(socketHost.size(), sizeof address.sun_path);
  socketHost.copy(address.sun_path, socketHost.size());
  ASSERT_EQ(bind(unixSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Closing the socket does not remove the entry that bind made in the folder, and that entry is
  // what the test needs.
  close(unixSocket);
  stdfs::create_symlink("/dev/null", Host("C:\\t\\devlink"));
  stdfs::create_symlink(Host("C:\\t\\dir"), Host("C:\\t\\dirlink"));
  stdfs::create_symlink(Host("C:\\t\\fifo"), Host("C:\\t\\fifolink"));
  stdfs::create_symlink(Host("C:\\t\\regular"), Host("C:\\t\\filelink"));
  stdfs::create_symlink(Host("C:\\t\\none"), Host("C:\\t\\dangling"));
  // Making a device node takes privileges an ordinary user lacks. When it fails, the device case
  // is left out of the list and the test goes on.
  const bool device = mknod(Host("C:\\t\\device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;

  struct Case {
    std::string name, kind;
  };
  std::vector<Case> refused = {{"fifo", "a FIFO"},
                               {"socket", "a socket"},
                               {"devlink", "a link to a device"},
                               {"dirlink", "a link to a folder"},
                               {"fifolink", "a link to a FIFO"},
                               {"dir", "a folder"}};
  if (device) refused.push_back({"device", "a device"});
  for (const auto& c : refused) {
    const std::string path = "C:\\t\\" + c.name;
    const auto before = stdfs::symlink_status(Host(path)).type();
    // For the pipe, for example, the text is "C:\t\fifo (a FIFO, not a regular file; it is not
    // replaced)".
    const std::string note = path + " (" + c.kind + ", not a regular file; it is not replaced)";
    ExpectAutomationError([&] { RequireReplaceableTarget(path, "Caller"); }, 75, "Caller", {note});
    if (c.name != "dir" && c.name != "dirlink") {  // a folder there is 58, as before
      ExpectAutomationError([&] { fs.WriteAllBytes(path, "x"); }, 75, "FileSystem.WriteAllBytes", {note});
      ExpectAutomationError([&] { fs.CopyFile("C:\\src.txt", path); }, 75, "FileSystem.CopyFile", {note});
    }
    // symlink_status does not follow links, so a link turned into a regular file would be noticed.
    EXPECT_EQ(stdfs::symlink_status(Host(path)).type(), before) << path;
  }
  EXPECT_EQ(Names("C:\\t").count("regular"), 1U);
  // The three names beyond the refused ones are regular, filelink and dangling. The sum holds with
  // and without the device, which is counted in refused when it exists.
  EXPECT_EQ(Names("C:\\t").size(), refused.size() + 3) << "no temporary file is left";

  // Absent targets, regular files and links to them (or to nothing) pass:
  // the rename replaces the link, never the file it points to.
  for (const char* path : {"C:\\t\\regular", "C:\\t\\absent", "C:\\t\\filelink", "C:\\t\\dangling"}) {
    // There is no return value to check: passing means returning without an error.
    RequireReplaceableTarget(path, "Caller");
  }
  fs.WriteAllBytes("C:\\t\\filelink", "through");
  EXPECT_EQ(ReadFile("C:\\t\\regular"), "old");
  EXPECT_EQ(ReadFile("C:\\t\\filelink"), "through");
  ExpectAutomationError([&] { RequireReplaceableTarget("E:\\x", "Caller"); }, 76, "Caller", {"E:\\x"});
}

TEST_F(FileSystemTest, WriteAllBytesReplacesWholeFilesAndKeepsTheirMarks) {
  fs.WriteAllBytes("C:\\w.bin", std::string("\0\1", 2));
  EXPECT_EQ(fs.ReadAllBytes("C:\\w.bin"), std::string("\0\1", 2));
  // The write puts a new file in place of the old one, so the hidden mark would vanish with the
  // old file if it were not carried over.
  fs.SetHidden("C:\\w.bin", true);
  fs.WriteAllBytes("C:\\w.bin", "replaced");
  EXPECT_EQ(ReadFile("C:\\w.bin"), "replaced");
  EXPECT_TRUE(fs.IsHidden("C:\\w.bin"));
  // A rename does not ask for write permission on the file it replaces, so the refusal of a
  // read-only target has to be checked for beforehand.
  fs.SetReadOnly("C:\\w.bin", true);
  ExpectAutomationError([&] { fs.WriteAllBytes("C:\\w.bin", "no"); }, 70, "FileSystem.WriteAllBytes",
                        {"C:\\w.bin"});
  EXPECT_EQ(ReadFile("C:\\w.bin"), "replaced");
  ExpectAutomationError([&] { fs.WriteAllBytes("C:\\No\\w.bin", "no"); }, 76, "FileSystem.WriteAllBytes");
  ExpectAutomationError([&] { (void)fs.ReadAllBytes("C:\\none"); }, 53, "FileSystem.ReadAllBytes");
  EXPECT_EQ(Names("C:\\"), std::set<std::string>{"w.bin"});
}

}  // namespace
