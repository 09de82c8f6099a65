/*
 * Writes and reads one JSON text that holds a package record and a project. Format streams the
 * text through Writer to a sink in pieces, and Write points that sink at a temporary file that
 * replaces the target only once complete. Read loads the whole file into memory and hands it to
 * Parse, where Reader walks the text once and the Read... functions fill the content directly,
 * rejecting unknown, repeated and absent fields. Names and nesting must agree on both sides, and
 * "Format" and "Version" must come first because the version decides which project fields are
 * accepted.
 */
#include "lqsdb/DataFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <set>

#include "lqsdb/Errors.h"
#include "platform/automation/Text.h"
#include "platform/filesystem/FaultInjection.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/filesystem/PathMapping.h"
#include "src/external/LqsDb.h"

namespace LqsPackage2::LqsDb::DataFile {

namespace {

using namespace std::string_view_literals;

// The smallest text one list entry can take ("{}," and a little); a declared
// count above size / this cannot be real.
constexpr std::size_t kMinEntryBytes = 8;

// ------------------------------------------------------------------ writing

class Writer {
 public:
  std::string out;
  // Borrowed, not owned: it must be set before Flush is called and must outlive the Writer.
  const std::function<void(std::string_view)>* sink = nullptr;

  // Hands what is written so far to the sink, at a point where nothing
  // written will be taken back (Close looks back over a separator).
  void Flush() {
    (*sink)(out);
    // Clearing keeps the string's capacity, so later pieces reuse the same buffer.
    out.clear();
  }

  // Checks the whole text before appending anything, then copies it in runs: start marks the first
  // byte not yet copied, and a run is flushed only when a byte needs escaping.
  void String(const std::string& text) {
    if (!IsValidUtf8(text)) Fail(PlatformError::InvalidArgument, "a text of the record is not valid UTF-8");
    out += '"';
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out.append(text, start, i - start);
      start = i + 1;
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
    out.append(text, start, std::string::npos);
    out += '"';
  }
  // The key is written without escaping, so it must be plain text with no quote, backslash or
  // control character.
  void Key(const char* key) {
    out += '"';
    out += key;
    out += "\":";
  }
  // Each Field leaves a comma behind it. The next item relies on it as separator, and Close
  // removes it after the last one.
  void Field(const char* key, const std::string& value) {
    Key(key);
    String(value);
    out += ',';
  }
  void Field(const char* key, std::int32_t value) {
    Key(key);
    out += std::to_string(value);
    out += ',';
  }
  // A bare string literal passed as the value would land here, because pointer to bool is a
  // standard conversion and beats the one to std::string. Text values must therefore be passed as
  // std::string.
  void Field(const char* key, bool value) {
    Key(key);
    out += value ? "true" : "false";
    out += ',';
  }
  // Drops the separator after the last item, then closes.
  void Close(char closing) {
    while (!out.empty() && out.back() == '\n') out.pop_back();
    // One comma at most is dropped: "[1,2," becomes "[1,2]". An empty list "[\n" loses only its
    // line break and becomes "[]", since no comma stands before the bracket.
    if (!out.empty() && out.back() == ',') out.pop_back();
    out += closing;
  }
};

void WriteResources(Writer& w, const char* countKey, const char* key,
                    const std::vector<ResourceContent>& list) {
  // The count goes out before the list so that ReadResources can reserve room, and CheckCount
  // later compares it with the items actually read.
  w.Field(countKey, static_cast<std::int32_t>(list.size()));
  w.Key(key);
  w.out += "[\n";
  for (const auto& r : list) {
    w.out += '{';
    w.Field("LanguageId", r.languageId);
    w.Field("LocationKind", r.locationKind);
    w.Field("RelativePath", r.relativePath);
    w.Field("Path", r.path);
    w.Close('}');
    w.out += ",\n";
  }
  w.Close(']');
  w.out += ",\n";
}

// The reference-file set and DTD settings of a level, as its last fields.
void WriteLevel(Writer& w, const ReferenceSetContent& set, const DtdContent& dtd) {
  // Leaves no separator after the "Dtd" object and does not close the level itself, so a caller
  // must write the closing brace directly after this call and can add no field behind it.
  w.Key("ReferenceFiles");
  w.out += '{';
  w.Field("Identifier", set.identifier);
  w.Key("Entries");
  w.out += '[';
  for (const auto& e : set.entries) {
    w.String(e);
    w.out += ',';
  }
  w.Close(']');
  w.out += "},";
  w.Key("Dtd");
  w.out += '{';
  w.Field("Enabled", dtd.enabled);
  w.Field("FirstFile", dtd.firstFile);
  w.Field("SecondFile", dtd.secondFile);
  w.Close('}');
}

// ------------------------------------------------------------------ reading

// A recursive-descent reader of exactly the grammar above; it reads values
// straight into the content, so a large record needs no document tree.
class Reader {
 public:
  // The text is only viewed, so it must outlive the Reader. The file name serves error messages
  // alone.
  Reader(std::string_view text, std::string fileName) : text_(text), file_(std::move(fileName)) {}

  // Does not return, and the checks below depend on that: code after a failed check runs on as if
  // the condition held. The path is not unwound first, so the message still names the field being
  // read.
  [[noreturn]] void Error(const std::string& what) const {
    std::string where = file_ + ": line " + std::to_string(line_);
    if (!path_.empty()) where += ", field \"" + Path() + "\"";
    Fail(PlatformError::TypeMismatch,
         "the package data file is not valid: " + where + ": " + what);
  }

