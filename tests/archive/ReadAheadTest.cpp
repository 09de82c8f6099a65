// Extraction with members inflated ahead on worker threads, against the
// calling thread alone and against what Python's zipfile extracts: the same
// bytes, the same refusals, and nothing written out of turn.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/automation/AutomationError.h"
#include "src/external/ArchiveComponent.h"
#include "tests/common/ErrorMatchers.h"
#include "tests/common/RunCommand.h"
#include "tests/common/TempDrives.h"

namespace {

using LqsPackage2::ArchiveComponent::Archive;
using LqsPackage2::ArchiveComponent::ArchivePtr;
using LqsPackage2::ArchiveComponent::Progress;
using LqsTest::ExpectAutomationError;

// Python that finds a member's headers in `data` (a bytearray of the
// archive) and patches them.
constexpr const char* kPatchHelpers = R"(import struct
def headers(data, name):
    n = name.encode()
    found = []
    for magic, length_at, name_at in ((b"PK\x03\x04", 26, 30), (b"PK\x01\x02", 28, 46)):
        i = data.find(magic)
        while data[i + name_at:i + name_at + struct.unpack_from("<H", data, i + length_at)[0]] != n:
            i = data.find(magic, i + 4)
        found.append(i)
    return found
def set_crc(data, name, crc):
    l, c = headers(data, name)
    struct.pack_into("<I", data, l + 14, crc); struct.pack_into("<I", data, c + 16, crc)
def set_size(data, name, size):
    l, c = headers(data, name)
    struct.pack_into("<I", data, l + 22, size); struct.pack_into("<I", data, c + 24, size)
def data_at(data, name):
    l, c = headers(data, name)
    return l + 30 + struct.unpack_from("<H", data, l + 26)[0] + struct.unpack_from("<H", data, l + 28)[0]
)";

class ReadAheadTest : public LqsTest::TempDrives {
 protected:
  // Runs Python with `z` a ZipFile being written to the archive, `r` a seeded
  // random generator and `text(n)` deflatable text; then `patch` on `data`,
  // the archive's bytes; then extracts it with zipfile into `expected`.
  void MakeArchive(const std::string& archive, const std::string& build, const std::string& patch = "",
                   const std::string& expected = "") {
    const std::string script = HostRoot() + "/make.py";
    std::ofstream(script) << kPatchHelpers
                          << "import random, sys, zipfile\n"
                             "r = random.Random(7)\n"
                             "words = [b'segment', b'memory', b'the', b'target', b'review', b'of', b'file\\r\\n']\n"
                             "def text(n):\n"
                             "    out = bytearray()\n"
                             "    while len(out) < n: out += r.choice(words) + b' '\n"
                             "    return bytes(out[:n])\n"
                             "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                          << build
                          << "data = bytearray(open(sys.argv[1], 'rb').read())\n"
                          << patch
                          << "\nopen(sys.argv[1], 'wb').write(data)\n"
                             "if len(sys.argv) > 2: zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])\n";
    std::string command = "python3 " + LqsTest::Quote(script) + " " + LqsTest::Quote(Host(archive));
    if (!expected.empty()) command += " " + LqsTest::Quote(Host(expected));
    const auto result = LqsTest::RunCommand(command + " 2>&1");
    ASSERT_EQ(result.status, 0) << result.output;
  }

  // Every file below a folder, by its path relative to it, with its bytes;
  // folders as "<name>/".
  std::map<std::string, std::string> Tree(const std::string& folder) {
    std::map<std::string, std::string> tree;
    const std::filesystem::path root = Host(folder);
    if (!std::filesystem::exists(root)) return tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      const std::string relative = std::filesystem::relative(entry.path(), root).generic_string();
      if (entry.is_directory()) {
        tree[relative + "/"] = "";
      } else {
        std::ifstream in(entry.path(), std::ios::binary);
        tree[relative] = std::string(std::istreambuf_iterator<char>(in), {});
      }
    }
    return tree;
  }

  ArchivePtr Reader(const std::string& archive, const std::string& folder, int threads) {
    auto reader = Archive::Create();
    reader->SetArchiveFilePath(archive);
    reader->SetExtractionFolder(folder);
    reader->SetThreads(threads);
    return reader;
  }
};

