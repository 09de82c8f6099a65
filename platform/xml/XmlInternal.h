#pragma once
// Internal: not installed; only the library's own files include it.
// What the halves of the XML component share: the compact tree behind the
// node classes, the door to their internals, and the libxml2 helpers of the
// parser.
//
// The tree: every node is a RawNode; elements and the document's content
// are RawParents with a doubly linked list of children. An element keeps its
// qualified name ("prefix:local") as an id into its document's name table
// and its attributes and namespace declarations packed in one AttrBlock: no
// node per attribute, until a wrapper for one is handed out; from then until
// the wrapper goes, the attribute lives in a RawAttr of its own that the
// block points to (so the same attribute always yields the same wrapper, and
// a removed one stays readable). RawNode::wrapper points back to the node's
// wrapper while it lives.

#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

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

[[noreturn]] void RaiseNotAllowed(const std::string& detail);

namespace Detail {

// Raw nodes alive in the process, for the tests that look for leaks.
extern std::atomic<std::int64_t> liveRawNodes;

enum class Kind : std::uint8_t {
  Element = 1,
  Attribute = 2,
  Text = 3,
  CData = 4,
  ProcessingInstruction = 7,
  Comment = 8,
  Document = 9,
};

// RawNode::flags
inline constexpr std::uint8_t kBound = 1;    // the prefix was bound to a namespace when parsed
inline constexpr std::uint8_t kHasData = 2;  // a processing instruction with data (even empty)

struct RawNode {
  explicit RawNode(Kind k) : kind(k) { liveRawNodes.fetch_add(1, std::memory_order_relaxed); }
  ~RawNode() { liveRawNodes.fetch_sub(1, std::memory_order_relaxed); }
  RawNode(const RawNode&) = delete;
  RawNode& operator=(const RawNode&) = delete;

  Kind kind;
  std::uint8_t flags = 0;
  std::uint32_t name = 0;     // element, attribute, PI target: id in the name table
  RawNode* parent = nullptr;  // an attribute's element while it has one
  RawNode* next = nullptr;
  RawNode* prev = nullptr;
  Node* wrapper = nullptr;
};

// Text, CDATA, comment and processing instruction.
struct RawText : RawNode {
  using RawNode::RawNode;
  std::string text;
};

// An attribute with a wrapper (see the file comment).
struct RawAttr : RawNode {
  RawAttr() : RawNode(Kind::Attribute) {}
  std::string value;
};

// An element's attributes and namespace declarations, packed: per entry a
// name id, a word of flags and length, then the value bytes (or, boxed, a
// RawAttr pointer), padded to four bytes. Declarations are named "xmlns" or
// "xmlns:p" and are no attributes to the API; they are written first.
class AttrBlock {
 public:
  static constexpr std::uint32_t kBoxed = 1u << 31;
  static constexpr std::uint32_t kDeclaration = 1u << 30;
  static constexpr std::uint32_t kEntryBound = 1u << 29;
  static constexpr std::uint32_t kLengthMask = kEntryBound - 1;

  AttrBlock() = default;
  ~AttrBlock();
  AttrBlock(const AttrBlock&) = delete;
  AttrBlock& operator=(const AttrBlock&) = delete;

  struct Entry {
    std::uint32_t offset;
    std::uint32_t name;
    std::uint32_t meta;
    bool Boxed() const { return (meta & kBoxed) != 0; }
    bool Declaration() const { return (meta & kDeclaration) != 0; }
    bool Bound() const { return (meta & kEntryBound) != 0; }
  };

  std::uint32_t End() const { return size_; }
  Entry At(std::uint32_t offset) const;
  std::uint32_t Next(const Entry& entry) const { return entry.offset + 8 + Padded(PayloadSize(entry.meta)); }
  std::string_view Inline(const Entry& entry) const;
  RawAttr* Box(const Entry& entry) const;
  std::string_view Value(const Entry& entry) const;

  void Append(std::uint32_t name, std::uint32_t flags, std::string_view value);
  void SetValue(const Entry& entry, std::string_view value);
  void Remove(const Entry& entry);
  // Moves the value into `box` and keeps the pointer in its place.
  void MakeBoxed(const Entry& entry, RawAttr* box);
  // The reverse: the box's value back in place (the box is not freed).
  void Unbox(const Entry& entry);
  void SetName(const Entry& entry, std::uint32_t name);

 private:
  static std::uint32_t PayloadSize(std::uint32_t meta) {
    return (meta & kBoxed) != 0 ? static_cast<std::uint32_t>(sizeof(RawAttr*)) : (meta & kLengthMask);
  }
  static std::uint32_t Padded(std::uint32_t n) { return (n + 3u) & ~3u; }
  // Replaces the entry at `offset` (of `oldSize` bytes in all) by `newSize`
  // bytes, left for the caller to fill; returns where they start.
  char* Splice(std::uint32_t offset, std::uint32_t oldSize, std::uint32_t newSize);
  void Write(std::uint32_t offset, std::uint32_t name, std::uint32_t meta, const void* payload, std::uint32_t length);

