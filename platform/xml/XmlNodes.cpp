// The node wrappers over the compact tree (see XmlInternal.h).
//
// Ownership: the Document wrapper owns its DocumentState: the name table and
// the content. A node in a tree is owned by that tree. A detached node
// (parent == nullptr) is owned by its wrapper, which frees it, with its
// subtree, when the last holder lets go; wrapped nodes inside that subtree
// are first cut loose so that their own wrappers own them. An attribute's
// RawAttr lives exactly as long as its wrapper.

#include <libxml/tree.h>

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/automation/Text.h"
#include "platform/xml/XmlInternal.h"

namespace LqsPackage2::LqsXml {

// The constructor remembers the handlers that libxml2 holds at this moment and puts this scope's
// own in their place; the destructor puts them back. Scopes may nest, provided they end in reverse
// order of their making. The object's address is handed to libxml2 as the generic handler's
// context, so it has to stay where it is for its whole life.
LibxmlErrorScope::LibxmlErrorScope(xmlStructuredErrorFunc handler, void* context)
    : previousStructured_(xmlStructuredError),
      previousStructuredContext_(xmlStructuredErrorContext),
      previousGeneric_(xmlGenericError),
      previousGenericContext_(xmlGenericErrorContext) {
  // Both libxml2 setters take the context first and the handler second, the reverse of this
  // constructor's parameters.
  xmlSetStructuredErrorFunc(context, handler);
  xmlSetGenericErrorFunc(this, &LibxmlErrorScope::OnGeneric);
}

LibxmlErrorScope::~LibxmlErrorScope() {
  xmlSetStructuredErrorFunc(previousStructuredContext_, previousStructured_);
  xmlSetGenericErrorFunc(previousGenericContext_, previousGeneric_);
}

// libxml2's generic channel sends printf-style text, which is gathered here into one line. Line
// ends inside a call become "; " and a trailing one is cut again, so "a\nb\n" adds "a; b". A
// single call contributes at most 1023 characters, since vsnprintf cuts to the buffer and keeps
// room for the terminator.
void LibxmlErrorScope::OnGeneric(void* context, const char* format, ...) {
  auto& scope = *static_cast<LibxmlErrorScope*>(context);
  // The size is tested before adding, so the text may end somewhat above 4096 characters; the
  // bound is on growth, not an exact length.
  if (scope.generic_.size() > 4096) return;  // enough to say what went wrong
  std::va_list arguments;
  va_start(arguments, format);
  std::array<char, 1024> text{};
  std::vsnprintf(text.data(), text.size(), format, arguments);
  va_end(arguments);
  for (const char* c = text.data(); *c != '\0'; ++c) {
    if (*c == '\n' || *c == '\r') {
      // After a separator the last character is a space, so the pair "\r\n" yields one "; " and
      // not two.
      if (!scope.generic_.empty() && scope.generic_.back() != ' ') scope.generic_ += "; ";
    } else {
      scope.generic_ += *c;
    }
  }
  while (scope.generic_.size() >= 2 && scope.generic_.compare(scope.generic_.size() - 2, 2, "; ") == 0)
    scope.generic_.resize(scope.generic_.size() - 2);
}

// Accepts a null error or a null message and strips the line end that libxml2 puts on its
// messages. The result is not empty on any path, and the loader depends on that: its error
// handlers take an empty firstError to mean that no error has been recorded yet.
std::string MessageOf(const xmlError* error) {
  std::string message = error != nullptr && error->message != nullptr ? error->message : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message.empty() ? "unknown error" : message;
}

// Callers go on as if this does not return. CheckText, for one, would loop without advancing on a
// malformed byte if it did.
void RaiseNotAllowed(const std::string& detail) {
  RaisePlatformError(PlatformError::InvalidArgument, kSource, detail);
}

namespace Detail {

std::atomic<std::int64_t> liveRawNodes{0};

// ---------------------------------------------------------------- AttrBlock

AttrBlock::~AttrBlock() { std::free(data_); }

// An entry is a 4-byte name id, a 4-byte meta word (flag bits, with the length under kLengthMask)
// and then the padded payload. The words are copied out with memcpy because the block is plain
// bytes. The Entry returned is a snapshot: once something before it is resized or removed its
// offset is stale, and once it is itself rewritten its meta is.
AttrBlock::Entry AttrBlock::At(std::uint32_t offset) const {
  Entry entry{offset, 0, 0};
  std::memcpy(&entry.name, data_ + offset, 4);
  std::memcpy(&entry.meta, data_ + offset + 4, 4);
  return entry;
}

// Only meaningful for an entry without a box, whose payload is the text itself. The view points
// into the block, so the next Splice may invalidate it.
std::string_view AttrBlock::Inline(const Entry& entry) const {
  return {data_ + entry.offset + 8, entry.meta & kLengthMask};
}

// The payload of a boxed entry is the bytes of a RawAttr pointer, written by MakeBoxed. Null means
// that the value is stored inline.
RawAttr* AttrBlock::Box(const Entry& entry) const {
  if (!entry.Boxed()) return nullptr;
  RawAttr* box = nullptr;
  std::memcpy(&box, data_ + entry.offset + 8, sizeof box);
  return box;
}

// The one way to read a value without caring where it lives. The view is good until the attribute
// or its block changes.
std::string_view AttrBlock::Value(const Entry& entry) const {
  if (RawAttr* box = Box(entry)) return box->value;
  return Inline(entry);
}

// Replaces oldSize bytes at offset by a gap of newSize bytes and shifts what follows; the caller
// must fill the gap with Write. With 48 bytes in use, turning 16 bytes at offset 16 into 24 gives
// wanted = 56 and tail = 16, moved from 32 to 40. When memory runs out it throws before anything
// has changed, as a failed realloc leaves the old block alone.
char* AttrBlock::Splice(std::uint32_t offset, std::uint32_t oldSize, std::uint32_t newSize) {
  // Worked out in 64 bits so that the sum can exceed 32 bits and be caught by the next test
  // instead of wrapping round.
  const std::uint64_t wanted = std::uint64_t{size_} - oldSize + newSize;
  if (wanted > UINT32_MAX) throw std::bad_alloc();
  if (wanted > capacity_) {
    // Exact fit (rounded to 8): a manifest's elements take their few
    // attributes once and keep them.
    const auto capacity = static_cast<std::uint32_t>((wanted + 7) & ~std::uint64_t{7});
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
  }
  // Needs the old size_, so it has to come before the update below. The two ranges can overlap,
  // hence memmove.
  const std::uint32_t tail = size_ - offset - oldSize;
  if (tail > 0 && oldSize != newSize) std::memmove(data_ + offset + newSize, data_ + offset + oldSize, tail);
  size_ = static_cast<std::uint32_t>(wanted);
  return data_ + offset;
}

// Fills space that Splice has already opened; it does no bounds check of its own. The length is
// that of the payload, which for a box is the size of a pointer while the length bits in meta stay
// zero.
void AttrBlock::Write(std::uint32_t offset, std::uint32_t name, std::uint32_t meta, const void* payload,
                      std::uint32_t length) {
  char* at = data_ + offset;
  std::memcpy(at, &name, 4);
  std::memcpy(at + 4, &meta, 4);
  // An empty value may come with a null data pointer, as for a declaration without a URI, and
  // memcpy must not be given one even for zero bytes.
  if (length > 0) std::memcpy(at + 8, payload, length);
  const std::uint32_t padding = Padded(length) - length;
  if (padding > 0) std::memset(at + 8 + length, 0, padding);
}

// Adds at the end, so the entries already there keep their offsets. The value must not be a view
// into this same block, because Splice may move the block before the value is copied.
void AttrBlock::Append(std::uint32_t name, std::uint32_t flags, std::string_view value) {
  // A longer value would spill from the length bits into the flag bits of meta.
  if (value.size() > kLengthMask) throw std::bad_alloc();
  const auto length = static_cast<std::uint32_t>(value.size());
  const std::uint32_t offset = size_;
  Splice(offset, 0, 8 + Padded(length));
  Write(offset, name, flags | length, value.data(), length);
}

// A boxed value is changed in its box and the block stays as it is. An inline one is resized in
// place: the entry keeps its position, name and flags, but later entries shift, so any Entry read
// for them before is out of date.
void AttrBlock::SetValue(const Entry& entry, std::string_view value) {
  if (RawAttr* box = Box(entry)) {
    box->value.assign(value);
    return;
  }
  if (value.size() > kLengthMask) throw std::bad_alloc();
  const auto length = static_cast<std::uint32_t>(value.size());
  const std::uint32_t flags = entry.meta & ~kLengthMask;
  Splice(entry.offset, 8 + Padded(entry.meta & kLengthMask), 8 + Padded(length));
  Write(entry.offset, entry.name, flags | length, value.data(), length);
}

// Takes out header and payload together. A box is not deleted here: whoever removes a boxed entry
// still has to see to the RawAttr. The last removal also gives back the memory, so an element
// without attributes holds no block.
void AttrBlock::Remove(const Entry& entry) {
  Splice(entry.offset, Next(entry) - entry.offset, 0);
  if (size_ == 0) {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
  }
}

// Moves the value out of the block into the box and leaves a pointer in its place. The copy has to
// come first, since Splice and Write overwrite the inline bytes. The block does not own the box;
// it only points to it.
void AttrBlock::MakeBoxed(const Entry& entry, RawAttr* box) {
  box->value.assign(Inline(entry));
  const std::uint32_t flags = (entry.meta & ~kLengthMask) | kBoxed;
  Splice(entry.offset, 8 + Padded(entry.meta & kLengthMask), 8 + Padded(sizeof box));
  Write(entry.offset, entry.name, flags, &box, sizeof box);
}

// The reverse of MakeBoxed: the value returns to the block and the entry loses its pointer. The
// box is left with its text moved out, and deleting it is the caller's task, as in the Node
// destructor.
void AttrBlock::Unbox(const Entry& entry) {
  RawAttr* box = Box(entry);
  if (box == nullptr) return;
  const std::string value = std::move(box->value);
  const auto length = static_cast<std::uint32_t>(value.size());
  const std::uint32_t flags = entry.meta & ~(kLengthMask | kBoxed);
  Splice(entry.offset, 8 + Padded(sizeof box), 8 + Padded(length));
  Write(entry.offset, entry.name, flags | length, value.data(), length);
}

// A name id has a fixed size, so it is overwritten in place and no entry moves. The box carries a
// second copy of the id, which NodeName reads, and the two must agree.
void AttrBlock::SetName(const Entry& entry, std::uint32_t name) {
  std::memcpy(data_ + entry.offset, &name, 4);
  if (RawAttr* box = Box(entry)) box->name = name;
}

// ---------------------------------------------------------------- names

std::uint32_t NameTable::Intern(std::string_view name) {
  const auto found = ids_.find(name);
  if (found != ids_.end()) return found->second;
  // Ids are positions in names_, given out in order of first use: the first name gets 0, the next
  // 1. Equal ids therefore mean equal names, but only within one document's table.
  const auto id = static_cast<std::uint32_t>(names_.size());
  names_.emplace_back(name);
  // The key is a view of the string just stored, not of the argument, which may be gone after the
  // call. The stored strings must therefore stay at their addresses as long as the table lives.
  ids_.emplace(std::string_view(names_.back()), id);
  return id;
}

// Unlike Intern this adds nothing, so asking for unknown names does not grow the table. kAbsent
// also tells callers that no node of the document can bear the name, which lets them skip the
// search.
std::uint32_t NameTable::Find(std::string_view name) const {
  const auto found = ids_.find(name);
  return found == ids_.end() ? kAbsent : found->second;
}

DocumentState::DocumentState() = default;
// FreeChildren expects a tree without wrappers. That holds here because each wrapper keeps its
// document alive until its own clean-up is done.
DocumentState::~DocumentState() { FreeChildren(content); }

}  // namespace Detail

namespace {

using Detail::Access;
using Detail::AttrBlock;
using Detail::DocumentState;
using Detail::Kind;
using Detail::RawAttr;
using Detail::RawElement;
using Detail::RawNode;
using Detail::RawParent;
using Detail::RawText;

// The kind decides which concrete type is deleted. Only the node itself goes: its links, children
// and attribute boxes must have been dealt with before.
void DeleteNode(RawNode* node) {
  switch (node->kind) {
    case Kind::Element: delete static_cast<RawElement*>(node); break;
    case Kind::Attribute: delete static_cast<RawAttr*>(node); break;
    case Kind::Document: delete static_cast<RawParent*>(node); break;
    default: delete static_cast<RawText*>(node); break;
  }
}

// Deletes every node below `parent`, without recursion (deep trees must not
// exhaust the stack). None of them may be wrapped.
void DeleteBelow(RawParent* parent) {
  RawNode* node = parent->first;
  parent->first = parent->last = nullptr;
  while (node != nullptr) {
    RawParent* inner = Detail::AsParent(node);
    if (inner != nullptr && inner->first != nullptr) {
      node = inner->first;  // its children first
      // Clearing the child pointer marks this node as visited: when the walk comes back up it
      // looks childless and is deleted. For a parent holding a, which holds b and c, the order is
      // b, c, a.
      inner->first = nullptr;
      continue;
    }
    // Both links are read now because the node is gone after DeleteNode.
    RawNode* next = node->next;
    RawNode* up = node->parent;
    // The block frees its own bytes but not the boxes its entries point to, so these are deleted
    // one by one first. For an inline entry Box gives null, and deleting null does nothing.
    if (RawElement* element = Detail::AsElement(node)) {
      for (std::uint32_t at = 0; at < element->attrs.End();) {
        const AttrBlock::Entry entry = element->attrs.At(at);
        delete element->attrs.Box(entry);
        at = element->attrs.Next(entry);
      }
    }
    DeleteNode(node);
    if (next != nullptr) {
      node = next;
    } else {
      node = up == parent ? nullptr : up;  // back to the parent, now childless
    }
  }
}

// The part of a qualified name before its colon ("" when none), and after.
std::string_view PrefixOf(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}
// Like PrefixOf, this returns a view into its argument and not a copy, so the name has to outlive
// the result. "p:a" gives "a", and a name without a colon comes back whole.
std::string_view LocalOf(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The declaration name of a prefix: "xmlns" or "xmlns:p".
std::string DeclarationName(std::string_view prefix) {
  return prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
}

// The namespace declarations taken from former ancestors when an element
// leaves its tree, the way the parser library reconciles them: every
// namespace used in the subtree gets a declaration on the top element (one
// of its own with the same URI when it has one, else a new one with the
// node's prefix, numbered when that prefix is taken), and the nodes take the
// prefix of that declaration.
class Reconciler {
 public:
  explicit Reconciler(DocumentState& state) : state_(state) {}

  // Before the unlinking: the binding of every bound name in the subtree.
  void Plan(RawElement* top) {
    // A pre-order walk that uses the parent links in place of a stack. It must run while top still
    // hangs in its tree, because Add climbs through the ancestors to find declarations that lie
    // outside the subtree.
    RawNode* node = top;
    while (node != nullptr) {
      if (RawElement* element = Detail::AsElement(node)) {
        if ((element->flags & Detail::kBound) != 0) Add(element, nullptr);
        for (std::uint32_t at = 0; at < element->attrs.End();) {
          const AttrBlock::Entry entry = element->attrs.At(at);
          if (!entry.Declaration() && entry.Bound()) Add(element, &entry);
          at = element->attrs.Next(entry);
        }
        if (element->first != nullptr) {
          node = element->first;
          continue;
        }
      }
      while (node != nullptr && node != top && node->next == nullptr) node = node->parent;
      // The climb above ends at the nearest node with a following sibling, or at top. Stopping at
      // top keeps the walk from wandering into its siblings, which are not leaving the tree.
      node = node == top || node == nullptr ? nullptr : node->next;
    }
  }

  // After the unlinking.
  void Apply(RawElement* top) {
    // No bound name was found, so the element needs no declaration and keeps its attributes
    // untouched.
    if (uses_.empty()) return;
    for (std::uint32_t at = 0; at < top->attrs.End();) {
      const AttrBlock::Entry entry = top->attrs.At(at);
      if (entry.Declaration()) {
        const std::string& name = state_.names.Text(entry.name);
        // substr(6) drops "xmlns:", so "xmlns:p" registers the prefix "p", while plain "xmlns"
        // registers the empty one. The URI is copied because Choose may append to this same block
        // and move it.
        Declare(name == "xmlns" ? std::string() : name.substr(6), std::string(top->attrs.Value(entry)));
      }
      at = top->attrs.Next(entry);
    }
    // One slot per binding: the first use picks the prefix and the later ones reuse it, so a
    // namespace used by many nodes is declared once. The pointers stay good because bindings_ no
    // longer grows and unordered_map does not move its elements.
    std::vector<const std::string*> chosen(bindings_.size(), nullptr);
    for (const Use& use : uses_) {
      const std::string*& prefix = chosen[use.binding];
      if (prefix == nullptr) prefix = &Choose(top, bindings_[use.binding]);
      Rename(use, *prefix);
    }
  }

 private:
  struct Binding {
    std::string prefix;
    std::string uri;
  };
  // One bound name in the subtree. The binding is kept as an index into bindings_ and not as a
  // pointer, since that vector still grows while uses are being added.
  struct Use {
    RawElement* element;
    bool attribute;
    std::uint32_t name;  // the attribute's, to find its entry again
    std::size_t binding;
  };

  // The binding of the element's name, or of its attribute `entry`: the
  // nearest declaration of its prefix, former ancestors included.
  void Add(RawElement* element, const AttrBlock::Entry* entry) {
    const std::string& name = state_.names.Text(entry != nullptr ? entry->name : element->name);
    const std::string_view prefix = PrefixOf(name);
    if (entry != nullptr && prefix == "xml") return;  // the XML namespace is never declared
    // If the declaration's name was never interned, no element of this document declares the
    // prefix and the climb can be spared.
    const std::uint32_t declaration = state_.names.Find(DeclarationName(prefix));
    if (declaration == Detail::NameTable::kAbsent) return;
    // Starts at the element itself and goes outwards, so an inner declaration of a prefix hides an
    // outer one. The climb ends at the document node, which is not an element. A name whose
    // declaration is not found is not recorded and stays as it is.
    for (RawNode* up = element; up != nullptr && up->kind == Kind::Element; up = up->parent) {
      auto* scope = static_cast<RawElement*>(up);
      for (std::uint32_t at = 0; at < scope->attrs.End();) {
        const AttrBlock::Entry candidate = scope->attrs.At(at);
        if (candidate.Declaration() && candidate.name == declaration) {
          // Keyed by the declaring element and the declaration's name, so all uses of one
          // declaration share one binding. The same prefix declared again on another element makes
          // a separate binding, as its URI may differ.
          const auto [found, added] = index_.try_emplace({scope, declaration}, bindings_.size());
          if (added) bindings_.push_back({std::string(prefix), std::string(scope->attrs.Value(candidate))});
          uses_.push_back({element, entry != nullptr, entry != nullptr ? entry->name : 0, found->second});
          return;
        }
        at = scope->attrs.Next(candidate);
      }
    }
  }

  // Records a declaration that top carries, both as a prefix that is taken and as a way to reach
  // its URI.
  void Declare(const std::string& prefix, const std::string& uri) {
    prefixes_.insert(prefix);
    byUri_.try_emplace(uri, prefix);  // the first declaration of a URI is the one found
  }

  // The prefix the nodes of a binding take: that of the top's own
  // declaration of the URI, else a new declaration's.
  const std::string& Choose(RawElement* top, const Binding& binding) {
    const auto known = byUri_.find(binding.uri);
    if (known != byUri_.end()) return known->second;
    // A prefixed declaration cannot have an empty prefix, so a default namespace gets the name
    // "default". If an ancestor says xmlns="u" and a bare <a> is taken out, <a> gets
    // xmlns:default="u" and is itself renamed to default:a.
    const std::string base = binding.prefix.empty() ? std::string("default") : binding.prefix.substr(0, 20);
    std::string candidate = base;
    // Tries the base, then the base with 1, 2 and so on. If top already declares p for another
    // URI, the new declaration is for p1.
    for (int counter = 1; prefixes_.count(candidate) != 0; ++counter) {
      if (counter > 1000) return binding.prefix;
      candidate = base + std::to_string(counter);
    }
    top->attrs.Append(state_.names.Intern(DeclarationName(candidate)), AttrBlock::kDeclaration, binding.uri);
    Declare(candidate, binding.uri);
    // The reference is to the string in the map, not to the local candidate, because Apply keeps
    // its address for the remaining uses.
    return byUri_.find(binding.uri)->second;
  }

  // Swaps the prefix and keeps the local part: "q:a" with prefix "p" becomes "p:a", and for an
  // element an empty prefix gives "a". A name that already has the right prefix keeps its id and
  // nothing is interned.
  void Rename(const Use& use, const std::string& prefix) {
    auto renamed = [&](std::uint32_t id) {
      const std::string& name = state_.names.Text(id);
      if (PrefixOf(name) == prefix) return id;
      const std::string_view local = LocalOf(name);
      return state_.names.Intern(prefix.empty() ? std::string(local) : prefix + ":" + std::string(local));
    };
    if (!use.attribute) {
      use.element->name = renamed(use.element->name);
      return;
    }
    for (std::uint32_t at = 0; at < use.element->attrs.End();) {
      const AttrBlock::Entry entry = use.element->attrs.At(at);
      if (!entry.Declaration() && entry.name == use.name) {
        // SetName changes the box as well, so a wrapper that someone holds reports the new name at
        // once.
        use.element->attrs.SetName(entry, renamed(entry.name));
        return;
      }
      at = use.element->attrs.Next(entry);
    }
  }

  DocumentState& state_;
  std::map<std::pair<const RawElement*, std::uint32_t>, std::size_t> index_;  // (declarer, declaration name)
  std::vector<Binding> bindings_;
  std::vector<Use> uses_;
  // Prefixes declared on the top element, whether it had them before or got them from Choose.
  std::unordered_set<std::string> prefixes_;
  // From a URI to the prefix that stands for it on the top element.
  std::unordered_map<std::string, std::string> byUri_;
};

// The entry of an attribute that has a box.
AttrBlock::Entry EntryOf(RawElement* element, const RawAttr* box) {
  // Compares by address. Inline entries give a null box and so do not match.
  for (std::uint32_t at = 0; at < element->attrs.End();) {
    const AttrBlock::Entry entry = element->attrs.At(at);
    if (element->attrs.Box(entry) == box) return entry;
    at = element->attrs.Next(entry);
  }
  std::abort();  // a box is always in its element's block
}

// Takes a node out of its tree. An element gets the namespace declarations
// it used from its former ancestors; an attribute, which cannot carry a
// declaration, forgets its namespace.
void Unlink(DocumentState& state, RawNode* node) {
  // An attribute is not in the child list: its place is an entry in the element's block. Removing
  // the entry leaves the box with its value intact, and a null parent is how the Node destructor
  // later sees that there is no element to give the value back to.
  if (node->kind == Kind::Attribute) {
    auto* box = static_cast<RawAttr*>(node);
    auto* element = static_cast<RawElement*>(box->parent);
    element->attrs.Remove(EntryOf(element, box));
    box->parent = nullptr;
    // "p:x" becomes "x" and the flag goes with the prefix, so that the name no longer claims a
    // declaration that stayed behind.
    if ((box->flags & Detail::kBound) != 0) {
      box->name = state.names.Intern(LocalOf(state.names.Text(box->name)));
      box->flags = static_cast<std::uint8_t>(box->flags & ~Detail::kBound);
    }
    return;
  }
  RawParent* parent = Detail::AsParent(node->parent);
  if (parent == nullptr) return;
  std::optional<Reconciler> reconciler;
  RawElement* element = Detail::AsElement(node);
  // Once a document has met a namespace its flag stays set. For documents without any, this test
  // saves walking the whole subtree at each removal.
  if (element != nullptr && state.namespaces) {
    reconciler.emplace(state);
    // Plan reads the former ancestors, so it must come before the links are cut; Apply then works
    // on the element standing alone. Swapped or merged, the declarations above the element would
    // no longer be reachable.
    reconciler->Plan(element);
  }
  if (node->prev != nullptr) {
    node->prev->next = node->next;
  } else {
    parent->first = node->next;
  }
  if (node->next != nullptr) {
    node->next->prev = node->prev;
  } else {
    parent->last = node->prev;
  }
  // From here on the null parent means that the node's wrapper owns it and must free it.
  node->parent = node->next = node->prev = nullptr;
  if (reconciler) reconciler->Apply(element);
}

// Every wrapped node in the subtree below top (top itself excluded),
// without descending into wrapped nodes: each of those takes its own subtree
// with it.
std::vector<RawNode*> WrappedBelow(RawNode* top) {
  // The nodes are gathered first and returned as a list, so that the caller can unlink them
  // without disturbing this walk. An explicit stack replaces recursion, for deep trees.
  std::vector<RawNode*> found;
  std::vector<RawNode*> pending;
  auto visitChildren = [&](RawNode* node) {
    RawElement* element = Detail::AsElement(node);
    if (element == nullptr) return;
    for (std::uint32_t at = 0; at < element->attrs.End();) {
      const AttrBlock::Entry entry = element->attrs.At(at);
      // Any box counts as wrapped, since a box exists for the sake of its wrapper.
      if (RawAttr* box = element->attrs.Box(entry)) found.push_back(box);
      at = element->attrs.Next(entry);
    }
    for (RawNode* child = element->first; child != nullptr; child = child->next) {
      if (child->wrapper != nullptr) {
        found.push_back(child);
      } else {
        pending.push_back(child);
      }
    }
  };
  visitChildren(top);
  while (!pending.empty()) {
    RawNode* node = pending.back();
    pending.pop_back();
    visitChildren(node);
  }
  return found;
}

// Text that the writer can write and a parser read back: valid UTF-8
// holding only characters that XML 1.0 allows.
void CheckText(const std::string& text, const char* what) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char ch = DecodeUtf8(text, at);
    // A length of zero is the decoder's sign for a malformed sequence; there would be nothing to
    // advance by.
    if (ch.length == 0) RaiseNotAllowed(std::string(what) + " is not valid UTF-8 text");
    const auto c = static_cast<std::uint32_t>(ch.code);
    // Leaves out the control characters other than tab, line feed and carriage return, the
    // surrogate range D800 to DFFF, and FFFE and FFFF. A form feed (0xC) is refused, for example,
    // and reported as 12, in decimal.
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
  // xmlValidateName returns 0 for a valid name, and its second argument of 0 forbids surrounding
  // blanks. It checks an XML Name, in which a colon is allowed, so "p:a" passes without any
  // declaration of p.
  if (name.empty() || xmlValidateName(ToXml(name), 0) != 0) {
    RaiseNotAllowed(std::string(what) + " \"" + name + "\" is not a valid XML name");
  }
}

// The entry of the attribute `name` (not a declaration), if any.
bool FindAttribute(const DocumentState& state, const RawNode* node, const std::string& name, AttrBlock::Entry& out) {
  // Compares ids, so the match is on the whole qualified name with its prefix, and case counts.
  // Namespace declarations are passed over. When the result is false, out is left untouched.
  const RawElement* element = node->kind == Kind::Element ? static_cast<const RawElement*>(node) : nullptr;
  if (element == nullptr) return false;
  const std::uint32_t id = state.names.Find(name);
  if (id == Detail::NameTable::kAbsent) return false;
  for (std::uint32_t at = 0; at < element->attrs.End();) {
    const AttrBlock::Entry entry = element->attrs.At(at);
    if (!entry.Declaration() && entry.name == id) {
      out = entry;
      return true;
    }
    at = element->attrs.Next(entry);
  }
  return false;
}

// The attribute's wrapper, its box made when it has none.
NodePtr WrapAttribute(RawElement* element, const AttrBlock::Entry& entry, const DocumentPtr& document) {
  // Attributes are boxed only when someone asks for a node, so most reading by name costs no extra
  // allocation. Once the box is made, the caller's entry is out of date, as its meta still
  // describes the inline value.
  RawAttr* box = element->attrs.Box(entry);
  if (box == nullptr) {
    auto made = std::make_unique<RawAttr>();
    made->name = entry.name;
    // The entry and the node use different flag bits for "bound", so the flag is translated and
    // not copied.
    made->flags = entry.Bound() ? Detail::kBound : 0;
    made->parent = element;
    element->attrs.MakeBoxed(entry, made.get());
    // The unique_ptr lets go only after MakeBoxed has stored the pointer; if that throws, the box
    // is still freed.
    box = made.release();
  }
  return Access::Wrap(box, document);
}

// Pre-order walk of the subtree below top without recursion.
template <class Visit>
void ForEachBelow(RawNode* top, Visit&& visit) {
  // The visitor sees a node before its children and may change its name or wrapper, but must not
  // unlink or free nodes, because the walk reads their links after the call. Top itself is not
  // visited.
  RawParent* parent = Detail::AsParent(top);
  if (parent == nullptr) return;
  RawNode* node = parent->first;
  while (node != nullptr) {
    visit(node);
    RawParent* inner = Detail::AsParent(node);
    if (inner != nullptr && inner->first != nullptr) {
      node = inner->first;
      continue;
    }
    while (node != nullptr && node->next == nullptr) {
      node = node->parent;
      // Reaching top while climbing means that the subtree is finished; null ends both this loop
      // and the outer one.
      if (node == top) node = nullptr;
    }
    if (node != nullptr) node = node->next;
  }
}

// Makes a wrapper for each match, in document order and without top itself. The tag name is
// compared as an id, so it has to be the qualified name as written; "*" takes every element.
void CollectElements(const DocumentState& state, RawNode* top, const std::string& tagName, const DocumentPtr& document,
                     std::vector<NodePtr>& out) {
  const bool all = tagName == "*";
  const std::uint32_t id = all ? 0 : state.names.Find(tagName);
  if (!all && id == Detail::NameTable::kAbsent) return;
  ForEachBelow(top, [&](RawNode* node) {
    if (node->kind == Kind::Element && (all || node->name == id)) out.push_back(Access::Wrap(node, document));
  });
}

// The text of text and CDATA nodes below, in document order.
std::string TextBelow(RawNode* top) {
  // Comments and processing instructions add nothing, and no separator is put in: <a>x<b>y</b></a>
  // gives "xy".
  std::string text;
  ForEachBelow(top, [&](RawNode* node) {
    if (node->kind == Kind::Text || node->kind == Kind::CData) text += static_cast<RawText*>(node)->text;
  });
  return text;
}

// Moves a detached subtree's names and wrappers to another document.
void Adopt(RawNode* top, const DocumentState& from, DocumentState& to, const DocumentPtr& target) {
  auto move = [&](RawNode* node) {
    // These are the kinds whose name is an id. An id means nothing in another document's table, so
    // each is turned into text with the old table and interned in the new one. The caller has to
    // keep the source document alive until this is done.
    if (node->kind == Kind::Element || node->kind == Kind::ProcessingInstruction || node->kind == Kind::Attribute) {
      node->name = to.names.Intern(from.names.Text(node->name));
    }
    if (RawElement* element = Detail::AsElement(node)) {
      for (std::uint32_t at = 0; at < element->attrs.End();) {
        const AttrBlock::Entry entry = element->attrs.At(at);
        element->attrs.SetName(entry, to.names.Intern(from.names.Text(entry.name)));
        // The wrapper is used without a test for null, relying on the rule that a box has a
        // wrapper for as long as it exists.
        if (RawAttr* box = element->attrs.Box(entry)) Access::SetDocument(*box->wrapper, target);
        at = element->attrs.Next(entry);
      }
    }
    if (node->wrapper != nullptr) Access::SetDocument(*node->wrapper, target);
  };
  move(top);
  ForEachBelow(top, move);
  // Without this, later removals in the target document would skip the reconciling that the
  // adopted names need. The flag is only raised, as the target may have namespaces of its own.
  if (from.namespaces) to.namespaces = true;
}

// ---------------------------------------------------------------- writer

using Sink = std::function<void(std::string_view)>;

// Writes what the parser library's serialiser writes for the same tree
// (without declaration or formatting, as UTF-8), handing the text to the
// sink a few kilobytes at a time.
class Writer {
 public:
  // Keeps references to the state and the sink, so both must outlive the writer.
  Writer(const DocumentState& state, const Sink& sink) : state_(state), sink_(sink) { out_.reserve(kPiece + 1024); }

