/*
 * Recognises a file's type from its name alone; the file is never opened. FindFileType asks the
 * types in table order, and Matches cuts the path down to its last component, folds the case of
 * name and pattern, and compares them as code points, so that "?" stands for one character rather
 * than one byte. Load fills a table from a list built once per process, while Remove changes only
 * the table it is called on.
 */
#include "src/external/FileTypes.h"

#include <string>
#include <utility>

#include "platform/automation/AutomationError.h"
#include "platform/automation/Text.h"

namespace LqsPackage2::FileTypes {
namespace {

// The code points of a UTF-8 text; a byte that does not start a valid
// sequence counts as one character of its own, so nothing is lost.
std::u32string CodePoints(const std::string& text) {
  std::u32string points;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the sequence length; 0 marks a byte that cannot start
    // one (0x80 to 0xBF, 0xF8 and above). For C3 A9 the length is 2, the point starts as 3 and
    // becomes (3 << 6) | 0x29 = 0xE9.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    char32_t point = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    // The size test keeps the loop from reading past the end when the text stops in mid-sequence.
    bool valid = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 0x2) valid = false;
      point = (point << 6) | (next & 0x3F);
    }
    if (!valid) {
      points.push_back(0x110000 + lead);  // outside Unicode: matches only itself
      // Only the lead byte is consumed, so C3 41 gives a stray C3 and then an ordinary "A".
      ++i;
      continue;
    }
    points.push_back(point);
    i += length;
  }
  return points;
}

// "*" matches any run (also an empty one), "?" exactly one character.
bool WildcardMatch(const std::u32string& pattern, const std::u32string& name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::u32string::npos;
  std::size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      resume = n;
    } else if (star != std::u32string::npos) {
      // After a mismatch the latest star takes one more character and the rest of the pattern is
      // retried. With "*.txt" and "a.txt.txt" the pattern is used up at n = 5, so resume moves on
      // from 1 until the ".txt" at 5 ends both texts together.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

std::string FileNameOf(const std::string& path) {
  const auto last = path.find_last_of("\\/");
  return last == std::string::npos ? path : path.substr(last + 1);
}

void CheckIndex(std::int32_t index, std::size_t count, const char* member) {
  // Zero needs the first test, as it would pass the second; in an empty table every index fails.
  // Item and Remove subtract 1 relying on this check.
  if (index < 1 || static_cast<std::size_t>(index) > count) {
    RaisePlatformError(PlatformError::SubscriptOutOfRange, std::string("FileTypes.FileTypeTable.") + member,
                       "index " + std::to_string(index) + " is outside 1 to " + std::to_string(count));
  }
}

}  // namespace

FileType::FileType(std::int32_t id, std::string name, std::vector<std::string> patterns)
    : id_(id), name_(std::move(name)), patterns_(std::move(patterns)) {}

bool FileType::Matches(const std::string& path) const {
  const std::u32string name = CodePoints(FoldCase(FileNameOf(path)));
  // A path that ends in a separator leaves no name, which a pattern "*" would otherwise match.
  if (name.empty()) return false;
  for (const auto& pattern : patterns_) {
    if (WildcardMatch(CodePoints(FoldCase(pattern)), name)) return true;
  }
  return false;
}

std::shared_ptr<FileTypeTable> FileTypeTable::Create() {
  return std::shared_ptr<FileTypeTable>(new FileTypeTable());
}

