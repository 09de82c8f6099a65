#pragma once
// Internal: not installed; only the library's own files include it.
// The file-type table component: numeric file-type ids with their names and
// file-name patterns, from a built-in table of common document formats (the
// README lists it). A path belongs to a type when its file name matches one
// of the type's patterns, without regard to letter case; "*" stands for any
// run of characters and "?" for one character.
//
// Ownership: whoever creates a FileTypeTable owns it (std::shared_ptr); it
// holds its FileType objects, which stay valid for as long as anyone holds
// them, also after they were removed from the table.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace LqsPackage2::FileTypes {

class FileType {
 public:
  FileType(std::int32_t id, std::string name, std::vector<std::string> patterns);

  std::int32_t Id() const { return id_; }
  const std::string& Name() const { return name_; }
  const std::vector<std::string>& Patterns() const { return patterns_; }

  // Whether the file name of `path` (its last part after "\" or "/")
  // matches one of the patterns.
  bool Matches(const std::string& path) const;

 private:
  std::int32_t id_;
  std::string name_;
  std::vector<std::string> patterns_;
};

using FileTypePtr = std::shared_ptr<const FileType>;

class FileTypeTable {
 public:
  static std::shared_ptr<FileTypeTable> Create();

  // Loads the built-in table, replacing whatever was loaded or removed.
  // Empty until loaded.
  void Load();

  std::int32_t Count() const;

  // The type at a 1-based position; outside 1..Count fails with 9.
  FileTypePtr Item(std::int32_t index) const;

  // Removes the type at a 1-based position; outside 1..Count fails with 9.
  void Remove(std::int32_t index);

  // The first type, in table order, that claims the file at `path` (a full
  // or bare path in Windows form); nullptr when none does.
  FileTypePtr FindFileType(const std::string& path) const;

  // The built-in table, in its order.
  static const std::vector<FileTypePtr>& BuiltInTypes();

 private:
  FileTypeTable() = default;
  std::vector<FileTypePtr> types_;
};

using FileTypeTablePtr = std::shared_ptr<FileTypeTable>;

}  // namespace LqsPackage2::FileTypes