  void Document(const RawParent& content) {
    for (RawNode* child = content.first; child != nullptr; child = child->next) {
      // A line break goes between top-level nodes, none after the last. Text is not allowed at
      // that level, so the break adds no content.
      if (child != content.first) Put("\n");
      Tree(child);
    }
    Flush();
  }

  void One(RawNode* node) {
    // An attribute written alone comes out as in a start tag, with its leading space: name="value"
    // after a blank. It is read from its box, so this works for a detached attribute too.
    if (node->kind == Kind::Attribute) {
      auto* box = static_cast<RawAttr*>(node);
      Attribute(box->name, box->value);
    } else {
      Tree(node);
    }
    Flush();
  }

 private:
  static constexpr std::size_t kPiece = 4096;

  // Long texts too go out in pieces of kPiece bytes.
  void Put(std::string_view text) {
    // Afterwards out_ holds fewer than kPiece bytes, so room is above zero on each turn. With 4000
    // bytes waiting and 5000 coming, 96 fill the first piece, 4096 make a second and 808 stay in
    // the buffer. Pieces are cut by bytes, so a sink must not expect whole characters or tags in
    // one call.
    while (out_.size() + text.size() >= kPiece) {
      const std::size_t room = kPiece - out_.size();
      out_.append(text.substr(0, room));
      text.remove_prefix(room);
      Flush();
    }
    out_ += text;
  }
  void Flush() {
    // The sink is not called with an empty piece, so an empty document calls it not at all.
    if (out_.empty()) return;
    sink_(out_);
    out_.clear();
  }

