/*
 * Checks path helpers that work on Windows paths, and file helpers that create folders, pick free
 * names, save XML and replace files. The plain tests compare text only and need no disk, while the
 * fixture's tests run on temporary drives laid out below a host folder. Those tests act through
 * Windows paths and use Host to reach the same entry on the host when they need links, permissions
 * or a listing. Failures are checked by error number, by the name of the reporting member and by
 * expected texts.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "platform/filesystem/FileSystem.h"
#include "platform/filesystem/PathMapping.h"
#include "src/external/LqsXml.h"
#include "src/support/modFileOperations.h"
#include "tests/common/ErrorMatchers.h"
#include "tests/common/NonRegularFiles.h"
#include "tests/common/TempDrives.h"

namespace {

using namespace LqsPackage2;
using namespace LqsPackage2::modFileOperations;
using LqsTest::ExpectAutomationError;
namespace stdfs = std::filesystem;

// A single leading backslash still leaves a path relative, and so does empty text. A drive prefix
// makes it absolute even without a backslash, as in C:file.txt, and so does a double backslash in
// the middle, as in a\\b.
TEST(FileOperationsText, IsRelativePath) {
  const struct {
    std::string path;
    bool relative;
  } cases[] = {
      {"\\dir\\file", true}, {"file.txt", true},     {"..\\x", true},         {"", true},
      {"C:file.txt", false}, {"C:\\x", false},       {"\\\\srv\\share", false},
      {"a\\\\b", false},     {"\\\\srv\\share\\x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsRelativePath(c.path), c.relative) << c.path;
}

// Adding is safe to repeat, since a path that ends with a backslash stays as it is, but empty text
// becomes a lone backslash. Removing takes off one backslash at most, so of two at the end one
// remains.
TEST(FileOperationsText, Backslashes) {
  EXPECT_EQ(AddBackslash(""), "\\");
  EXPECT_EQ(AddBackslash("C:\\a"), "C:\\a\\");
  EXPECT_EQ(AddBackslash("C:\\a\\"), "C:\\a\\");
  EXPECT_EQ(RemoveBackslash(""), "");
  EXPECT_EQ(RemoveBackslash("C:\\a"), "C:\\a");
  EXPECT_EQ(RemoveBackslash("C:\\a\\"), "C:\\a");
  EXPECT_EQ(RemoveBackslash("C:\\a\\\\"), "C:\\a\\");
}

TEST(FileOperationsText, GetParentFolder) {
  const struct {
    std::string path, parent;
  } cases[] = {
      {"C:\\a\\b\\c.txt", "C:\\a\\b"},         {"C:\\a", "C:\\"},
      {"C:\\", "C:\\"},                         {"\\\\server\\share\\x", "\\\\server\\share"},
      {"\\\\server\\share", "\\\\server"},      {"\\\\server", ""},
      {"readme.txt", ""},                       {"", ""},
      {"C:\\a\\", "C:\\a"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetParentFolder(c.path), c.parent) << c.path;
}

// Case is ignored and the folder may end with a backslash or not. Whole names are compared, so
// C:\proj\dex\a is not in C:\proj\de. A folder is not inside itself, and empty text on either side
// gives false.
TEST(FileOperationsText, IsPathInFolder) {
  const struct {
    std::string path, folder;
    bool inside;
  } cases[] = {
      {"C:\\Proj\\De\\x.doc", "c:\\proj\\de\\", true},
      {"C:\\Proj\\De\\x.doc", "c:\\proj\\de", true},
      {"C:\\Proj\\De\\sub\\x.doc", "C:\\Proj", true},
      {"C:\\a\\b.txt", "C:\\", true},
      {"C:\\proj\\de", "C:\\proj\\de", false},
      {"C:\\proj\\dex\\a", "C:\\proj\\de", false},
      {"\\\\srv\\share\\x", "C:\\proj", false},
      {"\\\\srv\\share\\x", "\\\\srv\\share", true},
      {"D:\\proj\\x", "C:\\proj", false},
      {"", "C:\\", false},
      {"C:\\a", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPathInFolder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
  }
}

// The result has one ".." for each step up from the folder to the first ancestor that holds the
// target, followed by the rest of the target. From C:\proj\de to C:\proj\tm\x.mem that is one
// step, giving \..\tm\x.mem. A folder on a share climbs until its path is empty: \\srv\share\de
// takes three steps, and the whole of C:\a.txt is then appended.
TEST(FileOperationsText, GetRelativePath) {
  const struct {
    std::string folder, target, relative;
  } cases[] = {
      {"C:\\proj\\de", "C:\\proj\\de\\sub\\a.doc", "\\sub\\a.doc"},
      {"C:\\proj\\de", "C:\\proj\\de\\x.doc", "\\x.doc"},
      {"C:\\proj\\de", "C:\\proj\\tm\\x.mem", "\\..\\tm\\x.mem"},
      {"C:\\proj\\de", "C:\\other\\y.txt", "\\..\\..\\other\\y.txt"},
      {"C:\\proj\\de\\", "C:\\proj\\de\\x.doc", "x.doc"},  // the ancestor ends with "\\"
      {"C:\\", "C:\\a\\b.txt", "a\\b.txt"},
      {"c:\\PROJ", "C:\\proj\\x", "\\x"},
      {"\\\\srv\\share\\de", "C:\\a.txt", "\\..\\..\\..\\C:\\a.txt"},
      {"\\\\srv\\share\\de", "\\\\srv\\share\\tm\\t.mem", "\\..\\tm\\t.mem"},
      {"", "C:\\a.txt", "\\..\\C:\\a.txt"},  // an empty folder ends the walk at once
      // The Kelvin sign (3 bytes) folds to k (1 byte): the rest is cut after
      // the ancestor as the target spells it.
      {"C:\\\xE2\x84\xAA", "C:\\k\\x.doc", "\\x.doc"},
      {"C:\\k", "C:\\\xE2\x84\xAA\\x.doc", "\\x.doc"},
      {"C:\\k\\", "C:\\\xE2\x84\xAA\\sub\\x.doc", "sub\\x.doc"},
      {"C:\\k\\de", "C:\\\xE2\x84\xAA\\tm\\x.mem", "\\..\\tm\\x.mem"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetRelativePath(c.folder, c.target), c.relative) << c.folder << " -> " << c.target;
  }
}

// Climbing from C:\proj\de arrives at C:\, which is its own parent and holds neither target. The
// walk has to end there with error 5, since it would never come to an empty path as a share does.
TEST(FileOperationsText, GetRelativePathEndsForAnotherDriveOrShare) {
  for (const std::string target : {"D:\\x.txt", "\\\\srv\\share\\x.txt"}) {
    ExpectAutomationError([&] { (void)GetRelativePath("C:\\proj\\de", target); }, 5,
                          "modFileOperations.GetRelativePath", {"C:\\proj\\de", target});
  }
}

class FileOperationsTest : public LqsTest::TempDrives {
 protected:
  FileSystem& fs = ThreadFileSystem();

  // Lists every entry below the host root by its host name, so C:\m.xml appears as C/m.xml. A set
  // makes two listings comparable whatever order the directory is read in.
  std::set<std::string> Tree() const {
    std::set<std::string> entries;
    for (const auto& entry : stdfs::recursive_directory_iterator(HostRoot())) {
      entries.insert(entry.path().lexically_relative(HostRoot()).string());
    }
    return entries;
  }
  // Only the write bits are removed, so a test can still read the file and compare its content
  // afterwards.
  void MakeReadOnly(const std::string& windows) const {
    stdfs::permissions(Host(windows), stdfs::perms::owner_write | stdfs::perms::group_write |
                                          stdfs::perms::others_write,
                       stdfs::perm_options::remove);
  }
};

TEST_F(FileOperationsTest, CreateFolderTreeCreatesEveryMissingFolder) {
  MakeFolder("C:\\t");
  // Two levels are missing here, and the trailing backslash does not matter.
  CreateFolderTree("C:\\t\\a\\b\\");
  EXPECT_TRUE(fs.FolderExists("C:\\t\\a"));
  EXPECT_TRUE(fs.FolderExists("C:\\t\\a\\b"));
  CreateFolderTree("C:\\t\\a\\b");  // already there: nothing to do
  CreateFolderTree("\\\\srv\\share\\x\\y");
  EXPECT_TRUE(fs.FolderExists("\\\\srv\\share\\x\\y"));
}

// None of these paths leads up to a folder that exists: there is no drive E:, the second is
// relative, and the third names another server. The unchanged tree shows that the error comes
// before any folder is made.
TEST_F(FileOperationsTest, CreateFolderTreeWithoutAnExistingAncestorCreatesNothing) {
  const std::set<std::string> before = Tree();
  for (const std::string folder : {"E:\\x\\y", "name\\sub", "\\\\other\\share\\x"}) {
    ExpectAutomationError([&] { CreateFolderTree(folder); }, 52, "modFileOperations.CreateFolderTree",
                          {folder});
  }
  EXPECT_EQ(Tree(), before);
}

// A file does not count as an existing folder, so the helper tries to create C:\t\file.txt as one.
// The error keeps the number and source of the file system call and names that path, not the
// longer one passed in.
TEST_F(FileOperationsTest, CreateFolderTreePassesFileSystemFailuresOn) {
  WriteFile("C:\\t\\file.txt", "x");
  ExpectAutomationError([&] { CreateFolderTree("C:\\t\\file.txt\\x"); }, 58, "FileSystem.CreateFolder",
                        {"C:\\t\\file.txt"});
}

// The number goes before the last dot, or at the end when there is none, and counts up from 1 to
// the first free name. With report.doc and report1.doc taken, the result is report2.doc; a path
// that is free comes back unchanged.
TEST_F(FileOperationsTest, GetUniqueFileName) {
  WriteFile("C:\\out\\report.doc", "");
  WriteFile("C:\\out\\report1.doc", "");
  WriteFile("C:\\x\\a.b.txt", "");
  WriteFile("C:\\out\\readme", "");
  WriteFile("C:\\out\\readme1", "");
  MakeFolder("C:\\out\\folder.txt");
  const struct {
    std::string path, unique;
  } cases[] = {
      {"C:\\out\\report.doc", "C:\\out\\report2.doc"},
      {"C:\\x\\a.b.txt", "C:\\x\\a.b1.txt"},
      {"C:\\out\\readme", "C:\\out\\readme2"},
      {"C:\\out\\free.doc", "C:\\out\\free.doc"},
      {"C:\\out\\folder.txt", "C:\\out\\folder.txt"},  // only files count as taken
  };
  for (const auto& c : cases) EXPECT_EQ(GetUniqueFileName(c.path), c.unique) << c.path;
}

TEST_F(FileOperationsTest, GetTempFilePath) {
  // Kept for the comparison at the end: neither the successful nor the failing calls may change
  // the working directory.
  const std::string cwd = stdfs::current_path().string();
  // An empty argument selects the system's temporary folder.
  const std::string system = GetTempFilePath("");
  EXPECT_EQ(system.rfind(fs.GetTempFolder() + "\\", 0), 0u) << system;
  MakeFolder("C:\\t");
  const std::string inFolder = GetTempFilePath("C:\\t");
  EXPECT_EQ(fs.GetParentFolderName(inFolder), "C:\\t");
  // Two calls give different names although neither name has been used for a file.
  EXPECT_NE(inFolder, GetTempFilePath("C:\\t"));
  // Only a name is returned; creating the file is left to the caller.
  EXPECT_FALSE(fs.FileExists(inFolder) || fs.FolderExists(inFolder));
  // The folder has to exist already, since the helper does not create it and reports error 76
  // instead.
  ExpectAutomationError([] { (void)GetTempFilePath("C:\\none"); }, 76, "modFileOperations.GetTempFilePath",
                        {"C:\\none"});
  ExpectAutomationError([] { (void)GetTempFilePath("E:\\"); }, 76, "modFileOperations.GetTempFilePath");
  EXPECT_EQ(stdfs::current_path().string(), cwd);
}

// Puts a zero byte after each character, which is little-endian UTF-16 for ASCII text only. Text
// with other characters goes through Utf16LeFromUtf8.
std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

LqsXml::DocumentPtr Document(const std::string& xml) {
  LqsXml::DocumentPtr document = LqsXml::Document::Create();
  document->LoadXml(xml);
  return document;
}

TEST_F(FileOperationsTest, SaveXmlDocumentWritesTheUnicodeFileForm) {
  const LqsXml::DocumentPtr document = Document("<Mappings><Item Local=\"\xC3\xA9\"/></Mappings>");
  // The folders Proj and Pkg do not exist yet; saving creates them.
  SaveXmlDocument(document, "C:\\Proj\\Pkg\\Contents.xml");
  const std::string bytes = ReadFile("C:\\Proj\\Pkg\\Contents.xml");
  // The file starts with the byte order mark FF FE, then the declaration with a blank and a line
  // break after it. The declaration names no encoding, so readers learn it from the mark.
  const std::string head = "\xFF\xFE" + Utf16("<?xml version=\"1.0\"?> \r\n");
  // Stops the test if the file is too short, because substr throws when its start lies beyond the
  // end.
  ASSERT_GE(bytes.size(), head.size());
  EXPECT_EQ(bytes.substr(0, head.size()), head);
  EXPECT_EQ(bytes.substr(head.size()), Utf16LeFromUtf8(document->Xml()));
  // The file loads again with the same content.
  const LqsXml::DocumentPtr again = LqsXml::Document::Create();
  again->Load("C:\\Proj\\Pkg\\Contents.xml");
  EXPECT_EQ(again->Xml(), document->Xml());
}

// Peers read the file with ordinary XML tools; both must accept it as it is.
TEST_F(FileOperationsTest, SaveXmlDocumentIsReadByStandardParsers) {
  // The value holds a character outside ASCII and an escaped ampersand, so both the encoding and
  // the escaping have to survive.
  SaveXmlDocument(Document("<Package PackageVersion=\"5.5.1\"><Project><Name Value=\"\xC3\xA4 &amp; b\"/>"
                           "</Project><Containers/></Package>"),
                  "C:\\Proj\\Pkg\\Contents.xml");
  const std::string host = Host("C:\\Proj\\Pkg\\Contents.xml");
  // The parsers are optional tools of the host: without xmllint only this check is left out, and
  // without python3 the rest of the test is skipped.
  if (std::system("command -v xmllint >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("xmllint --noout '" + host + "'").c_str()), 0);
  }
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
  // The exit code carries the result: 0 for the right root name and value, 3 for others, and a
  // parse error also ends with a code other than 0. The doubled backslash leaves the escape to
  // Python, so the script itself stays ASCII.
  const std::string script =
      "import sys, xml.dom.minidom as m\n"
      "d = m.parse(sys.argv[1])\n"
      "n = d.getElementsByTagName('Name')[0].getAttribute('Value')\n"
      "sys.exit(0 if d.documentElement.tagName == 'Package' and n == '\\u00e4 & b' else 3)\n";
  WriteFile("C:\\check.py", script);
  EXPECT_EQ(std::system(("python3 '" + Host("C:\\check.py") + "' '" + host + "'").c_str()), 0);
}

TEST_F(FileOperationsTest, SaveXmlDocumentReplacesAWritableFileOnly) {
  WriteFile("C:\\m.xml", "old");
  SaveXmlDocument(Document("<a/>"), "C:\\m.xml");
  EXPECT_EQ(ReadFile("C:\\m.xml"), "\xFF\xFE" + Utf16("<?xml version=\"1.0\"?> \r\n<a/>"));

  const std::string saved = ReadFile("C:\\m.xml");
  MakeReadOnly("C:\\m.xml");
  // The refused save must leave the earlier content whole, which the comparison with saved shows.
  ExpectAutomationError([&] { SaveXmlDocument(Document("<b/>"), "C:\\m.xml"); }, 70,
                        "FileSystem.WriteAllBytes", {"C:\\m.xml"});
  EXPECT_EQ(ReadFile("C:\\m.xml"), saved);
  // No temporary file is left beside the target.
  EXPECT_EQ(Tree(), (std::set<std::string>{"C", "C/m.xml", "D", "share"}));

  // Drive E: does not exist, so the save already fails while making sure of the folder.
  ExpectAutomationError([&] { SaveXmlDocument(Document("<b/>"), "E:\\m.xml"); }, 52,
                        "modFileOperations.CreateFolderTree", {"E:\\"});
}

// Saving and replacing go by rename, which would swap a device, FIFO,
// socket or folder (or a link to one) for a regular file: each is refused
// before anything is written, and a link to a regular file or to nothing is
// replaced as a link, with nothing written where it points.
TEST_F(FileOperationsTest, OnlyARegularFileOrNothingIsReplaced) {
  for (const LqsTest::NonRegularFile& kind : LqsTest::NonRegularFiles()) {
    SCOPED_TRACE(kind.name);
    // Each round starts with an empty folder, so the entry made for one kind cannot be in the way
    // of the next.
    stdfs::remove_all(Host("C:\\t"));
    MakeFolder("C:\\t");
    LqsTest::MakeNonRegularFile(kind.name, Host("C:\\t\\m.xml"), Host("D:\\elsewhere"));
    // The kind is noted before both attempts and compared after them, to show that the entry
    // itself was not swapped.
    const std::string before = LqsTest::Kind(Host("C:\\t\\m.xml"));
    ExpectAutomationError([&] { SaveXmlDocument(Document("<a/>"), "C:\\t\\m.xml"); }, 75,
                          "modFileOperations.SaveXmlDocument", {"C:\\t\\m.xml", kind.described});
    WriteFile("C:\\t\\staged.tmp", "new");
    // ReplaceFile reports its errors under the member name passed as the third argument. It takes
    // over the staged file as well: the file is moved on success and deleted on failure, so the
    // caller has nothing to tidy up.
    ExpectAutomationError([&] { ReplaceFile("C:\\t\\staged.tmp", "C:\\t\\m.xml", "Caller.Member"); },
                          75, "Caller.Member", {"C:\\t\\m.xml", kind.described});
    EXPECT_EQ(LqsTest::Kind(Host("C:\\t\\m.xml")), before);
    EXPECT_FALSE(fs.FileExists("C:\\t\\staged.tmp")) << "the staged file is not left behind";
  }

  stdfs::remove_all(Host("C:\\t"));
  WriteFile("C:\\t\\real.xml", "kept");
  // One link points to a regular file and the other to nothing. After the replacement both names
  // must be regular files with the new content, while real.xml keeps its own and none.xml is still
  // missing.
  stdfs::create_symlink(Host("C:\\t\\real.xml"), Host("C:\\t\\link.xml"));
  stdfs::create_symlink(Host("C:\\t\\none.xml"), Host("C:\\t\\dangling.xml"));
  for (const std::string target : {"C:\\t\\link.xml", "C:\\t\\dangling.xml"}) {
    SCOPED_TRACE(target);
    WriteFile("C:\\t\\staged.tmp", "new");
    ReplaceFile("C:\\t\\staged.tmp", target, "Caller.Member");
    EXPECT_FALSE(stdfs::is_symlink(Host(target)));
    EXPECT_EQ(ReadFile(target), "new");
  }
  EXPECT_EQ(ReadFile("C:\\t\\real.xml"), "kept");
  EXPECT_FALSE(fs.FileExists("C:\\t\\none.xml"));

  WriteFile("C:\\t\\staged.tmp", "new");
  WriteFile("C:\\t\\locked.xml", "old");
  MakeReadOnly("C:\\t\\locked.xml");
  // A regular but read-only target gives error 70 instead of 75. The old content stays, and the
  // staged file is deleted here too.
  ExpectAutomationError([&] { ReplaceFile("C:\\t\\staged.tmp", "C:\\t\\locked.xml", "Caller.Member"); },
                        70, "Caller.Member", {"C:\\t\\locked.xml"});
  EXPECT_EQ(ReadFile("C:\\t\\locked.xml"), "old");
  EXPECT_FALSE(fs.FileExists("C:\\t\\staged.tmp"));
}

}  // namespace
