// The node wrappers over libxml2's tree.
//
// Ownership: the Document wrapper owns its xmlDoc (and the trees that Load
// replaced while their nodes were still held). A node in a tree is owned by
// that tree. A detached node (parent == nullptr) is owned by its wrapper,
// which frees it, with its subtree, when the last holder lets go; wrapped
// nodes inside that subtree are first cut loose so that their own wrappers
// own them. xmlNode::_private points back to the node's wrapper while it
// lives, which is how one node always yields the same wrapper.

#include <libxml/entities.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlsave.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/automation/Text.h"
#include "platform/xml/XmlInternal.h"

namespace LqsPackage2::LqsXml {

std::string TakeXml(xmlChar* text) {
  std::string result = FromXml(text);
  xmlFree(text);
  return result;
}

LibxmlErrorScope::LibxmlErrorScope(xmlStructuredErrorFunc handler, void* context)
    : previousStructured_(xmlStructuredError),
      previousStructuredContext_(xmlStructuredErrorContext),
      previousGeneric_(xmlGenericError),
      previousGenericContext_(xmlGenericErrorContext) {
  xmlSetStructuredErrorFunc(context, handler);
  xmlSetGenericErrorFunc(this, &LibxmlErrorScope::OnGeneric);
}

LibxmlErrorScope::~LibxmlErrorScope() {
  xmlSetStructuredErrorFunc(previousStructuredContext_, previousStructured_);
  xmlSetGenericErrorFunc(previousGenericContext_, previousGeneric_);
}

void LibxmlErrorScope::OnGeneric(void* context, const char* format, ...) {
  auto& scope = *static_cast<LibxmlErrorScope*>(context);
  if (scope.generic_.size() > 4096) return;  // enough to say what went wrong
  std::va_list arguments;
  va_start(arguments, format);
  std::array<char, 1024> text{};
  std::vsnprintf(text.data(), text.size(), format, arguments);
  va_end(arguments);
  for (const char* c = text.data(); *c != '\0'; ++c) {
    if (*c == '\n' || *c == '\r') {
      if (!scope.generic_.empty() && scope.generic_.back() != ' ') scope.generic_ += "; ";
    } else {
      scope.generic_ += *c;
    }
  }
  while (scope.generic_.size() >= 2 && scope.generic_.compare(scope.generic_.size() - 2, 2, "; ") == 0)
    scope.generic_.resize(scope.generic_.size() - 2);
}

std::string MessageOf(const xmlError* error) {
  std::string message = error != nullptr && error->message != nullptr ? error->message : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message.empty() ? "unknown error" : message;
}

void MarkUtf8(xmlDocPtr doc) {
  if (doc->encoding != nullptr) xmlFree(const_cast<xmlChar*>(doc->encoding));
  doc->encoding = xmlStrdup(ToXml("UTF-8"));
}

void RaiseNotAllowed(const std::string& detail) {
  RaisePlatformError(PlatformError::InvalidArgument, kSource, detail);
}

namespace {

using Detail::Access;

Node* WrapperOf(const void* privateField) {
  return static_cast<Node*>(const_cast<void*>(privateField));
}

bool IsAttribute(const xmlNode* node) { return node->type == XML_ATTRIBUTE_NODE; }
bool IsDocumentNode(const xmlNode* node) {
  return node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE;
}

std::string QualifiedName(const xmlChar* name, const xmlNs* ns) {
  std::string result;
  if (ns != nullptr && ns->prefix != nullptr) result = FromXml(ns->prefix) + ":";
  return result + FromXml(name);
}

std::string QualifiedName(const xmlAttr* attr) { return QualifiedName(attr->name, attr->ns); }
std::string QualifiedName(const xmlNode* node) { return QualifiedName(node->name, node->ns); }

xmlAttrPtr FindAttribute(xmlNodePtr element, const std::string& name) {
  for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next) {
    if (QualifiedName(attr) == name) return attr;
  }
  return nullptr;
}

// Text that the serialiser can write and a parser read back: valid UTF-8
// holding only characters that XML 1.0 allows.
void CheckText(const std::string& text, const char* what) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char ch = DecodeUtf8(text, at);
    if (ch.length == 0) RaiseNotAllowed(std::string(what) + " is not valid UTF-8 text");
    const auto c = static_cast<std::uint32_t>(ch.code);
    const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                         (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
    if (!allowed) {
      RaiseNotAllowed(std::string(what) + " holds a character that XML does not allow (U+" +
                      std::to_string(c) + " decimal)");
    }
    at += ch.length;
  }
}