  // Text content: < > & and carriage returns escaped.
  void Text(std::string_view text) { Escaped(text, false); }

  // An attribute value: also quotes and the white space that a parser
  // would normalise.
  void Value(std::string_view text) { Escaped(text, true); }

  // Stretches without special characters are passed on in one go, with start just after the last
  // one escaped: "a<b" goes out as "a", "&lt;" and "b". Looking at single bytes is enough, because
  // the bytes of a multi-byte UTF-8 character are all 0x80 or above.
  void Escaped(std::string_view text, bool value) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char* escaped = nullptr;
      switch (text[i]) {
        case '<': escaped = "&lt;"; break;
        case '>': escaped = "&gt;"; break;
        case '&': escaped = "&amp;"; break;
        case '\r': escaped = "&#13;"; break;
        case '"': escaped = value ? "&quot;" : nullptr; break;
        case '\n': escaped = value ? "&#10;" : nullptr; break;
        case '\t': escaped = value ? "&#9;" : nullptr; break;
        default: break;
      }
      if (escaped == nullptr) continue;
      Put(text.substr(start, i - start));
      Put(escaped);
      start = i + 1;
    }
    Put(text.substr(start));
  }

  void Attribute(std::uint32_t name, std::string_view value) {
    Put(" ");
    Put(state_.names.Text(name));
    Put("=\"");
    Value(value);
    Put("\"");
  }