  // Joins the nesting into one name: keys get a dot except at the start, and indexes are attached
  // in brackets. The third file's path is reported as Record.Files[2].File.Path.
  std::string Path() const {
    std::string p;
    for (const auto& part : path_) {
      if (part.isIndex) {
        p += "[" + std::to_string(part.index) + "]";
      } else {
        if (!p.empty()) p += '.';
        p += part.key;
      }
    }
    return p;
  }

  void SkipBlanks() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      // Counting here is enough to keep line_ right, because RawString refuses a raw line break
      // inside a text, so line breaks are consumed nowhere else.
      if (c == '\n') {
        ++line_;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        break;
      }
      ++pos_;
    }
  }

  // Leaves pos_ on the returned character. Callers rely on this when they step over it with a
  // plain ++pos_ or index text_[pos_] without another bounds check.
  char Peek() {
    SkipBlanks();
    if (pos_ >= text_.size()) Error("the file ends too early (truncated)");
    return text_[pos_];
  }

  void Expect(char c, const char* what) {
    if (Peek() != c) Error(std::string("expected ") + what);
    ++pos_;
  }

  // Only blanks may follow the outermost value, so a second document or leftover bytes after the
  // closing brace are an error.
  void End() {
    SkipBlanks();
    if (pos_ != text_.size()) Error("unexpected data after the end of the document");
  }

  // What the next value is, for type errors.
  std::string Kind() {
    // Judges by the first character alone and consumes nothing but blanks. At the end of the text
    // Peek reports truncation instead of a kind.
    const char c = Peek();
    if (c == '"') return "a text";
    if (c == '{') return "an object";
    if (c == '[') return "a list";
    if (c == 't' || c == 'f') return "a boolean";
    if (c == 'n') return "null";
    if (c == '-' || (c >= '0' && c <= '9')) return "a number";
    return "not a value";
  }

  std::string String() {
    if (Peek() != '"') Error("must be a text, found " + Kind());
    return RawString();
  }