// Small, medium and large members (those over 1 MB are streamed), deflated
// and stored, empty, and folder entries.
constexpr const char* kMixedMembers =
    "    for i in range(300): z.writestr('docs/d%d/s%03d.txt' % (i % 7, i), text(r.randint(0, 20000)))\n"
    "    for i in range(6): z.writestr('mid/m%d.xml' % i, text(r.randint(70000, 900000)))\n"
    "    z.writestr('big/text.txt', text(5 << 20))\n"
    "    z.writestr('big/noise.bin', r.randbytes(3 << 20), zipfile.ZIP_STORED)\n"
    "    z.writestr('big/zeros.bin', bytes(9 << 20))\n"
    "    z.writestr('small/noise.bin', r.randbytes(70000), zipfile.ZIP_STORED)\n"
    "    z.writestr('small/empty.txt', b'')\n"
    "    z.writestr('emptydir/', b'')\n";

TEST_F(ReadAheadTest, InflatingAheadGivesTheSameFilesAsTheCallingThreadAlone) {
  MakeArchive(R"(C:\mixed.zip)", kMixedMembers, "", R"(C:\expected)");
  const auto expected = Tree(R"(C:\expected)");
  ASSERT_EQ(expected.size(), 300U + 6 + 3 + 2 + 7 + 4 + 1) << "files and folders as written";

  for (const int threads : {1, 4, 16}) {
    SCOPED_TRACE(threads);
    const std::string folder = R"(D:\all)" + std::to_string(threads);
    auto reader = Reader(R"(C:\mixed.zip)", folder, threads);
    reader->Extract();
    EXPECT_TRUE(Tree(folder) == expected) << "extracting every member";
    std::uint64_t bytes = 0;
    for (const auto& entry : expected) bytes += entry.second.size();
    EXPECT_EQ(reader->ExtractedBytes(), bytes);
  }

  // Announced members asked for one at a time: nothing is written before
  // its own call, and a member skipped or asked for twice is still right.
  std::vector<std::string> names;
  auto reader = Reader(R"(C:\mixed.zip)", R"(D:\one)", 4);
  for (const auto& member : reader->Members())
    if (!member.IsFolder) names.push_back(member.Name);
  reader->SetReadAhead(names);
  std::vector<std::string> asked;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i % 5 == 3) continue;  // dropped from what was inflated ahead
    asked.push_back(names[i]);
    if (i % 50 == 10) asked.push_back(names[i - 3]);  // behind: inflated by the call
  }
  for (std::size_t i = 0; i < asked.size(); ++i) {
    const std::string target = R"(D:\one\)" + asked[i];
    const bool again = std::find(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(i), asked[i]) !=
                       asked.begin() + static_cast<std::ptrdiff_t>(i);
    if (!again) {
      ASSERT_FALSE(std::filesystem::exists(Host(target))) << target << " was written out of turn";
    }
    reader->SetFilesToProcess(asked[i]);
    reader->Extract();
    std::string relative = asked[i];
    std::replace(relative.begin(), relative.end(), '\\', '/');
    ASSERT_TRUE(ReadFile(target) == expected.at(relative)) << target;
  }
  std::map<std::string, std::string> wanted;
  for (const auto& [name, bytes] : expected) {
    if (name.back() == '/') continue;
    std::string windows = name;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    if (std::find(asked.begin(), asked.end(), windows) != asked.end()) wanted[name] = bytes;
  }
  auto written = Tree(R"(D:\one)");
  std::erase_if(written, [](const auto& entry) { return entry.first.back() == '/'; });
  EXPECT_TRUE(written == wanted) << "only the members asked for, and no temporary files";
}

