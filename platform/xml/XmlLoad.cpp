// Reading documents: files are read here (with a size cap), decoded from
// UTF-16 when they carry its byte-order mark, and parsed from memory by
// libxml2 with every way out of the document shut: no network, no external
// DTD or entity, no entity substitution, no XInclude, no decompression, and
// no DOCTYPE at all (refused the moment the parser meets it, so an entity
// bomb costs nothing).
//
// The compact tree is built as the parser goes: libxml2 makes each element
// (which decodes its attribute values and resolves its namespaces) and
// frees it again at its end tag, so only the chain of open elements ever
// lives in libxml2's form; text, comments and processing instructions go
// straight into the compact tree.

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/automation/Text.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/filesystem/PathMapping.h"
#include "platform/xml/XmlInternal.h"

namespace LqsPackage2::LqsXml {
namespace {

// What one parse found out, reachable from libxml2's callbacks on the
// parsing thread.
struct ParseState {
  std::string firstError;
  int errorLine = 0;
  bool doctype = false;
  int doctypeLine = 0;
  std::string refusedEntity;
  // The tree's size so far, counted as the parser builds it.
  std::uint64_t elements = 0;
  std::uint64_t nodes = 0;
  Limits limits;
  bool inText = false;  // the last node made is a text node that may grow
  bool tooLarge = false;
  int tooLargeLine = 0;
  std::string tooLargeWhat;
  // The compact tree being built: the document's names, the top-level
  // nodes, and the open elements with libxml2's node of each.
  Detail::DocumentState* names = nullptr;
  Detail::RawParent* content = nullptr;
  std::vector<std::pair<Detail::RawElement*, xmlNodePtr>> open;
  bool outOfMemory = false;
};

thread_local ParseState* activeParse = nullptr;

// "the limit of 256 MiB" for a whole number of MiB, else the bytes.
std::string LimitText(std::uint64_t bytes) {
  if (bytes % (1024 * 1024) == 0) return "the limit of " + std::to_string(bytes >> 20) + " MiB";
  return "the limit of " + std::to_string(bytes) + " bytes";
}
xmlExternalEntityLoader previousLoader = nullptr;

// Refusing the DOCTYPE already leaves no way to declare or reach an external
// entity; the loaders below are a second line. libxml2 2.9 has no loader per
// parser, so a process-wide one is installed once: it refuses everything
// during our parses (on the parsing thread) and hands every other parse in
// the process to the loader that was there before. Should a host install its
// own loader later, the per-parser resolveEntity handler still refuses.
xmlParserInputPtr RefusingLoader(const char* url, const char* id, xmlParserCtxtPtr context) {
  if (activeParse != nullptr) {
    activeParse->refusedEntity = url != nullptr ? url : (id != nullptr ? id : "(unnamed)");
    return nullptr;
  }
  return previousLoader != nullptr ? previousLoader(url, id, context) : nullptr;
}

xmlParserInputPtr RefuseEntity(void* /*context*/, const xmlChar* publicId, const xmlChar* systemId) {
  if (activeParse != nullptr) {
    activeParse->refusedEntity =
        systemId != nullptr ? FromXml(systemId) : publicId != nullptr ? FromXml(publicId) : "(unnamed)";
  }
  return nullptr;
}

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    previousLoader = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(RefusingLoader);
  });
}

void OnError(void* /*context*/, xmlErrorPtr error) {
  if (activeParse == nullptr || error == nullptr || error->level < XML_ERR_ERROR) return;
  if (!activeParse->firstError.empty()) return;
  activeParse->firstError = MessageOf(error);
  activeParse->errorLine = error->line;
}

// Errors raised without the parser (a declared encoding whose conversion
// fails, the input buffer that then gives up) carry no line: the input is
// converted in chunks ahead of the parser, so its line would mislead.
void OnUnboundError(void* /*context*/, xmlErrorPtr error) {
  if (activeParse == nullptr || error == nullptr || error->level < XML_ERR_ERROR) return;
  if (!activeParse->firstError.empty()) return;
  activeParse->firstError = MessageOf(error);
  activeParse->errorLine = error->line;
}

void OnDoctype(void* context, const xmlChar* /*name*/, const xmlChar* /*externalId*/, const xmlChar* /*systemId*/) {
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  if (activeParse != nullptr) {
    activeParse->doctype = true;
    activeParse->doctypeLine = xmlSAX2GetLineNumber(context);
  }
  xmlStopParser(parser);
}

