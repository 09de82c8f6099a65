// Loading documents from files and text: encodings, errors and hostile input.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "src/external/LqsXml.h"
#include "tests/common/ErrorMatchers.h"
#include "tests/common/TempDrives.h"

namespace {

using namespace LqsPackage2::LqsXml;
using LqsTest::ExpectAutomationError;

// The tests name files by Windows paths. Host gives the matching path on the real file system,
// which plain POSIX calls such as open need.
class XmlLoad : public LqsTest::TempDrives {
 protected:
  // A file of `size` bytes that starts with `head` and is a hole after it.
  void WriteSparse(const std::string& windowsPath, const std::string& head, std::uint64_t size) {
    // WriteFile has to come first: the open below passes no O_CREAT, so it relies on the file
    // being there already.
    WriteFile(windowsPath, head);
    const int fd = ::open(Host(windowsPath).c_str(), O_WRONLY);
    // The ASSERT macros return from the enclosing function on failure, so this helper has to
    // return void.
    ASSERT_GE(fd, 0);
    // ftruncate lengthens the file without writing the added bytes, which read back as zeros.
    // Where the file system supports holes, a file of more than 2 GiB takes hardly any disk space.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  }
};

// Writes a byte-order mark and then each 16-bit unit as two bytes. 'G' (0x0047) becomes 47 00 in
// little-endian order and 00 47 in big-endian order. A character outside the basic plane is
// already two units in a u16string, and each is swapped on its own, so 𝄞 (D834 DD1E) becomes 34 D8
// 1E DD in little-endian order.
std::string Utf16(const std::u16string& text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : text) {
    const char high = static_cast<char>(c >> 8);
    const char low = static_cast<char>(c & 0xFF);
    // The bytes are appended one char at a time because half of them are zero for ASCII text, and
    // appending them as a C string would stop at the first zero.
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

TEST_F(XmlLoad, ReadsUtf8AndUtf16Files) {
  // The value mixes characters of one, two, three and four UTF-8 bytes. The last one also needs a
  // surrogate pair in UTF-16, so a decoder that handles single units alone would fail here.
  const std::string value = "Grüße €𝄞";
  const std::u16string value16 = u"Grüße €𝄞";
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"utf8.xml", "<Package Value=\"" + value + "\"/>"},
      {"utf8-declared.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Package Value=\"" + value + "\"/>"},
      {"utf8-bom.xml", "\xEF\xBB\xBF<?xml version=\"1.0\"?><Package Value=\"" + value + "\"/>"},
      {"utf16le.xml", Utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Package Value=\"" + value16 + u"\"/>", false)},
      {"utf16be.xml", Utf16(u"<Package Value=\"" + value16 + u"\"/>", true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("C:\\in\\") + c.name;
    WriteFile(path, c.bytes);
    auto doc = Document::Create();
    doc->Load(path);
    // This is an ASSERT because the next line dereferences the root element.
    ASSERT_NE(doc->DocumentElement(), nullptr);
    EXPECT_EQ(doc->DocumentElement()->GetAttribute("Value"), value);
    // One expected string serves all five files: neither the byte-order mark, the declaration nor
    // the line break after it is part of what Xml returns.
    EXPECT_EQ(doc->Xml(), "<Package Value=\"" + value + "\"/>");
  }
}

TEST_F(XmlLoad, FileErrorsNameThePath) {
  // The folder carries an .xml name, so it can be told from a file only by looking at what the
  // path refers to.
  MakeFolder("C:\\folder.xml");
  WriteFile("C:\\plain.txt", "<a/>");
  auto doc = Document::Create();
  // The error number depends on which part of the path fails. It is 53 when the folder exists but
  // the file does not, 76 when the path itself cannot be followed (unmapped drive, relative path,
  // a file used as a folder), and 75 when the target exists but is a folder.
  ExpectAutomationError([&] { doc->Load("C:\\missing.xml"); }, 53, "LqsXml", {"File not found", "C:\\missing.xml"});
  ExpectAutomationError([&] { doc->Load("Q:\\unmapped.xml"); }, 76, "LqsXml", {"Q:\\unmapped.xml"});
  ExpectAutomationError([&] { doc->Load("relative.xml"); }, 76, "LqsXml", {"relative.xml"});
  ExpectAutomationError([&] { doc->Load("C:\\plain.txt\\x.xml"); }, 76, "LqsXml", {"C:\\plain.txt\\x.xml"});
  ExpectAutomationError([&] { doc->Load("C:\\folder.xml"); }, 75, "LqsXml", {"C:\\folder.xml", "folder"});
  EXPECT_EQ(doc->Xml(), "");
}

// Every hostile or broken file is refused with error 75 naming the file,
// and nothing outside the file is read.
TEST_F(XmlLoad, RefusesBrokenAndHostileFiles) {
  WriteFile("C:\\secret.txt", "TOP-SECRET");
  const std::string secretUri = "file://" + Host("C:\\secret.txt");
  // Each entity from lol1 to lol9 repeats the one before it ten times, so fewer than 1,000 bytes
  // of markup stand for 10^9 copies of "lol", about 3 GB, if &lol9; were expanded.
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
  laughs += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
  for (int i = 2; i <= 9; ++i) {
    const std::string prev = "&lol" + std::to_string(i - 1) + ";";
    std::string body;
    for (int k = 0; k < 10; ++k) body += prev;
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"" + body + "\">\n";
  }
  laughs += "]>\n<lolz>&lol9;</lolz>";
  // The length is passed explicitly because the data contains zero bytes, at which a plain C
  // string would end.
  const std::string gzip(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xb3\x09\x48\x4c\xce\x4e\x4c\x4f\x55\x08\x4b\xcc\x29\x4d\xb5"
      "\x55\xca\xcc\x4b\xcb\x49\x2c\x49\x4d\x51\xd2\xb7\x03\x00\xad\x2d\x2c\x92\x1b\x00\x00\x00",
      47);

  struct Case {
    const char* name;
    std::string bytes;
    const char* fragment;
  };
  // The two UTF-16 cases count their bytes by hand. In odd-utf16.xml, 11 bytes are a 2-byte mark
  // and 9 more, so the last unit is incomplete. In lone-surrogate.xml, the bytes 00 D8 form the
  // unit D800, followed by '/' instead of a low surrogate. In bad-utf8.xml, C3 announces a second
  // byte that '(' cannot be.
  const std::vector<Case> cases = {
      {"unclosed.xml", "<Package>\n<Project>\n</Package>", "line 3"},
      {"truncated.xml", "<Package><Project Value=\"abc", "line 1"},
      {"two-roots.xml", "<a/><b/>", "line 1"},
      {"text-only.xml", "just text", "line 1"},
      {"empty.xml", "", "empty"},
      {"undefined-entity.xml", "<a>&nbsp;</a>", "nbsp"},
      {"laughs.xml", laughs, "DOCTYPE"},
      {"external.xml", "<!DOCTYPE a [<!ENTITY s SYSTEM \"" + secretUri + "\">]><a>&s;</a>", "DOCTYPE"},
      {"external-dtd.xml", "<!DOCTYPE a SYSTEM \"" + secretUri + "\"><a/>", "DOCTYPE"},
      {"doctype.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE Package>\n<Package/>", "line 2: a DOCTYPE is not allowed"},
      {"gzip.xml", gzip, "line 1"},
      {"odd-utf16.xml", std::string("\xFF\xFE<\0a\0/\0>\0x", 11), "half a character"},
      {"lone-surrogate.xml", std::string("\xFF\xFE<\0a\0\x00\xD8/\0>\0", 12), "unpaired surrogate"},
      {"bad-utf8.xml", "<a v=\"\xC3(\"/>", "line 1"},
  };
  auto doc = Document::Create();
  // Gives the document known content, so that the check at the end of each round can show that a
  // refused load left it alone.
  doc->LoadXml("<Before/>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("C:\\bad\\") + c.name;
    WriteFile(path, c.bytes);
    // The exception is caught by hand because the description is also checked for text that must
    // be absent.
    try {
      doc->Load(path);
      ADD_FAILURE() << "loaded";
    } catch (const LqsPackage2::AutomationError& error) {
      EXPECT_EQ(error.Number(), 75);
      EXPECT_EQ(error.Source(), "LqsXml");
      EXPECT_NE(error.Description().find(path), std::string::npos) << error.Description();
      EXPECT_NE(error.Description().find(c.fragment), std::string::npos) << error.Description();
      // Finding the secret's text here would mean that an external entity had been resolved and
      // its content had leaked into the message.
      EXPECT_EQ(error.Description().find("TOP-SECRET"), std::string::npos);
      EXPECT_EQ(error.Description().find("inflated"), std::string::npos);
    }
    EXPECT_EQ(doc->Xml(), "<Before/>");
  }
}

TEST_F(XmlLoad, RefusesFilesOverTheSizeCapWithoutReadingThem) {
  struct Case {
    const char* name;
    std::uint64_t size;
  };
  // A sparse file just over the cap, and one whose single attribute would
  // be 2 GiB long.
  const std::vector<Case> cases = {
      {"over-cap.xml", kMaxDocumentBytes + 1},
      {"huge-attribute.xml", (std::uint64_t{2} << 30) + 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("C:\\") + c.name;
    WriteSparse(path, "<Package Value=\"", c.size);
    // The file is malformed as well, since its attribute is never closed. Getting the size message
    // and not a syntax error shows that the size is checked before parsing.
    ExpectAutomationError([&] { Document::Create()->Load(path); }, 75, "LqsXml", {path, "larger than the limit of 256 MiB"});
  }
}

// Below the size cap, libxml2's limit without its huge mode holds for a
// start tag (attributes included) of about 10,000,000 bytes; a text node is
// not limited, and never cut short.
TEST_F(XmlLoad, StartTagsAreLimitedToTenMillionBytesTextIsNot) {
  // 9,999,000 bytes of value leave 1,000 for the rest of the start tag, which keeps the whole tag
  // just under the limit.
  WriteFile("C:\\attribute.xml", "<Package Value=\"" + std::string(9'999'000, 'x') + "\"/>");
  auto doc = Document::Create();
  doc->Load("C:\\attribute.xml");
  EXPECT_EQ(doc->DocumentElement()->GetAttribute("Value").size(), 9'999'000u);
  WriteFile("C:\\attribute.xml", "<Package Value=\"" + std::string(10'000'001, 'x') + "\"/>");
  ExpectAutomationError([&] { doc->Load("C:\\attribute.xml"); }, 75, "LqsXml",
                        {"C:\\attribute.xml", "line 1", "AttValue length too long"});

  WriteFile("C:\\text.xml", "<Package>" + std::string(20'000'000, 'x') + "</Package>");
  doc->Load("C:\\text.xml");
  EXPECT_EQ(doc->DocumentElement()->Text().size(), 20'000'000u);
}

// What the process writes to its standard error while `action` runs.
template <class Action>
std::string StderrOf(Action&& action) {
  // Anything still buffered belongs to the time before the action, so it is flushed to the real
  // stderr first.
  std::fflush(stderr);
  const int saved = ::dup(2);
  std::FILE* file = std::tmpfile();
  // The duplicate keeps the temporary file open after fclose has released the stream. The file
  // disappears once its last descriptor is closed.
  const int capture = ::dup(::fileno(file));
  std::fclose(file);
  ::dup2(capture, 2);
  try {
    action();
  } catch (...) {
    // The real stderr must be back in place before the exception leaves, or the rest of the test
    // run would go on writing to the capture file.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(capture);
    throw;
  }
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  // Descriptor 2 was a duplicate of the capture descriptor and shared its file offset, which now
  // stands at the end of the output. Without the seek back to the start, the read loop would get
  // nothing.
  std::string written;
  ::lseek(capture, 0, SEEK_SET);
  char buffer[4096];
  for (ssize_t got; (got = ::read(capture, buffer, sizeof buffer)) > 0;) written.append(buffer, static_cast<std::size_t>(got));
  ::close(capture);
  return written;
}

// A declared encoding whose conversion fails makes libxml2 report without
// its parser: that report is the reason given, and nothing reaches stderr.
TEST_F(XmlLoad, LibraryMessagesGoIntoTheErrorNeverToStderr) {
  // The first fragment begins with the file name, which pins down that the library's reason
  // follows the path directly, with no line number in between.
  const struct {
    const char* name;
    std::string bytes;
    const char* fragment;
  } cases[] = {
      {"sjis.xml", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<a>\x82\xFF\x82</a>",
       "sjis.xml: input conversion failed due to input error, bytes 0x82 0xFF"},
      {"eucjp.xml", "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><a>\xFF\xFE\xFD</a>",
       "input conversion failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("C:\\") + c.name;
    WriteFile(path, c.bytes);
    const std::string written = StderrOf([&] {
      ExpectAutomationError([&] { Document::Create()->Load(path); }, 75, "LqsXml", {path, c.fragment});
    });
    EXPECT_EQ(written, "");
  }
}

// Empty elements or attributes cost a tree node of a hundred bytes and more
// for every few bytes of markup: the counts bound a document's memory.
TEST_F(XmlLoad, ElementAndNodeCountsAreLimited) {
  // The root element r counts too, so a unit holding one element gives count + 1 elements.
  const auto repeated = [](const std::string& unit, std::uint64_t count) {
    std::string text = "<r>";
    text.reserve(unit.size() * count + 8);
    for (std::uint64_t i = 0; i < count; ++i) text += unit;
    return text + "</r>";
  };
  auto doc = Document::Create();
  // 1,499,999 a elements and the root make exactly 1,500,000, the largest number accepted. One
  // more a below makes 1,500,001 and is refused.
  WriteFile("C:\\most.xml", repeated("<a/>", kMaxDocumentElements - 1));
  doc->Load("C:\\most.xml");
  EXPECT_EQ(doc->GetElementsByTagName("a")->Length(), static_cast<std::int32_t>(kMaxDocumentElements - 1));
  doc->LoadXml("<Before/>");

  WriteFile("C:\\elements.xml", repeated("<a/>", kMaxDocumentElements));
  ExpectAutomationError([&] { doc->Load("C:\\elements.xml"); }, 75, "LqsXml",
                        {"C:\\elements.xml", "line 1", "more than 1500000 elements"});
  // Nine attributes an element: the node count is passed long before the
  // element count.
  WriteFile("C:\\attributes.xml",
            repeated("<a b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" g=\"\" h=\"\" i=\"\" j=\"\"/>", kMaxDocumentNodes / 19 + 1));
  // The divisor takes an element with its nine attributes as 19 nodes. 3,000,000 / 19 + 1 gives
  // 157,895 elements, or 3,000,005 nodes, just over the limit.
  ExpectAutomationError([&] { doc->Load("C:\\attributes.xml"); }, 75, "LqsXml",
                        {"C:\\attributes.xml", "more than 3000000 nodes"});
  // Each unit is one text and one comment, so 1,500,000 units make 3,000,000 nodes and the root is
  // the one too many. With a single element in the text, the element limit cannot be what stops
  // it.
  ExpectAutomationError([&] { doc->LoadXml(repeated("x<!---->", kMaxDocumentNodes / 2)); }, 75, "LqsXml",
                        {"the XML text", "more than 3000000 nodes"});
  EXPECT_EQ(doc->Xml(), "<Before/>");
}

TEST_F(XmlLoad, XIncludeIsNotFollowed) {
  WriteFile("C:\\secret.xml", "<Secret>TOP-SECRET</Secret>");
  const std::string text = "<Package xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" +
                           Host("C:\\secret.xml") + "\"/></Package>";
  WriteFile("C:\\include.xml", text);
  auto doc = Document::Create();
  // The href names a file that exists, so the unchanged output below cannot be explained by a
  // failed lookup.
  doc->Load("C:\\include.xml");
  EXPECT_EQ(doc->Xml(), text);
}

TEST(XmlLoadText, TextGetsTheSameProtections) {
  struct Case {
    const char* what;
    std::string text;
    const char* fragment;
  };
  const std::vector<Case> cases = {
      {"doctype", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", "a DOCTYPE is not allowed"},
      {"unclosed", "<a>", "line 1"},
      {"empty", "", "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectAutomationError([&] { Document::Create()->LoadXml(c.text); }, 75, "LqsXml", {"the XML text", c.fragment});
  }
  // A byte-order mark in front of text is allowed, and a declared encoding
  // does not override the UTF-8 of a text.
  auto doc = Document::Create();
  // Read as ISO-8859-1, the two UTF-8 bytes of ü would come out as the two characters "Ã¼".
  doc->LoadXml("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a v=\"ü\"/>");
  EXPECT_EQ(doc->DocumentElement()->GetAttribute("v"), "ü");
}

}  // namespace
