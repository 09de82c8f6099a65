// The archive component through its public API, checked against what
// standard tools (Python's zipfile, unzip) read from the files it writes, and
// against hostile archives crafted with Python.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "src/external/ArchiveComponent.h"
#include "tests/common/ErrorMatchers.h"
#include "tests/common/RunCommand.h"
#include "tests/common/TempDrives.h"

namespace {

using LqsTest::CommandResult;
using LqsTest::Quote;
using LqsTest::RunCommand;
using LqsPackage2::ArchiveComponent::Archive;
using LqsPackage2::ArchiveComponent::ArchivePtr;
using LqsPackage2::ArchiveComponent::CompressionMethod;
using LqsPackage2::ArchiveComponent::Progress;
using LqsTest::ExpectAutomationError;


// Text that deflates well but not trivially: words drawn from a small
// vocabulary by a fixed seed.
std::string DocumentText(std::size_t bytes, unsigned seed) {
  // The table is built once and indexed by a raw draw modulo its 16 entries. Reordering or
  // extending it changes every generated text, though the tests compare against freshly generated
  // text and not against stored copies.
  static const std::vector<std::string> words = {
      "translation", "memory", "termbase", "segment", "the", "of", "package", "language",
      "review", "target", "source", "file", "and", "with", "container", "project"};
  // The standard fixes the number sequence of mt19937 for a given seed, and the draws are reduced
  // with % instead of a library distribution, whose results may differ between implementations.
  // Tests depend on this when they call DocumentText again with the same size and seed to get the
  // expected content.
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < bytes) {
    text += words[random() % words.size()];
    // About one word in eleven ends a sentence with CR LF, so the text holds line ends that a
    // reader working in text mode would alter.
    text += random() % 11 == 0 ? ".\r\n" : " ";
  }
  // The loop stops at or beyond the requested size, usually in the middle of a word. Cutting back
  // gives exactly `bytes` characters, which is what lets the listings name sizes such as 5000. For
  // 0 the loop does not run and the text is empty.
  text.resize(bytes);
  return text;
}

// Takes the low eight bits of each draw, so every byte value can occur, NUL included, and deflate
// finds nothing to shorten. As with DocumentText, the same size and seed give the same bytes
// again.
std::string RandomBytes(std::size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(bytes, '\0');
  for (char& c : data) c = static_cast<char>(random() & 0xFF);
  return data;
}

// Python that lays out ZIP bytes by hand. streamed() writes an archive as
// bsdtar writes one: each file's local header sets the data-descriptor flag
// and gives the real size but no CRC and, when deflated, no compressed size;
// the signed descriptor after its data and the central directory give all
// three. A folder has no descriptor.
const char* const kZipBytes = R"(import struct, zlib
def deflated(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()
def local(name, method, crc, comp, size, flags=0, extra=b""):
    return struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, flags, method, 0, 0x21, crc, comp, size, len(name),
                       len(extra)) + name + extra
def central(name, method, crc, comp, size, offset, flags=0, mode=0o100644, extra=b""):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 0x0314, 20, flags, method, 0, 0x21, crc, comp, size,
                       len(name), len(extra), 0, 0, 0, mode << 16, offset) + name + extra
def end(count, size, offset):
    return struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, count, count, size, offset, 0)
# zip64: every size and offset in ZIP64 fields (the local header's giving
# only the size) and 8-byte sizes in the descriptors.
def streamed(members, zip64=False):
    body, directory = b"", b""
    for name, data, deflate in members:
        name = name.encode()
        offset = len(body)
        if data is None:
            body += local(name, 0, 0, 0, 0)
            directory += central(name, 0, 0, 0, 0, offset, 0, 0o40755)
            continue
        packed = deflated(data) if deflate else data
        method, crc = (8 if deflate else 0), zlib.crc32(data)
        if zip64:
            body += local(name, method, 0, 0xFFFFFFFF, 0xFFFFFFFF, 8, struct.pack("<HHQQ", 1, 16, len(data), 0))
            body += packed + struct.pack("<IIQQ", 0x08074b50, crc, len(packed), len(data))
            directory += central(name, method, crc, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 8,
                                 extra=struct.pack("<HHQQQ", 1, 24, len(data), len(packed), offset))
            continue
        body += local(name, method, 0, 0 if deflate else len(packed), len(data), 8) + packed
        body += struct.pack("<IIII", 0x08074b50, crc, len(packed), len(data))
        directory += central(name, method, crc, len(packed), len(data), offset, 8)
    return body + directory + end(len(members), len(directory), len(body))
)";

// Fixture of the archive tests. They name files by Windows paths, which Host turns into host paths
// for Python, unzip and the standard file functions. PythonListing serves as the independent
// reader of what the library wrote; NewWriter and AddFile are the usual way to a pending archive,
// which Close then writes.
class ArchiveTest : public LqsTest::TempDrives {
 protected:
  // Runs a Python script with the given host paths as arguments.
  CommandResult Python(const std::string& script, const std::vector<std::string>& args = {}) {
    // Each call overwrites the same script file, which works because RunCommand hands back the
    // finished command's status and output before another script is written.
    const std::string file = HostRoot() + "/script.py";
    // The stream is a temporary that is destroyed at the end of this statement, so the script is
    // flushed and closed before python3 opens it.
    std::ofstream(file) << script;
    std::string command = "python3 " + Quote(file);
    for (const auto& arg : args) command += " " + Quote(arg);
    // Standard error is merged into the output, so a Python traceback shows up in the failure
    // message. It also means that a warning would become part of the text the tests compare.
    return RunCommand(command + " 2>&1");
  }

  // The names, methods and sizes Python's zipfile reads, one line each, after
  // it has checked every CRC.
  std::string PythonListing(const std::string& windowsArchive) {
    // testzip reads every member and returns the first name with a wrong CRC, or None, so a sound
    // archive starts with the line "bad None". The numbers after a name are the ZIP method and the
    // uncompressed size: "docs/a.doc 8 5000" is a deflated member of 5000 bytes.
    const auto result = Python(R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    print("bad", bad)
    for i in z.infolist():
        print(i.filename, i.compress_type, i.file_size)
)",
                               {Host(windowsArchive)});
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and cannot be used
    // in a function that returns a string.
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }

  // A writer that keeps relative names: members are then given relative to baseFolder and stored
  // under that relative path. Compression and thread count stay at their defaults, so a test that
  // depends on them sets them before adding.
  ArchivePtr NewWriter(const std::string& archivePath, const std::string& baseFolder) {
    auto archive = Archive::Create();
    archive->SetArchiveFilePath(archivePath);
    archive->SetKeepRelativeFolderStructure(true);
    archive->SetBaseFolder(baseFolder);
    return archive;
  }

  // Selecting and adding are two calls, because Add takes its file from the current selection. The
  // selection stays set afterwards. Tests that expect Add to fail make the two calls themselves
  // instead of using this helper.
  static void AddFile(Archive& archive, const std::string& member) {
    archive.SetFilesToProcess(member);
    EXPECT_EQ(archive.Add(), 0);
  }

  // std::filesystem::exists follows symbolic links, so a link that points to nothing counts as
  // absent here.
  bool HostExists(const std::string& windowsPath) { return std::filesystem::exists(Host(windowsPath)); }
};

// The inputs cover a name in a subfolder, a text long enough for several deflate blocks, two names
// that are stored because of their extension, and an empty file. One thread and four threads must
// give the same listing.
TEST_F(ArchiveTest, ContainerArchiveIsReadByStandardToolsWithRelativeNames) {
  // 700 * 1024 is 716800, the size the listing below expects for docs/big.txt.
  const std::string big = DocumentText(700 * 1024, 1);  // several deflate blocks
  WriteFile(R"(C:\in\docs\a.doc)", DocumentText(5000, 2));
  WriteFile(R"(C:\in\docs\big.txt)", big);
  WriteFile(R"(C:\in\pic.jpg)", RandomBytes(3000, 3));
  WriteFile(R"(C:\in\PackageData1.lqpc)", RandomBytes(2000, 4));
  WriteFile(R"(C:\in\empty.txt)", "");

  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    // Each thread count gets its own archive, c1.lqpc or c4.lqpc. With a shared name the second
    // pass would find the first pass's file and the check that nothing exists before Close would
    // fail.
    const std::string path = R"(C:\out\c)" + std::to_string(threads) + ".lqpc";
    MakeFolder(R"(C:\out)");
    auto archive = NewWriter(path, R"(C:\in)");
    archive->SetThreads(threads);
    AddFile(*archive, R"(docs\a.doc)");
    // The leading backslash is deliberate: the member must still be stored as docs/big.txt,
    // relative to the base folder like the others.
    AddFile(*archive, R"(\docs\big.txt)");
    AddFile(*archive, "pic.jpg");
    AddFile(*archive, "PackageData1.lqpc");
    AddFile(*archive, "empty.txt");
    EXPECT_TRUE(archive->HasPendingChanges());
    EXPECT_FALSE(HostExists(path)) << "nothing is written before Close";
    archive->Close();
    EXPECT_FALSE(archive->HasPendingChanges());

    // 8 = deflated, 0 = stored; in the order added.
    EXPECT_EQ(PythonListing(path),
              "bad None\n"
              "docs/a.doc 8 5000\n"
              "docs/big.txt 8 716800\n"
              "pic.jpg 0 3000\n"
              "PackageData1.lqpc 0 2000\n"
              "empty.txt 0 0\n");
    // unzip -t inflates every member and checks its CRC, so this is a second reader that shares no
    // code with Python's zipfile.
    const auto unzip = RunCommand("unzip -t " + Quote(Host(path)) + " 2>&1");
    EXPECT_EQ(unzip.status, 0) << unzip.output;
    const auto listing = RunCommand("unzip -l " + Quote(Host(path)) + " 2>&1");
    EXPECT_NE(listing.output.find("docs/big.txt"), std::string::npos) << listing.output;

    // Python's own extraction gives back the bytes.
    const auto extracted = Python(R"(import sys, zipfile
sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read("docs/big.txt"))
)",
                                  {Host(path)});
    // Compared inside EXPECT_TRUE so that a mismatch does not print 700 KB of text twice. The
    // script writes through sys.stdout.buffer because print would work on text, not on the raw
    // bytes.
    EXPECT_TRUE(extracted.output == big) << "big.txt differs after a round trip";

    // After Close the writer can list the archive it wrote. Names come back with backslashes
    // although the ZIP file itself holds forward slashes.
    const auto members = archive->Members();
    ASSERT_EQ(members.size(), 5u);
    EXPECT_EQ(members[1].Name, R"(docs\big.txt)");
    EXPECT_TRUE(members[1].Deflated);
    // Shows that the data really shrank and was not just labelled as deflated: for 716800 bytes
    // the compressed size must stay below 238933.
    EXPECT_LT(members[1].CompressedSize, members[1].Size / 3);
  }
}

