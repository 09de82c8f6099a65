// Members on both sides of the whole-member bound (deflated whole, or in
// blocks joined into one stream), written with threads of their own, inline and with a
// shared pool: what standard tools read back, how large it comes out next to
// zip -6, and what happens when sources change or fail between Add and Close.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/archive/WorkerPool.h"
#include "src/external/ArchiveComponent.h"
#include "tests/common/ErrorMatchers.h"
#include "tests/common/RunCommand.h"
#include "tests/common/TempDrives.h"

namespace {

using LqsPackage2::ArchiveComponent::Archive;
using LqsPackage2::ArchiveComponent::CompressionMethod;
using LqsPackage2::ArchiveComponent::ArchivePtr;
using LqsPackage2::ArchiveComponent::WorkerPool;
using LqsPackage2::ArchiveComponent::WorkerPoolPtr;
using LqsTest::ExpectAutomationError;
using LqsTest::Quote;
using LqsTest::RunCommand;

constexpr std::size_t kMiB = 1 << 20;

// Document-like text: sentences of words from a vocabulary of thousands, as
// documents have (a handful of words repeated would favour one deflater).
std::string Text(std::size_t bytes, unsigned seed) {
  static const std::vector<std::string> words = [] {
    static const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "te", "vi", "zo", "ber",
                                      "dan", "fel", "gor", "han", "jun", "kel", "mar", "nor",
                                      "pel", "ster", "tion", "ung", "en"};
    std::mt19937 random(1);
    std::vector<std::string> list;
    for (int i = 0; i < 4000; ++i) {
      std::string word;
      for (int n = 1 + static_cast<int>(random() % 4); n > 0; --n) word += syllables[random() % 23];
      list.push_back(word);
    }
    return list;
  }();
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < bytes) {
    text += words[random() % words.size()];
    text += random() % 13 == 0 ? ".\n" : " ";
  }
  text.resize(bytes);
  return text;
}

std::string Noise(std::size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(bytes, '\0');
  for (char& c : data) c = static_cast<char>(random() & 0xFF);
  return data;
}

struct Case {
  const char* name;
  std::string data;
  const char* method;  // what zipfile reports: "8" deflated, "0" stored
};

// Around the whole-member bound of 2 MiB, in text and in noise.
std::vector<Case> Cases() {
  return {{"empty.txt", "", "0"},
          {"one.txt", "x", "0"},
          {"small.txt", Text(3000, 1), "8"},
          {"below.txt", Text(2 * kMiB - 1, 2), "8"},
          {"at.txt", Text(2 * kMiB, 3), "8"},
          {"above.txt", Text(2 * kMiB + 1, 4), "8"},
          {"large.txt", Text(5 * kMiB + 12345, 5), "8"},
          {"noise-small.bin", Noise(70000, 6), "0"},
          {"noise-large.bin", Noise(5 * kMiB, 7), "0"},
          // Random at first sight, but they shrink: a random head before
          // text, and a random run repeated.
          {"noise-head.txt", Noise(6000, 8) + Text(200000, 9), "8"},
          {"noise-repeated.bin", [] {
             std::string run = Noise(3000, 10), data;
             while (data.size() < 300000) data += run;
             return data;
           }(), "8"}};
}