void CheckName(const std::string& name, const char* what) {
  if (name.empty() || xmlValidateName(ToXml(name), 0) != 0) {
    RaiseNotAllowed(std::string(what) + " \"" + name + "\" is not a valid XML name");
  }
}

// Every wrapped node in the subtree below top (top itself excluded),
// without descending into wrapped nodes: each of those takes its own subtree
// with it.
std::vector<xmlNodePtr> WrappedBelow(xmlNodePtr top) {
  std::vector<xmlNodePtr> found;
  std::vector<xmlNodePtr> pending;
  auto visitChildren = [&](xmlNodePtr node) {
    if (node->type != XML_ELEMENT_NODE) return;
    for (xmlAttrPtr attr = node->properties; attr != nullptr; attr = attr->next) {
      if (attr->_private != nullptr) found.push_back(reinterpret_cast<xmlNodePtr>(attr));
    }
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
      if (child->_private != nullptr) {
        found.push_back(child);
      } else {
        pending.push_back(child);
      }
    }
  };
  visitChildren(top);
  while (!pending.empty()) {
    xmlNodePtr node = pending.back();
    pending.pop_back();
    visitChildren(node);
  }
  return found;
}

// Makes a node that was just unlinked self-contained: an element gets the
// namespace declarations it used from its former ancestors; an attribute,
// which cannot carry a declaration, forgets its namespace.
void SelfContain(xmlNodePtr node) {
  if (node->type == XML_ELEMENT_NODE) {
    xmlReconciliateNs(node->doc, node);
  } else if (IsAttribute(node)) {
    reinterpret_cast<xmlAttrPtr>(node)->ns = nullptr;
  }
}

void Unlink(xmlNodePtr node) {
  if (IsAttribute(node)) {
    auto* attr = reinterpret_cast<xmlAttrPtr>(node);
    if (attr->atype == XML_ATTRIBUTE_ID && attr->doc != nullptr) xmlRemoveID(attr->doc, attr);
  }
  xmlUnlinkNode(node);
  SelfContain(node);
}

// Frees a detached subtree, keeping the wrapped nodes inside it alive.
void FreeDetached(xmlNodePtr top) {
  for (xmlNodePtr kept : WrappedBelow(top)) Unlink(kept);
  xmlFreeNode(top);
}

// Links child into parent before `before` (or last). Done by hand because
// libxml2's xmlAddChild merges adjacent text nodes and frees one of them.
void Link(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr before) {
  child->parent = parent;
  if (before != nullptr) {
    child->next = before;
    child->prev = before->prev;
    if (before->prev != nullptr) {
      before->prev->next = child;
    } else {
      parent->children = child;
    }
    before->prev = child;
  } else {
    child->next = nullptr;
    child->prev = parent->last;
    if (parent->last != nullptr) {
      parent->last->next = child;
    } else {
      parent->children = child;
    }
    parent->last = child;
  }
}

void CollectElements(xmlNodePtr top, const std::string& tagName, std::vector<NodePtr>& out) {
  const bool all = tagName == "*";
  // Pre-order walk without recursion, so that deep trees cannot exhaust the stack.
  xmlNodePtr node = top->children;
  while (node != nullptr) {
    if (node->type == XML_ELEMENT_NODE) {
      if (all || QualifiedName(node) == tagName) out.push_back(Access::Wrap(node));
      if (node->children != nullptr) {
        node = node->children;
        continue;
      }
    }
    while (node != nullptr && node->next == nullptr) {
      node = node->parent;
      if (node == top) node = nullptr;
    }
    if (node != nullptr) node = node->next;
  }
}