// Deflating random data makes it larger; such a member is stored, whole or
// judged by its first megabytes, and its neighbours are deflated as before.
TEST_F(ArchiveTest, MemberThatDeflatingWouldNotShrinkIsStored) {
  // The sizes reappear in the listing below: 300 << 10 is 307200, 12 << 20 is 12582912 and 400 <<
  // 10 is 409600.
  const std::string small = RandomBytes(300 << 10, 11);
  const std::string large = RandomBytes(12 << 20, 12);
  const std::string text = DocumentText(400 << 10, 13);
  // All four names end in .txt, an extension that is not stored by default. Method 0 for small.txt
  // and large.txt can therefore come only from the outcome of deflating their data, not from their
  // names.
  WriteFile(R"(C:\in\small.txt)", small);
  WriteFile(R"(C:\in\text.txt)", text);
  WriteFile(R"(C:\in\large.txt)", large);
  WriteFile(R"(C:\in\after.txt)", text);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    const std::string path = R"(C:\r)" + std::to_string(threads) + ".lqpc";
    auto archive = NewWriter(path, R"(C:\in)");
    archive->SetThreads(threads);
    // Deflate is requested outright, and the random members must still end up stored.
    archive->SetCompression(CompressionMethod::Deflate);
    for (const char* name : {"small.txt", "text.txt", "large.txt", "after.txt"}) AddFile(*archive, name);
    archive->Close();
    EXPECT_EQ(PythonListing(path),
              "bad None\n"
              "small.txt 0 307200\n"
              "text.txt 8 409600\n"
              "large.txt 0 12582912\n"
              "after.txt 8 409600\n");
    // The rule behind the test, checked for every member: whichever method was chosen, the data in
    // the archive is never longer than the file.
    for (const auto& member : archive->Members()) {
      EXPECT_LE(member.CompressedSize, member.Size) << member.Name;
    }
    // Reading back checks the bytes behind the methods. after.txt counts here because it follows
    // the large stored member, so an offset wrongly computed for large.txt would show up in it.
    auto reader = Archive::Create();
    reader->SetArchiveFilePath(path);
    reader->SetExtractionFolder(R"(D:\out)");
    reader->Extract();
    EXPECT_TRUE(ReadFile(R"(D:\out\small.txt)") == small);
    EXPECT_TRUE(ReadFile(R"(D:\out\large.txt)") == large);
    EXPECT_TRUE(ReadFile(R"(D:\out\after.txt)") == text);
  }
}

// With the relative structure switched off, files are given by full path and stored under their
// last name part. Contents.xml is ten bytes long and becomes stored (method 0) because deflating
// so little makes it longer, although .xml is not stored by default.
TEST_F(ArchiveTest, PackageArchiveStoresBareNamesInOrderAndExtractsThem) {
  WriteFile(R"(C:\work\PackageData2.lqpc)", RandomBytes(4000, 5));
  WriteFile(R"(C:\work\Contents.xml)", "<Package/>");
  WriteFile(R"(C:\work\KORVELPackage.lqpd)", DocumentText(3000, 6));
  WriteFile(R"(D:\pkg\p.lqp)", "");  // an empty file in the way counts as an empty archive
  chmod(Host(R"(D:\pkg\p.lqp)").c_str(), 0640);  // and the archive keeps its mode
  auto archive = Archive::Create();
  // Switched off before any file is added. With it on, a full path such as C:\work\Contents.xml is
  // refused with error 5, as AddRefusesWhatCannotBeArchived shows.
  archive->SetKeepRelativeFolderStructure(false);
  archive->SetArchiveFilePath(R"(D:\pkg\p.lqp)");
  for (const char* name : {"PackageData2.lqpc", "Contents.xml", "KORVELPackage.lqpd"})
    AddFile(*archive, std::string(R"(C:\work\)") + name);
  archive->Close();
  EXPECT_EQ(PythonListing(R"(D:\pkg\p.lqp)"),
            "bad None\nPackageData2.lqpc 0 4000\nContents.xml 0 10\nKORVELPackage.lqpd 8 3000\n");
  struct stat info {};
  ASSERT_EQ(stat(Host(R"(D:\pkg\p.lqp)").c_str(), &info), 0);
  // The mask 07777 drops the file-type bits of st_mode and leaves the permissions. 0640 must
  // survive although the empty file has been replaced by an archive.
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  auto reader = Archive::Create();
  reader->SetArchiveFilePath(R"(D:\pkg\p.lqp)");
  EXPECT_EQ(reader->ExtractionFolder(), "");
  reader->SetExtractionFolder(R"(C:\tmp\open)");  // created by Extract
  // A selection limits Extract to that one member, which the check on the .lqpd file below
  // confirms. Setting it back to the empty text further down selects every member again.
  reader->SetFilesToProcess("Contents.xml");
  EXPECT_EQ(reader->Extract(), 0);
  EXPECT_EQ(ReadFile(R"(C:\tmp\open\Contents.xml)"), "<Package/>");
  EXPECT_FALSE(HostExists(R"(C:\tmp\open\KORVELPackage.lqpd)"));
  reader->SetFilesToProcess("");
  reader->Extract();
  EXPECT_EQ(ReadFile(R"(C:\tmp\open\KORVELPackage.lqpd)"), DocumentText(3000, 6));
  EXPECT_EQ(ReadFile(R"(C:\tmp\open\PackageData2.lqpc)"), RandomBytes(4000, 5));
}

TEST_F(ArchiveTest, ExtractRecreatesRelativePathsAndReplacesExistingFiles) {
  WriteFile(R"(C:\src\docs\a.doc)", "new content");
  auto writer = NewWriter(R"(C:\c.lqpc)", R"(C:\src)");
  AddFile(*writer, R"(docs\a.doc)");
  writer->Close();

  // An older file already stands at the member's place, so this extraction has to replace a file
  // and not merely create one.
  WriteFile(R"(C:\in\docs\a.doc)", "old");
  auto reader = Archive::Create();
  reader->SetArchiveFilePath(R"(C:\c.lqpc)");
  reader->SetExtractionFolder(R"(C:\in)");
  reader->SetFilesToProcess(R"(DOCS\A.DOC)");  // letter case does not matter
  reader->Extract();
  EXPECT_EQ(ReadFile(R"(C:\in\docs\a.doc)"), "new content");

  // No temporary file is left beside it.
  std::vector<std::string> names;
  // Lists the real host folder, so a leftover under whatever temporary name would add an entry and
  // fail the comparison.
  for (const auto& entry : std::filesystem::directory_iterator(Host(R"(C:\in\docs)")))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"a.doc"});

  // A selected name that the archive does not hold is error 53, and the message must name both the
  // member and the archive.
  reader->SetFilesToProcess(R"(docs\missing.doc)");
  ExpectAutomationError([&] { reader->Extract(); }, 53, "ArchiveComponent.Archive.Extract",
                        {R"(docs\missing.doc)", R"(C:\c.lqpc)"});

  WriteFile(R"(C:\in\docs\a.doc)", "kept");
  // Replacing a file by rename needs write permission on the folder, not on the file, so the
  // system would let the rename through. The refusal with 70 has to come from the library's own
  // check, and the old content must remain.
  chmod(Host(R"(C:\in\docs\a.doc)").c_str(), 0444);
  reader->SetFilesToProcess(R"(docs\a.doc)");
  ExpectAutomationError([&] { reader->Extract(); }, 70, "ArchiveComponent.Archive.Extract",
                        {R"(C:\in\docs\a.doc)", "read-only"});
  EXPECT_EQ(ReadFile(R"(C:\in\docs\a.doc)"), "kept");
}

