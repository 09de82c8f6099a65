#pragma once
// Public: installed as <LqsPackage2/LqsXml.h>
// LqsXml: the XML document object model that manifests and the network
// mappings file are built on (implemented in platform/xml: a compact tree of
// its own, read with libxml2's parser).
//
// Lifetime contract (applies to every class below):
// - Every object is held by std::shared_ptr. The same underlying node always
//   yields the same shared_ptr object while anyone holds it, so pointer
//   comparison is node identity.
// - Every node holds its document: a document lives as long as any of its
//   nodes is held.
// - A node that is not in a tree (made by CreateElement, or removed with
//   RemoveChild / RemoveNamedItem) is owned by its holders: it stays valid,
//   detached (ParentNode() is nullptr), and is freed with its last holder
//   unless it was attached again. Held nodes inside a released detached
//   subtree survive it, detached in their turn.
// - Objects are not thread-safe: one document and its nodes belong to one
//   thread at a time.
//
// Errors are raised as LqsPackage2::AutomationError with source "LqsXml":
//   5  a tree operation that is not allowed (a child that cannot go there, a
//      reference node that is not a child, an invalid name or text), nothing
//      changed;
//   91 a null node argument;
//   76 / 53 / 70 / 75 Load: path not mapped or folder missing / file missing /
//      access denied / read failure;
//   75 the content is refused: not well-formed (line and reason given), a
//      DOCTYPE, or over the size cap (kMaxDocumentBytes, or the Limits
//      given to Load). The description
//      names the file. Within the cap, libxml2's own limits without its
//      "huge" mode apply too (kept: they bound memory): a start tag with its
//      attributes, a comment or a processing instruction of about
//      10,000,000 bytes or more, or a name over 50,000 bytes, makes the
//      document not well-formed (75, with libxml2's reason, such as
//      "AttValue length too long"). Text nodes are limited only by the cap.
//      A document with more than kMaxDocumentElements elements or
//      kMaxDocumentNodes nodes is refused the same way, the parse stopped as
//      soon as the count is passed. A package's manifest is loaded within
//      limits of its own (Limits), sized from the files of its archives;
//      no other file of this system comes near the defaults.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/automation/Export.h"