  // Expects pos_ to stand on the opening quote, which the caller has checked with Peek, and leaves
  // it just after the closing one. Object calls it directly for field names, so keys obey the same
  // escape and UTF-8 rules as values.
  std::string RawString() {
    ++pos_;
    std::string out;
    while (true) {
      // Plain printable ASCII in one go.
      std::size_t run = pos_;
      // The run stops at whatever needs a decision: a quote, a backslash, a control character or a
      // byte of a multi-byte character. The code after it handles that one thing and loops.
      while (run < text_.size()) {
        const auto b = static_cast<unsigned char>(text_[run]);
        if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
        ++run;
      }
      out.append(text_.substr(pos_, run - pos_));
      pos_ = run;
      if (pos_ >= text_.size()) Error("the file ends inside a text (truncated)");
      const char c = text_[pos_];
      const auto u = static_cast<unsigned char>(c);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c == '\\') {
        ++pos_;
        if (pos_ >= text_.size()) Error("the file ends inside a text (truncated)");
        const char e = text_[pos_++];
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            std::uint32_t code = Hex4();
            if (code >= 0xD800 && code <= 0xDBFF) {
              if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
                Error("a text holds a lone surrogate escape");
              pos_ += 2;
              const std::uint32_t low = Hex4();
              if (low < 0xDC00 || low > 0xDFFF) Error("a text holds a lone surrogate escape");
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else if (code >= 0xDC00 && code <= 0xDFFF) {
              Error("a text holds a lone surrogate escape");
            }
            // A NUL inside a text would cut it short wherever it is later passed on as a C string,
            // so the escaped form is refused here. The raw byte is already caught as a control
            // character.
            if (code == 0) Error("a text holds a NUL character");
            AppendUtf8(out, static_cast<char32_t>(code));
            break;
          }
          default: Error("a text holds an unknown escape");
        }
        continue;
      }
      // Quote and backslash are handled above, so the byte here is either a control character or
      // the start of a non-ASCII character. The latter is copied as it stands once DecodeUtf8
      // reports a length.
      if (u < 0x20) Error("a text holds a control character");
      const std::size_t length = DecodeUtf8(text_, pos_).length;
      if (length == 0) Error("a text is not valid UTF-8");
      out.append(text_.substr(pos_, length));
      pos_ += length;
    }
  }

  std::uint32_t Hex4() {
    if (pos_ + 4 > text_.size()) Error("the file ends inside a text (truncated)");
    std::uint32_t code = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = text_[pos_++];
      code <<= 4;
      if (h >= '0' && h <= '9') code |= static_cast<std::uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f') code |= static_cast<std::uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') code |= static_cast<std::uint32_t>(h - 'A' + 10);
      else Error("a text holds a bad \\u escape");
    }
    return code;
  }

  std::int32_t Int32() {
    const char c = Peek();
    if (c != '-' && (c < '0' || c > '9')) Error("must be a whole number, found " + Kind());
    const std::size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    // Marks where the digits start, after an optional minus sign, so that the length and
    // leading-zero checks below ignore the sign. A lone "-" leaves pos_ equal to it and is
    // refused.
    const std::size_t digits = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    if (pos_ == digits) Error("must be a whole number");
    if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E'))
      Error("must be a whole number, found a fraction");
    // "0" and "-0" pass because they have a single digit, while "007" is refused, as in standard
    // JSON.
    if (pos_ - digits > 1 && text_[digits] == '0') Error("a number has leading zeros");
    // Bounds the length before std::stoll, which would throw its own out-of-range exception for a
    // very long number. Eleven digits always fit a long long, and the range check below then
    // rejects values such as 4294967296.
    if (pos_ - digits > 11) Error("the number does not fit 32 bits");
    const long long value = std::stoll(std::string(text_.substr(start, pos_ - start)));
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
      Error("the number does not fit 32 bits");
    return static_cast<std::int32_t>(value);
  }

  bool Bool() {
    const char c = Peek();
    // compare clamps at the end of the text, so a cut-off "tru" is merely unequal. Extra letters,
    // as in "truex", are caught by the caller, which next expects a separator or a closing
    // bracket.
    if (text_.compare(pos_, 4, "true") == 0 && c == 't') {
      pos_ += 4;
      return true;
    }
    if (text_.compare(pos_, 5, "false") == 0 && c == 'f') {
      pos_ += 5;
      return false;
    }
    Error("must be true or false, found " + Kind());
  }

  // Reads an object whose fields onField consumes; it returns false for a
  // field it does not know. Every name in required must have appeared.
  template <class OnField>
  void Object(OnField&& onField, std::initializer_list<const char*> required) {
    if (Peek() != '{') Error("must be an object, found " + Kind());
    ++pos_;
    // Owns the field names for the whole object. The path part and the view given to onField point
    // into its last element, which stays put until the next name is added, and by then the path
    // part has been popped.
    std::vector<std::string> seen;
    seen.reserve(required.size());
    if (Peek() != '}') {
      while (true) {
        if (Peek() != '"') Error("expected a field name");
        std::string key = RawString();
        // Checked before the value is read, so a repeated field can never overwrite or append to
        // what the first one stored.
        for (const auto& k : seen)
          if (k == key) Error("the field \"" + key + "\" appears twice");
        Expect(':', "':' after a field name");
        seen.push_back(std::move(key));
        path_.push_back(PathPart{seen.back(), 0, false});
        // onField must consume the whole value before it returns true, because the next character
        // is taken as a comma or the closing brace. On false the name is still on the path, so the
        // message shows which field is unknown.
        if (!onField(seen.back())) Error("unknown field");
        path_.pop_back();
        if (Peek() == ',') {
          // After a comma the loop starts over and demands a field name, so a trailing comma as in
          // {"a":1,} is an error.
          ++pos_;
          continue;
        }
        break;
      }
    }
    Expect('}', "',' or '}'");
    // Runs after the closing brace, so fields may come in any order unless onField itself insists
    // on one, as Parse does for its first two.
    for (const char* name : required) {
      bool found = false;
      for (const auto& k : seen) found = found || k == name;
      if (!found) Error(std::string("the field \"") + name + "\" is missing");
    }
  }

  // Reads a list, calling onItem for each item.
  template <class OnItem>
  void Array(OnItem&& onItem) {
    if (Peek() != '[') Error("must be a list, found " + Kind());
    ++pos_;
    std::size_t index = 0;
    if (Peek() != ']') {
      while (true) {
        // The index is on the path while the item is read, so errors name the item, counting from
        // 0. onItem must consume exactly one value; after a trailing comma it meets the closing
        // bracket and fails there.
        path_.push_back(PathPart{{}, index++, true});
        onItem();
        path_.pop_back();
        if (Peek() == ',') {
          ++pos_;
          continue;
        }
        break;
      }
    }
    Expect(']', "',' or ']'");
  }

  // A declared count: a whole number from 0 to what the file can hold.
  std::int32_t Count() {
    // Limits what a declared number can make the callers reserve. With 8 bytes as the smallest
    // entry, a text of 800 bytes may declare at most 100 entries; 101 is refused before any memory
    // is set aside.
    const std::int32_t count = Int32();
    if (count < 0) Error("a count cannot be negative");
    if (static_cast<std::size_t>(count) > text_.size() / kMinEntryBytes)
      Error("the count " + std::to_string(count) + " is more than the file can hold");
    return count;
  }

  // The key position, for errors raised after a value was read.
  void Push(std::string_view key) { path_.push_back(PathPart{key, 0, false}); }
  void Pop() { path_.pop_back(); }

 private:
  // Where the reader is, for messages; keys point at texts that live while
  // their field is read.
  struct PathPart {
    // A view, not a copy: the text behind it must live until the part is popped. Object satisfies
    // this with its seen list, and Push is given string literals in this code.
    std::string_view key;
    std::size_t index;
    bool isIndex;
  };
  // Values are copied out of this view into the content, so the content does not depend on it
  // after parsing.
  std::string_view text_;
  std::string file_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::vector<PathPart> path_;
};