  // A namespace URI, quoted as the parser library quotes it: in double
  // quotes, in single ones when it holds a double quote, and with &quot;
  // when it holds both.
  void Uri(std::string_view uri) {
    if (uri.find('"') == std::string_view::npos) {
      Put("\"");
      Put(uri);
      Put("\"");
    } else if (uri.find('\'') == std::string_view::npos) {
      Put("'");
      Put(uri);
      Put("'");
    } else {
      Put("\"");
      std::size_t start = 0;
      for (std::size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] != '"') continue;
        Put(uri.substr(start, i - start));
        Put("&quot;");
        start = i + 1;
      }
      Put(uri.substr(start));
      Put("\"");
    }
  }

  void StartTag(const RawElement* element) {
    Put("<");
    Put(state_.names.Text(element->name));
    const AttrBlock& attrs = element->attrs;
    // Two passes over the same block, declarations first. Choose appends its declarations after
    // the ordinary attributes, so the order in the block alone would not put them in front.
    for (std::uint32_t at = 0; at < attrs.End();) {
      const AttrBlock::Entry entry = attrs.At(at);
      if (entry.Declaration() && state_.names.Text(entry.name) != "xmlns:xml") {
        Put(" ");
        Put(state_.names.Text(entry.name));
        Put("=");
        Uri(attrs.Value(entry));
      }
      at = attrs.Next(entry);
    }
    for (std::uint32_t at = 0; at < attrs.End();) {
      const AttrBlock::Entry entry = attrs.At(at);
      if (!entry.Declaration()) Attribute(entry.name, attrs.Value(entry));
      at = attrs.Next(entry);
    }
    // A childless element closes itself here, and Tree counts on that: it writes an end tag only
    // for elements it climbs out of.
    Put(element->first == nullptr ? "/>" : ">");
  }

  void Leaf(const RawNode* node) {
    const auto* text = static_cast<const RawText*>(node);
    switch (node->kind) {
      case Kind::Text: Text(text->text); break;
      case Kind::CData: CData(text->text); break;
      case Kind::Comment:
        Put("<!--");
        Put(text->text);
        Put("-->");
        break;
      case Kind::ProcessingInstruction:
        Put("<?");
        Put(state_.names.Text(node->name));
        // The flag tells empty data from none, which the text alone cannot: with it set and an
        // empty text the result is "<?t ?>", without it "<?t?>".
        if ((node->flags & Detail::kHasData) != 0) {
          Put(" ");
          Put(text->text);
        }
        Put("?>");
        break;
      default: break;
    }
  }

  // A "]]>" inside is split over two sections.
  void CData(std::string_view text) {
    if (text.empty()) {
      Put("<![CDATA[]]>");
      return;
    }
    std::size_t start = 0;
    for (std::size_t end = text.find("]]>"); end != std::string_view::npos; end = text.find("]]>", end + 1)) {
      Put("<![CDATA[");
      // The cut falls after the two brackets, so neither section holds the full mark. "a]]>b"
      // becomes <![CDATA[a]]]]><![CDATA[>b]]>, and the loader joins the two sections into one node
      // again.
      Put(text.substr(start, end + 2 - start));
      Put("]]>");
      start = end + 2;
    }
    if (start < text.size()) {
      Put("<![CDATA[");
      Put(text.substr(start));
      Put("]]>");
    }
  }

  // The subtree of top, without recursion.
  void Tree(RawNode* top) {
    // Goes down through first, along through next and back up through parent. For <a><b/>t</a> it
    // writes the start of a, the self-closed b and the text, then climbs to a, writes its end tag
    // and stops.
    RawNode* node = top;
    for (;;) {
      if (const RawElement* element = Detail::AsElement(node)) {
        StartTag(element);
        if (element->first != nullptr) {
          node = element->first;
          continue;
        }
      } else {
        Leaf(node);
      }
      // Close the elements that end here.
      while (node != top && node->next == nullptr) {
        // A node reached by climbing has children and is therefore an element whose start tag was
        // left open.
        node = node->parent;
        Put("</");
        Put(state_.names.Text(node->name));
        Put(">");
      }
      // Top's own siblings are not part of what was asked for, so the walk ends before looking at
      // next.
      if (node == top) return;
      node = node->next;
    }
  }

  const DocumentState& state_;
  const Sink& sink_;
  std::string out_;
};

}  // namespace