void OnSerialiseError(void* context, xmlErrorPtr error) {
  auto& first = *static_cast<std::string*>(context);
  if (error != nullptr && error->level >= XML_ERR_ERROR && first.empty()) first = MessageOf(error);
}

// The text node of an attribute value. Short values (flags, kinds and
// states such as "True" or "Normal File") repeat on every file of a
// manifest; a document with a dictionary keeps each of them once there.
// Short unique values (file names) would fill it too: libxml2's dictionary
// stops growing its table at some 16,000 slots, so past that every lookup
// walks long chains. Once the dictionary holds kSharedValues strings, a
// value is only taken from it, never added.
xmlNodePtr NewValueText(xmlDocPtr doc, const std::string& value) {
  constexpr std::size_t kSharedValueBytes = 15;
  constexpr int kSharedValues = 4096;
  if (doc == nullptr || doc->dict == nullptr || value.size() > kSharedValueBytes)
    return xmlNewDocText(doc, ToXml(value));
  const int length = static_cast<int>(value.size());
  const xmlChar* shared = xmlDictSize(doc->dict) < kSharedValues
                              ? xmlDictLookup(doc->dict, ToXml(value), length)
                              : xmlDictExists(doc->dict, ToXml(value), length);
  if (shared == nullptr) return xmlNewDocText(doc, ToXml(value));
  xmlNodePtr text = xmlNewDocText(doc, nullptr);
  if (text != nullptr) text->content = const_cast<xmlChar*>(shared);
  return text;
}

using Sink = std::function<void(std::string_view)>;

struct SinkContext {
  const Sink* sink;
  std::exception_ptr thrown;
};

int WriteToSink(void* context, const char* buffer, int length) {
  auto& target = *static_cast<SinkContext*>(context);
  try {
    (*target.sink)(std::string_view(buffer, static_cast<std::size_t>(length)));
  } catch (...) {
    target.thrown = std::current_exception();
    return -1;
  }
  return length;
}

// libxml2 flushes its output buffer to `sink` as it fills, so the text is
// never held whole on the way.
void SerialiseOne(xmlNodePtr node, const Sink& sink) {
  std::string failure;
  const LibxmlErrorScope errors(OnSerialiseError, &failure);
  SinkContext context{&sink, nullptr};
  xmlSaveCtxtPtr save =
      xmlSaveToIO(WriteToSink, nullptr, &context, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
  if (save == nullptr) RaisePlatformError(PlatformError::OutOfMemory, kSource, "serialising XML");
  xmlSaveTree(save, node);
  xmlSaveClose(save);
  if (context.thrown) std::rethrow_exception(context.thrown);
  const std::string why = !failure.empty() ? failure : errors.GenericText();
  if (!why.empty()) RaisePlatformError(PlatformError::PathFileAccess, kSource, "serialising XML: " + why);
}

// A document: its top-level nodes, separated by line breaks, without the
// declaration or a DTD.
void Serialise(xmlNodePtr node, const Sink& sink) {
  if (!IsDocumentNode(node)) return SerialiseOne(node, sink);
  bool first = true;
  for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_DTD_NODE) continue;
    if (!first) sink("\n");
    SerialiseOne(child, sink);
    first = false;
  }
}

std::string Serialise(xmlNodePtr node) {
  std::string result;
  Serialise(node, [&result](std::string_view piece) { result += piece; });
  return result;
}

}  // namespace

// ---------------------------------------------------------------- Access

