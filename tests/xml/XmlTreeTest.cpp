// The document tree: building, serialising, node identity and lifetime.

#include <gtest/gtest.h>
#include <libxml/xmlmemory.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/xml/XmlInternal.h"
#include "src/external/LqsXml.h"
#include "tests/common/ErrorMatchers.h"

namespace {

using namespace LqsPackage2::LqsXml;
using LqsTest::ExpectAutomationError;

// libxml2's allocations are counted, and so are the nodes of the tree, so
// that a test can see that releasing the last holder of a node really frees
// it (and that nothing else leaks).
std::atomic<long> liveBlocks{0};
// A failed allocation is not counted, because no matching free will follow it.
void* CountingMalloc(std::size_t size) {
  void* p = std::malloc(size);
  if (p != nullptr) ++liveBlocks;
  return p;
}
// Only a call with a null pointer creates a block. Growing or moving an existing one replaces it
// one for one, so the count stays as it is.
void* CountingRealloc(void* p, std::size_t size) {
  void* q = std::realloc(p, size);
  if (p == nullptr && q != nullptr) ++liveBlocks;
  return q;
}
// Freeing null is legal and releases nothing, so it must not lower the count.
void CountingFree(void* p) {
  if (p != nullptr) --liveBlocks;
  std::free(p);
}
// Allocates through CountingMalloc because libxml2 later releases the copy with CountingFree. A
// copy made by plain strdup would push the count down by one.
char* CountingStrdup(const char* s) {
  const std::size_t n = std::strlen(s) + 1;
  auto* p = static_cast<char*>(CountingMalloc(n));
  if (p != nullptr) std::memcpy(p, s, n);
  return p;
}
// Installing the hooks from an initialiser puts them in place before a test body uses libxml2. A
// block allocated under the default functions but freed under these would distort the count.
// xmlMemSetup returns 0 on success, and the first test asserts the outcome.
const bool countingInstalled = [] {
  return xmlMemSetup(CountingFree, CountingMalloc, CountingRealloc, CountingStrdup) == 0;
}();

// An empty value means no Value attribute at all, so the result serialises as <Containers/> and
// not with Value="".
ElementPtr AddChild(const NodePtr& parent, const std::string& tag, const std::string& value = {}) {
  auto element = parent->OwnerDocument()->CreateElement(tag);
  if (!value.empty()) element->SetAttribute("Value", value);
  return std::dynamic_pointer_cast<Element>(parent->AppendChild(element));
}

// Broken text makes LoadXml throw, so the calling test fails there and does not continue with an
// empty document.
DocumentPtr Parse(const std::string& text) {
  auto doc = Document::Create();
  doc->LoadXml(text);
  return doc;
}

// Gives null when the node is null or is not an element. Tests that dereference the result
// directly rely on knowing what their own markup contains.
ElementPtr AsElement(const NodePtr& node) { return std::dynamic_pointer_cast<Element>(node); }

TEST(XmlTree, BuildsAndSerialisesAManifestWithoutDeclaration) {
  // Without the hooks the block count would stay at zero, and the leak checks further down would
  // pass without testing anything.
  ASSERT_TRUE(countingInstalled);
  auto doc = Document::Create();
  EXPECT_EQ(doc->Xml(), "");
  EXPECT_EQ(doc->DocumentElement(), nullptr);

  auto root = doc->CreateElement("Package");
  EXPECT_EQ(root->ParentNode(), nullptr);
  ASSERT_EQ(doc->AppendChild(root), root);
  auto details = AddChild(root, "PackageDetails");
  AddChild(details, "Name", "Grüße & <Tom> \"€\" 𝄞");
  AddChild(root, "Project", "{1234}");
  // An XML parser turns a raw line break in an attribute value into a space. It has to be written
  // as &#10; for the value to come back unchanged from the round trip below.
  AddChild(root, "Sender", "a\nb");
  AddChild(root, "Containers");

  const std::string expected =
      "<Package><PackageDetails><Name Value=\"Grüße &amp; &lt;Tom&gt; &quot;€&quot; 𝄞\"/></PackageDetails>"
      "<Project Value=\"{1234}\"/><Sender Value=\"a&#10;b\"/><Containers/></Package>";
  EXPECT_EQ(doc->Xml(), expected);
  EXPECT_EQ(doc->DocumentElement(), root);

  // The text survives a round trip exactly, and so does the serialisation.
  auto again = Parse(doc->Xml());
  EXPECT_EQ(again->Xml(), expected);
  auto name = AsElement(again->GetElementsByTagName("Name")->Item(0));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->GetAttribute("Value"), "Grüße & <Tom> \"€\" 𝄞");
  EXPECT_EQ(AsElement(again->GetElementsByTagName("Sender")->Item(0))->GetAttribute("Value"), "a\nb");
}