namespace LqsPackage2::LqsXml {

class Node;
class Attribute;
class Element;
class Document;
class NodeList;
class AttributeMap;

// A shared reference to a Node.
using NodePtr = std::shared_ptr<Node>;
// A shared reference to a Attribute.
using AttributePtr = std::shared_ptr<Attribute>;
// A shared reference to a Element.
using ElementPtr = std::shared_ptr<Element>;
// A shared reference to a Document.
using DocumentPtr = std::shared_ptr<Document>;
// A shared reference to a NodeList.
using NodeListPtr = std::shared_ptr<NodeList>;
// A shared reference to a AttributeMap.
using AttributeMapPtr = std::shared_ptr<AttributeMap>;

// Largest file or text that Load / LoadXml accept (256 MiB).
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{256} * 1024 * 1024;

// Most elements a loaded document may hold. A manifest needs about two per
// physical file (File and RealFile), so 100,000 files need some 200,000.
inline constexpr std::uint64_t kMaxDocumentElements = 1'500'000;

// Most nodes a loaded document may hold: elements, attributes (counted two
// each: the attribute and its value), runs of text, comments and processing
// instructions. A manifest needs about 14 per physical file (1.4 million for
// 100,000 files). An element costs some 80 bytes and an attribute its value
// and 8, so with the two limits a document at the size cap stays well under
// 1 GB in memory, however small its markup (bench/xml_bench measures it).
inline constexpr std::uint64_t kMaxDocumentNodes = 3'000'000;

// Highest byte limit a load may be given: libxml2 parses from memory a buffer
// whose size fits an int.
inline constexpr std::uint64_t kMaxLoadBytes = (std::uint64_t{1} << 31) - 1;

// What one load accepts: the bytes of the file or text (UTF-16 counted as
// read), the elements and the nodes, counted as kMaxDocumentNodes says. A
// document over any of them is refused as the default limits are. The
// defaults are the limits of Load without them; a reader that knows how
// large its document may legitimately be (a package's manifest, sized from
// the files its archives hold) passes its own.
struct Limits {
  std::uint64_t bytes = kMaxDocumentBytes;        // most bytes of the file or text
  std::uint64_t elements = kMaxDocumentElements;  // most elements
  std::uint64_t nodes = kMaxDocumentNodes;        // most nodes
};

// The kind of a node, with the numbers of the classic document object model.
enum class NodeType : std::int32_t {
  Other = 0,
  Element = 1,
  Attribute = 2,
  Text = 3,
  CData = 4,
  ProcessingInstruction = 7,
  Comment = 8,
  Document = 9,
};

namespace Detail {
class Access;  // the implementation's door to the constructors
struct RawNode;        // a node of the compact tree
struct DocumentState;  // a document's name table and content
struct Key {
 private:
  Key() = default;
  friend class Access;
};
}  // namespace Detail

// A node of a document tree. Owns nothing but its place in the lifetime
// contract above; the destructor frees the node only if it is detached.
class LQS_API Node : public std::enable_shared_from_this<Node> {
 public:
  // Made by the implementation only (the key cannot be made elsewhere).
  Node(Detail::Key, Detail::RawNode* node, DocumentPtr document);
  virtual ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // The node's kind. Never fails.
  NodeType Type() const;
  // Tag name for an element, the name for an attribute, "#text",
  // "#cdata-section", "#comment", "#document", the target of a PI.
  std::string NodeName() const;
  // Attribute value, text of a text/CDATA/comment/PI node; "" otherwise.
  std::string NodeValue() const;
  // The concatenated text of the node and its descendants.
  std::string Text() const;

  // The parent, or nullptr when detached. The root element's parent is the
  // document; an attribute has no parent node (see Element for its owner).
  NodePtr ParentNode() const;
  // The document the node belongs to; the document itself for a document.
  DocumentPtr OwnerDocument() const;

  // A snapshot: later changes of the tree do not change the list.
  NodeListPtr ChildNodes() const;
  // The first child, or nullptr.
  NodePtr FirstChild() const;
  // The last child, or nullptr.
  NodePtr LastChild() const;
  // The next node with the same parent, or nullptr.
  NodePtr NextSibling() const;
  // The node before with the same parent, or nullptr.
  NodePtr PreviousSibling() const;
  // Whether the node has children.
  bool HasChildNodes() const;
  // The element's attributes (live); nullptr for any other kind of node.
  AttributeMapPtr Attributes() const;

  // Moves child (from wherever it is, also from another document) to the end
  // of this node's children and returns it.
  NodePtr AppendChild(const NodePtr& child);
  // Moves newChild before refChild (a child of this node); a null refChild
  // appends. Returns newChild.
  NodePtr InsertBefore(const NodePtr& newChild, const NodePtr& refChild);
  // Detaches child (a child of this node) with its subtree and returns it.
  NodePtr RemoveChild(const NodePtr& child);

  // The node serialised as UTF-8 XML text, without formatting or declaration.
  std::string Xml() const;

 protected:
  // The underlying node.
  Detail::RawNode* node_;
  // The document, kept alive while any of its wrappers lives through one
  // reference the document holds for them all; null for the document itself.
  Document* document_;

