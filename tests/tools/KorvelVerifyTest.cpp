// korvel verify on the sample package and on damaged copies of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/tools/KorvelFixture.h"

namespace KorvelTesting {
namespace {

namespace fs = std::filesystem;

// Builds a package, damages a copy or the package itself, and checks that korvel verify exits with
// 0 for a sound package and 1 for a damaged one. The report has to name the container and, for
// damage inside a container, the member too. Each test makes its own build first, and TempIsEmpty
// checks that verify leaves nothing in root_/tmp.
class KorvelVerifyTest : public KorvelFixture {
 protected:
  bool TempIsEmpty() const { return fs::is_empty(root_ / "tmp"); }
};

TEST_F(KorvelVerifyTest, SoundPackagePasses) {
  ASSERT_EQ(Build({"--quiet"}).status, 0);
  const Result verified = Korvel({"verify", Package().string()});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  EXPECT_NE(verified.out.find(": sound"), std::string::npos) << verified.out;
  EXPECT_TRUE(TempIsEmpty());
  const Result json = Korvel({"verify", "--json", Package().string()});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"problemCount\":0"), std::string::npos) << json.out;
}

TEST_F(KorvelVerifyTest, DamagedPackagesNameContainerAndMember) {
  ASSERT_EQ(Build({"--quiet"}).status, 0);
  const struct {
    const char* mode;
    const char* line;  // the problem line expected, up to its description
  } cases[] = {
      {"flip", "PackageData1.lqpc: help\\changes.txt: "},
      {"missing", "PackageData1.lqpc: readme.txt: the manifest lists it, but the container archive does not hold it"},
      {"extra", "PackageData1.lqpc: extra.txt: the container archive holds it, but the manifest does not list it"},
      {"hostile", "PackageData1.lqpc: \\\\server\\share\\readme.txt: "},
  };
  for (const auto& c : cases) {
    // Each kind of damage goes into its own file made from the intact package, so the cases do not
    // add up.
    const fs::path damaged = root_ / (std::string(c.mode) + ".lqp");
    ASSERT_EQ(Run("python3", {DAMAGE_SCRIPT, Package().string(), damaged.string(), c.mode}).status, 0);
    const Result verified = Korvel({"verify", damaged.string()});
    EXPECT_EQ(verified.status, 1) << c.mode << verified.out << verified.err;
    EXPECT_NE(verified.out.find(c.line), std::string::npos) << c.mode << "\n" << verified.out;
    EXPECT_NE(verified.out.find(" problem"), std::string::npos) << verified.out;
    EXPECT_TRUE(TempIsEmpty()) << c.mode;
  }
  // Reads the flip.lqp that the loop has written, so this has to come after it.
  const Result json = Korvel({"verify", "--json", (root_ / "flip.lqp").string()});
  EXPECT_EQ(json.status, 1);
  EXPECT_NE(json.out.find("\"container\":\"PackageData1.lqpc\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("CRC"), std::string::npos) << json.out;
}

TEST_F(KorvelVerifyTest, PackageFlippedInItsOwnArchiveNamesTheContainer) {
  ASSERT_EQ(Build({"--quiet"}).status, 0);
  // The first entry is a stored container archive: a byte inside it breaks
  // the package archive's CRC for that entry.
  std::string bytes = ReadFile(Package());
  // Offset 200 has to fall into the first entry's data. A zip local header takes 30 bytes and the
  // name PackageData1.lqpc 17, so the data starts at 47, or later if there is an extra field. XOR
  // with 0xff inverts all eight bits, so the byte is sure to change.
  bytes[200] = static_cast<char>(bytes[200] ^ 0xff);
  WriteFile(Package(), bytes);
  const Result verified = Korvel({"verify", Package().string()});
  EXPECT_EQ(verified.status, 1) << verified.out << verified.err;
  EXPECT_NE(verified.out.find("PackageData1.lqpc: "), std::string::npos) << verified.out;
  EXPECT_TRUE(TempIsEmpty());
}

}  // namespace
}  // namespace KorvelTesting