// The tree builder's own handlers, wrapped to count what they make and stop
// the parser the moment a limit is passed, before the tree outgrows it.
void StopTooLarge(void* context, const char* what) {
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  if (activeParse != nullptr && !activeParse->tooLarge) {
    activeParse->tooLarge = true;
    activeParse->tooLargeLine = xmlSAX2GetLineNumber(context);
    activeParse->tooLargeWhat = what;
  }
  xmlStopParser(parser);
}

bool Count(void* context, std::uint64_t elements, std::uint64_t nodes, bool text) {
  ParseState* state = activeParse;
  if (state == nullptr) return true;
  if (text && state->inText) return true;
  state->inText = text;
  state->elements += elements;
  state->nodes += nodes;
  if (state->elements > state->limits.elements) {
    StopTooLarge(context, "elements");
    return false;
  }
  if (state->nodes > state->limits.nodes) {
    StopTooLarge(context, "nodes");
    return false;
  }
  return true;
}

Detail::RawParent* CurrentParent(ParseState& state) {
  return state.open.empty() ? state.content : static_cast<Detail::RawParent*>(state.open.back().first);
}

std::string QualifiedName(const xmlChar* name, const xmlNs* ns) {
  std::string result;
  if (ns != nullptr && ns->prefix != nullptr) result = FromXml(ns->prefix) + ":";
  return result + FromXml(name);
}

// The compact element of the node libxml2 just made: its name, namespace
// declarations (first, as they are written) and attributes.
std::unique_ptr<Detail::RawElement> Compact(ParseState& state, xmlNodePtr node) {
  Detail::NameTable& names = state.names->names;
  auto element = std::make_unique<Detail::RawElement>();
  element->name = names.Intern(QualifiedName(node->name, node->ns));
  if (node->ns != nullptr) {
    element->flags = Detail::kBound;
    state.names->namespaces = true;
  }
  for (xmlNsPtr ns = node->nsDef; ns != nullptr; ns = ns->next) {
    const std::string name = ns->prefix == nullptr ? std::string("xmlns") : "xmlns:" + FromXml(ns->prefix);
    element->attrs.Append(names.Intern(name), Detail::AttrBlock::kDeclaration,
                          ns->href == nullptr ? std::string_view() : reinterpret_cast<const char*>(ns->href));
    state.names->namespaces = true;
  }
  std::string value;
  for (xmlAttrPtr attr = node->properties; attr != nullptr; attr = attr->next) {
    value.clear();
    for (xmlNodePtr text = attr->children; text != nullptr; text = text->next) {
      if (text->content != nullptr) value += reinterpret_cast<const char*>(text->content);
    }
    std::uint32_t flags = 0;
    if (attr->ns != nullptr) {
      flags = Detail::AttrBlock::kEntryBound;
      state.names->namespaces = true;
    }
    element->attrs.Append(names.Intern(QualifiedName(attr->name, attr->ns)), flags, value);
  }
  return element;
}

void OnStartElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                    int namespaceCount, const xmlChar** namespaces, int attributeCount, int defaulted,
                    const xmlChar** attributes) {
  // An attribute is two nodes in the tree: itself and its value's text.
  const auto attributeNodes = 2 * static_cast<std::uint64_t>(std::max(attributeCount, 0) + std::max(namespaceCount, 0));
  if (!Count(context, 1, 1 + attributeNodes, false)) return;
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  xmlNodePtr before = parser->node;
  xmlSAX2StartElementNs(context, localName, prefix, uri, namespaceCount, namespaces, attributeCount, defaulted,
                        attributes);
  ParseState* state = activeParse;
  if (state == nullptr || state->content == nullptr) return;
  xmlNodePtr made = parser->node;
  if (made == nullptr || made == before) {
    state->outOfMemory = true;
    xmlStopParser(parser);
    return;
  }
  try {
    std::unique_ptr<Detail::RawElement> element = Compact(*state, made);
    Detail::Link(CurrentParent(*state), element.get(), nullptr);
    state->open.emplace_back(element.release(), made);
  } catch (const std::bad_alloc&) {
    state->outOfMemory = true;
    xmlStopParser(parser);
  }
}

void OnEndElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri) {
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  xmlNodePtr ending = parser->node;
  if (activeParse != nullptr) activeParse->inText = false;
  xmlSAX2EndElementNs(context, localName, prefix, uri);
  ParseState* state = activeParse;
  if (state == nullptr || state->open.empty() || state->open.back().second != ending) return;
  state->open.pop_back();
  // Its content is in the compact tree: libxml2's node goes.
  xmlUnlinkNode(ending);
  xmlFreeNode(ending);
}