namespace Detail {

DocumentPtr Access::DocumentOf(xmlDocPtr doc) {
  auto* wrapper = WrapperOf(doc->_private);
  return std::static_pointer_cast<Document>(wrapper->shared_from_this());
}

NodePtr Access::Wrap(xmlNodePtr node) {
  if (node == nullptr) return nullptr;
  if (IsDocumentNode(node)) return DocumentOf(reinterpret_cast<xmlDocPtr>(node));
  if (node->_private != nullptr) {
    if (NodePtr existing = WrapperOf(node->_private)->weak_from_this().lock()) return existing;
  }
  DocumentPtr document = DocumentOf(node->doc);
  NodePtr wrapper;
  switch (node->type) {
    case XML_ELEMENT_NODE:
      wrapper = std::make_shared<Element>(Key{}, node, std::move(document));
      break;
    case XML_ATTRIBUTE_NODE:
      wrapper = std::make_shared<Attribute>(Key{}, node, std::move(document));
      break;
    default:
      wrapper = std::make_shared<Node>(Key{}, node, std::move(document));
      break;
  }
  node->_private = wrapper.get();
  return wrapper;
}

void Access::Count(Document& document, xmlDocPtr tree, int delta) {
  if (tree == document.doc_) {
    document.liveNodes_ += delta;
    return;
  }
  for (auto it = document.retired_.begin(); it != document.retired_.end(); ++it) {
    if (it->first != tree) continue;
    it->second += delta;
    if (it->second <= 0) {
      xmlFreeDoc(it->first);
      document.retired_.erase(it);
    }
    return;
  }
}

void Access::Replace(Document& document, xmlDocPtr doc) {
  doc->_private = static_cast<Node*>(&document);
  xmlDocPtr old = document.doc_;
  if (document.liveNodes_ == 0) {
    old->_private = nullptr;
    xmlFreeDoc(old);
  } else {
    document.retired_.emplace_back(old, document.liveNodes_);
  }
  document.doc_ = doc;
  document.node_ = reinterpret_cast<xmlNodePtr>(doc);
  document.liveNodes_ = 0;
}

}  // namespace Detail

// ---------------------------------------------------------------- Node

Node::Node(Detail::Key, _xmlNode* node, DocumentPtr document) : node_(node), document_(std::move(document)) {
  if (document_ != nullptr) Access::Count(*document_, node_->doc, +1);
}

Node::~Node() {
  if (node_ == nullptr || IsDocumentNode(node_)) return;
  if (node_->_private == this) node_->_private = nullptr;
  xmlDocPtr tree = node_->doc;
  if (node_->parent == nullptr) FreeDetached(node_);
  node_ = nullptr;
  // The document may go with document_ right after this body; the node is
  // freed first because its strings may live in the document's dictionary.
  if (document_ != nullptr) Access::Count(*document_, tree, -1);
}

NodeType Node::Type() const {
  switch (node_->type) {
    case XML_ELEMENT_NODE: return NodeType::Element;
    case XML_ATTRIBUTE_NODE: return NodeType::Attribute;
    case XML_TEXT_NODE: return NodeType::Text;
    case XML_CDATA_SECTION_NODE: return NodeType::CData;
    case XML_PI_NODE: return NodeType::ProcessingInstruction;
    case XML_COMMENT_NODE: return NodeType::Comment;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return NodeType::Document;
    default: return NodeType::Other;
  }
}

std::string Node::NodeName() const {
  switch (node_->type) {
    case XML_ELEMENT_NODE: return QualifiedName(node_);
    case XML_ATTRIBUTE_NODE: return QualifiedName(reinterpret_cast<xmlAttrPtr>(node_));
    case XML_TEXT_NODE: return "#text";
    case XML_CDATA_SECTION_NODE: return "#cdata-section";
    case XML_COMMENT_NODE: return "#comment";
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return "#document";
    default: return FromXml(node_->name);
  }
}

std::string Node::NodeValue() const {
  switch (node_->type) {
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: return TakeXml(xmlNodeGetContent(node_));
    default: return {};
  }
}

std::string Node::Text() const { return TakeXml(xmlNodeGetContent(node_)); }

