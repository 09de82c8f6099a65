/*
 * Builds trees of JSON values, turns them into compact text and holds the one report document of
 * the run. Commands fill the tree behind Report() through Set, Push and Merge; WriteJson then
 * copies it in after a "schema" member and writes the text to standard output. DumpTo walks the
 * tree recursively and hands strings to QuoteTo, which asks Utf8Length whether bytes from 0x80 up
 * are text or stray. An object is a vector of pairs, so its members come out in the order they
 * were first set. The output flag and the report are shared by the whole process.
 */
#include "tools/korvel/Json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/automation/Conversions.h"
#include "tools/korvel/HostPaths.h"

namespace Korvel {

namespace {

bool jsonOutput = false;

void Hex4(std::string& out, unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04x", value & 0xFFFFU);
  out += text;
}

// The length of the UTF-8 sequence that starts at text[i], or 0 when the
// bytes there are not well-formed UTF-8.
std::size_t Utf8Length(const std::string& text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  // The smallest code point that needs this many bytes; a decoded value below it is an overlong
  // form.
  unsigned min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three, 0x07
  // for four. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
  unsigned code = lead & (0x3FU >> (length - 1));
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3FU);
  }
  // Refuses overlong forms (E0 80 80 decodes to 0, below 0x800), values past the end of Unicode,
  // and surrogates, which UTF-8 may not encode.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

void QuoteTo(std::string& out, const std::string& text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\n') {
      out += "\\n";
      ++i;
    } else if (c == '\t') {
      out += "\\t";
      ++i;
    } else if (c == '\r') {
      out += "\\r";
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      Hex4(out, c);
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (const std::size_t length = Utf8Length(text, i); length != 0) {
      out.append(text, i, length);
      i += length;
    } else {
      Hex4(out, 0xDC00U + c);
      ++i;
    }
  }
  out += '"';
}

}  // namespace

// A value that is not yet an object becomes an empty one and loses what it held. The returned
// reference points into the vector, so adding another member to the same object can invalidate it.
Json& Json::Set(const std::string& key, Json value) {
  if (!std::holds_alternative<Object>(value_)) value_ = Object{};
  auto& object = std::get<Object>(value_);
  for (auto& [name, member] : object) {
    if (name == key) {
      member = std::move(value);
      return member;
    }
  }
  object.emplace_back(key, std::move(value));
  return object.back().second;
}

Json Json::Take(const std::string& key) {
  if (auto* object = std::get_if<Object>(&value_)) {
    for (auto it = object->begin(); it != object->end(); ++it)
      if (it->first == key) {
        // Moved out first, because erase destroys the pair or overwrites it with its successor.
        Json member = std::move(it->second);
        object->erase(it);
        return member;
      }
  }
  return {};
}

Json& Json::Push(Json value) {
  if (!std::holds_alternative<Array>(value_)) value_ = Array{};
  auto& array = std::get<Array>(value_);
  array.push_back(std::move(value));
  return array.back();
}

std::string Json::Dump() const {
  std::string out;
  DumpTo(out);
  return out;
}

void Json::DumpTo(std::string& out) const {
  if (std::holds_alternative<std::monostate>(value_)) {
    out += "null";
  } else if (const bool* flag = std::get_if<bool>(&value_)) {
    out += *flag ? "true" : "false";
  } else if (const auto* integer = std::get_if<std::int64_t>(&value_)) {
    out += std::to_string(*integer);
  } else if (const auto* natural = std::get_if<std::uint64_t>(&value_)) {
    out += std::to_string(*natural);
  } else if (const double* real = std::get_if<double>(&value_)) {
    // JSON has no way to write NaN or infinity.
    if (!std::isfinite(*real)) {
      out += "null";
    } else {
      // Seventeen significant digits are enough to read the same double back.
      char text[32];
      std::snprintf(text, sizeof text, "%.17g", *real);
      out += text;
    }
  } else if (const auto* text = std::get_if<std::string>(&value_)) {
    // A server's password stays out of the document whatever quoted it.
    QuoteTo(out, WithoutSecrets(*text));
  } else if (const auto* array = std::get_if<Array>(&value_)) {
    out += '[';
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (i != 0) out += ',';
      (*array)[i].DumpTo(out);
    }
    out += ']';
  } else {
    const auto& object = std::get<Object>(value_);
    out += '{';
    for (std::size_t i = 0; i < object.size(); ++i) {
      if (i != 0) out += ',';
      QuoteTo(out, object[i].first);
      out += ':';
      object[i].second.DumpTo(out);
    }
    out += '}';
  }
}

bool JsonOutput() { return jsonOutput; }
void SetJsonOutput(bool on) { jsonOutput = on; }

Json& Report() {
  static Json report = Json::MakeObject();
  return report;
}

Json* Json::Find(const std::string& key) {
  auto* object = std::get_if<Object>(&value_);
  if (object == nullptr) return nullptr;
  for (auto& member : *object)
    if (member.first == key) return &member.second;
  return nullptr;
}

// Keys already present keep their place and take the new value; anything but an object is ignored.
void Json::Merge(Json other) {
  auto* object = std::get_if<Object>(&other.value_);
  if (object == nullptr) return;
  for (auto& member : *object) Set(member.first, std::move(member.second));
}

void WriteJson(const Json& document) {
  Json shaped = Json::MakeObject();
  shaped.Set("schema", kJsonSchemaVersion);
  shaped.Merge(document);
  const std::string text = shaped.Dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string IsoDate(double date) {
  // The automation text gives the local wall-clock time; the C library gives
  // the offset that held at that time.
  const std::string text = LqsPackage2::DateToText(date);  // "YYYY-MM-DD HH.mm.ss"
  std::tm local{};
  if (std::sscanf(text.c_str(), "%d-%d-%d %d.%d.%d", &local.tm_year, &local.tm_mon,
                  &local.tm_mday, &local.tm_hour, &local.tm_min, &local.tm_sec) != 6)
    return text;
  local.tm_year -= 1900;
  local.tm_mon -= 1;
  local.tm_isdst = -1;
  // mktime rewrites its argument, so it gets a copy and the fields printed below stay those of the
  // text.
  std::tm normal = local;
  const std::time_t when = std::mktime(&normal);
  int offset = 0;
  // If the time cannot be converted, the offset stays 0 and prints as +00:00.
  if (when != static_cast<std::time_t>(-1)) {
    std::tm again{};
    localtime_r(&when, &again);
    // A zone's offset is within a day.
    offset = static_cast<int>(again.tm_gmtoff / 60 % (24 * 60));
  }
  char iso[96];
  // The sign is printed apart from the absolute value: -210 minutes gives -03:30.
  std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', std::abs(offset) / 60,
                std::abs(offset) % 60);
  return iso;
}

Json IsoDate(const std::string& automationText) {
  const auto date = LqsPackage2::DateFromText(automationText);
  if (!date) return Json();
  return IsoDate(*date);
}

}  // namespace Korvel