// Adds text to the compact tree: to the last child when that is of the same
// kind (the parser hands a text over in pieces, and adjacent CDATA sections
// are one node), else as a new node.
void AddText(void* context, Detail::Kind kind, const xmlChar* text, int length, bool join) {
  ParseState* state = activeParse;
  if (state == nullptr || state->content == nullptr || state->open.empty()) return;
  Detail::RawParent* parent = CurrentParent(*state);
  try {
    if (join && parent->last != nullptr && parent->last->kind == kind) {
      static_cast<Detail::RawText*>(parent->last)->text.append(reinterpret_cast<const char*>(text),
                                                               static_cast<std::size_t>(length));
      return;
    }
    auto node = std::make_unique<Detail::RawText>(kind);
    node->text.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    Detail::Link(parent, node.release(), nullptr);
  } catch (const std::bad_alloc&) {
    state->outOfMemory = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
  }
}

void OnCharacters(void* context, const xmlChar* text, int length) {
  if (Count(context, 0, 1, true)) AddText(context, Detail::Kind::Text, text, length, true);
}

void OnCData(void* context, const xmlChar* text, int length) {
  if (activeParse != nullptr) activeParse->inText = false;
  if (Count(context, 0, 1, false)) AddText(context, Detail::Kind::CData, text, length, true);
}

// A comment or processing instruction, in the open element or at the top.
void AddMarkup(void* context, Detail::Kind kind, const xmlChar* target, const xmlChar* text) {
  ParseState* state = activeParse;
  if (state == nullptr || state->content == nullptr) return;
  try {
    auto node = std::make_unique<Detail::RawText>(kind);
    if (text != nullptr) node->text = reinterpret_cast<const char*>(text);
    if (target != nullptr) {
      node->name = state->names->names.Intern(reinterpret_cast<const char*>(target));
      if (text != nullptr) node->flags = Detail::kHasData;
    }
    Detail::Link(CurrentParent(*state), node.release(), nullptr);
  } catch (const std::bad_alloc&) {
    state->outOfMemory = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
  }
}

void OnComment(void* context, const xmlChar* text) {
  if (Count(context, 0, 1, false)) AddMarkup(context, Detail::Kind::Comment, nullptr, text);
}

void OnInstruction(void* context, const xmlChar* target, const xmlChar* data) {
  if (Count(context, 0, 1, false)) AddMarkup(context, Detail::Kind::ProcessingInstruction, target, data);
}

[[noreturn]] void RaiseRefused(const std::string& name, const std::string& reason) {
  RaisePlatformError(PlatformError::PathFileAccess, kSource, name + ": " + reason);
}

// UTF-16 (after its byte-order mark) to UTF-8; a broken surrogate pair or an
// odd byte count is refused rather than guessed at.
std::string Utf16ToUtf8(const std::string& bytes, std::size_t start, bool bigEndian, const std::string& name) {
  if ((bytes.size() - start) % 2 != 0) RaiseRefused(name, "the UTF-16 text ends in half a character");
  std::string out;
  out.reserve(bytes.size() - start);
  auto unit = [&](std::size_t at) {
    const auto b0 = static_cast<unsigned char>(bytes[at]);
    const auto b1 = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<std::uint32_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0);
  };
  for (std::size_t i = start; i < bytes.size(); i += 2) {
    std::uint32_t c = unit(i);
    // Most of a manifest is ASCII: it takes no encoder call.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 3 >= bytes.size()) RaiseRefused(name, "the UTF-16 text holds an unpaired surrogate");
      const std::uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) RaiseRefused(name, "the UTF-16 text holds an unpaired surrogate");
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      RaiseRefused(name, "the UTF-16 text holds an unpaired surrogate");
    }
    AppendUtf8(out, static_cast<char32_t>(c));
  }
  return out;
}

bool StartsWith(const std::string& bytes, const char* prefix, std::size_t length) {
  return bytes.size() >= length && std::memcmp(bytes.data(), prefix, length) == 0;
}

// Frees the parser context (and a document it still holds) on every way out,
// and the compact tree built so far unless the parse succeeded.
struct ContextGuard {
  xmlParserCtxtPtr context;
  Detail::RawParent* content;
  ~ContextGuard() {
    activeParse = nullptr;
    if (context->myDoc != nullptr) xmlFreeDoc(context->myDoc);
    xmlFreeParserCtxt(context);
    if (content != nullptr) FreeChildren(*content);
  }
};

