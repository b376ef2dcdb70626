#pragma once
// Answers written ahead: a JSON value can carry a part that is already JSON text (a reply of hundreds
// of megabytes is written once, straight to text, instead of being built as a tree and dumped).
// The part is held as a binary value of its own subtype; `to_text` writes it as it stands and
// `materialize` turns it back into a tree for callers that read the answer.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tovrel::core {

// A value whose JSON text is `text` (which must be one well-formed JSON value).
Json raw_json(std::string text);

// The text of a value written ahead, written straight into that value's storage. Writers append to
// `text()`, a piece of modest size; a writer of many entries hands the piece on once it is full
// (`spill`), so that a text of many megabytes is held once and never copied whole into the value.
// One is in use at a time on a thread (they nest); only the piece of the innermost is handed on.
class WrittenText {
 public:
  // `room`: about how long the whole text will be.
  explicit WrittenText(std::size_t room);
  ~WrittenText();
  WrittenText(const WrittenText&) = delete;
  WrittenText& operator=(const WrittenText&) = delete;

  std::string& text() { return piece_; }
  // The value written ahead with everything written; the writer is empty afterwards.
  Json finish();
  // Hands `out` on into its value when it is the piece of this thread's innermost writer and full.
  static void spill(std::string& out);

 private:
  void flush();

  std::vector<std::uint8_t> held_;
  std::string piece_;
  WrittenText* outer_;
};

// What the writer does with text that is not valid UTF-8 outside the written-ahead parts.
enum class Invalid : unsigned char { fail, replace };
// The value as JSON text, with written-ahead parts as they stand. Throws like Json::dump on text that
// is not valid UTF-8, or replaces its ill-formed bytes with U+FFFD.
std::string to_text(const Json& value, Invalid invalid = Invalid::fail);
// The same text handed to `put` in consecutive parts (the written-ahead parts as they are held, not
// copied), for a caller that writes it out rather than keeping it.
void write_text(const Json& value, Invalid invalid, const std::function<void(std::string_view)>& put);
// Replaces every written-ahead part with the value its text describes.
void materialize(Json& value);

// Names and paths inside the core are the system's bytes, which need not be UTF-8; where values leave
// for the page they are in their reversible text form (text::text_of_bytes), and where the page's values
// come in they are turned back (text::bytes_of_text). These apply that to every text and key of a value;
// written-ahead parts are written in text form by their writers and left as they are.
void to_text_form(Json& value);
void to_bytes_form(Json& value);
void to_text_form(SortedJson& value);
void to_bytes_form(SortedJson& value);

}  // namespace tovrel::core