  char* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

// An element, or the content of a document.
struct RawParent : RawNode {
  using RawNode::RawNode;
  RawNode* first = nullptr;
  RawNode* last = nullptr;
};

struct RawElement : RawParent {
  RawElement() : RawParent(Kind::Element) {}
  AttrBlock attrs;
};

inline RawParent* AsParent(RawNode* node) {
  return node->kind == Kind::Element || node->kind == Kind::Document ? static_cast<RawParent*>(node) : nullptr;
}
inline RawElement* AsElement(RawNode* node) {
  return node->kind == Kind::Element ? static_cast<RawElement*>(node) : nullptr;
}

// The qualified names of one document, each kept once (a manifest repeats
// a handful of names for every file).
class NameTable {
 public:
  std::uint32_t Intern(std::string_view name);
  // UINT32_MAX when the name is not in the table (so no node bears it).
  std::uint32_t Find(std::string_view name) const;
  const std::string& Text(std::uint32_t id) const { return names_[id]; }

  static constexpr std::uint32_t kAbsent = UINT32_MAX;

 private:
  std::deque<std::string> names_;
  std::unordered_map<std::string_view, std::uint32_t> ids_;
};

struct DocumentState {
  DocumentState();
  ~DocumentState();
  NameTable names;
  RawParent content{Kind::Document};
  // The wrappers of the document's nodes that are alive and, while there are
  // any, the document itself: they keep it alive through this one reference
  // instead of each holding one (a manifest has two per file).
  std::size_t wrappers = 0;
  DocumentPtr keptForWrappers;
  // Whether any node was ever bound to a namespace: only then does a node
  // taken out of its tree need the declarations of its former ancestors.
  bool namespaces = false;
};

// Frees a detached node with its subtree, keeping the wrapped nodes inside
// it alive, detached in their turn.
void FreeDetached(DocumentState& state, RawNode* top);
// Links child into parent before `before` (or last).
void Link(RawParent* parent, RawNode* child, RawNode* before);

class Access {
 public:
  static Key MakeKey() { return Key{}; }
  static RawNode* Raw(const Node& node) { return node.node_; }
  static DocumentState& State(const Document& document) { return *document.state_; }
  // The one wrapper of a node of `document`, made when there is none yet.
  static NodePtr Wrap(RawNode* node, const DocumentPtr& document);
  // Makes `content` (top-level nodes of a parse) the document's content;
  // the previous content is released as a detached subtree would be.
  static void Replace(Document& document, RawParent& content);
  // A wrapper of the document came: the first keeps the document alive.
  static void HoldDocument(const DocumentPtr& document) {
    DocumentState& state = *document->state_;
    if (state.wrappers++ == 0) state.keptForWrappers = document;
  }
  // A wrapper of the document went. The last one's reference is handed back,
  // to be dropped once nothing of the document is touched any more.
  [[nodiscard]] static DocumentPtr ReleaseDocument(Document& document) {
    DocumentState& state = *document.state_;
    if (--state.wrappers == 0) return std::move(state.keptForWrappers);
    return nullptr;
  }
  // Moves a wrapper to another document; the caller holds the one it leaves.
  static void SetDocument(Node& node, const DocumentPtr& document) {
    HoldDocument(document);
    const DocumentPtr left = ReleaseDocument(*node.document_);
    node.document_ = document.get();
  }
};

}  // namespace Detail

// While alive, every message libxml2 raises on this thread without a parser
// of its own (encoding and I/O errors) goes to `handler` instead of stderr,
// and its plain-text messages are kept (GenericText); the previous handlers
// are put back on destruction. Nothing of libxml2 writes to the terminal:
// what it says belongs in the raised error.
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

// Parses UTF-8 / UTF-16 bytes into `content` (empty on entry), interning
// names in `state`, or raises error 75 naming `name`; on failure `content`
// is left empty.
void ParseDocumentBytes(const std::string& bytes, const std::string& name, bool isText, Detail::DocumentState& state,
                        Detail::RawParent& content);
// The same, freeing the caller's bytes once they are no longer needed.
void ParseDocumentBytes(std::string&& bytes, const std::string& name, bool isText, Detail::DocumentState& state,
                        Detail::RawParent& content, const Limits& limits = Limits{});

// Frees every node below `parent` (none of them may be wrapped).
void FreeChildren(Detail::RawParent& parent);

}  // namespace LqsPackage2::LqsXml