// Used for a tree that nobody holds nodes of: the half-built one of a failed parse, and a
// document's content at its end.
void FreeChildren(Detail::RawParent& parent) { DeleteBelow(&parent); }

// ---------------------------------------------------------------- Access

namespace Detail {

void FreeDetached(DocumentState& state, RawNode* top) {
  // Nodes that someone still holds leave first, or DeleteBelow would free them under their
  // wrappers. Unlink also gives them the namespace declarations they need while their ancestors
  // still exist.
  for (RawNode* kept : WrappedBelow(top)) Unlink(state, kept);
  if (RawParent* parent = AsParent(top)) DeleteBelow(parent);
  if (RawElement* element = AsElement(top)) {
    for (std::uint32_t at = 0; at < element->attrs.End();) {
      const AttrBlock::Entry entry = element->attrs.At(at);
      delete element->attrs.Box(entry);
      at = element->attrs.Next(entry);
    }
  }
  DeleteNode(top);
}

// Done by hand, not through the parser library: adjacent texts stay two
// nodes.
void Link(RawParent* parent, RawNode* child, RawNode* before) {
  // The child must not be in a list already, and before must be a child of this parent; neither is
  // checked here, InsertBefore does that. Without before the child goes to the end, which is how
  // the loader keeps document order.
  child->parent = parent;
  if (before != nullptr) {
    child->next = before;
    child->prev = before->prev;
    if (before->prev != nullptr) {
      before->prev->next = child;
    } else {
      parent->first = child;
    }
    before->prev = child;
  } else {
    child->next = nullptr;
    child->prev = parent->last;
    if (parent->last != nullptr) {
      parent->last->next = child;
    } else {
      parent->first = child;
    }
    parent->last = child;
  }
}

// Gives one wrapper per node as long as someone holds it, so two ways to the same node yield the
// same object. The node keeps only a plain pointer back, which the wrapper's destructor clears.
NodePtr Access::Wrap(RawNode* node, const DocumentPtr& document) {
  if (node == nullptr) return nullptr;
  if (node->kind == Kind::Document) return document;
  if (node->wrapper != nullptr) {
    // The lock fails when the last holder has let go and the wrapper is being destroyed; a new one
    // is then made below.
    if (NodePtr existing = node->wrapper->weak_from_this().lock()) return existing;
  }
  NodePtr wrapper;
  switch (node->kind) {
    case Kind::Element: wrapper = std::make_shared<Element>(Key{}, node, document); break;
    case Kind::Attribute: wrapper = std::make_shared<Attribute>(Key{}, node, document); break;
    default: wrapper = std::make_shared<Node>(Key{}, node, document); break;
  }
  node->wrapper = wrapper.get();
  return wrapper;
}

// Swaps in a finished tree. Load and LoadXml get here only after the parse has succeeded, so a
// failed load leaves the old content in place. The name table is kept, as the new tree was
// interned in it and held nodes of the old one still use their ids.
void Access::Replace(Document& document, RawParent& content) {
  DocumentState& state = *document.state_;
  RawNode* old = state.content.first;
  state.content.first = state.content.last = nullptr;
  while (old != nullptr) {
    RawNode* next = old->next;
    old->parent = old->next = old->prev = nullptr;
    // Descendants that someone holds are cut loose by FreeDetached. A held top-level node is left
    // standing with a null parent, which makes its wrapper the owner.
    if (old->wrapper == nullptr) FreeDetached(state, old);  // a held one is its wrapper's now
    old = next;
  }
  // The parent pointers still lead to the caller's local RawParent, which goes out of scope after
  // the load.
  for (RawNode* node = content.first; node != nullptr; node = node->next) node->parent = &state.content;
  state.content.first = content.first;
  state.content.last = content.last;
  // Emptied so that the nodes have a single owner.
  content.first = content.last = nullptr;
}

}  // namespace Detail

