#pragma once
// Answers written ahead: a JSON value can carry a part that is already JSON text (a reply of hundreds
// of megabytes is written once, straight to text, instead of being built as a tree and dumped).
// The part is held as a binary value of its own subtype; `to_text` writes it as it stands and
// `materialize` turns it back into a tree for callers that read the answer.
#include <string>

#include "core/json.hpp"

namespace tovrel::core {

// A value whose JSON text is `text` (which must be one well-formed JSON value).
Json raw_json(std::string text);
// What the writer does with text that is not valid UTF-8 outside the written-ahead parts.
enum class Invalid : unsigned char { fail, replace };
// The value as JSON text, with written-ahead parts as they stand. Throws like Json::dump on text that
// is not valid UTF-8, or replaces its ill-formed bytes with U+FFFD.
std::string to_text(const Json& value, Invalid invalid = Invalid::fail);
// Replaces every written-ahead part with the value its text describes.
void materialize(Json& value);

}  // namespace tovrel::core