NodePtr Node::ParentNode() const {
  if (IsAttribute(node_) || node_->parent == nullptr) return nullptr;
  // A top-level node of a tree that Load replaced is no longer in the
  // document.
  if (IsDocumentNode(node_->parent) && Access::RawDoc(*document_) != node_->doc) return nullptr;
  return Access::Wrap(node_->parent);
}

DocumentPtr Node::OwnerDocument() const {
  if (document_ != nullptr) return document_;
  return std::static_pointer_cast<Document>(std::const_pointer_cast<Node>(shared_from_this()));
}

NodeListPtr Node::ChildNodes() const {
  std::vector<NodePtr> nodes;
  if (!IsAttribute(node_)) {
    for (xmlNodePtr child = node_->children; child != nullptr; child = child->next) {
      nodes.push_back(Access::Wrap(child));
    }
  }
  return std::make_shared<NodeList>(std::move(nodes));
}

// An attribute's children (its value text) are never handed out: setting
// the value replaces them.
NodePtr Node::FirstChild() const { return IsAttribute(node_) ? nullptr : Access::Wrap(node_->children); }
NodePtr Node::LastChild() const { return IsAttribute(node_) ? nullptr : Access::Wrap(node_->last); }
NodePtr Node::NextSibling() const { return IsAttribute(node_) ? nullptr : Access::Wrap(node_->next); }
NodePtr Node::PreviousSibling() const { return IsAttribute(node_) ? nullptr : Access::Wrap(node_->prev); }
bool Node::HasChildNodes() const { return !IsAttribute(node_) && node_->children != nullptr; }

AttributeMapPtr Node::Attributes() const {
  if (node_->type != XML_ELEMENT_NODE) return nullptr;
  auto self = std::static_pointer_cast<Element>(std::const_pointer_cast<Node>(shared_from_this()));
  return std::make_shared<AttributeMap>(std::move(self));
}

NodePtr Node::AppendChild(const NodePtr& child) { return InsertBefore(child, nullptr); }

NodePtr Node::InsertBefore(const NodePtr& newChild, const NodePtr& refChild) {
  if (newChild == nullptr) RaisePlatformError(PlatformError::ObjectNotSet, kSource, "no node to insert");
  xmlNodePtr parent = node_;
  xmlNodePtr child = Access::Raw(*newChild);
  xmlNodePtr before = refChild == nullptr ? nullptr : Access::Raw(*refChild);

  // Every check comes before the first change, so a refused call leaves
  // both trees as they were.
  const bool parentIsDocument = IsDocumentNode(parent);
  if (parent->type != XML_ELEMENT_NODE && !parentIsDocument) {
    RaiseNotAllowed("a " + NodeName() + " node cannot have children");
  }
  switch (child->type) {
    case XML_ELEMENT_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: break;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      if (parentIsDocument) RaiseNotAllowed("text cannot stand outside the root element");
      break;
    default: RaiseNotAllowed("a " + newChild->NodeName() + " node cannot be made a child");
  }
  if (before != nullptr && before->parent != parent) {
    RaiseNotAllowed("the reference node is not a child of this node");
  }
  for (xmlNodePtr up = parent; up != nullptr; up = up->parent) {
    if (up == child) RaiseNotAllowed("a node cannot be placed inside itself");
  }
  if (parentIsDocument && child->type == XML_ELEMENT_NODE) {
    for (xmlNodePtr top = parent->children; top != nullptr; top = top->next) {
      if (top->type == XML_ELEMENT_NODE && top != child) {
        RaiseNotAllowed("the document already has a root element");
      }
    }
  }
  if (before == child) return newChild;

  xmlDocPtr targetTree = parent->type == XML_ELEMENT_NODE ? parent->doc : reinterpret_cast<xmlDocPtr>(parent);
  if (child->parent != nullptr) Unlink(child);
  if (child->doc != targetTree) {
    // Another document's node: move its strings, namespaces and wrappers over.
    xmlDocPtr sourceTree = child->doc;
    std::vector<xmlNodePtr> wrapped = WrappedBelow(child);
    wrapped.push_back(child);
    if (xmlDOMWrapAdoptNode(nullptr, sourceTree, child, targetTree, nullptr, 0) != 0) {
      RaiseNotAllowed("the node could not be moved to the other document");
    }
    DocumentPtr target = Access::DocumentOf(targetTree);
    for (xmlNodePtr node : wrapped) {
      Node& wrapper = *WrapperOf(node->_private);
      DocumentPtr previous = Access::DocumentField(wrapper);
      Access::SetDocument(wrapper, target);
      Access::Count(*target, targetTree, +1);
      Access::Count(*previous, sourceTree, -1);
    }
  }
  Link(parent, child, before);
  return newChild;
}

