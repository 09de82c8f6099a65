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
  // Moves a member out of an object and removes it (null when there is none).
  Json Take(const std::string& key);
  // Appends to an array; returns the new element.
  Json& Push(Json value);
  // The member of an object named `key`, or nullptr. Valid until the object
  // changes.
  Json* Find(const std::string& key);
  // Sets every member of the object `other` on this object, in its order.
  void Merge(Json other);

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

// The version of the documents' shape, written first in each as "schema".
// It goes up only when a member changes its meaning or type or goes away; a
// new member leaves it as it is. docs/json/ holds the JSON Schema of each
// command's document.
constexpr int kJsonSchemaVersion = 1;

// Writes Report() (or `document`), "schema" first, and a newline to
// standard output.
void WriteJson(const Json& document);

// An automation date (local time) as ISO 8601 with the local offset:
// "2024-05-01T14:03:07+02:00".
std::string IsoDate(double date);
// The same for a date as the manifest writes it ("2024-05-01 14.03.07");
// null when the text is no date.
Json IsoDate(const std::string& automationText);

}  // namespace Korvel