// ---------------------------------------------------------------- Node

Node::Node(Detail::Key, Detail::RawNode* node, DocumentPtr document) : node_(node), document_(document.get()) {
  // Only the Document passes null here: holding itself would keep it alive for ever.
  if (document_ != nullptr) Access::HoldDocument(document);
}

// What happens depends on where the node stands. In a tree, it stays and merely loses its wrapper;
// detached, it is freed with its subtree; an attribute loses its box either way.
Node::~Node() {
  if (document_ == nullptr) return;  // the document itself
  // Last: letting go of the document may end it, and with it the tree.
  struct Release {
    Document* document;
    ~Release() { const DocumentPtr last = Access::ReleaseDocument(*document); }
  } release{document_};
  if (node_ == nullptr) return;
  // A new wrapper may have taken this one's place in Wrap, and its pointer must not be wiped out.
  if (node_->wrapper == this) node_->wrapper = nullptr;
  if (node_->kind == Kind::Attribute) {
    // An attribute still on its element goes back into the element's block.
    auto* box = static_cast<RawAttr*>(node_);
    if (box->parent != nullptr) {
      auto* element = static_cast<RawElement*>(box->parent);
      // The value moves back inline before the box is deleted; otherwise the entry would point to
      // freed memory.
      element->attrs.Unbox(EntryOf(element, box));
    }
    delete box;
  } else if (node_->parent == nullptr) {
    FreeDetached(Access::State(*document_), node_);
  }
  node_ = nullptr;
}

namespace {

const DocumentState& StateOf(const Node& node, const Document* document) {
  // A node without a document pointer is the document itself, which makes the downcast valid.
  return document != nullptr ? Access::State(*document) : Access::State(static_cast<const Document&>(node));
}

}  // namespace