TEST(XmlTree, KeepsTextAndTopLevelNodesAsTheyAre) {
  // Covers a comment outside the root, whitespace between elements, a CDATA section and a
  // processing instruction. Only the declaration and the line break after it, added in the next
  // statement, are dropped on output.
  const std::string text = "<!-- head -->\n<a>\n  <b> x </b>\t<![CDATA[<raw>]]><?pi data?></a>";
  auto doc = Parse("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + text);
  EXPECT_EQ(doc->Xml(), text);
  // Text joins the character data of all descendants: the line break and two spaces, " x ", the
  // tab and the CDATA content. The processing instruction adds nothing.
  EXPECT_EQ(doc->DocumentElement()->Text(), "\n   x \t<raw>");
}

TEST(XmlTree, TheSameNodeAlwaysYieldsTheSameObject) {
  auto doc = Parse("<Package><Containers><Container Id=\"1\"/></Containers></Package>");
  auto root = doc->DocumentElement();
  EXPECT_EQ(doc->DocumentElement(), root);
  auto list = root->GetElementsByTagName("Container");
  // Comparing shared pointers compares addresses, so these checks ask for the identical object,
  // not for an equal one.
  EXPECT_EQ(list->Item(0), list->Item(0));
  EXPECT_EQ(list->Item(0), doc->GetElementsByTagName("Container")->Item(0));
  EXPECT_EQ(list->Item(0), root->FirstChild()->FirstChild());
  EXPECT_EQ(list->Item(0)->ParentNode()->ParentNode(), root);
  // The root's parent is the document itself.
  EXPECT_EQ(root->ParentNode(), doc);
  EXPECT_EQ(root->OwnerDocument(), doc);
  EXPECT_EQ(root->Attributes()->Length(), 0);
  auto attr = AsElement(list->Item(0))->Attributes()->GetNamedItem("Id");
  EXPECT_EQ(attr, AsElement(list->Item(0))->Attributes()->Item(0));
  // An index outside the list gives null on either side, not an exception.
  EXPECT_EQ(list->Item(1), nullptr);
  EXPECT_EQ(list->Item(-1), nullptr);
}

TEST(XmlTree, AttributesKeepTheOrderOfFirstSetting) {
  auto doc = Document::Create();
  auto e = AsElement(doc->AppendChild(doc->CreateElement("e")));
  e->SetAttribute("C", "1");
  e->SetAttribute("A", "2");
  e->SetAttribute("B", "3");
  // Setting an existing name replaces the value where it stands, so C stays first in the output.
  e->SetAttribute("C", "replaced");
  e->SetAttribute("Empty", "");
  EXPECT_EQ(doc->Xml(), "<e C=\"replaced\" A=\"2\" B=\"3\" Empty=\"\"/>");

  auto attributes = e->Attributes();
  ASSERT_EQ(attributes->Length(), 4);
  EXPECT_EQ(attributes->Item(0)->NodeName(), "C");
  EXPECT_EQ(attributes->Item(0)->NodeValue(), "replaced");
  EXPECT_EQ(attributes->Item(3)->NodeName(), "Empty");
  EXPECT_EQ(attributes->Item(4), nullptr);

  // Absent and empty read alike; HasAttribute tells them apart.
  EXPECT_EQ(e->GetAttribute("Missing"), "");
  EXPECT_FALSE(e->HasAttribute("Missing"));
  EXPECT_EQ(e->GetAttribute("Empty"), "");
  EXPECT_TRUE(e->HasAttribute("Empty"));
  EXPECT_EQ(attributes->GetNamedItem("Missing"), nullptr);
  EXPECT_EQ(attributes->GetNamedItem("a"), nullptr) << "names are case-sensitive";

  auto removed = attributes->RemoveNamedItem("A");
  ASSERT_NE(removed, nullptr);
  // Removing an absent name gives null here, and RemoveAttribute below accepts one silently.
  EXPECT_EQ(attributes->RemoveNamedItem("A"), nullptr);
  e->RemoveAttribute("Empty");
  e->RemoveAttribute("Missing");
  EXPECT_EQ(doc->Xml(), "<e C=\"replaced\" B=\"3\"/>");
  // A removed attribute stays readable while held, also after its element went.
  e.reset();
  doc.reset();
  EXPECT_EQ(removed->NodeName(), "A");
  EXPECT_EQ(removed->NodeValue(), "2");
  EXPECT_EQ(std::dynamic_pointer_cast<Attribute>(removed)->OwnerElement(), nullptr);
}

// An attribute lives packed in its element until a wrapper is handed out;
// the wrapper and the element must then see one value, in place, and the
// attribute must survive moves with its wrapper.
TEST(XmlTree, AnAttributeWrapperAndItsElementShareOneValue) {
  auto doc = Parse("<r><e A=\"1\" B=\"\" C=\"a longer value than any small buffer would hold\"/></r>");
  auto e = AsElement(doc->DocumentElement()->FirstChild());
  auto b = e->Attributes()->GetNamedItem("B");
  // The change goes through the element while b holds the wrapper, so a wrapper keeping its own
  // copy would still show the old empty value.
  e->SetAttribute("B", "two");
  EXPECT_EQ(b->NodeValue(), "two");
  // The new value is longer than the old one and stands in front of B, and D is then added behind
  // it. Neither change may cut b off from its element or move it from index 1.
  e->SetAttribute("A", "one");
  e->SetAttribute("D", "4");
  EXPECT_EQ(std::dynamic_pointer_cast<Attribute>(b)->OwnerElement(), e);
  EXPECT_EQ(e->Attributes()->Item(1), b);
  const std::string expected =
      "<e A=\"one\" B=\"two\" C=\"a longer value than any small buffer would hold\" D=\"4\"/>";
  EXPECT_EQ(e->Xml(), expected);
  b.reset();  // the value goes back into the element
  EXPECT_EQ(e->GetAttribute("B"), "two");
  EXPECT_EQ(e->Xml(), expected);

  // Wrappers of the first and last attribute, the element moved to another
  // document that outlives the first.
  auto a = e->Attributes()->Item(0);
  auto d = e->Attributes()->GetNamedItem("D");
  auto target = Document::Create();
  // Appending an element that belongs to another document moves it along with its attributes. The
  // wrappers a and d then report the target as their owner, and the first document can go.
  target->AppendChild(e);
  doc.reset();
  EXPECT_EQ(a->OwnerDocument(), target);
  EXPECT_EQ(d->NodeName(), "D");
  e->RemoveAttribute("A");
  EXPECT_EQ(std::dynamic_pointer_cast<Attribute>(a)->OwnerElement(), nullptr);
  EXPECT_EQ(a->NodeValue(), "one");
  // An attribute serialises with the space that separates it from what stands before it in a tag.
  EXPECT_EQ(a->Xml(), " A=\"one\"");
  EXPECT_EQ(target->Xml(), "<e B=\"two\" C=\"a longer value than any small buffer would hold\" D=\"4\"/>");
}

TEST(XmlTree, ARemovedNodeStaysUsableAndIsFreedWithItsLastHolder) {
  // Warm libxml2's own one-time allocations up before taking the baseline.
  Parse("<w/>")->Xml();
  const long baseline = liveBlocks.load();
  // Nodes are counted separately from libxml2's blocks, so the two checks together cover both
  // kinds of allocation.
  const std::int64_t nodes = LqsPackage2::LqsXml::Detail::liveRawNodes.load();
  {
    auto doc = Parse("<Package><Project Value=\"p\"><Name Value=\"n\"/></Project><Sender/></Package>");
    auto root = doc->DocumentElement();
    auto project = root->FirstChild();
    ASSERT_EQ(root->RemoveChild(project), project);
    EXPECT_EQ(project->ParentNode(), nullptr);
    EXPECT_EQ(doc->Xml(), "<Package><Sender/></Package>");

    doc.reset();
    root.reset();
    // The detached subtree keeps its document alive and can still be read,
    // changed and attached elsewhere.
    EXPECT_EQ(project->Xml(), "<Project Value=\"p\"><Name Value=\"n\"/></Project>");
    AsElement(project)->SetAttribute("Value", "q");
    auto owner = project->OwnerDocument();
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->Xml(), "<Package><Sender/></Package>");
    // Attaching the node again in front of Sender restores the original order, now with the
    // changed value.
    owner->DocumentElement()->InsertBefore(project, owner->DocumentElement()->FirstChild());
    EXPECT_EQ(owner->Xml(), "<Package><Project Value=\"q\"><Name Value=\"n\"/></Project><Sender/></Package>");
  }
  // The inner scope has ended, so every holder declared in it has been released before the counts
  // are compared.
  EXPECT_EQ(liveBlocks.load(), baseline) << "the tree leaked";
  EXPECT_EQ(LqsPackage2::LqsXml::Detail::liveRawNodes.load(), nodes) << "the tree leaked";
  {
    // One node was attached and then removed, the other never had a parent. Neither is reachable
    // from the root, so freeing the tree from the root down would miss both.
    auto doc = Parse("<Package><Project><Name/></Project></Package>");
    auto removed = doc->DocumentElement()->RemoveChild(doc->DocumentElement()->FirstChild());
    auto fresh = doc->CreateElement("NeverAttached");
  }
  EXPECT_EQ(liveBlocks.load(), baseline) << "a detached node outlived its last holder";
  EXPECT_EQ(LqsPackage2::LqsXml::Detail::liveRawNodes.load(), nodes) << "a detached node outlived its last holder";
  {
    // Held attributes and nodes of a content that Load replaced.
    auto doc = Parse("<Package><Project Value=\"p\"><Name Value=\"n\"/></Project></Package>");
    // The attribute belongs to Name, which lies inside the held Project. Releasing project below
    // must therefore leave the attribute readable through its own wrapper.
    auto value = AsElement(doc->GetElementsByTagName("Name")->Item(0))->Attributes()->Item(0);
    auto project = doc->DocumentElement()->FirstChild();
    doc->LoadXml("<Other/>");
    EXPECT_EQ(value->NodeValue(), "n");
    EXPECT_EQ(project->Xml(), "<Project Value=\"p\"><Name Value=\"n\"/></Project>");
    project.reset();
    EXPECT_EQ(value->NodeValue(), "n");
  }
  EXPECT_EQ(LqsPackage2::LqsXml::Detail::liveRawNodes.load(), nodes) << "a replaced content outlived its holders";
}

