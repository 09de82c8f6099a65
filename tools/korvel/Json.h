#pragma once
// The machine-readable output of korvel (--json): one JSON document on
// standard output per run, built up by the command and written at its end.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace Korvel {

class Json {
 public:
  using Array = std::vector<Json>;
  using Object = std::vector<std::pair<std::string, Json>>;

  Json() = default;  // null
  Json(bool value) : value_(value) {}
  Json(int value) : value_(static_cast<std::int64_t>(value)) {}
  Json(long value) : value_(static_cast<std::int64_t>(value)) {}
  Json(long long value) : value_(static_cast<std::int64_t>(value)) {}
  Json(unsigned value) : value_(static_cast<std::uint64_t>(value)) {}
  Json(unsigned long value) : value_(static_cast<std::uint64_t>(value)) {}
  Json(unsigned long long value) : value_(static_cast<std::uint64_t>(value)) {}
  Json(double value) : value_(value) {}
  Json(const char* value) : value_(std::string(value)) {}
  Json(std::string value) : value_(std::move(value)) {}
  Json(Array value) : value_(std::move(value)) {}

  static Json MakeObject() {
    Json json;
    json.value_ = Object{};
    return json;
  }
  static Json MakeArray() { return Json(Array{}); }

  // Sets a member of an object (replacing one of the same key); returns it.
  Json& Set(const std::string& key, Json value);
  // Moves a member out of an object (null when there is none).
  Json Take(const std::string& key);
  // Appends to an array; returns the new element.
  Json& Push(Json value);

  // Compact text. Strings are written as UTF-8; a byte that is not part of
  // UTF-8 text becomes the lone surrogate U+DC80 + byte, as Python's
  // "surrogateescape" reads it, so a host path survives the round trip.
  std::string Dump() const;

 private:
  void DumpTo(std::string& out) const;
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array,
               Object>
      value_;
};

// Whether this run writes JSON (--json): set once from the command line.
bool JsonOutput();
void SetJsonOutput(bool on);

// The document the command fills; written by main once the command is done.
Json& Report();

// Writes Report() (or `document`) and a newline to standard output.
void WriteJson(const Json& document);

}  // namespace Korvel