void ParseBytes(const std::string& bytes, std::string* release, const std::string& name, bool isText,
                const Limits& limits, Detail::DocumentState& state, Detail::RawParent& content);

}  // namespace

void ParseDocumentBytes(const std::string& bytes, const std::string& name, bool isText, Detail::DocumentState& state,
                        Detail::RawParent& content) {
  ParseBytes(bytes, nullptr, name, isText, Limits{}, state, content);
}

void ParseDocumentBytes(std::string&& bytes, const std::string& name, bool isText, Detail::DocumentState& state,
                        Detail::RawParent& content, const Limits& limits) {
  ParseBytes(bytes, &bytes, name, isText, limits, state, content);
}

namespace {

// `release`, when given, is the caller's copy of `bytes`, freed as soon as it
// is no longer needed (converted from UTF-16, or copied into the parser), so
// a large file is not held twice while its tree is built.
void ParseBytes(const std::string& bytes, std::string* release, const std::string& name, bool isText,
                const Limits& limits, Detail::DocumentState& names, Detail::RawParent& content) {
  InitOnce();
  const std::uint64_t maxBytes = std::min(limits.bytes, kMaxLoadBytes);
  if (bytes.size() > maxBytes) RaiseRefused(name, "the document is larger than " + LimitText(maxBytes));
  // Decide the encoding from the byte-order mark; a mark overrides any
  // encoding declaration. Without a mark libxml2 reads UTF-8 or what the
  // declaration names (a text given in memory is UTF-8 already).
  std::string converted;
  const std::string* input = &bytes;
  std::size_t offset = 0;
  bool ignoreDeclaredEncoding = isText;
  if (StartsWith(bytes, "\xEF\xBB\xBF", 3)) {
    offset = 3;
    ignoreDeclaredEncoding = true;
  } else if (!isText && StartsWith(bytes, "\xFF\xFE", 2)) {
    converted = Utf16ToUtf8(bytes, 2, false, name);
    input = &converted;
    ignoreDeclaredEncoding = true;
  } else if (!isText && StartsWith(bytes, "\xFE\xFF", 2)) {
    converted = Utf16ToUtf8(bytes, 2, true, name);
    input = &converted;
    ignoreDeclaredEncoding = true;
  }
  if (input != &bytes && release != nullptr) std::string().swap(*release);  // converted: not needed
  if (input->size() - offset > maxBytes) RaiseRefused(name, "the document is larger than " + LimitText(maxBytes));
  if (input->size() == offset) RaiseRefused(name, "the document is empty");

  // A memory input buffer is never decompressed, unlike a file opened by
  // libxml2 itself. libxml2 copies the bytes into it; our copies go at once,
  // so that the document is held once while its tree grows.
  xmlParserCtxtPtr context =
      xmlCreateMemoryParserCtxt(input->data() + offset, static_cast<int>(input->size() - offset));
  if (context == nullptr) RaisePlatformError(PlatformError::OutOfMemory, kSource, name + ": no parser");
  std::string().swap(converted);
  if (release != nullptr) std::string().swap(*release);
  ParseState state;
  state.limits = limits;
  state.names = &names;
  state.content = &content;
  activeParse = &state;
  ContextGuard guard{context, &content};
  const LibxmlErrorScope unbound(OnUnboundError, nullptr);

  // Deliberately absent: XML_PARSE_NOENT, XML_PARSE_DTDLOAD, XML_PARSE_DTDATTR,
  // XML_PARSE_DTDVALID, XML_PARSE_XINCLUDE, XML_PARSE_HUGE, XML_PARSE_RECOVER.
  int options = XML_PARSE_NONET | XML_PARSE_BIG_LINES;
  if (ignoreDeclaredEncoding) options |= XML_PARSE_IGNORE_ENC;
  xmlCtxtUseOptions(context, options);
  // The handlers are this context's own copy; set after the options, which
  // also touch them.
  context->sax->internalSubset = OnDoctype;
  context->sax->externalSubset = nullptr;
  context->sax->resolveEntity = RefuseEntity;
  context->sax->serror = OnError;
  context->sax->startElementNs = OnStartElement;
  context->sax->endElementNs = OnEndElement;
  context->sax->characters = OnCharacters;
  context->sax->ignorableWhitespace = OnCharacters;
  context->sax->cdataBlock = OnCData;
  context->sax->comment = OnComment;
  context->sax->processingInstruction = OnInstruction;
  context->sax->initialized = XML_SAX2_MAGIC;

  const int result = xmlParseDocument(context);

  if (state.doctype) {
    RaiseRefused(name, "line " + std::to_string(state.doctypeLine) + ": a DOCTYPE is not allowed");
  }
  if (state.tooLarge) {
    const bool elements = state.tooLargeWhat == "elements";
    RaiseRefused(name, "line " + std::to_string(state.tooLargeLine) + ": the document has more than " +
                           std::to_string(elements ? limits.elements : limits.nodes) +
                           (elements ? " elements" : " nodes (elements, attributes and texts)") +
                           ", the limit of a loaded document");
  }
  if (!state.refusedEntity.empty()) {
    RaiseRefused(name, "the external entity \"" + state.refusedEntity + "\" is not loaded");
  }
  xmlDocPtr doc = context->myDoc;
  if (result != 0 || !context->wellFormed || doc == nullptr || !state.firstError.empty()) {
    std::string reason = !state.firstError.empty()       ? state.firstError
                         : !unbound.GenericText().empty() ? unbound.GenericText()
                                                          : "the document is not well-formed";
    const int line = state.firstError.empty() ? context->input != nullptr ? context->input->line : 0 : state.errorLine;
    RaiseRefused(name, (line > 0 ? "line " + std::to_string(line) + ": " : std::string()) + reason);
  }
  if (doc->intSubset != nullptr || doc->extSubset != nullptr) RaiseRefused(name, "a DOCTYPE is not allowed");
  if (state.outOfMemory) RaisePlatformError(PlatformError::OutOfMemory, kSource, name + ": no memory for the tree");
  bool hasRoot = false;
  for (Detail::RawNode* top = content.first; top != nullptr; top = top->next) {
    hasRoot = hasRoot || top->kind == Detail::Kind::Element;
  }
  if (!hasRoot) RaiseRefused(name, "the document has no root element");
  guard.content = nullptr;  // the caller's now
}

}  // namespace