TEST(XmlTree, AHeldNodeSurvivesTheReleaseOfItsDetachedAncestor) {
  auto doc = Parse("<Package><Containers><Container Id=\"1\"><File/></Container></Containers></Package>");
  auto root = doc->DocumentElement();
  auto container = doc->GetElementsByTagName("Container")->Item(0);
  auto idAttribute = AsElement(container)->Attributes()->Item(0);
  // The detached Containers element is now held by this variable alone, while container and
  // idAttribute hold nodes further down inside it.
  auto containers = root->RemoveChild(root->FirstChild());
  EXPECT_EQ(container->ParentNode(), containers);
  containers.reset();  // frees the Containers element, not the held Container

  EXPECT_EQ(container->ParentNode(), nullptr);
  EXPECT_EQ(container->Xml(), "<Container Id=\"1\"><File/></Container>");
  EXPECT_EQ(idAttribute->NodeValue(), "1");
  // The surviving node can be attached again like any other. Containers is gone, so the container
  // now sits directly under Package.
  root->AppendChild(container);
  EXPECT_EQ(doc->Xml(), "<Package><Container Id=\"1\"><File/></Container></Package>");
  EXPECT_EQ(container->ParentNode(), root);
}

// Short values are shared through the document's dictionary only while it
// is small; past that they are plain copies. Both kinds must read, change,
// move to another document and free alike (the sanitiser build sees a
// wrong free).
TEST(XmlTree, ManyShortValuesReadChangeAndMoveAlike) {
  auto doc = Document::Create();
  auto root = AsElement(doc->AppendChild(doc->CreateElement("Files")));
  // Every Name value is different while every Status value is the same, so the run has 20,000
  // distinct strings as well as one that repeats throughout.
  constexpr std::size_t kCount = 20000;
  std::vector<ElementPtr> files;
  for (std::size_t i = 0; i < kCount; ++i) {
    auto file = AsElement(root->AppendChild(doc->CreateElement("File")));
    file->SetAttribute("Name", "doc" + std::to_string(i) + ".txt");
    file->SetAttribute("Status", "Read/Write");
    files.push_back(file);
  }
  // A step of 997 checks 21 elements, from index 0 to 19,940, which samples early and late values
  // without comparing all of them.
  for (std::size_t i = 0; i < kCount; i += 997) {
    EXPECT_EQ(files[i]->GetAttribute("Name"), "doc" + std::to_string(i) + ".txt");
    EXPECT_EQ(files[i]->GetAttribute("Status"), "Read/Write");
  }
  // An element created early and one created last get new names after the document has grown. Both
  // new names equal values set near the start: file 9 still holds doc9.txt, and doc5.txt was the
  // first name of file 5.
  files[5]->SetAttribute("Name", "doc9.txt");
  files[kCount - 1]->SetAttribute("Name", "doc5.txt");
  files[kCount - 2]->RemoveAttribute("Name");
  auto removed = files[kCount - 3]->Attributes()->RemoveNamedItem("Name");

  auto target = Document::Create();
  auto holder = target->AppendChild(target->CreateElement("Package"));
  holder->AppendChild(files[kCount - 1]);
  holder->AppendChild(files[5]);
  doc.reset();
  root.reset();
  files.clear();
  // The removed attribute is the only node of the first document still held. Its value,
  // doc19997.txt, must stay readable after the other holders are gone.
  EXPECT_EQ(removed->NodeValue(), "doc" + std::to_string(kCount - 3) + ".txt");
  EXPECT_EQ(target->Xml(),
            "<Package><File Name=\"doc5.txt\" Status=\"Read/Write\"/>"
            "<File Name=\"doc9.txt\" Status=\"Read/Write\"/></Package>");
}