// A faulty member in the middle: the members before it are written, it and
// those after are not, no temporary file stays, and the error is the one
// the calling thread alone gives.
TEST_F(ReadAheadTest, AFaultyMemberIsRefusedInItsTurnWithNothingLeftOfIt) {
  const struct {
    const char* label;
    const char* member;  // a line adding the member "bad/x.bin"
    const char* patch;
    const char* why;
  } cases[] = {
      {"wrong CRC, whole", "z.writestr('bad/x.bin', text(30000))", "set_crc(data, 'bad/x.bin', 12345)", "CRC"},
      {"wrong CRC, streamed", "z.writestr('bad/x.bin', text(3 << 20))", "set_crc(data, 'bad/x.bin', 12345)",
       "CRC"},
      {"wrong CRC, stored", "z.writestr('bad/x.bin', r.randbytes(2 << 20), zipfile.ZIP_STORED)",
       "set_crc(data, 'bad/x.bin', 12345)", "CRC"},
      {"bomb, whole", "z.writestr('bad/x.bin', bytes(100000))", "set_size(data, 'bad/x.bin', 4096)",
       "longer than declared"},
      {"bomb, streamed", "z.writestr('bad/x.bin', bytes(256 << 20))", "set_size(data, 'bad/x.bin', 3 << 20)",
       "longer than declared"},
      {"bomb, raw data longer than a whole member may be", "z.writestr('bad/x.bin', bytes(64 << 20))",
       "set_size(data, 'bad/x.bin', 4096)", "longer than declared"},
      {"stored, longer", "z.writestr('bad/x.bin', r.randbytes(5000), zipfile.ZIP_STORED)",
       "set_size(data, 'bad/x.bin', 4000)", "longer than declared"},
      {"shorter, streamed", "z.writestr('bad/x.bin', text(2 << 20))", "set_size(data, 'bad/x.bin', 5 << 20)",
       "shorter than declared"},
      {"damaged deflate data", "z.writestr('bad/x.bin', text(50000))", "data[data_at(data, 'bad/x.bin')] = 7",
       "damaged"},
      {"damaged, streamed", "z.writestr('bad/x.bin', text(4 << 20))", "data[data_at(data, 'bad/x.bin')] = 7",
       "damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string build = std::string("    for i in range(40): z.writestr('a/%02d.txt' % i, text(20000))\n    ") +
                              c.member + "\n    for i in range(40): z.writestr('b/%02d.txt' % i, text(20000))\n";
    MakeArchive(R"(C:\faulty.zip)", build, c.patch);
    std::string description[2];
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(threads);
      const std::string folder = R"(D:\out)" + std::to_string(threads);
      auto reader = Reader(R"(C:\faulty.zip)", folder, threads);
      try {
        reader->Extract();
        ADD_FAILURE() << "the faulty member was not refused";
      } catch (const LqsPackage2::AutomationError& error) {
        EXPECT_EQ(error.Number(), 75) << error.what();
        EXPECT_EQ(error.Source(), "ArchiveComponent.Archive.Extract");
        EXPECT_NE(error.Description().find(R"(C:\faulty.zip: member "bad\x.bin")"), std::string::npos)
            << error.what();
        EXPECT_NE(error.Description().find(c.why), std::string::npos) << error.what();
        description[threads == 1 ? 0 : 1] = error.Description();
      }
      auto files = Tree(folder);
      std::erase_if(files, [](const auto& entry) { return entry.first.back() == '/'; });
      EXPECT_EQ(files.size(), 40U) << "the members before it, and nothing else";
      for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "a/%02d.txt", i);
        EXPECT_EQ(files.count(name), 1U) << name;
      }
      EXPECT_EQ(reader->ExtractedBytes(), 40U * 20000);
    }
    EXPECT_EQ(description[0], description[1]);
    std::filesystem::remove_all(Host(R"(D:\out1)"));
    std::filesystem::remove_all(Host(R"(D:\out4)"));
  }
}