// True when a component between "\" or "/" separators is "..".
bool HasParentComponent(const std::string& path) {
  // Compares whole components, so "\a\..\b" is caught by its third component, whereas "\a..b"
  // passes because the dots are only part of a name. A path ending in a separator yields one last
  // empty component and the loop ends.
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("\\/", start);
    if (end == std::string::npos) end = path.size();
    if (end - start == 2 && path.compare(start, 2, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

// Call it while the field is still being read, so that the error carries that field's position.
void CheckPath(Reader& r, const std::string& path) {
  if (!IsSafeRelativePath(path))
    r.Error("\"" + path + "\" is not a relative path beginning with \"\\\" inside its base folder");
}

void ReadFile(Reader& r, FileContent& f) {
  r.Object(
      [&](std::string_view k) {
        if (k == "Identifier"sv) {
          f.identifier = r.String();
          // Tested inside the handler rather than after the object, so that the message names the
          // Identifier field.
          if (f.identifier.empty()) r.Error("must not be empty");
        } else if (k == "SecondKey"sv) {
          f.secondKey = r.Int32();
        } else if (k == "DisplayName"sv) {
          f.displayName = r.String();
        } else if (k == "Path"sv) {
          f.path = r.String();
          CheckPath(r, f.path);
        } else if (k == "PackageState"sv) {
          f.packageState = r.Int32();
        } else if (k == "DependentFiles"sv) {
          r.Array([&] {
            f.dependentFiles.push_back(r.String());
            CheckPath(r, f.dependentFiles.back());
          });
        } else {
          return false;
        }
        return true;
      },
      {"Identifier", "SecondKey", "DisplayName", "Path", "PackageState", "DependentFiles"});
}

// A declared value of -1 means that the count has not been seen yet; the list is then read without
// reserving. The count is only a hint here, and ReadRecord compares it with the list afterwards.
void ReadResources(Reader& r, std::vector<ResourceContent>& list, std::int32_t declared) {
  if (declared >= 0) list.reserve(static_cast<std::size_t>(declared));
  r.Array([&] {
    ResourceContent res;
    r.Object(
        [&](std::string_view k) {
          if (k == "LanguageId"sv) {
            res.languageId = r.Int32();
          } else if (k == "LocationKind"sv) {
            res.locationKind = r.Int32();
            if (res.locationKind < 0 || res.locationKind > 6) r.Error("must be from 0 to 6");
          } else if (k == "RelativePath"sv) {
            res.relativePath = r.String();
          } else if (k == "Path"sv) {
            res.path = r.String();
          } else {
            return false;
          }
          return true;
        },
        {"LanguageId", "LocationKind", "RelativePath", "Path"});
    // A local resource is found again below the receiver's own folders by
    // its relative path, which must therefore stay below them.
    if ((res.locationKind == kLocationLanguage || res.locationKind == kLocationProject) &&
        !IsSafeRelativePath(res.relativePath.starts_with('\\') ? res.relativePath
                                                               : "\\" + res.relativePath))
      r.Error("the relative path \"" + res.relativePath + "\" of a local resource is not a relative path");
    list.push_back(std::move(res));
  });
}

// Called after the object has closed, when Object has already made sure that the count field was
// present, so declared is not negative. Push adds the count's name to the path because the path no
// longer holds it.
void CheckCount(Reader& r, const char* key, std::int32_t declared, std::size_t actual) {
  if (static_cast<std::size_t>(declared) != actual) {
    r.Push(key);
    r.Error("declares " + std::to_string(declared) + " entries but the list holds " +
            std::to_string(actual));
  }
}

void ReadRecord(Reader& r, RecordContent& c, Keep keep) {
  // -1 stands for a count not read yet, which keeps it distinct from a declared count of 0.
  std::int32_t fileCount = -1, tmCount = -1, tbCount = -1;
  // Counted separately because the list stays empty when keep is not Keep::Everything, yet the
  // declared count must still be verified.
  std::size_t filesRead = 0;
  r.Object(
      [&](std::string_view k) {
        if (k == "ProjectId"sv) {
          c.projectId = r.String();
          if (c.projectId.empty()) r.Error("must not be empty");
        } else if (k == "PackageId"sv) {
          c.packageId = r.String();
          if (c.packageId.empty()) r.Error("must not be empty");
        } else if (k == "PackageName"sv) {
          c.packageName = r.String();
        } else if (k == "Description"sv) {
          c.description = r.String();
        } else if (k == "Kind"sv) {
          c.kind = r.Int32();
          // Relies on the kind constants being consecutive from kKindRequest to
          // kKindReceivedReply; a new kind outside that span needs this test and its message
          // changed.
          if (c.kind < kKindRequest || c.kind > kKindReceivedReply) r.Error("must be from 1 to 4");
        } else if (k == "RequestId"sv) {
          c.requestId = r.String();
        } else if (k == "ParentProjectId"sv) {
          c.parentProjectId = r.String();
        } else if (k == "IncludeFileTypes"sv) {
          c.includeFileTypes = r.String();
        } else if (k == "ContentsFilePath"sv) {
          c.contentsFilePath = r.String();
        } else if (k == "SenderName"sv) {
          c.senderName = r.String();
        } else if (k == "SenderEmail"sv) {
          c.senderEmail = r.String();
        } else if (k == "Languages"sv) {
          // Created anew for this field, and tested after the value is stored. The error ends the
          // parse, so the duplicate in the list is never returned.
          std::set<std::int32_t> seen;
          r.Array([&] {
            c.languages.push_back(r.Int32());
            if (!seen.insert(c.languages.back()).second) r.Error("a language appears twice");
          });
        } else if (k == "ReferenceFilesIds"sv) {
          std::set<std::string> seen;
          r.Array([&] {
            c.referenceFilesIds.push_back(r.String());
            if (!seen.insert(c.referenceFilesIds.back()).second) r.Error("an id appears twice");
          });
        } else if (k == "FileCount"sv) {
          fileCount = r.Count();
        } else if (k == "Files"sv) {
          // Reserves only if the count came before the list, as Format writes it. The other order
          // is accepted too and merely costs regrowth.
          if (fileCount >= 0 && keep == Keep::Everything) c.files.reserve(static_cast<std::size_t>(fileCount));
          r.Array([&] {
            PackageFileContent pf;
            r.Object(
                [&](std::string_view fk) {
                  if (fk == "LanguageId"sv) {
                    pf.languageId = r.Int32();
                  } else if (fk == "AsReference"sv) {
                    pf.asReference = r.Bool();
                  } else if (fk == "GroupKey"sv) {
                    pf.groupKey = r.String();
                  } else if (fk == "File"sv) {
                    ReadFile(r, pf.file);
                  } else {
                    return false;
                  }
                  return true;
                },
                {"LanguageId", "AsReference", "GroupKey", "File"});
            ++filesRead;
            // Each file is parsed and checked in full whatever keep says; keep decides only
            // whether the result is stored. An invalid entry therefore fails the read even when
            // the caller does not want the files.
            if (keep == Keep::Everything) c.files.push_back(std::move(pf));
          });
        } else if (k == "TmCount"sv) {
          tmCount = r.Count();
        } else if (k == "Tms"sv) {
          ReadResources(r, c.tms, tmCount);
        } else if (k == "TbCount"sv) {
          tbCount = r.Count();
        } else if (k == "Tbs"sv) {
          ReadResources(r, c.tbs, tbCount);
        } else {
          return false;
        }
        return true;
      },
      {"ProjectId", "PackageId", "PackageName", "Description", "Kind", "RequestId",
       "ParentProjectId", "IncludeFileTypes", "ContentsFilePath", "SenderName", "SenderEmail",
       "Languages", "ReferenceFilesIds", "FileCount", "Files", "TmCount", "Tms", "TbCount", "Tbs"});
  // The reader still stands in the "Record" field here.
  CheckCount(r, "FileCount", fileCount, filesRead);
  CheckCount(r, "TmCount", tmCount, c.tms.size());
  CheckCount(r, "TbCount", tbCount, c.tbs.size());
}

// A DTD settings path. The receiver joins a relative one to a folder of its
// own and ignores a drive or network path, which points at the sender's
// machine; so only a ".." component is refused, wherever it stands.
bool IsSafeDtdPath(const std::string& path) { return !HasParentComponent(path); }

// The "ReferenceFiles" or "Dtd" field of a level; false for another field.
bool ReadLevelField(Reader& r, std::string_view k, ReferenceSetContent& set, DtdContent& dtd) {
  // True means that the field's value has been consumed, so the caller must not read it again.
  // False leaves the reader where it was, and the caller can try its other names.
  if (k == "ReferenceFiles"sv) {
    r.Object(
        [&](std::string_view sk) {
          if (sk == "Identifier"sv) {
            set.identifier = r.String();
          } else if (sk == "Entries"sv) {
            r.Array([&] {
              set.entries.push_back(r.String());
              CheckPath(r, set.entries.back());
            });
          } else {
            return false;
          }
          return true;
        },
        {"Identifier", "Entries"});
    // Waits for the end of the object because Identifier may follow Entries. A set with neither is
    // accepted and stands for no reference files.
    if (set.identifier.empty() && !set.entries.empty()) r.Error("a set with entries needs an identifier");
    return true;
  }
  if (k == "Dtd"sv) {
    r.Object(
        [&](std::string_view dk) {
          if (dk == "Enabled"sv) {
            dtd.enabled = r.Bool();
            return true;
          }
          // Picks the destination first so that both path fields share one read and one check. An
          // unknown name gives a null pointer and is turned down before anything is consumed.
          std::string* path = dk == "FirstFile"sv ? &dtd.firstFile : dk == "SecondFile"sv ? &dtd.secondFile : nullptr;
          if (path == nullptr) return false;
          *path = r.String();
          if (!IsSafeDtdPath(*path))
            r.Error("\"" + *path + "\" climbs out of the level's folder");
          return true;
        },
        {"Enabled", "FirstFile", "SecondFile"});
    return true;
  }
  return false;
}

// An empty name is allowed. Any other is tested as if it stood below a base folder: "de" becomes
// "\de" and passes, while "..\de" and "C:" are refused.
bool IsSafeFolderName(const std::string& name) {
  if (name.empty()) return true;
  return name[0] != '\\' && name[0] != '/' && IsSafeRelativePath("\\" + name);
}

void ReadProject(Reader& r, ProjectContent& p, std::int32_t version) {
  // Version 1 carried no reference-file sets or DTD settings.
  const bool levels = version >= 2;
  r.Object(
      [&](std::string_view k) {
        if (k == "ProjectId"sv) {
          p.projectId = r.String();
        } else if (k == "Name"sv) {
          p.name = r.String();
        } else if (k == "RootProjectId"sv) {
          p.rootProjectId = r.String();
        } else if (k == "ParentProjectId"sv) {
          p.parentProjectId = r.String();
        } else if (k == "SourceLanguageId"sv) {
          // When ReadLevelField returns true it has already stored the value, so this branch has
          // nothing left to do. The version test stands first so that a version 1 text falls
          // through to the unknown-field result.
          p.sourceLanguageId = r.Int32();
        } else if (levels && ReadLevelField(r, k, p.referenceFiles, p.dtd)) {
        } else if (k == "TargetLanguages"sv) {
          // Declared outside the item handler so that it spans the whole list; each target
          // language has its own set of group keys further down.
          std::set<std::int32_t> ids;
          r.Array([&] {
            TargetLanguageContent t;
            r.Object(
                [&](std::string_view tk) {
                  if (tk == "LanguageId"sv) {
                    t.languageId = r.Int32();
                  } else if (tk == "FolderName"sv) {
                    t.folderName = r.String();
                    if (!IsSafeFolderName(t.folderName))
                      r.Error("\"" + t.folderName + "\" is not a folder name below the project folder");
                  } else if (levels && ReadLevelField(r, tk, t.referenceFiles, t.dtd)) {
                  } else if (tk == "ServerTermbaseDescriptor"sv) {
                    t.serverTermbaseDescriptor = r.String();
                  } else if (tk == "FileGroups"sv) {
                    std::set<std::string> keys;
                    r.Array([&] {
                      FileGroupContent g;
                      r.Object(
                          [&](std::string_view gk) {
                            if (levels && ReadLevelField(r, gk, g.referenceFiles, g.dtd)) return true;
                            if (gk != "Key"sv) return false;
                            g.key = r.String();
                            // Compares the FoldCase form, so keys that differ only in case count
                            // as the same group, while g.key keeps the spelling from the file.
                            if (!keys.insert(FoldCase(g.key)).second) r.Error("a group key appears twice");
                            return true;
                          },
                          levels ? std::initializer_list<const char*>{"Key", "ReferenceFiles", "Dtd"}
                                 : std::initializer_list<const char*>{"Key"});
                      t.fileGroups.push_back(std::move(g));
                    });
                  } else {
                    return false;
                  }
                  return true;
                },
                levels ? std::initializer_list<const char*>{"LanguageId", "FolderName",
                                                            "ServerTermbaseDescriptor", "FileGroups",
                                                            "ReferenceFiles", "Dtd"}
                       : std::initializer_list<const char*>{"LanguageId", "FolderName",
                                                            "ServerTermbaseDescriptor", "FileGroups"});
            // Waits until the item is complete, since LanguageId may stand anywhere in it. The
            // error then names the list item, for example Project.TargetLanguages[1].
            if (!ids.insert(t.languageId).second) r.Error("a target language appears twice");
            p.targetLanguages.push_back(std::move(t));
          });
        } else {
          return false;
        }
        return true;
      },
      levels ? std::initializer_list<const char*>{"ProjectId", "Name", "RootProjectId", "ParentProjectId",
                                                  "SourceLanguageId", "TargetLanguages",
                                                  "ReferenceFiles", "Dtd"}
             : std::initializer_list<const char*>{"ProjectId", "Name", "RootProjectId", "ParentProjectId",
                                                  "SourceLanguageId", "TargetLanguages"});
}

// Gives the path for the system calls. Errors keep quoting the Windows path, so callers hold on to
// both.
std::string HostPathOf(const std::string& windowsPath) {
  auto host = PathMapping::ToHost(windowsPath);
  if (!host) Fail(PlatformError::PathNotFound, windowsPath);
  return *host;
}

// Takes the error number as an argument so that callers can save errno before cleanup calls
// overwrite it.
[[noreturn]] void FailErrno(int error, const std::string& windowsPath) {
  const std::string detail = windowsPath + " (" + std::strerror(error) + ")";
  // A missing file is told apart from a missing folder before this is reached.
  Fail(PlatformErrorForErrno(error, true), detail);
}

}  // namespace

// Accepts "\docs\a.txt" and also a lone "\". A second separator at the start would make it a
// network path, a colon covers drive letters, and a NUL would end the path early in C calls,
// hiding whatever follows it from them.
bool IsSafeRelativePath(const std::string& path) {
  if (path.empty() || path[0] != '\\') return false;
  if (path.size() > 1 && (path[1] == '\\' || path[1] == '/')) return false;
  if (path.find('\0') != std::string::npos || path.find(':') != std::string::npos) return false;
  return !HasParentComponent(path);
}

std::string Format(const DataFileContent& content) {
  std::string text;
  // About 200 bytes per file is an estimate that saves regrowth; the string still grows if the
  // texts are longer.
  text.reserve(256 + content.record.files.size() * 200);
  Format(content, [&text](std::string_view piece) { text += piece; });
  return text;
}

namespace {

// The stream over a content's own list of files.
FileStream FilesOf(const RecordContent& record) {
  // The stream keeps a reference to the record, so the record must outlive it and its list must
  // not change while it is being written.
  FileStream files;
  files.count = record.files.size();
  files.each = [&record](const std::function<void(const PackageFileContent&)>& take) {
    for (const auto& pf : record.files) take(pf);
  };
  return files;
}

}  // namespace

void Format(const DataFileContent& content, const std::function<void(std::string_view)>& sink) {
  Format(content, FilesOf(content.record), sink);
}

// Takes the files from the stream alone and does not look at content.record.files. The sink may
// already have received pieces when an error is raised, so the caller must discard partial output,
// as Write does.
void Format(const DataFileContent& content, const FileStream& files,
            const std::function<void(std::string_view)>& sink) {
  constexpr std::size_t kFlushBytes = std::size_t{1} << 20;
  const RecordContent& c = content.record;
  Writer w;
  w.sink = &sink;
  // The extra 4096 bytes leave room for the entry that carries the buffer past the threshold,
  // since the size is tested only between entries.
  w.out.reserve(kFlushBytes + 4096);
  w.out += "{\n";
  // These two fields must stay first and in this order, because Parse identifies the document by
  // them and refuses any other start.
  w.Field("Format", std::string(kFormat));
  w.Field("Version", kVersion);
  w.out += "\n";
  w.Key("Record");
  w.out += "{\n";
  w.Field("ProjectId", c.projectId);
  w.Field("PackageId", c.packageId);
  w.Field("PackageName", c.packageName);
  w.Field("Description", c.description);
  w.Field("Kind", c.kind);
  w.Field("RequestId", c.requestId);
  w.Field("ParentProjectId", c.parentProjectId);
  w.Field("IncludeFileTypes", c.includeFileTypes);
  w.Field("ContentsFilePath", c.contentsFilePath);
  w.Field("SenderName", c.senderName);
  w.Field("SenderEmail", c.senderEmail);
  w.out += "\n";
  w.Key("Languages");
  w.out += '[';
  for (const auto id : c.languages) w.out += std::to_string(id) + ",";
  w.Close(']');
  w.out += ",\n";
  w.Key("ReferenceFilesIds");
  w.out += '[';
  for (const auto& id : c.referenceFilesIds) {
    w.String(id);
    w.out += ',';
  }
  w.Close(']');
  w.out += ",\n";
  // Checked before the cast below, which would otherwise turn a larger count into a wrong number.
  if (files.count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    Fail(PlatformError::Overflow, "the record has too many files for a package data file");
  w.Field("FileCount", static_cast<std::int32_t>(files.count));
  w.Key("Files");
  w.out += "[\n";
  std::size_t written = 0;
  files.each([&](const PackageFileContent& pf) {
    // Counted here because files.count went out before the first entry and cannot be corrected
    // once that piece has been flushed.
    ++written;
    // Another entry follows the one before, so its separator stays.
    if (w.out.size() >= kFlushBytes) w.Flush();
    w.out += '{';
    w.Field("LanguageId", pf.languageId);
    w.Field("AsReference", pf.asReference);
    w.Field("GroupKey", pf.groupKey);
    w.Key("File");
    w.out += '{';
    w.Field("Identifier", pf.file.identifier);
    w.Field("SecondKey", pf.file.secondKey);
    w.Field("DisplayName", pf.file.displayName);
    w.Field("Path", pf.file.path);
    w.Field("PackageState", pf.file.packageState);
    w.Key("DependentFiles");
    w.out += '[';
    for (const auto& d : pf.file.dependentFiles) {
      w.String(d);
      w.out += ',';
    }
    w.Close(']');
    w.out += "}},\n";
  });
  // A count that differs from the list would make a file that no reader takes.
  if (written != files.count)
    Fail(PlatformError::InvalidArgument, "the record's files changed while they were written");
  w.Close(']');
  w.out += ",\n";
  WriteResources(w, "TmCount", "Tms", c.tms);
  WriteResources(w, "TbCount", "Tbs", c.tbs);
  // Removes the separator that WriteResources left behind. It is still in the buffer, because the
  // only earlier flush point lies inside the file loop.
  w.Close('}');
  w.out += ",\n";

  const ProjectContent& p = content.project;
  w.Key("Project");
  w.out += "{\n";
  w.Field("ProjectId", p.projectId);
  w.Field("Name", p.name);
  w.Field("RootProjectId", p.rootProjectId);
  w.Field("ParentProjectId", p.parentProjectId);
  w.Field("SourceLanguageId", p.sourceLanguageId);
  w.Key("TargetLanguages");
  w.out += "[\n";
  for (const auto& t : p.targetLanguages) {
    w.out += '{';
    w.Field("LanguageId", t.languageId);
    w.Field("FolderName", t.folderName);
    w.Field("ServerTermbaseDescriptor", t.serverTermbaseDescriptor);
    w.Key("FileGroups");
    w.out += '[';
    for (const auto& g : t.fileGroups) {
      w.out += '{';
      w.Field("Key", g.key);
      // Must be the last thing written in the group, because WriteLevel leaves no comma after
      // itself; the brace that follows closes the group.
      WriteLevel(w, g.referenceFiles, g.dtd);
      w.out += "},";
    }
    w.Close(']');
    w.out += ',';
    WriteLevel(w, t.referenceFiles, t.dtd);
    w.out += "},\n";
  }
  w.Close(']');
  w.out += ",\n";
  WriteLevel(w, p.referenceFiles, p.dtd);
  w.out += "}\n}\n";
  // Hands over whatever is left since the last flush. For a small record this is the only call to
  // the sink.
  w.Flush();
}

DataFileContent Parse(std::string_view text, const std::string& fileName, Keep keep) {
  Reader r(text, fileName);
  DataFileContent content;
  bool project = false;
  // Counts the fields of the outer object to enforce the order of the first two. Record and
  // Project may then follow in either order.
  std::size_t index = 0;
  std::int32_t version = 0;
  if (text.empty()) r.Error("the file is empty");
  if (r.Peek() != '{') r.Error("not a package data file");
  r.Object(
      [&](std::string_view k) {
        ++index;
        if (index == 1) {
          if (k != "Format"sv) r.Error("not a package data file");
          // The quote is tested first so that a number or object here is reported as a foreign
          // document, not as a field of the wrong type.
          if (r.Peek() != '"' || r.String() != kFormat) r.Error("not a package data file");
          return true;
        }
        if (index == 2) {
          if (k != "Version"sv) r.Error("the version must follow the format name");
          // Must be known before Project is read, since ReadProject picks its accepted and
          // required fields from it.
          version = r.Int32();
          if (version < kOldestVersion || version > kVersion)
            r.Error("version " + std::to_string(version) + " is not supported (this workspace reads versions " +
                    std::to_string(kOldestVersion) + " to " + std::to_string(kVersion) + ")");
          return true;
        }
        if (k == "Record"sv) {
          ReadRecord(r, content.record, keep);
        } else if (k == "Project"sv) {
          ReadProject(r, content.project, version);
          project = true;
        } else {
          return false;
        }
        return true;
      },
      {"Format", "Version", "Record", "Project"});
  r.End();
  // Compared only here because the two ids sit in different objects that may come in either order.
  // Both names are pushed so that the message points to Project.ProjectId although the reader has
  // already left it.
  if (project && content.project.projectId != content.record.projectId) {
    r.Push("Project");
    r.Push("ProjectId");
    r.Error("differs from the record's project id");
  }
  return content;
}

void Write(const std::string& windowsPath, const DataFileContent& content) {
  Write(windowsPath, content, FilesOf(content.record));
}

void Write(const std::string& windowsPath, const DataFileContent& content, const FileStream& files) {
  const std::string host = HostPathOf(windowsPath);
  std::random_device random;
  // The temporary file stands beside the target, so the rename stays within one folder. O_EXCL
  // makes the open fail if the name already exists, so another file is never overwritten.
  const std::string temp = host + "." + std::to_string(random()) + ".tmp";
  const int fd = FaultInjection::OpenNew(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) FailErrno(errno, windowsPath);
  // The text goes out as it is formatted: a record of 100,000 files is some
  // 20 MB of it.
  try {
    Format(content, files, [&](std::string_view text) {
      std::size_t written = 0;
      // A single write may take only part of the data, so the loop continues from the bytes
      // already accepted. An interrupted call is repeated, because nothing of it was written.
      while (written < text.size()) {
        const ssize_t n = FaultInjection::Write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
          if (errno == EINTR) continue;
          FailErrno(errno, windowsPath);
        }
        written += static_cast<std::size_t>(n);
      }
    });
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    // Covers errors from the formatter, such as invalid UTF-8 or a changed file count, as well as
    // from writing. The target has not been touched at this point, so its former content stays.
    throw;
  }
  // Syncing and closing come before the rename, so a late write error is noticed while the old
  // file is still in place. Both results are kept because close must run even if the sync failed,
  // and the sync error is reported first.
  const int synced = FaultInjection::Fsync(fd) == 0 ? 0 : errno;
  const int closed = ::close(fd) == 0 ? 0 : errno;
  if (synced != 0 || closed != 0) {
    const int error = synced != 0 ? synced : closed;
    ::unlink(temp.c_str());
    FailErrno(error, windowsPath);
  }
  if (FaultInjection::Rename(temp.c_str(), host.c_str()) != 0) {
    // Saved before unlink, which may change errno.
    const int error = errno;
    ::unlink(temp.c_str());
    FailErrno(error, windowsPath);
  }
}

DataFileContent Read(const std::string& windowsPath, Keep keep) {
  const std::string host = HostPathOf(windowsPath);
  struct stat info {};
  if (::stat(host.c_str(), &info) != 0) {
    if (errno == ENOENT) {
      // Tell a missing file from a missing folder.
      const auto slash = host.find_last_of('/');
      struct stat folder {};
      // The slash is kept in the folder name, so a file directly below the root is checked against
      // "/" and not against an empty path.
      if (slash != std::string::npos && ::stat(host.substr(0, slash + 1).c_str(), &folder) == 0)
        Fail(PlatformError::FileNotFound, windowsPath);
    }
    FailErrno(errno, windowsPath);
  }
  // Also keeps out pipes and devices, where opening could block and the reported size would mean
  // nothing.
  if (!S_ISREG(info.st_mode)) Fail(PlatformError::PathFileAccess, windowsPath + " is not a file");
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxFileBytes)
    Fail(PlatformError::TypeMismatch,
         "the package data file is not valid: " + windowsPath + ": larger than " +
             std::to_string(kMaxFileBytes) + " bytes");
  const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) FailErrno(errno, windowsPath);
  // Read into memory rather than mapped: a file cut short by another process
  // while it is parsed must end in an error, not in a bus error.
  std::string bytes;
  // The size from stat is only a hint for the reservation. The loop reads to the real end, so a
  // file that shrinks or grows in between is still read as it is.
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      FailErrno(error, windowsPath);
    }
    if (got == 0) break;
    // Repeats the size limit on the bytes actually received, since the file may have grown after
    // stat. Testing before the append keeps the buffer from going past the limit.
    if (bytes.size() + static_cast<std::size_t>(got) > kMaxFileBytes) {
      ::close(fd);
      Fail(PlatformError::TypeMismatch, "the package data file is not valid: " + windowsPath +
                                            ": larger than " + std::to_string(kMaxFileBytes) +
                                            " bytes");
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // The bytes live until Parse returns, which is as long as the reader's view needs them. The
  // Windows path goes along so that parse errors name the file as the caller knows it.
  return Parse(bytes, windowsPath, keep);
}

}  // namespace LqsPackage2::LqsDb::DataFile