// The wrappers of a document keep it alive together: the document lasts
// until the last of them goes, whichever kind it is and in whatever order.
TEST(XmlTree, TheLastHeldNodeOfADocumentEndsIt) {
  for (const bool attributeLast : {false, true}) {
    SCOPED_TRACE(attributeLast);
    auto doc = Parse("<Package><File Name=\"a\"/></Package>");
    // A weak pointer shows when the document ends without helping to keep it alive.
    const std::weak_ptr<Document> watch = doc;
    NodePtr file = doc->DocumentElement()->FirstChild();
    NodePtr name = file->Attributes()->Item(0);
    NodePtr root = doc->DocumentElement();
    doc.reset();
    root.reset();
    (attributeLast ? file : name).reset();
    // A reference, so that resetting kept below releases the original variable and leaves no
    // second holder behind.
    NodePtr& kept = attributeLast ? name : file;
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(kept->OwnerDocument(), watch.lock());
    EXPECT_EQ(kept->OwnerDocument()->Xml(), "<Package><File Name=\"a\"/></Package>");
    // Made again, the wrappers keep it as the first ones did.
    auto again = AsElement(kept->OwnerDocument()->DocumentElement()->FirstChild());
    // From here on, again is the document's only holder, which is why the document must still
    // exist now and be gone after the next reset.
    kept.reset();
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(again->GetAttribute("Name"), "a");
    again.reset();
    EXPECT_TRUE(watch.expired());
  }
}