// A reader let go of reads the archive file again, as it is then: its
// members and its checks are those of the new file.
TEST_F(ArchiveTest, AReleasedReaderOpensAndChecksTheArchiveAgain) {
  // Both archives are built first under their own names and then copied over C:\c.lqpc in turn, so
  // the reader sees one unchanged path whose content is swapped underneath it.
  WriteFile(R"(C:\src\a.doc)", "first");
  WriteFile(R"(C:\src\b.doc)", DocumentText(4000, 7));
  auto writer = NewWriter(R"(C:\one.lqpc)", R"(C:\src)");
  AddFile(*writer, "a.doc");
  writer->Close();
  writer = NewWriter(R"(C:\two.lqpc)", R"(C:\src)");
  AddFile(*writer, "b.doc");
  writer->Close();

  auto reader = Archive::Create();
  reader->SetArchiveFilePath(R"(C:\c.lqpc)");
  reader->SetExtractionFolder(R"(C:\in)");
  std::filesystem::copy_file(Host(R"(C:\one.lqpc)"), Host(R"(C:\c.lqpc)"));
  // Listing the members makes the reader open the first archive. Without this call the release
  // below would have nothing to let go of and the test would prove nothing.
  ASSERT_EQ(reader->Members().size(), 1u);
  reader->ReleaseReader();
  std::filesystem::copy_file(Host(R"(C:\two.lqpc)"), Host(R"(C:\c.lqpc)"),
                             std::filesystem::copy_options::overwrite_existing);
  reader->SetFilesToProcess("a.doc");
  // a.doc was in the first archive only. Finding it here would mean that the reader still used the
  // directory it had read before the release.
  ExpectAutomationError([&] { reader->Extract(); }, 53, "ArchiveComponent.Archive.Extract", {"a.doc"});
  reader->SetFilesToProcess("b.doc");
  reader->Extract();
  EXPECT_EQ(ReadFile(R"(C:\in\b.doc)"), DocumentText(4000, 7));

  // Damaged after the release: the reopened reader refuses the member.
  reader->ReleaseReader();
  std::string bytes = ReadFile(R"(C:\c.lqpc)");
  // In a ZIP file the local header comes before the central directory, so the first "b.doc" is the
  // name in that header. The member's data follows the five letters of the name, and offset 20
  // lies well inside the deflated text.
  const std::size_t data = bytes.find("b.doc") + 5;
  ASSERT_LT(data + 40, bytes.size());
  // XOR with 0x55 flips four bits, so the byte is certain to differ from what was there, whatever
  // its value.
  bytes[data + 20] = static_cast<char>(bytes[data + 20] ^ 0x55);
  WriteFile(R"(C:\c.lqpc)", bytes);
  // The type of error is all that is asked for, since a damaged deflate stream can fail while
  // inflating or later at the CRC.
  EXPECT_THROW(reader->Extract(), LqsPackage2::AutomationError);
}

// A name at the longest a folder allows still replaces an existing file:
// the temporary beside it is named within that length too.
TEST_F(ArchiveTest, ALongestNameReplacesAnExistingFile) {
  // 251 letters and ".doc" make 255 bytes. A temporary name formed by adding even one character to
  // this name could not be created.
  const std::string name = std::string(251, 'n') + ".doc";  // 255 bytes
  WriteFile("C:\\src\\" + name, "new content");
  auto writer = NewWriter(R"(C:\c.lqpc)", R"(C:\src)");
  AddFile(*writer, name);
  writer->Close();

  WriteFile("C:\\in\\" + name, "old");
  auto reader = Archive::Create();
  reader->SetArchiveFilePath(R"(C:\c.lqpc)");
  reader->SetExtractionFolder(R"(C:\in)");
  reader->SetFilesToProcess(name);
  reader->Extract();
  EXPECT_EQ(ReadFile("C:\\in\\" + name), "new content");
  // One entry means that the file was replaced and that its temporary is gone.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Host(R"(C:\in)"))) ++entries;
  EXPECT_EQ(entries, 1u);
}

// One reader extracting file after file remembers the folders it made; a
// folder removed or replaced by a file in between is seen again, whatever
// it remembered. New files get 0644 and replaced ones keep their mode,
// whatever the umask.
TEST_F(ArchiveTest, FoldersAndModesAreRightWhenTheFolderChangesBetweenExtractions) {
  WriteFile(R"(C:\src\docs\a.doc)", "a");
  WriteFile(R"(C:\src\docs\b.doc)", "b");
  auto writer = NewWriter(R"(C:\c.lqpc)", R"(C:\src)");
  AddFile(*writer, R"(docs\a.doc)");
  AddFile(*writer, R"(docs\b.doc)");
  writer->Close();

  // Returns the permission bits of a file. A failed stat is reported with the path and leaves the
  // zeroed struct, so the comparison that follows fails as well instead of reading garbage.
  const auto mode = [&](const char* path) {
    struct stat info {};
    EXPECT_EQ(stat(Host(path).c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  };
  // A file created with 0666 gets 0644 under mask 022, 0600 under 077 and 0666 under 0. Expecting
  // 0644 under all three shows that the mode is set explicitly and not left to the mask.
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    // The mask belongs to the whole process, so the old value is kept and put back at the end of
    // each pass; files written by later tests would otherwise get other modes.
    const mode_t previous = umask(mask);
    std::filesystem::remove_all(Host(R"(C:\in)"));
    // One reader serves the whole pass. Creating a new one for each step would discard the
    // remembered folders that the steps below are meant to contradict.
    auto reader = Archive::Create();
    reader->SetArchiveFilePath(R"(C:\c.lqpc)");
    reader->SetExtractionFolder(R"(C:\in)");
    reader->SetFilesToProcess(R"(docs\a.doc)");
    reader->Extract();
    EXPECT_EQ(mode(R"(C:\in\docs\a.doc)"), 0644u);

    // Removes the folder the reader has just created. The next Extract must make it again instead
    // of relying on its memory of it.
    std::filesystem::remove_all(Host(R"(C:\in\docs)"));
    reader->SetFilesToProcess(R"(docs\b.doc)");
    reader->Extract();
    EXPECT_EQ(ReadFile(R"(C:\in\docs\b.doc)"), "b");

    // 0750 differs from the 0644 given to new files, so finding it after the second Extract of the
    // same selection shows that the mode was taken from the replaced file.
    chmod(Host(R"(C:\in\docs\b.doc)").c_str(), 0750);
    reader->Extract();
    EXPECT_EQ(mode(R"(C:\in\docs\b.doc)"), 0750u);

    // Now a regular file stands where the remembered folder was. Extract must fail with 76, naming
    // that path, and must not remove the file to make room for a folder.
    std::filesystem::remove_all(Host(R"(C:\in\docs)"));
    WriteFile(R"(C:\in\docs)", "a file where the folder was");
    reader->SetFilesToProcess(R"(docs\a.doc)");
    ExpectAutomationError([&] { reader->Extract(); }, 76, "ArchiveComponent.Archive.Extract", {R"(C:\in\docs)"});
    EXPECT_EQ(ReadFile(R"(C:\in\docs)"), "a file where the folder was");
    umask(previous);
  }
}

TEST_F(ArchiveTest, ArchiveWithoutMembersIsAValidEmptyZip) {
  auto archive = NewWriter(R"(C:\empty.lqpc)", R"(C:\)");
  archive->Close();
  // An empty ZIP is just the 22-byte end record: the four signature bytes, then 18 zero bytes for
  // the disk numbers, counts, directory size, directory offset and comment length. Close writes it
  // even though nothing was added.
  EXPECT_EQ(ReadFile(R"(C:\empty.lqpc)"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  EXPECT_EQ(PythonListing(R"(C:\empty.lqpc)"), "bad None\n");
  EXPECT_TRUE(archive->Members().empty());
}

TEST_F(ArchiveTest, ReadOnlyTargetFailsWith70AndStaysUntouched) {
  WriteFile(R"(C:\src\a.txt)", "a");
  WriteFile(R"(D:\p.lqp)", "previous package");
  chmod(Host(R"(D:\p.lqp)").c_str(), 0444);
  auto archive = NewWriter(R"(D:\p.lqp)", R"(C:\src)");
  // Add already looks at the target, so the refusal comes before any source file is compressed.
  archive->SetFilesToProcess("a.txt");
  ExpectAutomationError([&] { archive->Add(); }, 70, "ArchiveComponent.Archive.Add",
                        {R"(D:\p.lqp)", "read-only"});
  // Made read-only after the member was added: Close refuses the same way.
  chmod(Host(R"(D:\p.lqp)").c_str(), 0644);
  // The target is taken away so that Add succeeds; the read-only file is put back only afterwards.
  // Close is then the first call that can notice it.
  std::remove(Host(R"(D:\p.lqp)").c_str());
  AddFile(*archive, "a.txt");
  WriteFile(R"(D:\p.lqp)", "previous package");
  chmod(Host(R"(D:\p.lqp)").c_str(), 0444);
  ExpectAutomationError([&] { archive->Close(); }, 70, "ArchiveComponent.Archive.Close",
                        {R"(D:\p.lqp)", "read-only"});
  EXPECT_EQ(ReadFile(R"(D:\p.lqp)"), "previous package");
}

// `--out /dev/null` or a pipe must not be replaced by a regular file.
TEST_F(ArchiveTest, TargetThatIsNotARegularFileIsRefusedBeforeWriting) {
  WriteFile(R"(C:\src\a.txt)", "a");
  MakeFolder(R"(D:\dir)");
  // The FIFO, the links and the folder are made directly on the host, because these are kinds of
  // entries a Windows path can name here but not describe.
  ASSERT_EQ(mkfifo(Host(R"(D:\fifo)").c_str(), 0666), 0);
  std::filesystem::create_symlink("/dev/null", Host(R"(D:\null)"));
  std::filesystem::create_symlink(Host(R"(D:\dir)"), Host(R"(D:\dirlink)"));
  const struct {
    std::string path, kind;
  } refused[] = {{R"(D:\fifo)", "a FIFO"},
                 {R"(D:\null)", "a link to a device"},
                 {R"(D:\dir)", "a folder"},
                 {R"(D:\dirlink)", "a link to a folder"}};
  for (const auto& c : refused) {
    // symlink_status looks at the entry itself and does not follow a link. With status, a link
    // replaced by a copy of what it points to would go unnoticed.
    const auto before = std::filesystem::symlink_status(Host(c.path)).type();
    // The message has to name the path and the kind of entry found there, so each row of the table
    // carries the wording for its kind.
    const std::string note = c.path + " (" + c.kind + ", not a regular file; it is not replaced)";
    auto archive = NewWriter(c.path, R"(C:\src)");
    archive->SetFilesToProcess("a.txt");
    ExpectAutomationError([&] { archive->Add(); }, 75, "ArchiveComponent.Archive.Add", {note});
    // An archive without members is written on Close: refused the same way.
    ExpectAutomationError([&] { archive->Close(); }, 75, "ArchiveComponent.Archive.Close", {note});
    EXPECT_EQ(std::filesystem::symlink_status(Host(c.path)).type(), before) << c.path;
  }
  // Extraction replaces the file in its place by rename too.
  auto writer = NewWriter(R"(C:\a.lqpc)", R"(C:\src)");
  AddFile(*writer, "a.txt");
  writer->Close();
  // D:\out does not exist yet, so making the FIFO must fail. This shows that none of the refused
  // archives above created the folder, and the next two lines then make both.
  ASSERT_EQ(mkfifo(Host(R"(D:\out\a.txt)").c_str(), 0666), -1);
  MakeFolder(R"(D:\out)");
  ASSERT_EQ(mkfifo(Host(R"(D:\out\a.txt)").c_str(), 0666), 0);
  auto reader = Archive::Create();
  reader->SetArchiveFilePath(R"(C:\a.lqpc)");
  reader->SetExtractionFolder(R"(D:\out)");
  ExpectAutomationError([&] { reader->Extract(); }, 75, "ArchiveComponent.Archive.Extract",
                        {R"(D:\out\a.txt (a FIFO, not a regular file)"});
  // The FIFO must still be one after the refused extraction; a rename over it would have left a
  // regular file.
  EXPECT_TRUE(std::filesystem::is_fifo(Host(R"(D:\out\a.txt)")));
}

TEST_F(ArchiveTest, FailedCloseNamesTheFileAndLeavesTheOldArchive) {
  WriteFile(R"(C:\src\keep.txt)", "keep");
  auto first = NewWriter(R"(C:\c.lqpc)", R"(C:\src)");
  AddFile(*first, "keep.txt");
  first->Close();
  // The bytes of the finished archive are kept so that the failed second Close can be compared
  // with them exactly, not just by member names.
  const std::string before = ReadFile(R"(C:\c.lqpc)");

  WriteFile(R"(C:\src\gone.txt)", DocumentText(400 * 1024, 7));
  auto second = NewWriter(R"(C:\c.lqpc)", R"(C:\src)");
  AddFile(*second, "gone.txt");
  // Add accepted the file while it existed, but its content is read during Close. Removing it
  // between the two calls makes the failure happen in the middle of writing.
  std::remove(Host(R"(C:\src\gone.txt)").c_str());
  ExpectAutomationError([&] { second->Close(); }, 53, "ArchiveComponent.Archive.Close",
                        {R"(C:\src\gone.txt)"});
  // A failed Close drops the pending files as a successful one does. To try again, a caller has to
  // add them anew.
  EXPECT_FALSE(second->HasPendingChanges());
  EXPECT_EQ(ReadFile(R"(C:\c.lqpc)"), before);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Host(R"(C:\)")))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"c.lqpc", "src"})) << "no temporary file is left";
}