TEST_F(ReadAheadTest, CancellingPartWayStopsTheWorkersAndKeepsWhatWasWritten) {
  MakeArchive(R"(C:\many.zip)", "    for i in range(200): z.writestr('f%03d.txt' % i, text(50000))\n");
  auto reader = Reader(R"(C:\many.zip)", R"(D:\out)", 4);
  std::int32_t calls = 0;
  reader->SetProgressHandler([&](const Progress& progress) {
    ++calls;
    return progress.MembersDone < 17;
  });
  ExpectAutomationError([&] { reader->Extract(); }, 3, "ArchiveComponent.Archive.Extract",
                        {R"(D:\out\f017.txt (the extraction was cancelled))"});
  EXPECT_EQ(calls, 18);
  auto files = Tree(R"(D:\out)");
  EXPECT_EQ(files.size(), 17U);
  EXPECT_EQ(files.count("f016.txt"), 1U);
  EXPECT_EQ(files.count("f017.txt"), 0U);
}

// Small members are written ahead by the workers into the folders the
// extraction has put a member into, and linked into place by the calling
// thread. Whatever the extraction does meanwhile (another folder for some
// members, a target that exists with its own mode, one that is read-only)
// each file ends up as the calling thread alone would write it, and
// nothing else is left anywhere.
TEST_F(ReadAheadTest, MembersWrittenAheadLandOnlyWhereAndAsTheCallingThreadPutsThem) {
  MakeArchive(R"(C:\small.zip)",
              "    for i in range(400): z.writestr('docs/d%d/f%03d.txt' % (i // 100, i), text(r.randint(500, 4000)))\n",
              "", R"(C:\expected)");
  const auto expected = Tree(R"(C:\expected)");
  std::vector<std::string> names;
  auto reader = Reader(R"(C:\small.zip)", R"(D:\out)", 4);
  for (const auto& member : reader->Members()) names.push_back(member.Name);
  ASSERT_EQ(names.size(), 400U);
  const auto relative = [](std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
  };
  const auto mode = [&](const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(Host(path).c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  };
  // Every seventh target exists already, with a mode of its own.
  for (std::size_t i = 0; i < names.size(); i += 7) {
    WriteFile(R"(D:\out\)" + names[i], "old");
    chmod(Host(R"(D:\out\)" + names[i]).c_str(), 0600);
  }
  const std::size_t readOnly = 336;  // one of those
  chmod(Host(R"(D:\out\)" + names[readOnly]).c_str(), 0400);

  reader->SetReadAhead(names);
  std::map<std::string, std::string> out, other;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i % 13 == 5) continue;  // not asked for
    // Some members go to another folder, as one extracted to a new place
    // is.
    const bool elsewhere = i >= 150 && i < 170;
    reader->SetExtractionFolder(elsewhere ? R"(D:\other)" : R"(D:\out)");
    reader->SetFilesToProcess(names[i]);
    if (i == readOnly) {
      ExpectAutomationError([&] { reader->Extract(); }, 70, "ArchiveComponent.Archive.Extract", {"read-only"});
      out[relative(names[i])] = "old";
      continue;
    }
    reader->Extract();
    (elsewhere ? other : out)[relative(names[i])] = expected.at(relative(names[i]));
    if (!elsewhere) {
      const std::string target = R"(D:\out\)" + names[i];
      EXPECT_EQ(mode(target), i % 7 == 0 ? 0600u : 0644u) << target;
    }
  }
  // Not asked for there: left as it was.
  for (std::size_t i = 0; i < names.size(); i += 7)
    if (i % 13 == 5 || (i >= 150 && i < 170)) out[relative(names[i])] = "old";
  auto files = Tree(R"(D:\out)");
  std::erase_if(files, [](const auto& entry) { return entry.first.back() == '/'; });
  EXPECT_TRUE(files == out) << "the members asked for, as written, and nothing else";
  files = Tree(R"(D:\other)");
  std::erase_if(files, [](const auto& entry) { return entry.first.back() == '/'; });
  EXPECT_TRUE(files == other) << "the members asked for there, and nothing else";
}

}  // namespace