TEST(XmlTree, NodesMoveBetweenDocuments) {
  auto target = Document::Create();
  auto root = target->AppendChild(target->CreateElement("Package"));
  NodePtr moved;
  std::weak_ptr<Document> left;
  {
    // The prefix k is declared on Other, outside the element that is moved, so the move has to
    // carry the binding along.
    auto source = Parse("<Other xmlns:k=\"urn:k\"><k:Item k:a=\"1\"><Sub/></k:Item></Other>");
    left = source;
    moved = source->DocumentElement()->FirstChild();
    auto sub = moved->FirstChild();
    root->AppendChild(moved);
    EXPECT_EQ(moved->OwnerDocument(), target);
    EXPECT_EQ(sub->OwnerDocument(), target);
    EXPECT_EQ(source->Xml(), "<Other xmlns:k=\"urn:k\"/>");
  }
  // The source document is gone; the moved subtree lives on in the target.
  EXPECT_TRUE(left.expired());
  // The name keeps its prefix although the element that declared it no longer exists.
  EXPECT_EQ(moved->NodeName(), "k:Item");
  const std::string xml = target->Xml();
  // The declaration now stands on the moved element itself. Without it the prefix would be
  // unbound, and the output could not be parsed with its namespace, as the round trip below
  // requires.
  EXPECT_NE(xml.find("<k:Item xmlns:k=\"urn:k\" k:a=\"1\"><Sub/></k:Item>"), std::string::npos) << xml;
  EXPECT_EQ(Parse(xml)->Xml(), xml);
}