TEST_F(ArchiveTest, CancelledCloseFailsWith3AndWritesNothing) {
  // Large enough to be deflated in blocks, so that progress comes more than once.
  WriteFile(R"(C:\src\a.txt)", DocumentText(3 << 20, 8));
  auto archive = NewWriter(R"(C:\c.lqpc)", R"(C:\src)");
  AddFile(*archive, "a.txt");
  int calls = 0;
  Progress last;
  // Returning true lets the work go on and false cancels it. The first call returns true (1 < 2)
  // and the second false (2 < 2), so the cancel arrives after work has started.
  archive->SetProgressHandler([&](const Progress& progress) {
    last = progress;
    return ++calls < 2;
  });
  ExpectAutomationError([&] { archive->Close(); }, 3, "ArchiveComponent.Archive.Close", {R"(C:\c.lqpc)"});
  EXPECT_EQ(last.Member, "a.txt");
  // The total is the size of the uncompressed source, 3 << 20 or 3145728 bytes, not the number of
  // bytes written.
  EXPECT_EQ(last.BytesTotal, 3u << 20);
  EXPECT_FALSE(HostExists(R"(C:\c.lqpc)"));
}

// Each refusal has its own number: 5 for a missing selection or a full path where a relative one
// is needed, 53 for a missing file and 76 for a missing target folder. All of them come from Add,
// before Close would write anything.
TEST_F(ArchiveTest, AddRefusesWhatCannotBeArchived) {
  WriteFile(R"(C:\src\a.txt)", "a");
  auto archive = NewWriter(R"(C:\c.lqpc)", R"(C:\src)");
  const std::string source = "ArchiveComponent.Archive.Add";
  ExpectAutomationError([&] { archive->Add(); }, 5, source, {"no file is selected"});
  // The relative name is resolved against the base folder, and the message gives the full path
  // that was looked for.
  archive->SetFilesToProcess("missing.txt");
  ExpectAutomationError([&] { archive->Add(); }, 53, source, {R"(C:\src\missing.txt)"});
  archive->SetFilesToProcess(R"(C:\src\a.txt)");
  ExpectAutomationError([&] { archive->Add(); }, 5, source, {R"(C:\src\a.txt)"});

  // A missing folder for the archive is not created, unlike an extraction folder, and it is
  // reported when the first file is added.
  auto nowhere = NewWriter(R"(C:\no\such\folder\c.lqpc)", R"(C:\src)");
  nowhere->SetFilesToProcess("a.txt");
  ExpectAutomationError([&] { nowhere->Add(); }, 76, source, {R"(C:\no\such\folder)"});
  ExpectAutomationError([&] { archive->SetCompressionLevel(0); }, 5,
                        "ArchiveComponent.Archive.CompressionLevel[Let]");
}

TEST_F(ArchiveTest, AddingTheSameNameAgainReplacesTheMember) {
  WriteFile(R"(C:\src\a.txt)", "first");
  auto archive = NewWriter(R"(C:\c.lqpc)", R"(C:\src)");
  AddFile(*archive, "a.txt");
  // The archive is closed once, so a.txt is already on disk when the same object takes further
  // files. The second Close has to merge them with the members written before.
  archive->Close();
  WriteFile(R"(C:\src\b.txt)", "b");
  WriteFile(R"(C:\src\a.txt)", "second");
  AddFile(*archive, "b.txt");
  AddFile(*archive, "a.txt");
  archive->Close();
  // a.txt now has the 6 bytes of "second" in place of the 5 of "first", and it keeps its first
  // position although b.txt was added before it in the second round.
  EXPECT_EQ(PythonListing(R"(C:\c.lqpc)"), "bad None\na.txt 0 6\nb.txt 0 1\n");
}

TEST_F(ArchiveTest, ParentFolderNamesAreWrittenOnlyWhenAllowed) {
  WriteFile(R"(C:\Proj\TM\x.mem)", "memory");
  MakeFolder(R"(C:\Proj\Pkg)");
  auto writer = NewWriter(R"(C:\c.lqpc)", R"(C:\Proj\Pkg)");
  // Relative to C:\Proj\Pkg this names C:\Proj\TM\x.mem. The writer keeps the step upwards in the
  // member name and stores ../TM/x.mem.
  AddFile(*writer, R"(..\TM\x.mem)");
  writer->Close();
  EXPECT_EQ(PythonListing(R"(C:\c.lqpc)"), "bad None\n../TM/x.mem 0 6\n");

  auto reader = Archive::Create();
  reader->SetArchiveFilePath(R"(C:\c.lqpc)");
  reader->SetExtractionFolder(R"(D:\Proj\Pkg)");
  // Reading is stricter than writing: by default a name that leaves the extraction folder is
  // refused with 75. The same reader is then allowed to follow it, and the file lands in
  // D:\Proj\TM, beside Pkg.
  ExpectAutomationError([&] { reader->Extract(); }, 75, "ArchiveComponent.Archive.Extract",
                        {"../TM/x.mem", "climbs out"});
  EXPECT_FALSE(HostExists(R"(D:\Proj\TM\x.mem)"));
  reader->SetAllowParentFolderNames(true);
  reader->Extract();
  EXPECT_EQ(ReadFile(R"(D:\Proj\TM\x.mem)"), "memory");
}

