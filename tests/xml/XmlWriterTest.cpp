// The writer against libxml2's serialiser, which wrote documents before it:
// the same input, parsed and changed the same way, must give the same bytes.

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "src/external/LqsXml.h"

namespace {

using namespace LqsPackage2::LqsXml;

// libxml2's text of one node, as the component saved it: UTF-8, no
// declaration, no formatting.
std::string ReferenceOf(xmlNodePtr node) {
  // The save context writes into this buffer but does not own it, so the buffer is freed
  // separately once the text is copied out.
  xmlBufferPtr buffer = xmlBufferCreate();
  xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
  xmlSaveTree(save, node);
  // Closing flushes what the context still holds, so the buffer may be read only after this;
  // before it the text could be cut short.
  xmlSaveClose(save);
  std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer)), static_cast<std::size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  return text;
}

// Saves the document's top-level nodes one by one, so comments and processing instructions around
// the root are included. The parser keeps no whitespace between them; the line breaks come from
// here, with none after the last node.
std::string ReferenceOf(xmlDocPtr doc) {
  std::string text;
  for (xmlNodePtr child = doc->children; child != nullptr; child = child->next) {
    // The first child gets no newline before it; each later one does, even if those before it
    // wrote nothing.
    if (!text.empty() || child != doc->children) text += "\n";
    text += ReferenceOf(child);
  }
  return text;
}

// Owns the parsed tree and frees it on scope exit, also when an ASSERT leaves the test early.
// Copying is deleted because two owners would free the same tree.
struct ReferenceDoc {
  explicit ReferenceDoc(const std::string& text)
      : doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR)) {
    if (doc != nullptr) {
      // The document owns its encoding string, so the old one is freed first, and the new one must
      // be a heap copy that xmlFreeDoc can release.
      if (doc->encoding != nullptr) xmlFree(const_cast<xmlChar*>(doc->encoding));
      doc->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("UTF-8"));
    }
  }
  ~ReferenceDoc() { xmlFreeDoc(doc); }
  ReferenceDoc(const ReferenceDoc&) = delete;
  ReferenceDoc& operator=(const ReferenceDoc&) = delete;
  xmlDocPtr doc;
};

// Looks at direct children only, skipping text, comments and processing instructions; null when
// there is no element. Given a document cast to a node, it finds the root.
xmlNodePtr FirstElement(xmlNodePtr parent) {
  for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) return child;
  }
  return nullptr;
}

NodePtr FirstElement(const NodePtr& parent) {
  for (NodePtr child = parent->FirstChild(); child != nullptr; child = child->NextSibling()) {
    if (child->Type() == NodeType::Element) return child;
  }
  return nullptr;
}

TEST(XmlWriter, WritesParsedDocumentsAsLibxml2Did) {
  // Longer than the 8192 bytes allowed for a piece, so the writer has to split both text and
  // attribute values.
  const std::string longText(10000, 'x');
  // The inputs mix escapes, CDATA, non-ASCII text and namespaces. For example, &#38;lt; parses to
  // the four characters &lt; and must come out as &amp;lt;, not as a bare &lt;.
  const std::vector<std::string> cases = {
      "<a v=\"&lt;&gt;&amp;&quot;&apos;&#10;&#13;&#9;x\" w='\"' e=\"\"/>",
      "<a>&lt;&gt;&amp;&#13;\"'\t\n]]&gt;</a>",
      "<a v=\"&#38;amp; &#38;#10;\">&#38;lt;</a>",
      "<a>Grüße €𝄞<b c=\"ü€𝄞\"/></a>",
      "<a><![CDATA[x<>&\r]]><![CDATA[]]>y<![CDATA[z]]></a>",
      "<a><![CDATA[]]></a>",
      "<!--c-->\n<?pi?>\n<?pi ?><?pi data  x?><a><!-- in --><?t d?></a><!--after-->",
      "<a>\n  <b/>\n\t<c></c>\r\n</a>",
      "<r xmlns=\"urn:d\" a=\"1\" xmlns:k=\"urn:k\" k:b=\"2\"><k:c xmlns:q='urn:q' q:z=\"3\"/><d xmlns=\"\"/></r>",
      "<r xmlns:p=\"urn:a&amp;b\" xmlns:xml=\"http://www.w3.org/XML/1998/namespace\" xml:lang=\"de\"/>",
      "<a>" + longText + "<b v=\"" + longText + "\"/>" + longText + "</a>",
  };
  for (const std::string& text : cases) {
    // The long case runs past 30,000 characters, so the trace shows only the start.
    SCOPED_TRACE(text.substr(0, 120));
    ReferenceDoc reference(text);
    ASSERT_NE(reference.doc, nullptr);
    auto doc = Document::Create();
    doc->LoadXml(text);
    const std::string expected = ReferenceOf(reference.doc);
    EXPECT_EQ(doc->Xml(), expected);
    std::string pieces;
    std::size_t largest = 0;
    doc->WriteXml([&](std::string_view piece) {
      pieces += piece;
      largest = std::max(largest, piece.size());
    });
    EXPECT_EQ(pieces, expected);
    EXPECT_LE(largest, 8192u) << "written in pieces of a few kilobytes";
    // The root alone, without the comments and instructions that surround it in some cases.
    EXPECT_EQ(doc->DocumentElement()->Xml(), ReferenceOf(FirstElement(reinterpret_cast<xmlNodePtr>(reference.doc))));
  }
}