TEST(XmlTree, GetElementsByTagNameGivesDescendantsInDocumentOrder) {
  auto doc = Parse(
      "<File n=\"0\"><File n=\"1\"><File n=\"2\"/></File><Other><File n=\"3\"/></Other>"
      "<File n=\"4\"/></File>");
  // Joins the n values into one string, so a single comparison checks both which elements were
  // found and their order.
  auto values = [](const NodeListPtr& list) {
    std::string joined;
    for (std::int32_t i = 0; i < list->Length(); ++i) joined += AsElement(list->Item(i))->GetAttribute("n");
    return joined;
  };
  EXPECT_EQ(values(doc->GetElementsByTagName("File")), "01234");
  // A search from an element covers its descendants and not the element itself, so n="0" is
  // missing here although the search from the document finds it.
  EXPECT_EQ(values(doc->DocumentElement()->GetElementsByTagName("File")), "1234");
  auto inner = AsElement(doc->DocumentElement()->FirstChild());
  EXPECT_EQ(values(inner->GetElementsByTagName("File")), "2");
  // The asterisk matches every element: five File and one Other.
  EXPECT_EQ(doc->GetElementsByTagName("*")->Length(), 6);
  EXPECT_EQ(doc->GetElementsByTagName("file")->Length(), 0);

  // A list is a snapshot: removing a node afterwards leaves it as it was.
  auto list = doc->GetElementsByTagName("File");
  // Removing inner takes n="1" and the nested n="2" out of the tree. The older list keeps its five
  // entries, while a new search gives "034".
  doc->DocumentElement()->RemoveChild(inner);
  EXPECT_EQ(list->Length(), 5);
  EXPECT_EQ(list->Item(1), inner);
  EXPECT_EQ(values(doc->GetElementsByTagName("File")), "034");
}

