// The manifest's file form right after CreatePackage: the bytes written, a
// standard parser's reading of them, and LqsXml loading them back.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "src/external/LqsXml.h"
#include "src/package/Package.h"
#include "src/support/modFileOperations.h"
#include "tests/common/RunCommand.h"
#include "tests/package/PackageFixture.h"

namespace {

using namespace LqsPackage2;
using LqsTest::PackageTest;

// UTF-16LE bytes of a UTF-8 text (code points up to U+FFFF are enough here).
std::string Utf16Le(const std::string& utf8) {
  // The text must be complete, well-formed UTF-8, because the loop reads the continuation bytes
  // without checking that they are there.
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    char32_t code = byte;
    std::size_t length = 1;
    // The lead byte gives the length and the top bits. For "Ü" (C3 9C) it is 0xC3, so the length
    // is 2 and the code starts as 0x03.
    if (byte >= 0xE0) {
      code = byte & 0x0Fu;
      length = 3;
    } else if (byte >= 0xC0) {
      code = byte & 0x1Fu;
      length = 2;
    }
    // Each continuation byte adds six bits: (0x03 << 6) | 0x1C makes 0xDC, the code point of "Ü".
    for (std::size_t k = 1; k < length; ++k)
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    // The low byte goes first, so 0xDC is written as DC 00.
    out += static_cast<char>(code & 0xFFu);
    out += static_cast<char>((code >> 8) & 0xFFu);
    i += length;
  }
  return out;
}

// The package name mixes a non-ASCII letter with characters XML must escape, so one document
// exercises both the encoding and the escaping.
TEST_F(PackageTest, SavedManifestHasTheFileFormAndReadsBack) {
  auto package = CreatedPackage();
  package->SetPackageName("Übersetzung & <Probe>");
  const auto document = Manifest(*package);
  modFileOperations::SaveXmlDocument(document, "C:\\Out\\Contents.xml");

  const std::string bytes = ReadFile("C:\\Out\\Contents.xml");
  const std::string header = std::string("\xFF\xFE", 2) + Utf16Le("<?xml version=\"1.0\"?> \r\n");
  // This has to stop the test, since substr() below throws when the file is shorter than the
  // header.
  ASSERT_GE(bytes.size(), header.size());
  EXPECT_EQ(bytes.substr(0, header.size()), header);
  EXPECT_EQ(bytes.substr(header.size()), Utf16Le(document->Xml()));

  // LqsXml reads back the same tree.
  auto loaded = LqsXml::Document::Create();
  loaded->Load("C:\\Out\\Contents.xml");
  EXPECT_EQ(loaded->Xml(), document->Xml());

  // So does a standard parser that knows nothing of this library.
  if (LqsTest::RunCommand("python3 -c 'import xml.dom.minidom' 2>/dev/null").status != 0)
    GTEST_SKIP() << "python3 with xml.dom.minidom is not available";
  // Prints the root with its version, one line per child element listing that element's own
  // children, then the name and the type. The nodeType test skips text nodes, which have no
  // tagName.
  const std::string script =
      "import sys, xml.dom.minidom as m\n"
      "d = m.parse(sys.argv[1]).documentElement\n"
      "print(d.tagName, d.getAttribute('PackageVersion'))\n"
      "for g in d.childNodes:\n"
      "    if g.nodeType == g.ELEMENT_NODE:\n"
      "        print(g.tagName, ','.join(c.tagName for c in g.childNodes if c.nodeType == "
      "c.ELEMENT_NODE))\n"
      "print(d.getElementsByTagName('PackageName')[0].getAttribute('Value'))\n"
      "print(d.getElementsByTagName('Type')[0].getAttribute('Value'))\n";
  WriteFile("C:\\Out\\read.py", script);
  // The encoding is forced so that "Ü" does not depend on the locale, and stderr is merged so that
  // a Python traceback shows up in the failure message.
  const auto [status, output] =
      LqsTest::RunCommand("PYTHONIOENCODING=utf-8 python3 '" + Host("C:\\Out\\read.py") + "' '" +
                          Host("C:\\Out\\Contents.xml") + "' 2>&1");
  EXPECT_EQ(status, 0) << output;
  // "Containers " keeps a trailing space: print() separates the tag from a joined list that is
  // empty here.
  EXPECT_EQ(output, "KorvelPackage " + package->PackageDllVersion() +
                        "\n"
                        "PackageDetails PackageName,PackageId,Description,Type,CreatedOn,Tms,Tbs\n"
                        "Project Name,RootProjectId,ParentProjectId\n"
                        "Sender Name,Email\n"
                        "Containers \n"
                        "Übersetzung & <Probe>\n"
                        "Request\n");
}

}  // namespace