NodePtr Node::RemoveChild(const NodePtr& child) {
  if (child == nullptr) RaisePlatformError(PlatformError::ObjectNotSet, kSource, "no node to remove");
  xmlNodePtr raw = Access::Raw(*child);
  if (IsAttribute(raw) || raw->parent != node_) RaiseNotAllowed("the node to remove is not a child of this node");
  Unlink(raw);
  return child;
}

std::string Node::Xml() const { return Serialise(node_); }

// ---------------------------------------------------------------- Attribute

std::string Attribute::Name() const { return NodeName(); }
std::string Attribute::Value() const { return NodeValue(); }
ElementPtr Attribute::OwnerElement() const {
  return std::static_pointer_cast<Element>(Access::Wrap(node_->parent));
}

// ---------------------------------------------------------------- Element

std::string Element::TagName() const { return NodeName(); }

std::string Element::GetAttribute(const std::string& name) const {
  xmlAttrPtr attr = FindAttribute(node_, name);
  return attr == nullptr ? std::string() : TakeXml(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attr)));
}

bool Element::HasAttribute(const std::string& name) const { return FindAttribute(node_, name) != nullptr; }

void Element::SetAttribute(const std::string& name, const std::string& value) {
  CheckName(name, "the attribute name");
  CheckText(value, "the attribute value");
  xmlNodePtr text = NewValueText(node_->doc, value);
  if (text == nullptr) RaisePlatformError(PlatformError::OutOfMemory, kSource, "setting attribute " + name);
  xmlAttrPtr attr = FindAttribute(node_, name);
  if (attr == nullptr) {
    // Appended after the others, holding the value as text (no entity
    // parsing).
    attr = xmlNewProp(node_, ToXml(name), nullptr);
    if (attr == nullptr) {
      xmlFreeNode(text);
      RaisePlatformError(PlatformError::OutOfMemory, kSource, "setting attribute " + name);
    }
    text->parent = reinterpret_cast<xmlNodePtr>(attr);
    attr->children = text;
    attr->last = text;
    // An "xml:id" is registered as xmlNewProp registers one given its value.
    if (xmlIsID(node_->doc, node_, attr) == 1) xmlAddID(nullptr, node_->doc, ToXml(value), attr);
    return;
  }
  if (attr->atype == XML_ATTRIBUTE_ID) xmlRemoveID(node_->doc, attr);
  xmlFreeNodeList(attr->children);
  text->parent = reinterpret_cast<xmlNodePtr>(attr);
  attr->children = text;
  attr->last = text;
}

void Element::RemoveAttribute(const std::string& name) {
  xmlAttrPtr attr = FindAttribute(node_, name);
  if (attr == nullptr) return;
  if (attr->_private != nullptr) {
    Unlink(reinterpret_cast<xmlNodePtr>(attr));  // its wrapper owns it now
  } else {
    xmlRemoveProp(attr);
  }
}

NodeListPtr Element::GetElementsByTagName(const std::string& tagName) const {
  std::vector<NodePtr> nodes;
  CollectElements(node_, tagName, nodes);
  return std::make_shared<NodeList>(std::move(nodes));
}

