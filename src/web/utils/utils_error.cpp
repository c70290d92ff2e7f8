/*
 * Joins field failures into one validation error text and takes such texts apart again. Both
 * readers go through Pieces, which splits at the separator and then at colons, so a message that
 * itself holds ';' or ':' does not come back whole.
 */
#include "web/utils/utils_error.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "web/utils/validation.h"

namespace cm::web {

namespace {

// Drops inner spaces as well as the ones after "; " and ": ", so "too short" becomes "tooshort";
// tabs and line breaks stay.
std::string WithoutSpaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

// The (key, value) pieces of text in text order, before duplicates are merged.
std::vector<std::pair<std::string, std::string>> Pieces(std::string_view text,
                                                        std::string_view separator) {
  std::vector<std::pair<std::string, std::string>> pieces;
  auto add = [&](std::string_view piece) {
    std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) {
      pieces.emplace_back("error", WithoutSpaces(piece));
      return;
    }
    std::string_view value = piece.substr(colon + 1);
    value = value.substr(0, value.find(':'));  // parts after a second colon are dropped
    pieces.emplace_back(WithoutSpaces(piece.substr(0, colon)), WithoutSpaces(value));
  };
  if (separator.empty()) {  // nothing to split at: the text is one piece
    add(text);
    return pieces;
  }
  // The text after the last separator is added even when empty, so there is at least one piece:
  // "a:1;" gives ("a", "1") and ("error", ""). FormValidError relies on this when it calls
  // front().
  for (std::size_t start = 0;;) {
    std::size_t end = text.find(separator, start);
    add(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + separator.size();
  }
  return pieces;
}

}  // namespace

std::map<std::string, std::string> StringToMap(std::string_view text, std::string_view separator) {
  std::map<std::string, std::string> map;
  for (auto& [key, value] : Pieces(text, separator)) map[std::move(key)] = std::move(value);
  return map;
}

std::string FormValidError(const Error& err) {
  auto pieces = Pieces(err.Text(), ";");  // never empty
  const std::string& first_key = pieces.front().first;
  std::string message;
  for (const auto& [key, value] : pieces)  // a later piece with that key overwrites, as in the map
    if (key == first_key) message = value;
  return message;
}

std::string ValidationErrorText(
    std::vector<std::pair<std::string_view, std::string_view>> failures) {
  // Sorting decides which field FormValidError reports: (name, bad) and (age, low) become "age:
  // low; name: bad.", which yields "low". Stability keeps failures with equal keys in the order
  // given.
  std::stable_sort(failures.begin(), failures.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text;
  for (const auto& [key, message] : failures) {
    if (!text.empty()) text += "; ";
    text.append(key).append(": ").append(message);
  }
  if (!failures.empty()) text += '.';
  return text;
}

}  // namespace cm::web
