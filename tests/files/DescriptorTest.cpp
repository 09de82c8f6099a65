#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/automation/AutomationError.h"
#include "src/files/clsDescriptor.h"

namespace LqsPackage2 {
namespace {

std::shared_ptr<clsDescriptor> Make(const std::string& text) {
  auto d = clsDescriptor::Create();
  d->SetDescriptor(text);
  return d;
}

TEST(Descriptor, StartsEmptyAndKeepsWhatIsAssigned) {
  auto d = clsDescriptor::Create();
  EXPECT_EQ(d->Descriptor(), "");
  EXPECT_EQ(d->ValueByName("loc"), "");
  d->SetDescriptor("<x=1>");
  EXPECT_EQ(d->Descriptor(), "<x=1>");
}

struct ReadCase {
  const char* descriptor;
  const char* name;
  const char* item;
  const char* value;
};

class DescriptorRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(DescriptorRead, ItemAndValue) {
  const ReadCase& c = GetParam();
  auto d = Make(c.descriptor);
  EXPECT_EQ(d->AttributeByName(c.name), c.item);
  EXPECT_EQ(d->ValueByName(c.name), c.value);
  EXPECT_EQ(d->Descriptor(), c.descriptor);  // reading changes nothing
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptorRead,
    ::testing::Values(
        // Names ignore letter case on both sides.
        ReadCase{"<loc=(local)><DBPATH=C:\\TB\\x.mdb>", "dbpath", "<DBPATH=C:\\TB\\x.mdb>",
                 "C:\\TB\\x.mdb"},
        ReadCase{"<loc=(local)><DBPATH=C:\\TB\\x.mdb>", "LOC", "<loc=(local)>", "(local)"},
        // No such item.
        ReadCase{"<loc=(local)>", "DBPATH", "", ""}, ReadCase{"", "loc", "", ""},
        // A value may hold "=".
        ReadCase{"<Q=a=b>", "Q", "<Q=a=b>", "a=b"},
        // An item without "=" gives its text without the ">".
        ReadCase{"<flag>", "flag", "<flag>", "<flag"},
        // The name matches as a prefix: the first item that starts with it.
        ReadCase{"<LOCATION=x><loc=(local)>", "loc", "<LOCATION=x>", "x"},
        ReadCase{"<loc=(local)><LOCATION=x>", "loc", "<loc=(local)>", "(local)"},
        // Text outside items is not an item.
        ReadCase{"loc=1;<loc=2>", "loc", "<loc=2>", "2"},
        // Letter case beyond ASCII.
        ReadCase{"<ÄRA=1>", "ära", "<ÄRA=1>", "1"},
        // An item without a closing ">" runs to the end of the descriptor.
        ReadCase{"<a=1><b=2", "b", "<b=2", "2"}, ReadCase{"<b=", "b", "<b=", ""},
        ReadCase{"<", "", "<", "<"},
        // ... and an earlier unterminated item reaches the next ">".
        ReadCase{"<a=1<b=2>", "a", "<a=1<b=2>", "1<b=2"},
        // A partial match that fails resumes inside itself, also after
        // multi-byte characters and bytes that are not UTF-8.
        ReadCase{"<<<a=1>", "a", "<a=1>", "1"}, ReadCase{"<a<a<ab=2>", "a<ab", "<a<ab=2>", "2"},
        ReadCase{"\xFF<Ä<Äß=3>", "äSS", "", ""}, ReadCase{"\xFF<Ä<Äß=3>", "äß", "<Äß=3>", "3"},
        ReadCase{"<\xFE=1><\xFF=2>", "\xFF", "<\xFF=2>", "2"}));

struct WriteCase {
  const char* descriptor;
  const char* name;
  const char* text;  // the value, or the whole item for AttributeByName
  const char* expected;
};

class DescriptorValueWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(DescriptorValueWrite, ReplacesInPlaceOrAppends) {
  const WriteCase& c = GetParam();
  auto d = Make(c.descriptor);
  d->SetValueByName(c.name, c.text);
  EXPECT_EQ(d->Descriptor(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DescriptorValueWrite,
                         ::testing::Values(WriteCase{"<A=1><B=3>", "a", "2", "<a=2><B=3>"},
                                           WriteCase{"<B=3>", "a", "2", "<B=3><a=2>"},
                                           WriteCase{"", "loc", "(local)", "<loc=(local)>"},
                                           WriteCase{"<A=1><B=3><C=4>", "B", "", "<A=1><B=><C=4>"},
                                           // An unterminated last item is replaced up to the end.
                                           WriteCase{"<A=1><B=3", "b", "9", "<A=1><b=9>"}));

class DescriptorItemWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(DescriptorItemWrite, ReplacesInPlaceOrAppends) {
  const WriteCase& c = GetParam();
  auto d = Make(c.descriptor);
  d->SetAttributeByName(c.name, c.text);
  EXPECT_EQ(d->Descriptor(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DescriptorItemWrite,
                         ::testing::Values(
                             // Everything after the item survives, also a single character.
                             WriteCase{"<A=1>;", "A", "<A=9>", "<A=9>;"},
                             WriteCase{"x<A=1><B=2>", "a", "<A=10>", "x<A=10><B=2>"},
                             // The new text goes in unchecked.
                             WriteCase{"<A=1><B=2>", "A", "junk", "junk<B=2>"},
                             WriteCase{"<A=1>", "C", "<C=3", "<A=1><C=3"},
                             // Positions count characters, so text after multi-byte ones is kept.
                             WriteCase{"<é=1>ü", "É", "<é=2>", "<é=2>ü"}));

void ExpectOverflow(const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "expected an overflow error";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.Number(), 6);
    EXPECT_EQ(e.Source(), "LqsPackage2.clsDescriptor.FindAttribute");
    EXPECT_EQ(e.Description().rfind("Overflow: ", 0), 0U) << e.Description();
  }
}

TEST(Descriptor, PositionsAreSixteenBit) {
  // An item starting at character 32767 is still found; one at 32768 is not.
  const std::string padding(32766, 'x');
  auto d = Make(padding + "<k=v>");
  EXPECT_EQ(d->ValueByName("k"), "v");

  const std::string before = padding + "y<k=v>";
  d->SetDescriptor(before);
  ExpectOverflow([&] { (void)d->AttributeByName("k"); });
  ExpectOverflow([&] { (void)d->ValueByName("k"); });
  ExpectOverflow([&] { d->SetAttributeByName("k", "<k=w>"); });
  ExpectOverflow([&] { d->SetValueByName("k", "w"); });
  EXPECT_EQ(d->Descriptor(), before);  // a failed assignment changes nothing

  // Characters count, not bytes: 20000 two-byte characters are within range.
  std::string wide;
  for (int i = 0; i < 20000; ++i) wide += "é";
  d->SetDescriptor(wide + "<k=v>");
  EXPECT_EQ(d->ValueByName("k"), "v");

  // An item longer than 32767 characters overflows its length.
  d->SetDescriptor("<k=" + std::string(32765, 'v') + ">");
  ExpectOverflow([&] { (void)d->AttributeByName("k"); });
  // A missing item is no error, however long the text.
  EXPECT_EQ(d->AttributeByName("absent"), "");
}

TEST(Descriptor, InvalidUtf8CountsBytewiseAndSurvives) {
  const std::string text = std::string("\xff\xfe") + "<a=1>\x80";
  auto d = Make(text);
  EXPECT_EQ(d->ValueByName("A"), "1");
  d->SetValueByName("a", "2");
  EXPECT_EQ(d->Descriptor(), std::string("\xff\xfe") + "<a=2>\x80");
}

}  // namespace
}  // namespace LqsPackage2