class DeflatePathTest : public LqsTest::TempDrives {
 protected:
  void WriteCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) WriteFile(std::string(R"(C:\src\)") + c.name, c.data);
  }

  ArchivePtr Writer(const std::string& path) {
    auto archive = Archive::Create();
    archive->SetArchiveFilePath(path);
    archive->SetBaseFolder(R"(C:\src)");
    return archive;
  }

  void AddAll(Archive& archive, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      archive.SetFilesToProcess(c.name);
      EXPECT_EQ(archive.Add(), 0);
    }
  }

  // Name, method, size and SHA-256 of each member as Python's zipfile reads
  // them, after its CRC check of every member.
  std::string Listing(const std::string& host) {
    const std::string script = Host(R"(C:\list.py)");
    WriteFile(R"(C:\list.py)", R"(import hashlib, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print("bad", z.testzip())
    for i in z.infolist():
        print(i.filename, i.compress_type, i.file_size, hashlib.sha256(z.read(i)).hexdigest()[:16])
)");
    const auto result = RunCommand("python3 " + Quote(script) + " " + Quote(host) + " 2>&1");
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }

  // The listing the cases should give.
  static std::string Expected(const std::vector<Case>& cases) {
    std::string text = "bad None\n";
    for (const Case& c : cases)
      text += std::string(c.name) + " " + c.method + " " + std::to_string(c.data.size()) + " " +
              Sha(c.data) + "\n";
    return text;
  }

  static std::string Sha(const std::string& data) {
    // One name per process: the test programs run side by side.
    const std::string file = std::filesystem::temp_directory_path() /
                             ("deflate-path-sha-" + std::to_string(getpid()) + ".bin");
    {
      std::FILE* out = std::fopen(file.c_str(), "wb");
      std::fwrite(data.data(), 1, data.size(), out);
      std::fclose(out);
    }
    auto result = RunCommand("sha256sum " + Quote(file) + " | cut -c1-16");
    std::filesystem::remove(file);
    result.output.pop_back();
    return result.output;
  }

  // unzip, bsdtar and 7-Zip test every member's CRC.
  static void ExpectStandardToolsAccept(const std::string& host) {
    LqsTest::ExpectSevenZipPasses(host);
    const auto unzip = RunCommand("unzip -t " + Quote(host) + " 2>&1");
    EXPECT_EQ(unzip.status, 0) << unzip.output;
    const auto bsdtar = RunCommand("bsdtar -xOf " + Quote(host) + " >/dev/null 2>&1 && echo ok");
    EXPECT_EQ(bsdtar.output, "ok\n");
  }
};

TEST_F(DeflatePathTest, MembersOnBothSidesOfTheWholeMemberBoundReadBackAndAreNoLargerThanZip) {
  const auto cases = Cases();
  WriteCases(cases);
  const std::string expected = Expected(cases);
  const auto zip = RunCommand("cd " + Quote(Host(R"(C:\src)")) + " && zip -q -6 -r " +
                              Quote(HostRoot() + "/zip6.zip") + " . 2>&1");
  ASSERT_EQ(zip.status, 0) << zip.output;
  const auto zipSize = std::filesystem::file_size(HostRoot() + "/zip6.zip");

  // Stored as they are, the large ones are read ahead in blocks by the
  // workers.
  std::vector<Case> storedCases = cases;
  for (Case& c : storedCases) c.method = "0";
  const std::string expectedStored = Expected(storedCases);

  const WorkerPoolPtr shared = WorkerPool::Create(3);
  struct Way {
    const char* label;
    int threads;
    WorkerPoolPtr pool;
    bool stored;
  };
  for (const Way& way : {Way{"inline", 1, nullptr, false}, Way{"own threads", 4, nullptr, false},
                         Way{"shared pool", 0, shared, false}, Way{"shared pool again", 0, shared, false},
                         Way{"stored inline", 1, nullptr, true}, Way{"stored own threads", 4, nullptr, true},
                         Way{"stored shared pool", 0, shared, true}}) {
    SCOPED_TRACE(way.label);
    const std::string path = std::string(R"(C:\out\)") + way.label + ".zip";
    MakeFolder(R"(C:\out)");
    auto archive = Writer(path);
    archive->SetThreads(way.threads);
    archive->SetPool(way.pool);
    if (way.stored) archive->SetCompression(CompressionMethod::Store);
    AddAll(*archive, cases);
    archive->Close();
    EXPECT_EQ(Listing(Host(path)), way.stored ? expectedStored : expected);
    ExpectStandardToolsAccept(Host(path));
    if (!way.stored) {
      EXPECT_LE(std::filesystem::file_size(Host(path)), zipSize);
    }
  }
}