// ---------------------------------------------------------------- Document

Document::Document(Detail::Key key, _xmlDoc* doc) : Node(key, reinterpret_cast<xmlNodePtr>(doc), nullptr), doc_(doc) {
  doc->_private = static_cast<Node*>(this);
}

Document::~Document() {
  xmlFreeDoc(doc_);
  for (auto& [tree, count] : retired_) xmlFreeDoc(tree);
  node_ = nullptr;
}

DocumentPtr Document::Create() {
  xmlDocPtr doc = xmlNewDoc(ToXml("1.0"));
  if (doc == nullptr) RaisePlatformError(PlatformError::OutOfMemory, kSource, "creating a document");
  // A dictionary, as a parsed document has: every element and attribute
  // name is then kept once, not once per node (a manifest repeats a handful
  // of names 100,000 times).
  doc->dict = xmlDictCreate();
  if (doc->dict == nullptr) {
    xmlFreeDoc(doc);
    RaisePlatformError(PlatformError::OutOfMemory, kSource, "creating a document");
  }
  MarkUtf8(doc);
  return std::make_shared<Document>(Access::MakeKey(), doc);
}

std::string Document::Xml() const { return Serialise(node_); }

void Document::WriteXml(const std::function<void(std::string_view)>& sink) const { Serialise(node_, sink); }

ElementPtr Document::DocumentElement() const {
  return std::static_pointer_cast<Element>(Access::Wrap(xmlDocGetRootElement(doc_)));
}

ElementPtr Document::CreateElement(const std::string& tagName) {
  CheckName(tagName, "the tag name");
  xmlNodePtr node = xmlNewDocNode(doc_, nullptr, ToXml(tagName), nullptr);
  if (node == nullptr) RaisePlatformError(PlatformError::OutOfMemory, kSource, "creating element " + tagName);
  return std::static_pointer_cast<Element>(Access::Wrap(node));
}

NodePtr Document::CreateTextNode(const std::string& text) {
  CheckText(text, "the text");
  xmlNodePtr node = xmlNewDocText(doc_, ToXml(text));
  if (node == nullptr) RaisePlatformError(PlatformError::OutOfMemory, kSource, "creating a text node");
  return Access::Wrap(node);
}

NodeListPtr Document::GetElementsByTagName(const std::string& tagName) const {
  std::vector<NodePtr> nodes;
  CollectElements(node_, tagName, nodes);
  return std::make_shared<NodeList>(std::move(nodes));
}

// ---------------------------------------------------------------- lists

NodePtr NodeList::Item(std::int32_t index) const {
  if (index < 0 || index >= Length()) return nullptr;
  return nodes_[static_cast<std::size_t>(index)];
}

std::int32_t AttributeMap::Length() const {
  std::int32_t count = 0;
  for (xmlAttrPtr attr = Access::Raw(*element_)->properties; attr != nullptr; attr = attr->next) ++count;
  return count;
}

NodePtr AttributeMap::Item(std::int32_t index) const {
  if (index < 0) return nullptr;
  xmlAttrPtr attr = Access::Raw(*element_)->properties;
  for (; attr != nullptr && index > 0; attr = attr->next) --index;
  return Access::Wrap(reinterpret_cast<xmlNodePtr>(attr));
}

NodePtr AttributeMap::GetNamedItem(const std::string& name) const {
  return Access::Wrap(reinterpret_cast<xmlNodePtr>(FindAttribute(Access::Raw(*element_), name)));
}

NodePtr AttributeMap::RemoveNamedItem(const std::string& name) {
  xmlAttrPtr attr = FindAttribute(Access::Raw(*element_), name);
  if (attr == nullptr) return nullptr;
  NodePtr removed = Access::Wrap(reinterpret_cast<xmlNodePtr>(attr));
  Unlink(reinterpret_cast<xmlNodePtr>(attr));
  return removed;
}

}  // namespace LqsPackage2::LqsXml