// With ".." names allowed, they are resolved by their text against the
// extraction folder: no folder is made for a part that is stepped back out
// of, and nothing may climb above the extraction folder's drive root.
TEST_F(ArchiveTest, AllowedParentFolderNamesStayOnTheExtractionDrive) {
  // One archive per case, its members in the order of `names`. `refusal` is a fragment of the
  // expected message, or nullptr when the archive must extract.
  struct Case {
    const char* label;
    std::vector<const char*> names;
    const char* refusal;  // nullptr: extracted
  };
  // D:\Proj\Pkg lies two folders below the drive root. "../../top.txt" therefore lands exactly on
  // D:\top.txt, and "../../../escape.txt" takes one step too many. "sub/.." is refused for another
  // reason: it leaves no file name.
  const std::vector<Case> cases = {
      {"up to the drive root", {"sub/../inside.txt", "../../top.txt"}, nullptr},
      {"above the drive root", {"ok.txt", "../../../escape.txt"}, "climbs above the root of D:\\Proj\\Pkg"},
      {"ends in a parent part", {"sub/.."}, "ends in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string build = "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n";
    // The names are pasted into Python string literals as they stand, so a new case must not hold
    // a quote or a backslash.
    for (const char* name : c.names) build += std::string("    z.writestr(\"") + name + "\", \"x\")\n";
    ASSERT_EQ(Python(build, {Host(R"(C:\parent.zip)")}).status, 0);
    // Made again for each case, because the end of the loop removes D:\Proj.
    MakeFolder(R"(D:\Proj\Pkg)");
    auto reader = Archive::Create();
    reader->SetArchiveFilePath(R"(C:\parent.zip)");
    reader->SetExtractionFolder(R"(D:\Proj\Pkg)");
    reader->SetAllowParentFolderNames(true);
    if (c.refusal == nullptr) {
      reader->Extract();
      EXPECT_EQ(ReadFile(R"(D:\Proj\Pkg\inside.txt)"), "x");
      EXPECT_EQ(ReadFile(R"(D:\top.txt)"), "x");
      EXPECT_FALSE(HostExists(R"(D:\Proj\Pkg\sub)")) << "a folder stepped back out of is not made";
    } else {
      ExpectAutomationError([&] { reader->Extract(); }, 75, "ArchiveComponent.Archive.Extract",
                            {R"(C:\parent.zip)", c.refusal});
      // In the second case ok.txt comes before the refused name. Finding no file at all shows that
      // every name is checked before the first member is written.
      for (const auto& entry : std::filesystem::recursive_directory_iterator(Host(R"(D:\)")))
        EXPECT_TRUE(entry.is_directory()) << entry.path();
      EXPECT_FALSE(std::filesystem::exists(HostRoot() + "/escape.txt"));
    }
    // Both calls accept a path that is not there, so the same clean-up serves the cases that
    // extracted and those that were refused.
    std::filesystem::remove_all(Host(R"(D:\Proj)"));
    std::filesystem::remove(Host(R"(D:\top.txt)"));
  }
}

// A source file that changes under the writer (here: cut short once the
// first bytes are through) fails the whole archive, whichever thread reads
// it; no archive appears.
TEST_F(ArchiveTest, SourceChangingWhileWrittenFailsTheArchive) {
  for (int threads : {1, 4}) {
    for (auto method : {CompressionMethod::Deflate, CompressionMethod::Store}) {
      SCOPED_TRACE(std::to_string(threads) + (method == CompressionMethod::Store ? " stored" : " deflated"));
      // Written anew on each pass, since the progress handler of the pass before has cut it to 1
      // MB.
      WriteFile(R"(C:\src\big.txt)", DocumentText(6 << 20, 9));
      auto archive = NewWriter(R"(C:\c.lqpc)", R"(C:\src)");
      archive->SetThreads(threads);
      archive->SetCompression(method);
      AddFile(*archive, "big.txt");
      bool cut = false;
      // The handler is used as a hook into the middle of the writing: its first call shortens the
      // source from 6 MB to 1 MB. It returns true each time, so the failure must come from reading
      // the file and not from a cancel.
      archive->SetProgressHandler([&](const Progress&) {
        if (!cut) std::filesystem::resize_file(Host(R"(C:\src\big.txt)"), 1 << 20);
        cut = true;
        return true;
      });
      ExpectAutomationError([&] { archive->Close(); }, 75, "ArchiveComponent.Archive.Close",
                            {R"(C:\src\big.txt)", "changed while it was being archived"});
      EXPECT_FALSE(HostExists(R"(C:\c.lqpc)"));
    }
  }
}

// An error raised by the host's progress handler is not lost in libzip: it
// comes out of Close unchanged, and nothing is written.
TEST_F(ArchiveTest, ErrorOfTheProgressHandlerPassesThroughClose) {
  WriteFile(R"(C:\src\a.txt)", DocumentText(600 * 1024, 10));
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    auto archive = NewWriter(R"(C:\c.lqpc)", R"(C:\src)");
    archive->SetThreads(threads);
    AddFile(*archive, "a.txt");
    // The return type has to be written out: a lambda that only throws would be given the type
    // void, which does not match a handler returning bool.
    archive->SetProgressHandler([](const Progress&) -> bool {
      throw LqsPackage2::AutomationError(40001, "Host.Progress", "the host gave up");
    });
    // The number, the source and the text are all the handler's own. Had Close wrapped the error,
    // the source would read ArchiveComponent.Archive.Close instead.
    ExpectAutomationError([&] { archive->Close(); }, 40001, "Host.Progress", {"the host gave up"});
    EXPECT_FALSE(HostExists(R"(C:\c.lqpc)"));
    EXPECT_FALSE(archive->HasPendingChanges());
  }
}

// More members than the classic end record can count: the archive carries
// the zip64 end records, and both standard tools and Extract read it.
TEST_F(ArchiveTest, ArchiveOfMoreThan65535MembersUsesZip64) {
  // The classic end record counts members in 16 bits, at most 65535. With 65538 members the last
  // is f65537.txt, and a number cut to 16 bits would be 1, so a wrong lookup would return the
  // content of f1.txt.
  constexpr int kMembers = 65536 + 2;
  const std::string folder = Host(R"(C:\many)");
  std::filesystem::create_directories(folder);
  auto archive = NewWriter(R"(C:\many.lqpc)", R"(C:\many)");
  archive->SetCompression(CompressionMethod::Store);
  for (int i = 0; i < kMembers; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    // The temporary stream closes at the end of the statement, so the digits are on disk before
    // Add looks at the file.
    std::ofstream(folder + "/" + name) << i;
    archive->SetFilesToProcess(name);
    archive->Add();
  }
  archive->Close();
  const std::string bytes = ReadFile(R"(C:\many.lqpc)");
  // PK\x06\x06 is the signature of the ZIP64 end record. The members hold only decimal digits and
  // their names are plain, so a match cannot come from them.
  EXPECT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos) << "no zip64 end record";
  const auto listing = Python(R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(len(z.infolist()), z.read("f65537.txt").decode(), z.testzip())
)",
                              {Host(R"(C:\many.lqpc)")});
  EXPECT_EQ(listing.output, "65538 65537 None\n");
  EXPECT_EQ(archive->Members().size(), static_cast<std::size_t>(kMembers));
  auto reader = Archive::Create();
  reader->SetArchiveFilePath(R"(C:\many.lqpc)");
  reader->SetExtractionFolder(R"(D:\out)");
  reader->SetFilesToProcess("f65537.txt");
  reader->Extract();
  EXPECT_EQ(ReadFile(R"(D:\out\f65537.txt)"), "65537");
}