NodeType Node::Type() const {
  switch (node_->kind) {
    case Kind::Element: return NodeType::Element;
    case Kind::Attribute: return NodeType::Attribute;
    case Kind::Text: return NodeType::Text;
    case Kind::CData: return NodeType::CData;
    case Kind::ProcessingInstruction: return NodeType::ProcessingInstruction;
    case Kind::Comment: return NodeType::Comment;
    case Kind::Document: return NodeType::Document;
  }
  return NodeType::Other;
}

std::string Node::NodeName() const {
  switch (node_->kind) {
    case Kind::Element:
    case Kind::Attribute:
    case Kind::ProcessingInstruction: return StateOf(*this, document_).names.Text(node_->name);
    case Kind::Text: return "#text";
    case Kind::CData: return "#cdata-section";
    case Kind::Comment: return "#comment";
    case Kind::Document: return "#document";
  }
  return {};
}

std::string Node::NodeValue() const {
  switch (node_->kind) {
    case Kind::Attribute: return static_cast<RawAttr*>(node_)->value;
    case Kind::Text:
    case Kind::CData:
    case Kind::Comment:
    case Kind::ProcessingInstruction: return static_cast<RawText*>(node_)->text;
    default: return {};
  }
}

std::string Node::Text() const {
  switch (node_->kind) {
    case Kind::Element:
    case Kind::Document: return TextBelow(node_);
    default: return NodeValue();
  }
}

NodePtr Node::ParentNode() const {
  // The raw parent of an attribute is its element, but that is offered through OwnerElement and
  // not as a parent node.
  if (node_->kind == Kind::Attribute) return nullptr;
  return Access::Wrap(node_->parent, OwnerDocument());
}

// For the document this returns the document itself, not null, so callers can use the result
// without a test. It relies on shared_from_this, so nodes have to be owned by a shared_ptr, as
// Wrap and Create see to.
DocumentPtr Node::OwnerDocument() const {
  if (document_ != nullptr) return std::static_pointer_cast<Document>(document_->shared_from_this());
  return std::static_pointer_cast<Document>(std::const_pointer_cast<Node>(shared_from_this()));
}

// The list is a snapshot: nodes added or removed later do not show in it. A node that cannot have
// children gives an empty list, not null.
NodeListPtr Node::ChildNodes() const {
  std::vector<NodePtr> nodes;
  if (RawParent* parent = Detail::AsParent(node_)) {
    const DocumentPtr document = OwnerDocument();
    for (RawNode* child = parent->first; child != nullptr; child = child->next) {
      nodes.push_back(Access::Wrap(child, document));
    }
  }
  return std::make_shared<NodeList>(std::move(nodes));
}

NodePtr Node::FirstChild() const {
  RawParent* parent = Detail::AsParent(node_);
  return parent == nullptr ? nullptr : Access::Wrap(parent->first, OwnerDocument());
}
NodePtr Node::LastChild() const {
  RawParent* parent = Detail::AsParent(node_);
  return parent == nullptr ? nullptr : Access::Wrap(parent->last, OwnerDocument());
}
NodePtr Node::NextSibling() const {
  return node_->kind == Kind::Attribute ? nullptr : Access::Wrap(node_->next, OwnerDocument());
}
NodePtr Node::PreviousSibling() const {
  return node_->kind == Kind::Attribute ? nullptr : Access::Wrap(node_->prev, OwnerDocument());
}
bool Node::HasChildNodes() const {
  RawParent* parent = Detail::AsParent(node_);
  return parent != nullptr && parent->first != nullptr;
}

// Unlike the child list, the map is a live view: it holds the element and reads its attributes
// anew at each call.
AttributeMapPtr Node::Attributes() const {
  if (node_->kind != Kind::Element) return nullptr;
  auto self = std::static_pointer_cast<Element>(std::const_pointer_cast<Node>(shared_from_this()));
  return std::make_shared<AttributeMap>(std::move(self));
}

NodePtr Node::AppendChild(const NodePtr& child) { return InsertBefore(child, nullptr); }

// Inserts or moves a node, with a null reference meaning the end. A node that already has a place
// is first unlinked from it, and one from another document is taken over by this one.
NodePtr Node::InsertBefore(const NodePtr& newChild, const NodePtr& refChild) {
  if (newChild == nullptr) RaisePlatformError(PlatformError::ObjectNotSet, kSource, "no node to insert");
  RawNode* parent = node_;
  RawNode* child = Access::Raw(*newChild);
  RawNode* before = refChild == nullptr ? nullptr : Access::Raw(*refChild);

  // Every check comes before the first change, so a refused call leaves
  // both trees as they were.
  const bool parentIsDocument = parent->kind == Kind::Document;
  if (parent->kind != Kind::Element && !parentIsDocument) {
    RaiseNotAllowed("a " + NodeName() + " node cannot have children");
  }
  switch (child->kind) {
    case Kind::Element:
    case Kind::Comment:
    case Kind::ProcessingInstruction: break;
    case Kind::Text:
    case Kind::CData:
      if (parentIsDocument) RaiseNotAllowed("text cannot stand outside the root element");
      break;
    default: RaiseNotAllowed("a " + newChild->NodeName() + " node cannot be made a child");
  }
  if (before != nullptr && (before->parent != parent || before->kind == Kind::Attribute)) {
    RaiseNotAllowed("the reference node is not a child of this node");
  }
  // The climb begins at the parent itself, so both inserting a node into itself and into one of
  // its descendants are caught. Either would make a ring that the walks here could not leave.
  for (RawNode* up = parent; up != nullptr; up = up->parent) {
    if (up == child) RaiseNotAllowed("a node cannot be placed inside itself");
  }
  auto* target = static_cast<RawParent*>(parent);
  if (parentIsDocument && child->kind == Kind::Element) {
    for (RawNode* top = target->first; top != nullptr; top = top->next) {
      // The child is exempt so that the root can be moved within its own document, for instance
      // behind a comment.
      if (top->kind == Kind::Element && top != child) RaiseNotAllowed("the document already has a root element");
    }
  }
  // The child is already where it should be. Going on would unlink it and then use it as its own
  // reference point.
  if (before == child) return newChild;

  const DocumentPtr targetDocument = OwnerDocument();
  // Holding both documents matters: Adopt lets the wrappers go over to the target, and the source,
  // whose names it reads, might otherwise end in the middle.
  const DocumentPtr sourceDocument = newChild->OwnerDocument();
  DocumentState& source = Access::State(*sourceDocument);
  // Has to come before Adopt, since the reconciling works on ids of the source document's table.
  if (child->parent != nullptr) Unlink(source, child);
  if (sourceDocument != targetDocument) {
    Adopt(child, source, Access::State(*targetDocument), targetDocument);
  }
  Detail::Link(target, child, before);
  return newChild;
}

NodePtr Node::RemoveChild(const NodePtr& child) {
  if (child == nullptr) RaisePlatformError(PlatformError::ObjectNotSet, kSource, "no node to remove");
  RawNode* raw = Access::Raw(*child);
  // The kind is tested as well because an attribute's raw parent is its element, and the second
  // test alone would let it through. After the removal the wrapper that is returned owns the node.
  if (raw->kind == Kind::Attribute || raw->parent != node_) {
    RaiseNotAllowed("the node to remove is not a child of this node");
  }
  Unlink(Access::State(*OwnerDocument()), raw);
  return child;
}

std::string Node::Xml() const {
  std::string result;
  const Sink sink = [&result](std::string_view piece) { result += piece; };
  Writer writer(StateOf(*this, document_), sink);
  if (node_->kind == Kind::Document) {
    writer.Document(*static_cast<RawParent*>(node_));
  } else {
    writer.One(node_);
  }
  return result;
}