// Built nodes bypass the parser, so a raw carriage return reaches the writer without line-end
// normalisation.
TEST(XmlWriter, WritesBuiltTreesAsLibxml2Did) {
  const std::string value = "<>&\"'\n\r\t€ x";
  const std::string text = "<>&\"'\n\r\t]]>€";
  auto doc = Document::Create();
  auto root = doc->CreateElement("e");
  doc->AppendChild(root);
  root->SetAttribute("v", value);
  root->SetAttribute("k:w", "");
  root->AppendChild(doc->CreateTextNode(text));
  auto empty = doc->CreateElement("x");
  root->AppendChild(empty);
  empty->AppendChild(doc->CreateTextNode(""));

  xmlDocPtr reference = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  reference->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("UTF-8"));
  xmlNodePtr e = xmlNewDocNode(reference, nullptr, reinterpret_cast<const xmlChar*>("e"), nullptr);
  xmlDocSetRootElement(reference, e);
  xmlNewProp(e, reinterpret_cast<const xmlChar*>("v"), reinterpret_cast<const xmlChar*>(value.c_str()));
  // xmlNewProp takes k:w as one plain name; no namespace is declared for k.
  xmlNewProp(e, reinterpret_cast<const xmlChar*>("k:w"), reinterpret_cast<const xmlChar*>(""));
  xmlAddChild(e, xmlNewDocText(reference, reinterpret_cast<const xmlChar*>(text.c_str())));
  xmlNodePtr x = xmlNewDocNode(reference, nullptr, reinterpret_cast<const xmlChar*>("x"), nullptr);
  xmlAddChild(e, x);
  xmlNodePtr emptyText = xmlNewDocText(reference, reinterpret_cast<const xmlChar*>(""));
  // Linked by hand so that x has a child without characters: having a child, not having text,
  // decides between <x></x> and <x/>.
  x->children = x->last = emptyText;
  emptyText->parent = x;
  EXPECT_EQ(doc->Xml(), ReferenceOf(reference));
  // Both sides pick v, the attribute set first.
  EXPECT_EQ(root->Attributes()->Item(0)->Xml(), ReferenceOf(reinterpret_cast<xmlNodePtr>(e->properties)));
  xmlFreeDoc(reference);
}

// An element taken out of its tree takes the namespace declarations it uses
// along, as libxml2's reconciliation gave them, prefixes renamed included.
TEST(XmlWriter, ARemovedElementTakesItsNamespacesAlongAsLibxml2Did) {
  // In the first case xmlns:k stands on r, yet k:a, k:x and k:c use it, so the removed k:a must
  // declare it itself.
  const std::vector<std::string> cases = {
      "<r xmlns:k=\"urn:u\"><k:a k:x=\"1\" y=\"2\"><b/><k:c/></k:a></r>",
      "<r xmlns=\"urn:u\"><a><b/></a></r>",
      "<r><a><b xmlns:k=\"urn:u\"><k:c/></b></a></r>",
      "<r xmlns:k=\"urn:u1\"><a xmlns:k=\"urn:u2\"><k:d/><b xmlns:k=\"urn:u3\"><k:c/></b></a></r>",
      "<r xmlns:k=\"urn:u\"><a xmlns=\"urn:u\"><k:c/></a></r>",
      "<r xmlns:k=\"urn:u\" xmlns:j=\"urn:v\"><a j:x=\"1\" k:y=\"2\" xml:lang=\"de\"><k:b/></a></r>",
      "<r><a/></r>",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    ReferenceDoc reference(text);
    ASSERT_NE(reference.doc, nullptr);
    xmlNodePtr removedReference = FirstElement(FirstElement(reinterpret_cast<xmlNodePtr>(reference.doc)));
    // Unlinking comes before reconciling: while still attached, the element would find the
    // declarations on its ancestors and gain none of its own.
    xmlUnlinkNode(removedReference);
    xmlReconciliateNs(reference.doc, removedReference);

    auto doc = Document::Create();
    doc->LoadXml(text);
    auto root = doc->DocumentElement();
    auto removed = root->RemoveChild(FirstElement(root));
    EXPECT_EQ(removed->Xml(), ReferenceOf(removedReference));
    EXPECT_EQ(doc->Xml(), ReferenceOf(reference.doc));
    // The unlinked element is no longer reached by xmlFreeDoc, so it is freed here, while the
    // document whose dictionary may hold its names still exists.
    xmlFreeNode(removedReference);
  }
}

}  // namespace