// Hostile archives: each is refused with 75 and nothing is written, neither
// outside the extraction folder nor inside it.
TEST_F(ArchiveTest, HostileArchivesAreRefusedBeforeAnythingIsWritten) {
  // `build` runs while the ZipFile is open and uses what zipfile can write. `patch` then edits the
  // finished bytes to produce what zipfile would not write. `why` is the fragment of the message
  // that tells one refusal from another, since all have the number 75.
  struct Case {
    const char* label;
    const char* build;  // Python statements on `z` (a ZipFile) and `zipfile`
    const char* patch;  // Python statements on `data` (the archive's bytes)
    const char* why;
  };
  // zipfile stores members unless told otherwise, so a text such as ABCDEFGH appears literally and
  // can be patched. Replacements keep their length, so no offset moves. The missing-descriptor
  // case does move the directory: it cuts the 16-byte descriptor and writes the new directory
  // offset into data[-6:-2], the four bytes before the end record's comment length. Cases with
  // "pass" build their bytes entirely through the helpers of kZipBytes. In the overlap case b.txt
  // starts at len(head) + 10, inside a.txt's data.
  const std::vector<Case> cases = {
      {"parent", R"(z.writestr("ok.txt", "ok"); z.writestr("../evil.txt", "x"))", "", "climbs out"},
      {"deep parent", R"(z.writestr("a/../../evil.txt", "x"))", "", "climbs out"},
      {"backslash parent", R"(z.writestr("..\\evil.txt", "x"))", "", "climbs out"},
      {"absolute", R"(z.writestr(zipfile.ZipInfo("/abs/evil.txt"), "x"))", "", "absolute"},
      {"drive letter", R"(z.writestr("C:/evil.txt", "x"))", "", "drive letter"},
      {"symbolic link",
       R"(i = zipfile.ZipInfo("link"); i.create_system = 3; i.external_attr = 0o120777 << 16; z.writestr(i, "/etc"))",
       "", "symbolic link"},
      {"wrong CRC", R"(z.writestr("ok.txt", "ABCDEFGH"))",
       R"(i = data.index(b"ABCDEFGH"); data[i] = ord("X"))", "CRC"},
      {"longer than declared",
       R"(z.writestr("ok.txt", "A" * 5000, compress_type=zipfile.ZIP_DEFLATED))",
       // The declared size (local header offset 22, central offset 24) says 100.
       R"(import struct
l = data.index(b"PK\x03\x04"); c = data.index(b"PK\x01\x02")
data[l+22:l+26] = struct.pack("<I", 100); data[c+24:c+28] = struct.pack("<I", 100))",
       "longer than declared"},
      {"encrypted", R"(z.writestr("ok.txt", "secret"))",
       // General-purpose flag bit 0 (local header offset 6, central offset 8).
       R"(l = data.index(b"PK\x03\x04"); c = data.index(b"PK\x01\x02"); data[l+6] |= 1; data[c+8] |= 1)",
       "encrypted"},
      {"other compression method", R"(z.writestr("ok.txt", "x" * 100))",
       // Method 14, LZMA (local header offset 8, central offset 10).
       R"(l = data.index(b"PK\x03\x04"); c = data.index(b"PK\x01\x02"); data[l+8] = 14; data[c+10] = 14)",
       "unsupported compression method"},
      {"shorter than declared",
       R"(z.writestr("ok.txt", "A" * 5000, compress_type=zipfile.ZIP_DEFLATED))",
       R"(import struct
l = data.index(b"PK\x03\x04"); c = data.index(b"PK\x01\x02")
data[l+22:l+26] = struct.pack("<I", 9000); data[c+24:c+28] = struct.pack("<I", 9000))",
       "shorter than declared"},
      // A NUL that libzip shows as a space and other readers stop at, and
      // the other bytes no Windows name may hold, in the stored name or in
      // a Unicode Path extra field.
      {"NUL in name", R"(z.writestr("guide.doc_evil", "x"))",
       R"(data[:] = data.replace(b"guide.doc_evil", b"guide.doc\x00evil"))",
       R"(member "guide.doc\x00evil" refused: a member name with a control character)"},
      {"control character in name", R"(z.writestr("a_b.txt", "x"))",
       R"(data[:] = data.replace(b"a_b.txt", b"a\x1fb.txt"))", R"(member "a\x1Fb.txt" refused)"},
      {"NUL in Unicode Path field",
       R"(import struct, binascii; i = zipfile.ZipInfo("ok.txt"); u = b"ok\x00.txt"; )"
       R"(i.extra = struct.pack("<HHBI", 0x7075, 5 + len(u), 1, binascii.crc32(b"ok.txt")) + u; )"
       R"(z.writestr(i, "x"))",
       "", R"(member "ok\x00.txt" refused)"},
      // Where the local headers, the data descriptors and the central
      // directory disagree, readers that trust one or the other read
      // different files.
      {"local header names another member", R"(z.writestr("ok.txt", "x"))",
       R"(l = data.index(b"PK\x03\x04"); data[l+30] = ord("O"))",
       R"(member "ok.txt" refused: its local header names another member ("Ok.txt"))"},
      {"local header gives another size",
       R"(z.writestr("ok.txt", "A" * 5000, compress_type=zipfile.ZIP_DEFLATED))",
       R"(l = data.index(b"PK\x03\x04"); data[l+22:l+26] = struct.pack("<I", 100))",
       "its local header disagrees with the central directory"},
      {"local header gives another method", R"(z.writestr("ok.txt", "x" * 100))",
       R"(l = data.index(b"PK\x03\x04"); data[l+8] = 8)",
       "its local header disagrees with the central directory"},
      {"data descriptor gives another CRC", "pass",
       R"(data[:] = streamed([("ok.txt", b"A" * 5000, True)]); d = data.index(b"PK\x07\x08"); data[d+4] ^= 1)",
       "its data descriptor disagrees with the central directory"},
      {"data descriptor missing", "pass",
       R"(data[:] = streamed([("ok.txt", b"A" * 5000, True)]); d = data.index(b"PK\x07\x08")
data[d:] = data[d+16:]; c = data.index(b"PK\x01\x02"); data[-6:-2] = struct.pack("<I", c))",
       "its data descriptor is missing"},
      {"data running into the central directory", "pass",
       R"(data[:] = streamed([("ok.txt", b"A" * 5000, True)]); c = data.index(b"PK\x01\x02")
data[c+20:c+24] = struct.pack("<I", len(data)))",
       "its data runs past the start of the central directory"},
      // A second member whose local header lies inside the first one's
      // data: a few bytes that inflate twice.
      {"overlapping members", "pass", R"(inner = local(b"b.txt", 0, zlib.crc32(b"BBBB"), 4, 4) + b"BBBB"
outer = b"A" * 10 + inner; head = local(b"a.txt", 0, zlib.crc32(outer), len(outer), len(outer))
cd = central(b"a.txt", 0, zlib.crc32(outer), len(outer), len(outer), 0)
cd += central(b"b.txt", 0, zlib.crc32(b"BBBB"), 4, 4, len(head) + 10)
data[:] = head + outer + cd + end(2, len(cd), len(head + outer)))",
       R"(member "b.txt" refused: its data overlaps that of "a.txt")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string archive = R"(C:\hostile.zip)";
    // Only the first line of `build` gets the indentation of the with block, so its statements
    // must share one line, joined by semicolons. `patch` stands at the outer level and may span
    // several lines. kZipBytes goes first because patches call its functions and use its imports
    // of struct and zlib.
    const auto made = Python(std::string(kZipBytes) +
                                 "import sys, zipfile\n"
                                 "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n    " +
                                 c.build + "\ndata = bytearray(open(sys.argv[1], 'rb').read())\n" + c.patch +
                                 "\nopen(sys.argv[1], 'wb').write(data)\n",
                             {Host(archive)});
    ASSERT_EQ(made.status, 0) << made.output;
    auto reader = Archive::Create();
    reader->SetArchiveFilePath(archive);
    // Three folders deep, so that a name climbing one step would land in D:\x\y, still on the
    // drive, where the search below finds it.
    reader->SetExtractionFolder(R"(D:\x\y\out)");
    try {
      reader->Extract();
      ADD_FAILURE() << "extraction was not refused";
    } catch (const LqsPackage2::AutomationError& error) {
      // The number alone would not show that the intended check fired, so the reason is looked for
      // as well, together with the path of the archive.
      EXPECT_TRUE(error.Number() == 75) << error.what();
      EXPECT_NE(error.Description().find(c.why), std::string::npos) << error.what();
      EXPECT_NE(error.Description().find(archive), std::string::npos) << error.what();
    }
    // Nothing anywhere on D: but (at most) the empty extraction folder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Host(R"(D:\)"))) {
      EXPECT_TRUE(entry.is_directory()) << entry.path();
    }
    // Clears the extraction folder for the next case, and has to follow the search above, which
    // would otherwise have nothing left to look at.
    std::filesystem::remove_all(Host(R"(D:\x)"));
    EXPECT_FALSE(std::filesystem::exists(Host(R"(D:\evil.txt)")));
    EXPECT_FALSE(std::filesystem::exists(HostRoot() + "/evil.txt"));
  }
}

// Archives laid out as other writers lay them open, as files and stored
// inside another archive (where a package's container archives are read):
// data descriptors after the data, sizes and CRCs left out of the local
// header or given in its ZIP64 field. The common readers accept each.
TEST_F(ArchiveTest, ArchivesOfOtherWritersOpen) {
  const std::string text = DocumentText(300 << 10, 21);
  const std::string picture = RandomBytes(5000, 22);
  WriteFile(R"(C:\in\a.doc)", text);
  WriteFile(R"(C:\in\pic.jpg)", picture);
  // `write` is Python source that must define a function write(members) returning the archive as
  // bytes. A member is a name, its data and whether to deflate it; None as data stands for a
  // folder.
  struct Case {
    const char* label;
    const char* write;  // Python defining write(members) -> bytes
  };
  const std::vector<Case> cases = {
      {"bsdtar's layout", "write = streamed"},
      {"ZIP64 fields", "write = lambda members: streamed(members, zip64=True)"},
      // No seek and no tell: zipfile then writes data descriptors, with
      // ZIP64 sizes when forced.
      {"zipfile to a stream, ZIP64", R"(import zipfile
class Pipe:
    def __init__(self): self.data = bytearray()
    def write(self, b): self.data += b; return len(b)
    def flush(self): pass
def write(members):
    out = Pipe()
    with zipfile.ZipFile(out, "w") as z:
        for name, data, deflate in members:
            if data is None:
                z.writestr(name, b"")
                continue
            info = zipfile.ZipInfo(name)
            info.compress_type = zipfile.ZIP_DEFLATED if deflate else zipfile.ZIP_STORED
            with z.open(info, "w", force_zip64=True) as f:
                f.write(data)
    return bytes(out.data)
)"},
      // The local header's sizes in its ZIP64 field, the central
      // directory's in its own fields.
      {"zipfile, ZIP64 local headers", R"(import zipfile
def write(members):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data, deflate in members:
            if data is None:
                z.writestr(name, b"")
                continue
            info = zipfile.ZipInfo(name)
            info.compress_type = zipfile.ZIP_DEFLATED if deflate else zipfile.ZIP_STORED
            with z.open(info, "w", force_zip64=True) as f:
                f.write(data)
    return out.getvalue()
)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string container = Host(R"(C:\c.lqpc)");
    const std::string package = Host(R"(C:\p.lqp)");
    // The script calls write twice: once for the container with its folder and three files, saved
    // as C:\c.lqpc, and once for the package that holds the same container bytes. The container
    // goes in undeflated, because a compressed one cannot be read where it lies.
    const auto made = Python(std::string(kZipBytes) + "import io, sys\n" + c.write + R"(
text, picture = (open(p, "rb").read() for p in sys.argv[1:3])
inner = write([("docs/", None, False), ("docs/a.doc", text, True), ("empty.txt", b"", True),
               ("pic.jpg", picture, False)])
open(sys.argv[3], "wb").write(inner)
open(sys.argv[4], "wb").write(write([("Contents.xml", b"<x/>", True), ("c.lqpc", inner, False)]))
)",
                             {Host(R"(C:\in\a.doc)"), Host(R"(C:\in\pic.jpg)"), container, package});
    ASSERT_EQ(made.status, 0) << made.output;
    // The standard tools must accept both files first. If they did not, a refusal by the library
    // would say something about the test data and not about the library.
    for (const std::string& host : {container, package}) {
      const auto unzip = RunCommand("unzip -tq " + Quote(host) + " 2>&1");
      EXPECT_EQ(unzip.status, 0) << unzip.output;
      const auto python = Python("import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).testzip())\n", {host});
      EXPECT_EQ(python.output, "None\n");
    }

    for (const int threads : {1, 4}) {
      SCOPED_TRACE(threads);
      for (const char* member : {"", "c.lqpc"}) {
        SCOPED_TRACE(member);
        LqsTest::RemoveHostTree(Host(R"(D:\out)"));
        auto reader = Archive::Create();
        reader->SetThreads(threads);
        // The path is set before the member, since setting it clears the member, as
        // StoredMemberIsReadAsAnArchiveWhereItLies checks. The empty member name opens C:\c.lqpc
        // itself, and "c.lqpc" opens the same bytes inside the package.
        reader->SetArchiveFilePath(*member == '\0' ? R"(C:\c.lqpc)" : R"(C:\p.lqp)");
        reader->SetArchiveMember(member);
        const auto members = reader->Members();
        // The folder docs/ counts as a member of its own, so there are four, and it comes first
        // because members keep the order of the archive.
        ASSERT_EQ(members.size(), 4U);
        EXPECT_TRUE(members[0].IsFolder);
        EXPECT_EQ(members[1].Name, R"(docs\a.doc)");
        EXPECT_EQ(members[1].Size, text.size());
        reader->SetExtractionFolder(R"(D:\out)");
        reader->Extract();
        EXPECT_TRUE(ReadFile(R"(D:\out\docs\a.doc)") == text);
        EXPECT_EQ(ReadFile(R"(D:\out\empty.txt)"), "");
        EXPECT_TRUE(ReadFile(R"(D:\out\pic.jpg)") == picture);
      }
    }
    // Reads the package as an ordinary archive, without choosing a member, so that the outer layer
    // of each layout is extracted too.
    auto outer = Archive::Create();
    outer->SetArchiveFilePath(R"(C:\p.lqp)");
    outer->SetExtractionFolder(R"(D:\whole)");
    outer->Extract();
    EXPECT_EQ(ReadFile(R"(D:\whole\Contents.xml)"), "<x/>");
  }
}