// The built-in table. Ids are stable: hosts keep them in include lists, so a
// type is never renumbered, and a new one gets the next free id.
const std::vector<FileTypePtr>& FileTypeTable::BuiltInTypes() {
  static const std::vector<FileTypePtr> types = [] {
    struct Row {
      std::int32_t id;
      const char* name;
      std::vector<std::string> patterns;
    };
    // No pattern stands in two rows, so row order does not affect lookups now; if a new row
    // repeated one, the earlier row would win.
    const std::vector<Row> rows = {
        {1, "Plain text", {"*.txt", "*.text"}},
        {2, "Rich Text Format", {"*.rtf"}},
        {3, "Word-processing document (binary)", {"*.doc", "*.dot"}},
        {4, "Word-processing document (Office Open XML)", {"*.docx", "*.docm", "*.dotx", "*.dotm"}},
        {5, "OpenDocument text", {"*.odt", "*.ott", "*.fodt"}},
        {6, "Spreadsheet (binary)", {"*.xls", "*.xlt"}},
        {7, "Spreadsheet (Office Open XML)", {"*.xlsx", "*.xlsm", "*.xltx", "*.xltm"}},
        {8, "OpenDocument spreadsheet", {"*.ods", "*.ots", "*.fods"}},
        {9, "Delimited text", {"*.csv", "*.tsv", "*.tab"}},
        {10, "Presentation (binary)", {"*.ppt", "*.pps", "*.pot"}},
        {11, "Presentation (Office Open XML)", {"*.pptx", "*.pptm", "*.ppsx", "*.ppsm", "*.potx", "*.potm"}},
        {12, "OpenDocument presentation", {"*.odp", "*.otp", "*.fodp"}},
        {13, "HTML", {"*.htm", "*.html", "*.xhtml", "*.xht", "*.shtml"}},
        {14, "Server-side web page", {"*.asp", "*.aspx", "*.ascx", "*.jsp", "*.php"}},
        {15, "XML", {"*.xml"}},
        {16, "XML stylesheet", {"*.xsl", "*.xslt"}},
        {17, "XML schema and DTD", {"*.xsd", "*.dtd", "*.ent"}},
        {18, "SGML", {"*.sgm", "*.sgml"}},
        {19, "XLIFF", {"*.xlf", "*.xliff"}},
        {20, "Translation memory exchange (TMX)", {"*.tmx"}},
        {21, "Termbase exchange (TBX)", {"*.tbx"}},
        {22, "Gettext catalogue", {"*.po"}},
        {23, "Windows resource script", {"*.rc", "*.rc2", "*.dlg"}},
        {24, "Compiled Windows resources", {"*.res"}},
        {25, ".NET XML resources", {"*.resx", "*.resw"}},
        {26, "Java properties", {"*.properties"}},
        {27, "HTML Help project", {"*.hhp", "*.hhc", "*.hhk"}},
        {28, "Compiled HTML Help", {"*.chm"}},
        {29, "WinHelp project", {"*.hpj", "*.cnt"}},
        {30, "PDF", {"*.pdf"}},
        {31, "Page-layout interchange", {"*.mif", "*.idml", "*.icml"}},
        {32, "Markdown", {"*.md", "*.markdown"}},
        {33, "JSON", {"*.json"}},
        {34, "YAML", {"*.yaml", "*.yml"}},
        {35, "Subtitles", {"*.srt", "*.vtt", "*.sbv"}},
        {36, "Scalable Vector Graphics", {"*.svg"}},
        {37, "E-book (EPUB)", {"*.epub"}},
        {38, "E-mail message", {"*.eml", "*.msg"}},
        {39, "Initialisation and setup information", {"*.ini", "*.inf"}},
    };
    std::vector<FileTypePtr> made;
    made.reserve(rows.size());
    for (const auto& row : rows) made.push_back(std::make_shared<const FileType>(row.id, row.name, row.patterns));
    return made;
  }();
  return types;
}

// Replaces the whole table, so types removed earlier come back.
void FileTypeTable::Load() { types_ = BuiltInTypes(); }

std::int32_t FileTypeTable::Count() const { return static_cast<std::int32_t>(types_.size()); }

FileTypePtr FileTypeTable::Item(std::int32_t index) const {
  CheckIndex(index, types_.size(), "Item");
  return types_[static_cast<std::size_t>(index - 1)];
}

void FileTypeTable::Remove(std::int32_t index) {
  CheckIndex(index, types_.size(), "Remove");
  // Later types move down one place, so an index is not an id: after Remove(1) on a freshly loaded
  // table, Item(1) has id 2.
  types_.erase(types_.begin() + (index - 1));
}

FileTypePtr FileTypeTable::FindFileType(const std::string& path) const {
  for (const auto& type : types_) {
    // The first match wins. "Report.DOCX" fails "*.doc", which must cover the whole name, and
    // matches "*.docx" in the next type; nullptr means no type matched.
    if (type->Matches(path)) return type;
  }
  return nullptr;
}

}  // namespace LqsPackage2::FileTypes
