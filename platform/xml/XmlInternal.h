#pragma once
// What the two halves of the XML component share: the door to the node
// classes' internals, the xmlChar conversions and the error helpers.

#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <string>

#include "platform/automation/AutomationError.h"
#include "src/external/LqsXml.h"

namespace LqsPackage2::LqsXml {

inline constexpr const char* kSource = "LqsXml";

// libxml2 text is UTF-8 in unsigned char; these are the only casts.
inline const xmlChar* ToXml(const std::string& text) {
  return reinterpret_cast<const xmlChar*>(text.c_str());
}
inline std::string FromXml(const xmlChar* text) {
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}
// Takes over a string that libxml2 allocated.
std::string TakeXml(xmlChar* text);

[[noreturn]] void RaiseNotAllowed(const std::string& detail);

// Marks a tree as UTF-8, whatever it was read from: the serialiser writes
// non-ASCII text as character references into a tree without an encoding.
void MarkUtf8(xmlDocPtr doc);

namespace Detail {

class Access {
 public:
  static Key MakeKey() { return Key{}; }
  static xmlNodePtr Raw(const Node& node) { return node.node_; }
  static xmlDocPtr RawDoc(const Document& document) { return document.doc_; }
  // The one wrapper of a node, made when there is none yet.
  static NodePtr Wrap(xmlNodePtr node);
  static DocumentPtr DocumentOf(xmlDocPtr doc);
  // Counts a node wrapper in or out of the tree it belongs to; counting the
  // last wrapper of a replaced tree out frees that tree.
  static void Count(Document& document, xmlDocPtr tree, int delta);
  // Makes doc the document's tree (after a successful parse).
  static void Replace(Document& document, xmlDocPtr doc);
  static void SetDocument(Node& node, DocumentPtr document) { node.document_ = std::move(document); }
  static const DocumentPtr& DocumentField(const Node& node) { return node.document_; }
};

}  // namespace Detail

// While alive, every message libxml2 raises on this thread without a parser
// of its own (encoding and I/O errors, the serialiser) goes to `handler`
// instead of stderr, and its plain-text messages are kept (GenericText);
// the previous handlers are put back on destruction. Nothing of libxml2
// writes to the terminal: what it says belongs in the raised error.
class LibxmlErrorScope {
 public:
  LibxmlErrorScope(xmlStructuredErrorFunc handler, void* context);
  ~LibxmlErrorScope();
  LibxmlErrorScope(const LibxmlErrorScope&) = delete;
  LibxmlErrorScope& operator=(const LibxmlErrorScope&) = delete;
  // The plain-text messages met so far, line breaks turned into "; ".
  const std::string& GenericText() const { return generic_; }

 private:
  static void OnGeneric(void* context, const char* format, ...) __attribute__((format(printf, 2, 3)));
  xmlStructuredErrorFunc previousStructured_;
  void* previousStructuredContext_;
  xmlGenericErrorFunc previousGeneric_;
  void* previousGenericContext_;
  std::string generic_;
};

// A message of libxml2 without its trailing line break; "unknown error"
// when it has none.
std::string MessageOf(const xmlError* error);

// Parses UTF-8 / UTF-16 bytes into a new tree, or raises error 75 naming
// `name`. Never returns null.
xmlDocPtr ParseDocumentBytes(const std::string& bytes, const std::string& name, bool isText);
// The same, freeing the caller's bytes once they are no longer needed.
xmlDocPtr ParseDocumentBytes(std::string&& bytes, const std::string& name, bool isText);

}  // namespace LqsPackage2::LqsXml