// A few hundred MB of zeros deflate to a small member: a package that would
// fill the disk when extracted.
TEST_F(ArchiveTest, InflatedBytesAreCountedAgainstTheLimits) {
  // Written by libzip itself, with honest sizes.
  const std::string zeros = Host(R"(C:\zeros)");
  const int fd = ::open(zeros.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // ftruncate extends the empty file to 256 MB that read as zeros, without the test having to
  // write them.
  ASSERT_EQ(::ftruncate(fd, 256 << 20), 0);
  ::close(fd);
  int code = 0;
  zip_t* zip = zip_open(Host(R"(C:\bomb.lqp)").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(zip, nullptr);
  // The member is the first of the archive, which is why the next call addresses it as index 0.
  // Start 0 and length -1 take the file as a whole.
  ASSERT_GE(zip_file_add(zip, "Contents.xml", zip_source_file(zip, zeros.c_str(), 0, -1), 0), 0);
  ASSERT_EQ(zip_set_file_compression(zip, 0, ZIP_CM_DEFLATE, 1), 0);
  // libzip reads and compresses the source during zip_close, so the file of zeros may be removed
  // only after this call.
  ASSERT_EQ(zip_close(zip), 0);
  std::filesystem::remove(zeros);
  ASSERT_LT(std::filesystem::file_size(Host(R"(C:\bomb.lqp)")), 2U << 20);

  auto reader = Archive::Create();
  // The defaults, 16 GB for one member and 64 GB for the archive, are checked before the test
  // lowers them.
  EXPECT_EQ(reader->MaxMemberBytes(), std::uint64_t{16} << 30);
  EXPECT_EQ(reader->MaxArchiveBytes(), std::uint64_t{64} << 30);
  reader->SetArchiveFilePath(R"(C:\bomb.lqp)");
  reader->SetExtractionFolder(R"(D:\out)");
  reader->SetFilesToProcess("Contents.xml");
  reader->SetMaxMemberBytes(1 << 20);
  // The member honestly declares 268435456 bytes against a limit of 1048576.
  ExpectAutomationError([&] { reader->Extract(); }, 75, "ArchiveComponent.Archive.Extract",
                        {R"(C:\bomb.lqp: member "Contents.xml" refused)",
                         "more than 1048576 bytes, the limit for one member"});
  // The same member with its sizes made small: its data is stopped at them.
  const auto patched = Python(R"(import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
l = data.index(b"PK\x03\x04"); c = data.index(b"PK\x01\x02")
data[l+22:l+26] = struct.pack("<I", 4096); data[c+24:c+28] = struct.pack("<I", 4096)
open(sys.argv[1], 'wb').write(data))",
                              {Host(R"(C:\bomb.lqp)")});
  ASSERT_EQ(patched.status, 0) << patched.output;
  reader->SetArchiveFilePath(R"(C:\bomb.lqp)");
  ExpectAutomationError([&] { reader->Extract(); }, 75, "ArchiveComponent.Archive.Extract",
                        {"Contents.xml", "longer than declared"});
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Host(R"(D:\)")))
    EXPECT_TRUE(entry.is_directory()) << entry.path() << ": nothing of a refused member stays";
  // The count covers what was really extracted, so members that were refused add nothing to it.
  EXPECT_EQ(reader->ExtractedBytes(), 0U);

  // Everything extracted from one archive file counts against its limit.
  WriteFile(R"(C:\src\a.txt)", std::string(600 << 10, 'a'));
  // Each file has 614400 bytes and fits both limits of 1048576 by itself; together they make
  // 1228800 and exceed the limit for the archive.
  WriteFile(R"(C:\src\b.txt)", std::string(600 << 10, 'b'));
  auto writer = NewWriter(R"(C:\two.lqpc)", R"(C:\src)");
  AddFile(*writer, "a.txt");
  AddFile(*writer, "b.txt");
  writer->Close();
  reader->SetArchiveFilePath(R"(C:\two.lqpc)");
  reader->SetMaxArchiveBytes(1 << 20);
  ExpectAutomationError([&] { reader->SetFilesToProcess(""); reader->Extract(); }, 75,
                        "ArchiveComponent.Archive.Extract",
                        {"b.txt", "more than 1048576 bytes, the limit for everything extracted from the archive"});
  EXPECT_FALSE(HostExists(R"(D:\out\a.txt)")) << "declared sizes are checked before anything is written";
  // After the refusal the same reader can still extract a.txt alone. Its 614400 bytes stay on the
  // count, so b.txt, requested in a later call, would bring the total to 1228800 and is refused.
  reader->SetFilesToProcess("a.txt");
  reader->Extract();
  EXPECT_EQ(reader->ExtractedBytes(), 600U << 10);
  reader->SetFilesToProcess("b.txt");
  ExpectAutomationError([&] { reader->Extract(); }, 75, "ArchiveComponent.Archive.Extract",
                        {"b.txt", "the limit for everything extracted"});
  EXPECT_FALSE(HostExists(R"(D:\out\b.txt)"));
  // Giving the path again, even the same one, starts the count at zero. The selection b.txt and
  // the extraction folder stay as they were, so Extract can follow at once.
  reader->SetArchiveFilePath(R"(C:\two.lqpc)");  // a new count
  reader->Extract();
  EXPECT_EQ(ReadFile(R"(D:\out\b.txt)"), std::string(600 << 10, 'b'));

  // Zero is an invalid value for either limit and does not mean "no limit".
  ExpectAutomationError([&] { reader->SetMaxMemberBytes(0); }, 5, "ArchiveComponent.Archive.MaxMemberBytes[Let]");
  ExpectAutomationError([&] { reader->SetMaxArchiveBytes(0); }, 5, "ArchiveComponent.Archive.MaxArchiveBytes[Let]");
}

TEST_F(ArchiveTest, ReadingSomethingThatIsNotAnArchive) {
  // A file that exists but is no ZIP gives 75, and an absent one gives 53, so a caller can tell
  // the two apart.
  WriteFile(R"(C:\bad.lqpc)", "this is not a zip file at all, just text");
  auto reader = Archive::Create();
  reader->SetArchiveFilePath(R"(C:\bad.lqpc)");
  reader->SetExtractionFolder(R"(C:\out)");
  ExpectAutomationError([&] { reader->Extract(); }, 75, "ArchiveComponent.Archive.Extract", {R"(C:\bad.lqpc)"});
  reader->SetArchiveFilePath(R"(C:\missing.lqpc)");
  ExpectAutomationError([&] { reader->Extract(); }, 53, "ArchiveComponent.Archive.Extract",
                        {R"(C:\missing.lqpc)"});
}