// ---------------------------------------------------------------- Attribute

std::string Attribute::Name() const { return NodeName(); }
std::string Attribute::Value() const { return NodeValue(); }
// A detached attribute has a null parent, for which Wrap gives null.
ElementPtr Attribute::OwnerElement() const {
  return std::static_pointer_cast<Element>(Access::Wrap(node_->parent, OwnerDocument()));
}

// ---------------------------------------------------------------- Element

std::string Element::TagName() const { return NodeName(); }

// A missing attribute and an empty one both give ""; HasAttribute tells them apart.
std::string Element::GetAttribute(const std::string& name) const {
  AttrBlock::Entry entry{};
  if (!FindAttribute(Access::State(*document_), node_, name, entry)) return {};
  return std::string(static_cast<RawElement*>(node_)->attrs.Value(entry));
}

bool Element::HasAttribute(const std::string& name) const {
  AttrBlock::Entry entry{};
  return FindAttribute(Access::State(*document_), node_, name, entry);
}

void Element::SetAttribute(const std::string& name, const std::string& value) {
  // Both checks come before any change, so a refused call leaves the element as it was.
  CheckName(name, "the attribute name");
  CheckText(value, "the attribute value");
  DocumentState& state = Access::State(*document_);
  auto* element = static_cast<RawElement*>(node_);
  AttrBlock::Entry entry{};
  if (FindAttribute(state, node_, name, entry)) {
    element->attrs.SetValue(entry, value);
  } else {
    // The zero flags mark the attribute as not bound to a namespace even when its name has a
    // prefix, so Reconciler passes it over.
    element->attrs.Append(state.names.Intern(name), 0, value);  // after the others
  }
}

void Element::RemoveAttribute(const std::string& name) {
  DocumentState& state = Access::State(*document_);
  AttrBlock::Entry entry{};
  if (!FindAttribute(state, node_, name, entry)) return;
  auto* element = static_cast<RawElement*>(node_);
  // When someone holds the attribute as a node, it is detached and keeps its value; otherwise the
  // entry is simply dropped. A missing name is no error.
  if (RawAttr* box = element->attrs.Box(entry)) {
    Unlink(state, box);  // its wrapper owns it now
  } else {
    element->attrs.Remove(entry);
  }
}

NodeListPtr Element::GetElementsByTagName(const std::string& tagName) const {
  std::vector<NodePtr> nodes;
  CollectElements(Access::State(*document_), node_, tagName, OwnerDocument(), nodes);
  return std::make_shared<NodeList>(std::move(nodes));
}

// ---------------------------------------------------------------- Document

Document::Document(Detail::Key key, Detail::DocumentState* state) : Node(key, &state->content, nullptr), state_(state) {
  // The content node lives inside the state and is wrapped by this object from the start.
  state->content.wrapper = this;
}

Document::~Document() {
  // This frees the tree, and node_ points into that same state, so it is cleared before the base
  // destructor runs.
  delete state_;
  node_ = nullptr;
}

DocumentPtr Document::Create() {
  auto state = std::make_unique<DocumentState>();
  auto document = std::make_shared<Document>(Access::MakeKey(), state.get());
  // The document deletes the state in its destructor, so the unique_ptr gives it up, but only once
  // make_shared has succeeded.
  state.release();
  return document;
}

std::string Document::Xml() const { return Node::Xml(); }

// Hands the text over piece by piece, so a large document need not be held as one string as it is
// in Xml.
void Document::WriteXml(const std::function<void(std::string_view)>& sink) const {
  Writer(*state_, sink).Document(state_->content);
}

ElementPtr Document::DocumentElement() const {
  // Comments and processing instructions may stand before the root and are passed over. An empty
  // document gives null.
  for (RawNode* top = state_->content.first; top != nullptr; top = top->next) {
    if (top->kind == Kind::Element) return std::static_pointer_cast<Element>(Access::Wrap(top, OwnerDocument()));
  }
  return nullptr;
}

ElementPtr Document::CreateElement(const std::string& tagName) {
  CheckName(tagName, "the tag name");
  auto node = std::make_unique<RawElement>();
  node->name = state_->names.Intern(tagName);
  NodePtr wrapper = Access::Wrap(node.get(), OwnerDocument());
  // With no parent the node belongs to its wrapper from here on. Releasing only after Wrap means
  // that it is still freed if making the wrapper throws.
  node.release();
  return std::static_pointer_cast<Element>(wrapper);
}

NodePtr Document::CreateTextNode(const std::string& text) {
  CheckText(text, "the text");
  auto node = std::make_unique<RawText>(Kind::Text);
  node->text = text;
  NodePtr wrapper = Access::Wrap(node.get(), OwnerDocument());
  node.release();
  return wrapper;
}

// The search starts below the document node, so the root element can be among the results, whereas
// the same call on an element leaves that element out.
NodeListPtr Document::GetElementsByTagName(const std::string& tagName) const {
  std::vector<NodePtr> nodes;
  CollectElements(*state_, node_, tagName, OwnerDocument(), nodes);
  return std::make_shared<NodeList>(std::move(nodes));
}

// ---------------------------------------------------------------- lists

NodePtr NodeList::Item(std::int32_t index) const {
  if (index < 0 || index >= Length()) return nullptr;
  return nodes_[static_cast<std::size_t>(index)];
}

// Counted by a scan at each call, without the namespace declarations, so it matches the indexes
// that Item accepts.
std::int32_t AttributeMap::Length() const {
  const auto* element = static_cast<const RawElement*>(Access::Raw(*element_));
  std::int32_t count = 0;
  for (std::uint32_t at = 0; at < element->attrs.End();) {
    const AttrBlock::Entry entry = element->attrs.At(at);
    if (!entry.Declaration()) ++count;
    at = element->attrs.Next(entry);
  }
  return count;
}

NodePtr AttributeMap::Item(std::int32_t index) const {
  if (index < 0) return nullptr;
  auto* element = static_cast<RawElement*>(Access::Raw(*element_));
  for (std::uint32_t at = 0; at < element->attrs.End();) {
    const AttrBlock::Entry entry = element->attrs.At(at);
    // The index goes down only on real attributes, because the declaration test comes first. With
    // the entries xmlns:p, a and b, index 1 skips the declaration, drops to 0 at a and returns b.
    if (!entry.Declaration() && index-- == 0) return WrapAttribute(element, entry, element_->OwnerDocument());
    at = element->attrs.Next(entry);
  }
  return nullptr;
}

NodePtr AttributeMap::GetNamedItem(const std::string& name) const {
  const DocumentPtr document = element_->OwnerDocument();
  AttrBlock::Entry entry{};
  if (!FindAttribute(Access::State(*document), Access::Raw(*element_), name, entry)) return nullptr;
  return WrapAttribute(static_cast<RawElement*>(Access::Raw(*element_)), entry, document);
}

NodePtr AttributeMap::RemoveNamedItem(const std::string& name) {
  const DocumentPtr document = element_->OwnerDocument();
  DocumentState& state = Access::State(*document);
  AttrBlock::Entry entry{};
  if (!FindAttribute(state, Access::Raw(*element_), name, entry)) return nullptr;
  // The attribute is boxed before it is unlinked, so that its value outlives the entry. Unlink
  // then strips a bound name, so "p:x" comes back named "x".
  NodePtr removed = WrapAttribute(static_cast<RawElement*>(Access::Raw(*element_)), entry, document);
  Unlink(state, Access::Raw(*removed));
  return removed;
}

}  // namespace LqsPackage2::LqsXml