void Document::Load(const std::string& windowsPath) { Load(windowsPath, Limits{}); }

void Document::Load(const std::string& windowsPath, const Limits& limits) {
  const std::uint64_t maxBytes = std::min(limits.bytes, kMaxLoadBytes);
  const std::optional<std::string> host = PathMapping::ToHost(windowsPath);
  if (!host) RaisePlatformError(PlatformError::PathNotFound, kSource, DescribeUnusablePath(windowsPath));

  const int fd = ::open(host->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    switch (error) {
      case ENOENT: RaisePlatformError(PlatformError::FileNotFound, kSource, windowsPath);
      case ENOTDIR: RaisePlatformError(PlatformError::PathNotFound, kSource, windowsPath);
      case EACCES:
      case EPERM: RaisePlatformError(PlatformError::PermissionDenied, kSource, windowsPath);
      default: RaiseRefused(windowsPath, std::strerror(error));
    }
  }
  struct FdGuard {
    int fd;
    ~FdGuard() { ::close(fd); }
  } fdGuard{fd};

  struct stat info {};
  if (::fstat(fd, &info) != 0) RaiseRefused(windowsPath, std::strerror(errno));
  if (S_ISDIR(info.st_mode)) RaiseRefused(windowsPath, "this is a folder, not a file");
  if (!S_ISREG(info.st_mode)) RaiseRefused(windowsPath, "this is not a regular file");
  if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
    RaiseRefused(windowsPath, "the file is larger than " + LimitText(maxBytes) + " (" + std::to_string(info.st_size) +
                                  " bytes)");
  }

  // Read to the end but never past the cap, in case the file grows meanwhile.
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() > maxBytes) RaiseRefused(windowsPath, "the file is larger than " + LimitText(maxBytes));
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() * 2, maxBytes + 1)));
    }
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      RaiseRefused(windowsPath, std::strerror(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);

  Detail::RawParent content(Detail::Kind::Document);
  ParseDocumentBytes(std::move(bytes), windowsPath, false, Detail::Access::State(*this), content, limits);
  Detail::Access::Replace(*this, content);
}

void Document::LoadXml(const std::string& text) {
  Detail::RawParent content(Detail::Kind::Document);
  ParseDocumentBytes(text, "the XML text", true, Detail::Access::State(*this), content);
  Detail::Access::Replace(*this, content);
}

}  // namespace LqsPackage2::LqsXml
