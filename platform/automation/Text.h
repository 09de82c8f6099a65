#pragma once
// Text comparison "without regard to letter case": Unicode simple case
// folding, the one rule used for collection keys, paths and ids alike.

#include <string>

namespace LqsPackage2 {

// The simple case folding of a UTF-8 text. Bytes that are not valid UTF-8
// are kept as they are, so folding never loses or invents data.
std::string FoldCase(const std::string& text);

// True when both texts are equal after simple case folding.
bool EqualsNoCase(const std::string& left, const std::string& right);

}  // namespace LqsPackage2