// A large member is deflated in blocks of 512 KiB, each a stream of its own
// until its final mark is cleared and an empty stored block ends it. Where a
// block's stream ends within its last byte varies with the data, and
// libdeflate ends blocks of noise with stored blocks of its own: many seams
// of text, noise and runs, a member of whole blocks and one whose last block
// is one byte, at the fastest and the smallest level, must each read back as
// one stream in every standard tool.
TEST_F(DeflatePathTest, MembersOfManyBlocksJoinIntoOneStreamAtEverySeam) {
  constexpr std::size_t kBlock = 512 * 1024;
  std::string seams;
  for (unsigned i = 0; seams.size() < 40 * kBlock; ++i)
    seams += Text(50000 + 7919 * (i % 37), 100 + i);
  std::string mixed;
  for (unsigned i = 0; mixed.size() < 12 * kBlock; ++i) {
    mixed += Text(300000 + 101 * i, 200 + i);
    mixed += Noise(200000 + 13 * i, 300 + i);
    mixed += std::string(150000 + i, static_cast<char>('a' + i % 26));
  }
  const std::vector<Case> cases = {{"seams.txt", seams, "8"},
                                   {"mixed.bin", mixed, "8"},
                                   {"whole-blocks.txt", Text(8 * kBlock, 31), "8"},
                                   {"one-byte-more.txt", Text(8 * kBlock + 1, 32), "8"}};
  WriteCases(cases);
  MakeFolder(R"(C:\out)");
  const WorkerPoolPtr pool = WorkerPool::Create(4);
  for (const int level : {1, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const std::string path = R"(C:\out\level)" + std::to_string(level) + ".zip";
    auto archive = Writer(path);
    archive->SetPool(pool);
    archive->SetCompressionLevel(level);
    AddAll(*archive, cases);
    archive->Close();
    EXPECT_EQ(Listing(Host(path)), Expected(cases));
    ExpectStandardToolsAccept(Host(path));
  }
}

// Large stored members are read ahead in blocks that only need an output
// buffer, large deflated ones in blocks that need input and a little more
// output; the jobs are reused from one kind to the other. Whatever a job's
// buffers hold, the pool's budget must have counted it, or the bytes in
// flight outgrow the budget. Once the archive is written, the budget is
// whole again for the next one.
TEST_F(DeflatePathTest, JobBuffersReusedAcrossStoredAndDeflatedBlocksStayWithinTheBudget) {
  const std::vector<Case> cases = {{"first.bin", Noise(5 * kMiB, 20), "0"},
                                   {"text.txt", Text(6 * kMiB, 21), "8"},
                                   {"second.bin", Noise(5 * kMiB + 777, 22), "0"},
                                   {"more.txt", Text(3 * kMiB, 23), "8"}};
  WriteCases(cases);
  const WorkerPoolPtr pool = WorkerPool::Create(3);
  MakeFolder(R"(C:\out)");
  auto archive = Writer(R"(C:\out\mixed.zip)");
  archive->SetPool(pool);
  for (const Case& c : cases) {
    archive->SetCompression(c.method[0] == '0' ? CompressionMethod::Store : CompressionMethod::Deflate);
    archive->SetFilesToProcess(c.name);
    EXPECT_EQ(archive->Add(), 0);
  }
  archive->Close();
  EXPECT_EQ(Listing(Host(R"(C:\out\mixed.zip)")), Expected(cases));
  EXPECT_EQ(pool->Internal().Overdrawn(), 0u);
  EXPECT_EQ(pool->Internal().InFlightBytes(), 0u);
}

// Between Add and Close a small member may change: it is taken as it is
// then, as a large one is, unless it outgrew what one buffer holds; one that
// is gone fails Close naming it. A failed archive leaves its pool fit for the
// next one.
TEST_F(DeflatePathTest, SmallMembersChangedBeforeCloseWithOwnThreadsOrASharedPool) {
  const WorkerPoolPtr shared = WorkerPool::Create(2);
  for (const WorkerPoolPtr& pool : {WorkerPoolPtr{}, shared}) {
    SCOPED_TRACE(pool ? "shared pool" : "own threads");
    WriteFile(R"(C:\src\grows.txt)", Text(1000, 8));
    WriteFile(R"(C:\src\shrinks.txt)", Text(9000, 9));
    WriteFile(R"(C:\src\balloons.txt)", Text(1000, 10));
    WriteFile(R"(C:\src\vanishes.txt)", Text(1000, 11));
    WriteFile(R"(C:\src\small.txt)", Text(1000, 14));

    auto archive = Writer(R"(C:\changed.zip)");
    archive->SetThreads(4);
    archive->SetPool(pool);
    AddAll(*archive, {{"grows.txt", "", ""}, {"shrinks.txt", "", ""}});
    const std::string grown = Text(300000, 12);
    const std::string shrunk = Text(10, 13);
    WriteFile(R"(C:\src\grows.txt)", grown);
    WriteFile(R"(C:\src\shrinks.txt)", shrunk);
    archive->Close();
    EXPECT_EQ(Listing(Host(R"(C:\changed.zip)")),
              Expected({{"grows.txt", grown, "8"}, {"shrinks.txt", shrunk, "0"}}));

    auto balloon = Writer(R"(C:\balloon.zip)");
    balloon->SetPool(pool);
    AddAll(*balloon, {{"balloons.txt", "", ""}});
    std::filesystem::resize_file(Host(R"(C:\src\balloons.txt)"), 5 * kMiB);
    ExpectAutomationError([&] { balloon->Close(); }, 75, "ArchiveComponent.Archive.Close",
                          {R"(C:\src\balloons.txt)", "changed while it was being archived"});
    EXPECT_FALSE(std::filesystem::exists(Host(R"(C:\balloon.zip)")));

    auto gone = Writer(R"(C:\gone.zip)");
    gone->SetPool(pool);
    AddAll(*gone, {{"small.txt", "", ""}, {"vanishes.txt", "", ""}});
    std::filesystem::remove(Host(R"(C:\src\vanishes.txt)"));
    ExpectAutomationError([&] { gone->Close(); }, 53, "ArchiveComponent.Archive.Close",
                          {R"(C:\src\vanishes.txt)"});
    EXPECT_FALSE(std::filesystem::exists(Host(R"(C:\gone.zip)")));
  }
}

// Small members go to the workers in batches. One that is gone fails Close
// wherever it falls in its batch; the batches queued behind it are taken
// back, the ones being run are waited for, and the pool writes the next
// archive from a whole budget.
TEST_F(DeflatePathTest, AFailedMemberInABatchLeavesThePoolWhole) {
  std::vector<Case> cases;
  for (int i = 0; i < 400; ++i) {
    const std::string data = Text(500 + 37 * static_cast<std::size_t>(i % 50), 400 + static_cast<unsigned>(i));
    cases.push_back({nullptr, data, "8"});
  }
  std::vector<std::string> names;
  for (std::size_t i = 0; i < cases.size(); ++i) names.push_back("m" + std::to_string(1000 + i) + ".txt");
  for (std::size_t i = 0; i < cases.size(); ++i) cases[i].name = names[i].c_str();
  WriteCases(cases);
  const WorkerPoolPtr pool = WorkerPool::Create(3);
  for (const std::size_t gone : {std::size_t{0}, std::size_t{17}, std::size_t{250}, cases.size() - 1}) {
    SCOPED_TRACE("gone: " + names[gone]);
    auto archive = Writer(R"(C:\failed.zip)");
    archive->SetPool(pool);
    AddAll(*archive, cases);
    const std::string kept = ReadFile(std::string(R"(C:\src\)") + names[gone]);
    std::filesystem::remove(Host(std::string(R"(C:\src\)") + names[gone]));
    ExpectAutomationError([&] { archive->Close(); }, 53, "ArchiveComponent.Archive.Close",
                          {std::string(R"(C:\src\)") + names[gone]});
    EXPECT_FALSE(std::filesystem::exists(Host(R"(C:\failed.zip)")));
    EXPECT_EQ(pool->Internal().InFlightBytes(), 0u);
    WriteFile(std::string(R"(C:\src\)") + names[gone], kept);
  }
  auto archive = Writer(R"(C:\whole.zip)");
  archive->SetPool(pool);
  AddAll(*archive, cases);
  archive->Close();
  EXPECT_EQ(Listing(Host(R"(C:\whole.zip)")), Expected(cases));
  EXPECT_EQ(pool->Internal().InFlightBytes(), 0u);
  EXPECT_EQ(pool->Internal().Overdrawn(), 0u);
}

TEST(WorkerPoolTest, NegativeThreadCountsAreRefused) {
  ExpectAutomationError([] { WorkerPool::Create(-1); }, 5, "ArchiveComponent.WorkerPool.Create",
                        {"-1 threads"});
  EXPECT_GE(WorkerPool::Create(0)->Threads(), 1);
}

}  // namespace
