#pragma once
// Reading the fields of JSON maps that cross the worker boundary: a missing key (or a value
// that is not a map) reads as null, and a value of the wrong kind fails with its key and the
// kind that was expected.

#include <nlohmann/json.hpp>

#include <string>

#include "tessane/src/infrastructure/errors.h"

namespace tessane::json_fields {

using Json = nlohmann::ordered_json;

inline const Json& valueAt(const Json& map, const char* key) {
  static const Json null;
  if (!map.is_object()) return null;
  const auto it = map.find(key);
  return it == map.end() ? null : *it;
}

[[noreturn]] inline void wrongKind(const Json& value, const char* expected, const char* key) {
  throw TypeError(std::string("type '") + value.type_name() + "' is not a subtype of type '" + expected +
                  "' for '" + key + "'");
}

}  // namespace tessane::json_fields