TEST(XmlTree, RefusedChangesLeaveTheTreeAsItWas) {
  auto doc = Parse("<Package><A><B/></A>text</Package>");
  auto root = doc->DocumentElement();
  auto a = AsElement(root->FirstChild());
  auto b = a->FirstChild();
  auto text = root->LastChild();
  auto other = Document::Create();
  struct Case {
    const char* what;
    std::function<void()> action;
    std::int32_t number;
    const char* fragment;
  };
  // The numbers separate two kinds of refusal: 91 where no node was passed, and 5 for a node, name
  // or value that is not acceptable. In the last case the bytes ED A0 80 would encode U+D800, a
  // surrogate, which UTF-8 does not permit.
  const std::vector<Case> cases = {
      {"child under text", [&] { text->AppendChild(doc->CreateElement("X")); }, 5, "cannot have children"},
      {"ancestor into descendant", [&] { b->AppendChild(a); }, 5, "inside itself"},
      {"node into itself", [&] { a->AppendChild(a); }, 5, "inside itself"},
      {"second root", [&] { doc->AppendChild(doc->CreateElement("Root2")); }, 5, "root element"},
      {"text at top level", [&] { doc->AppendChild(doc->CreateTextNode("t")); }, 5, "outside the root"},
      {"document as child", [&] { root->AppendChild(other); }, 5, "cannot be made a child"},
      {"reference not a child", [&] { root->InsertBefore(doc->CreateElement("X"), b); }, 5, "not a child"},
      {"remove a non-child", [&] { root->RemoveChild(b); }, 5, "not a child"},
      {"null child", [&] { root->AppendChild(nullptr); }, 91, "no node"},
      {"null removal", [&] { root->RemoveChild(nullptr); }, 91, "no node"},
      {"bad tag name", [&] { doc->CreateElement("1x"); }, 5, "\"1x\" is not a valid XML name"},
      {"empty tag name", [&] { doc->CreateElement(""); }, 5, "not a valid XML name"},
      {"bad attribute name", [&] { a->SetAttribute("a b", "v"); }, 5, "\"a b\""},
      {"control character", [&] { a->SetAttribute("v", "x\x01y"); }, 5, "does not allow"},
      {"broken UTF-8", [&] { a->SetAttribute("v", "\xC3("); }, 5, "not valid UTF-8"},
      {"surrogate in UTF-8", [&] { doc->CreateTextNode("\xED\xA0\x80"); }, 5, "not valid UTF-8"},
  };
  // All cases run on the same tree and are compared with this one copy, so even a partial change
  // made before an error was raised would show.
  const std::string before = doc->Xml();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectAutomationError(c.action, c.number, "LqsXml", {c.fragment});
    EXPECT_EQ(doc->Xml(), before);
  }
}

TEST(XmlTree, InsertBeforeAndRemovingTheRoot) {
  auto doc = Parse("<r><c/></r>");
  auto root = doc->DocumentElement();
  auto c = root->FirstChild();
  root->InsertBefore(doc->CreateTextNode("t"), c);
  root->InsertBefore(doc->CreateElement("a"), c);
  root->InsertBefore(c, c);  // onto itself: nothing changes
  root->AppendChild(doc->CreateTextNode("u"));
  root->AppendChild(doc->CreateTextNode("v"));  // adjacent texts stay two nodes
  // The two texts read as "uv" here, so only the count of five children below shows that they were
  // not merged.
  EXPECT_EQ(doc->Xml(), "<r>t<a/><c/>uv</r>");
  EXPECT_EQ(root->ChildNodes()->Length(), 5);

  doc->RemoveChild(root);
  EXPECT_EQ(doc->DocumentElement(), nullptr);
  EXPECT_EQ(doc->Xml(), "");
  // A document takes one root element, so this append can succeed only because the old root was
  // removed first.
  auto replacement = doc->AppendChild(doc->CreateElement("n"));
  EXPECT_EQ(doc->DocumentElement(), replacement);
  EXPECT_EQ(root->ParentNode(), nullptr);
}

TEST(XmlTree, LoadReplacesTheContentAndKeepsHeldNodesValid) {
  auto doc = Parse("<Old><Kept Value=\"1\"/></Old>");
  auto oldRoot = doc->DocumentElement();
  auto kept = oldRoot->FirstChild();
  doc->LoadXml("<New/>");
  EXPECT_EQ(doc->Xml(), "<New/>");
  EXPECT_EQ(oldRoot->ParentNode(), nullptr) << "the old root is no longer in the document";
  EXPECT_EQ(kept->ParentNode(), oldRoot);
  EXPECT_EQ(oldRoot->Xml(), "<Old><Kept Value=\"1\"/></Old>");
  // Moves the node out of the replaced content and into the new one, which works because both
  // belong to the same document.
  doc->DocumentElement()->AppendChild(kept);
  EXPECT_EQ(doc->Xml(), "<New><Kept Value=\"1\"/></New>");

  // A failed load keeps what was there.
  ExpectAutomationError([&] { doc->LoadXml("<broken>"); }, 75, "LqsXml", {"the XML text", "line 1"});
  EXPECT_EQ(doc->Xml(), "<New><Kept Value=\"1\"/></New>");
}

}  // namespace
