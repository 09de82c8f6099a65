// The hostile packages, received one by one: each is refused with a clear
// error (its number, source and reason) or, where it holds nothing that
// leaves the receiving roots, received; either way nothing outside the
// roots changes and the undo brings the project folders back as they were.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "fuzz/HostileCases.h"

namespace {

struct Expected {
  std::int32_t number = 0;  // 0: received without an error
  std::string source;
  std::string reason;  // a part of the description
};

constexpr const char* kExtract = "LqsPackage2.PackageContainer.ExtractSingleFile";
constexpr const char* kOpen = "LqsPackage2.Package.OpenPackage";
constexpr const char* kMembers = "ArchiveComponent.Archive.Members";
constexpr const char* kArchiveExtract = "ArchiveComponent.Archive.Extract";

const std::map<std::string, Expected>& Expectations() {
  static const std::map<std::string, Expected> table = {
      {"dotdot", {75, kExtract, "leads above the root of C:\\Trans\\L1031"}},
      {"backslash-dotdot", {75, kExtract, "leads above the root of C:\\Trans\\L1031"}},
      {"absolute", {75, kExtract, "absolute or names a share"}},
      {"drive", {75, kExtract, "names a drive"}},
      {"share", {75, kExtract, "absolute or names a share"}},
      {"long-prefix", {75, kExtract, "names a drive"}},
      // Lands inside the language folder, as its own file.
      {"case-collision", {}},
      // A container holding a name no Windows file may carry is refused whole.
      {"control-character", {75, kMembers, "member \"a\\x01b.txt\" refused: a member name with a control character"}},
      {"link", {75, kArchiveExtract, "a symbolic link"}},
      // Only the member below the link's name is read, into a real folder.
      {"link-folder", {}},
      {"duplicate", {58, kMembers, "already exists"}},
      // Read past the NUL, not cut short at it nor shown as a space.
      {"nul-in-name", {75, kMembers, "member \"guide.doc\\x00evil\" refused: a member name with a control character"}},
      {"size-larger", {75, kArchiveExtract, "shorter than declared"}},
      {"size-smaller", {75, kArchiveExtract, "longer than declared"}},
      {"size-huge", {75, kArchiveExtract, "shorter than declared"}},
      {"wrong-crc", {75, kArchiveExtract, "does not match its CRC"}},
      {"encrypted", {75, kArchiveExtract, "encrypted"}},
      {"unknown-method", {75, kArchiveExtract, "unsupported compression method"}},
      {"aes-method", {75, kMembers, "inconsistent"}},
      {"overlapping", {75, kMembers, "inconsistent"}},
      // 32 MiB are far below the limits of a member and of an archive.
      {"deflate-bomb", {}},
      {"container-bomb", {}},
      {"deflate-bomb-declared-small", {75, kArchiveExtract, "longer than declared"}},
      {"through-project-link", {75, kExtract, "passes through a link that leads out of"}},
      {"onto-project-device-link", {75, kExtract, "not a regular file"}},
      // Beside one container of three files a manifest may take 256 MiB and
      // 1 KiB for each file, and hold 1,500,000 elements and 4 for each.
      {"manifest-declared-huge", {75, kArchiveExtract, "more than 268438528 bytes, the limit for one member"}},
      {"manifest-wrong-crc", {75, kArchiveExtract, "does not match its CRC"}},
      {"manifest-doctype", {75, "LqsXml", "a DOCTYPE is not allowed"}},
      {"manifest-external-entity", {75, "LqsXml", "a DOCTYPE is not allowed"}},
      {"manifest-entity-bomb", {75, "LqsXml", "a DOCTYPE is not allowed"}},
      {"manifest-broken-utf16", {75, "LqsXml", "Contents.xml: line 1"}},
      {"manifest-deep-nesting", {75, "LqsXml", "depth"}},
      {"manifest-huge-element-count", {75, "LqsXml", "more than 1500012 elements"}},
      {"manifest-archive-with-folder", {75, kOpen, "holds a folder separator"}},
      {"manifest-archive-above", {75, kOpen, "holds a folder separator"}},
      {"manifest-archive-drive", {75, kOpen, "holds a folder separator"}},
      {"manifest-archive-missing", {53, kArchiveExtract, "no member \"PackageData9.lqpc\""}},
      // A drive path is read only when the receiver's own mappings name it.
      {"manifest-network-outside-share", {75, kExtract, "outside any share, and no network mapping"}},
      {"manifest-network-climbing", {75, kExtract, "not a full drive or share path"}},
      {"datafile-path-escape",
       {13, "LqsDb.SystemDb.ReadPackageDataFile", "Record.Files[0].File.Path"}},
  };
  return table;
}

class HostileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LqsFuzz::Sandbox& sandbox = LqsFuzz::Sandbox::Get();
    (void)LqsFuzz::HostileCases();
    sandbox.Write("\\\\srv\\share\\pub\\shared.doc", "published once");
    sandbox.SetWritable({"C/Temp", "C/Backup", "C/Trans", "C/Scratch", "C/In"});
    sandbox.Watch();
  }
};

TEST_F(HostileTest, EachPackageIsRefusedClearlyOrContainedAndUndoRestoresTheProject) {
  int tried = 0;
  int refused = 0;
  for (const LqsFuzz::HostileCase& hostile : LqsFuzz::HostileCases()) {
    if (hostile.target != "package") continue;
    SCOPED_TRACE(hostile.name);
    const auto expected = Expectations().find(hostile.name);
    ASSERT_NE(expected, Expectations().end()) << "no expectation for " << hostile.name;
    ++tried;
    const LqsFuzz::Received received = LqsFuzz::ReceivePackage(hostile.bytes);
    if (expected->second.number == 0) {
      EXPECT_TRUE(received.opened);
      for (const auto& error : received.errors)
        ADD_FAILURE() << error.number << " in " << error.source << ": " << error.description;
    } else {
      ++refused;
      ASSERT_FALSE(received.errors.empty()) << "nothing was refused";
      const LqsFuzz::RaisedError& first = received.errors.front();
      EXPECT_EQ(first.number, expected->second.number) << first.description;
      EXPECT_EQ(first.source, expected->second.source) << first.description;
      EXPECT_NE(first.description.find(expected->second.reason), std::string::npos)
          << "\"" << first.description << "\" lacks \"" << expected->second.reason << "\"";
    }
    EXPECT_EQ(received.unrestored, "");
    EXPECT_EQ(LqsFuzz::Sandbox::Get().WatchedChange(), "");
  }
  std::printf("hostile packages: %d refused of %d tried; %d received inside their roots\n",
              refused, tried, tried - refused);
}

}  // namespace