  friend class Detail::Access;
};

// An attribute node, as given by AttributeMap.
class LQS_API Attribute : public Node {
 public:
  // Made by the implementation only, as Node.
  using Node::Node;
  // The attribute's name.
  std::string Name() const;
  // The attribute's value.
  std::string Value() const;
  // The element that carries the attribute; nullptr once removed.
  ElementPtr OwnerElement() const;
};

// An element node.
class LQS_API Element : public Node {
 public:
  // Made by the implementation only, as Node.
  using Node::Node;
  // The element's tag name.
  std::string TagName() const;
  // The attribute's value; "" when it is absent (HasAttribute tells apart).
  std::string GetAttribute(const std::string& name) const;
  // Whether the element has the attribute name.
  bool HasAttribute(const std::string& name) const;
  // Replaces the value in place, or adds the attribute after the others.
  void SetAttribute(const std::string& name, const std::string& value);
  // Does nothing when the attribute is absent.
  void RemoveAttribute(const std::string& name);
  // Matching descendants (not the element itself) in document order, as a
  // snapshot; "*" matches every element.
  NodeListPtr GetElementsByTagName(const std::string& tagName) const;
};

// The document. Owns the underlying tree; freed when neither the document
// nor any of its nodes is held.
class LQS_API Document : public Node {
 public:
  // Made by Create (and the implementation) only.
  Document(Detail::Key, Detail::DocumentState* state);
  ~Document() override;

  // An empty document: no root element.
  static DocumentPtr Create();

  // Parses a file (a Windows path, mapped through PathMapping) or a UTF-8
  // text and replaces the content. UTF-8 with or without a byte-order mark
  // and UTF-16 with one are read. Never touches the network, loads no
  // external DTD or entity, substitutes no entities, follows no XInclude,
  // inflates nothing and refuses any DOCTYPE. On failure the document keeps
  // its previous content. Nodes of the previous content that are still held
  // stay valid but are no longer in the document's tree.
  void Load(const std::string& windowsPath);
  // The same within `limits` rather than the defaults (bytes capped at
  // kMaxLoadBytes).
  void Load(const std::string& windowsPath, const Limits& limits);
  // Parses the UTF-8 text, under the rules of Load.
  void LoadXml(const std::string& text);

  // The whole document serialised as UTF-8, without an XML declaration and
  // without added formatting: top-level nodes separated by "\n", no final
  // line break; "" for an empty document.
  std::string Xml() const;
  // The text of Xml(), handed to `sink` piece by piece, in order, a few
  // kilobytes at a time (a piece may end inside a character), so that a
  // large document is written out without ever being held as one text. An
  // exception of `sink` ends the serialisation and passes on.
  void WriteXml(const std::function<void(std::string_view)>& sink) const;

  // The root element, or nullptr when there is none.
  ElementPtr DocumentElement() const;
  // A new element of the document, not yet in its tree.
  ElementPtr CreateElement(const std::string& tagName);
  // A new text node of the document, not yet in its tree.
  NodePtr CreateTextNode(const std::string& text);
  // Every element with that tag in document order, as a snapshot.
  NodeListPtr GetElementsByTagName(const std::string& tagName) const;

 private:
  Detail::DocumentState* state_;  // owned

  friend class Detail::Access;
};

// A fixed list of nodes (a snapshot taken when the list was made).
class LQS_API NodeList {
 public:
  // A list of the nodes.
  explicit NodeList(std::vector<NodePtr> nodes) : nodes_(std::move(nodes)) {}
  // The number of nodes.
  std::int32_t Length() const { return static_cast<std::int32_t>(nodes_.size()); }
  // 0-based; nullptr outside 0..Length()-1.
  NodePtr Item(std::int32_t index) const;

 private:
  std::vector<NodePtr> nodes_;
};

// The attributes of one element, live: it always shows the element's present
// attributes, in the order they were first set.
class LQS_API AttributeMap {
 public:
  // The attributes of element.
  explicit AttributeMap(ElementPtr element) : element_(std::move(element)) {}
  // The number of attributes.
  std::int32_t Length() const;
  // 0-based; nullptr outside 0..Length()-1.
  NodePtr Item(std::int32_t index) const;
  // nullptr when absent.
  NodePtr GetNamedItem(const std::string& name) const;
  // Removes the attribute and returns it (detached, valid while held), or
  // nullptr when it was absent.
  NodePtr RemoveNamedItem(const std::string& name);

 private:
  ElementPtr element_;
};

}  // namespace LqsPackage2::LqsXml