// The directory of a container read where it lies comes through blocks of
// the member's data: one much longer than a block, its entries across the
// blocks' edges, lists and extracts as the archive itself does.
TEST_F(ArchiveTest, StoredMemberWithALongDirectoryIsReadWhole) {
  // The names have from 60 to 209 letters n, so the entries differ in length and fall differently
  // across block edges. With 46 fixed bytes per entry and names of about 152 bytes on average, the
  // directory comes to nearly 600 KB.
  const auto made = Python(R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as inner:
    for i in range(3000):
        inner.writestr("folder%02d/%s%05d.txt" % (i % 7, "n" * (i % 150 + 60), i), "file %d" % i)
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_STORED) as outer:
    outer.write(sys.argv[1], "c.lqpc")
)",
                           {Host(R"(C:\c.lqpc)"), Host(R"(D:\p.lqp)")});
  ASSERT_EQ(made.status, 0) << made.output;
  // Rebuilds the names of the Python script with a backslash, as Members returns them. For 1234
  // the folder is folder02 (1234 % 7 is 2), followed by 94 letters n (34 + 60) and 01234.txt. Both
  // sides must be changed together.
  const auto name = [](int i) {
    // The longest result here, such as 02999.txt, takes nine characters and the closing NUL, so 16
    // are enough for this range.
    char text[16];
    std::snprintf(text, sizeof text, "%05d.txt", i);
    return "folder0" + std::to_string(i % 7) + "\\" + std::string(static_cast<std::size_t>(i % 150 + 60), 'n') + text;
  };
  std::vector<std::string> expected;
  for (int i = 0; i < 3000; ++i) expected.push_back(name(i));

  auto reader = Archive::Create();
  reader->SetArchiveFilePath(R"(D:\p.lqp)");
  reader->SetArchiveMember("c.lqpc");
  std::vector<std::string> names;
  for (const auto& member : reader->Members()) names.push_back(member.Name);
  EXPECT_EQ(names, expected);
  reader->SetExtractionFolder(R"(C:\out)");
  // The first, one from the middle and the last member; each file holds its own number, so a wrong
  // offset would return another member's text.
  for (const int i : {0, 1234, 2999}) {
    reader->SetFilesToProcess(name(i));
    reader->Extract();
    EXPECT_EQ(ReadFile(R"(C:\out\)" + name(i)), "file " + std::to_string(i));
  }
}

// A container archive stored inside a package file is read where it lies:
// the same members and bytes as the archive file itself, extracted whole,
// one by one (a large one beside the writing thread) and announced ahead.
// Its data is checked before it is read as an archive, in ranges that
// threads read side by side, so a changed byte anywhere is caught.
TEST_F(ArchiveTest, StoredMemberIsReadAsAnArchiveWhereItLies) {
  const std::string big = RandomBytes(40 << 20, 7);  // more than two ranges of the check
  // A small deflated member and a large stored one, so that reading in place is tried with both
  // methods.
  WriteFile(R"(C:\src\docs\a.doc)", DocumentText(5000, 8));
  WriteFile(R"(C:\src\big.bin)", big);
  auto container = NewWriter(R"(C:\c.lqpc)", R"(C:\src)");
  AddFile(*container, R"(docs\a.doc)");
  AddFile(*container, "big.bin");
  container->Close();
  {
    // Its member stored, so that deflating the archive pays.
    auto small = NewWriter(R"(C:\Deflated.lqpc)", R"(C:\src)");
    small->SetCompression(CompressionMethod::Store);
    AddFile(*small, R"(docs\a.doc)");
    small->Close();
  }
  auto package = Archive::Create();
  package->SetKeepRelativeFolderStructure(false);
  package->SetArchiveFilePath(R"(D:\p.lqp)");
  // c.lqpc is added under the default setting, which stores files of this extension and so keeps
  // it readable in place. Deflate is set only afterwards, for the second container, which one of
  // the refusal cases below needs compressed.
  AddFile(*package, R"(C:\c.lqpc)");
  package->SetCompression(CompressionMethod::Deflate);
  AddFile(*package, R"(C:\Deflated.lqpc)");
  package->Close();

  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    LqsTest::RemoveHostTree(Host(R"(C:\out)"));
    auto reader = Archive::Create();
    reader->SetThreads(threads);
    reader->SetArchiveFilePath(R"(D:\p.lqp)");
    reader->SetArchiveMember("c.lqpc");
    EXPECT_EQ(reader->ArchiveMember(), "c.lqpc");
    std::vector<std::string> names;
    for (const auto& member : reader->Members()) names.push_back(member.Name);
    EXPECT_EQ(names, (std::vector<std::string>{R"(docs\a.doc)", "big.bin"}));

    // Three ways to extract follow, each into a folder of its own, so that files left by one
    // cannot satisfy the checks of the next.
    reader->SetExtractionFolder(R"(C:\out\all)");
    reader->Extract();
    EXPECT_EQ(ReadFile(R"(C:\out\all\docs\a.doc)"), DocumentText(5000, 8));
    EXPECT_TRUE(ReadFile(R"(C:\out\all\big.bin)") == big);

    // The selection made here stays in force; the third round replaces it name by name.
    reader->SetExtractionFolder(R"(C:\out\one)");
    reader->SetFilesToProcess("big.bin");
    reader->Extract();
    EXPECT_TRUE(ReadFile(R"(C:\out\one\big.bin)") == big);

    reader->SetExtractionFolder(R"(C:\out\ahead)");
    // The announced names are the ones requested below, in the same order. Announcing them does
    // not extract them: each still needs its own selection and Extract.
    reader->SetReadAhead({R"(docs\a.doc)", "big.bin"});
    for (const char* name : {R"(docs\a.doc)", "big.bin"}) {
      reader->SetFilesToProcess(name);
      reader->Extract();
    }
    EXPECT_EQ(ReadFile(R"(C:\out\ahead\docs\a.doc)"), DocumentText(5000, 8));
    EXPECT_TRUE(ReadFile(R"(C:\out\ahead\big.bin)") == big);

    // A container opened inside a package cannot be extended, so Add is refused with 5, and the
    // message names both the member and the package.
    reader->SetFilesToProcess(R"(C:\src\docs\a.doc)");
    ExpectAutomationError([&] { reader->Add(); }, 5, "ArchiveComponent.Archive.Add",
                          {"c.lqpc in D:\\p.lqp", "read only"});
    // Setting the path returns the reader to the file as a whole, even when the path is the same.
    // Code that changes the file must set the member again.
    reader->SetArchiveFilePath(R"(D:\p.lqp)");
    EXPECT_EQ(reader->ArchiveMember(), "");
  }

  // A changed byte early in the member, and one in its last range.
  const std::string bytes = ReadFile(R"(D:\p.lqp)");
  // big.bin is stored in the container and the container is stored in the package, so its first 64
  // bytes can be found literally in the package file.
  const std::size_t data = bytes.find(big.substr(0, 64));
  ASSERT_NE(data, std::string::npos);
  std::vector<std::string> changed;
  // One offset is near the start of big.bin and the other 39 MB in, inside its 40 MB, so a check
  // that covered only the first range would miss the second change.
  for (const std::size_t offset : {std::size_t{1000}, std::size_t{39} << 20}) {
    std::string copy = bytes;
    copy[data + offset] = static_cast<char>(copy[data + offset] ^ 0x20);
    // The argument is built before the element is added, so size() still gives the old count and
    // the files are changed0.lqp and changed1.lqp.
    changed.push_back(R"(D:\changed)" + std::to_string(changed.size()) + ".lqp");
    WriteFile(changed.back(), copy);
  }
  // `fragments` must all occur in the description: the package, the member and a word for the
  // reason.
  struct Case {
    std::string file;
    std::string member;
    std::int32_t number;
    std::vector<std::string> fragments;
  };
  const std::vector<Case> cases = {
      {R"(D:\p.lqp)", "missing.lqpc", 53, {R"(D:\p.lqp)", "no member \"missing.lqpc\""}},
      {R"(D:\p.lqp)", "Deflated.lqpc", 75, {R"(D:\p.lqp)", "Deflated.lqpc", "compressed"}},
      {changed[0], "c.lqpc", 75, {changed[0], "c.lqpc", "CRC"}},
      {changed[1], "c.lqpc", 75, {changed[1], "c.lqpc", "CRC"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.member);
    auto reader = Archive::Create();
    reader->SetThreads(4);
    reader->SetArchiveFilePath(c.file);
    reader->SetArchiveMember(c.member);
    reader->SetExtractionFolder(R"(C:\refused)");
    try {
      reader->Extract();
      ADD_FAILURE() << "not refused";
    } catch (const LqsPackage2::AutomationError& error) {
      EXPECT_EQ(error.Number(), c.number) << error.what();
      EXPECT_EQ(error.Source(), "ArchiveComponent.Archive.Extract");
      for (const std::string& fragment : c.fragments)
        EXPECT_NE(error.Description().find(fragment), std::string::npos) << error.what();
    }
    // Even the extraction folder must be absent, which shows that the member is checked before
    // Extract creates anything.
    EXPECT_FALSE(HostExists(R"(C:\refused)"));
  }
}

// A plain TEST is enough, because IsStoredByDefault is static and decides from the name alone,
// without files or drives.
TEST(ArchiveStoredTypes, AlreadyCompressedFormatsAreStored) {
  struct Case {
    const char* name;
    bool stored;
  };
  // Mixed spellings such as x.ZIP and b.Xlsx show that letter case does not matter. The last row
  // has .zip in a folder name only, which must not count, and a name without an extension is not
  // stored.
  for (const Case& c : {Case{"PackageData1.lqpc", true}, Case{"x.ZIP", true}, Case{"a.docx", true},
                        Case{"b.Xlsx", true}, Case{"c.pptx", true}, Case{"d.jpg", true},
                        Case{"e.png", true}, Case{"f.gz", true}, Case{"g.mp4", true},
                        Case{"h.doc", false}, Case{"i.xml", false}, Case{"j.txt", false},
                        Case{"k.pdf", false}, Case{"noextension", false}, Case{R"(dir.zip\file)", false}}) {
    EXPECT_EQ(Archive::IsStoredByDefault(c.name), c.stored) << c.name;
  }
}

}  // namespace
