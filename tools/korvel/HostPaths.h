#pragma once
// The library takes Windows path texts; korvel works with host paths.

#include <filesystem>
#include <string>
#include <vector>

namespace Korvel {

// The Windows form of a host path (Z:\... by default). A path on no mapped
// drive fails with 76, with `source` as the error's source.
std::string WindowsPath(const std::filesystem::path& host, const char* source);

// A path given on the command line, remembered with the spelling typed, so
// that messages name it as the user wrote it: its absolute host form and its
// Windows text (which library errors quote) are shown as `typed`.
// `shownAs` replaces the typed spelling (a spooled standard input).
void RememberTyped(const std::string& typed, const std::string& shownAs = {});

// `text` with every remembered path form that stands as a whole path (not
// the start of a longer name) replaced by the spelling typed; the longest
// form first, so that a file inside a given folder keeps its own name.
std::string AsTyped(const std::string& text);

// A server's connection text given on the command line: from now on
// AsTyped shows it as `shown` (its form without a password), and AsTyped
// and every string of the JSON output show none of `passwords` (the forms
// its password may be quoted in) but as "***". Passwords shorter than four
// bytes are left to the first rule: replacing every such run of letters
// would garble the output and protect nothing.
void RememberSecrets(const std::string& given, const std::string& shown,
                     const std::vector<std::string>& passwords);

// `text` with every remembered connection text and password replaced.
std::string WithoutSecrets(const std::string& text);

// The absolute, normalised path of a package file named on the command line
// (list, verify); 53 when nothing is there, 75 when it is not a regular
// file, both naming the path.
std::filesystem::path ExistingPackageFile(const std::string& given, const char* source);

}  // namespace Korvel
