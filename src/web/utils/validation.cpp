/*
 * Builds rules and runs a value through a list of them, returning the message of the first that
 * fails. Only Required judges an empty text or 0; the other kinds let them pass, so a mandatory
 * field needs Required beside its other rules.
 */
#include "web/utils/validation.h"

#include <algorithm>
#include <utility>

namespace cm::web {

Rule Rule::Required(std::string_view message) {
  Rule rule;
  rule.kind = Kind::kRequired;
  // Only a view is kept, so the text must outlive the rule, as a string literal does.
  rule.message = message;
  return rule;
}

Rule Rule::Length(std::size_t min, std::size_t max, std::string_view message) {
  Rule rule;
  rule.kind = Kind::kLength;
  rule.message = message;
  rule.min = min;
  rule.max = max;
  return rule;
}

Rule Rule::Match(const char* pattern, std::string_view message) {
  Rule rule;
  rule.kind = Kind::kMatch;
  rule.message = message;
  // The default (backtracking) executor of libstdc++ recurses once per input character and
  // overflows the stack on long texts; the polynomial executor keeps the depth bounded.
  rule.regex = std::make_shared<const std::regex>(
      pattern, std::regex::ECMAScript | std::regex_constants::__polynomial);
  return rule;
}

Rule Rule::In(std::vector<std::int64_t> values, std::string_view message) {
  Rule rule;
  rule.kind = Kind::kIn;
  rule.message = message;
  rule.values = std::move(values);
  return rule;
}

namespace {

bool Passes(const Rule& rule, std::string_view text) {
  if (rule.kind == Rule::Kind::kRequired) return !text.empty();
  if (text.empty()) return true;  // the other rules leave empty values alone
  switch (rule.kind) {
    case Rule::Kind::kLength:
      return text.size() >= rule.min && text.size() <= rule.max;
    case Rule::Kind::kMatch:
      // A match anywhere is enough: "[0-9]+" accepts "a1", so a pattern for the whole text needs ^
      // and $.
      return std::regex_search(text.begin(), text.end(), *rule.regex);
    case Rule::Kind::kIn:
      // Compares decimal spellings, so 7 accepts "7" but not "07".
      return std::any_of(rule.values.begin(), rule.values.end(),
                         [&](std::int64_t v) { return std::to_string(v) == text; });
    case Rule::Kind::kRequired:
      break;
  }
  return true;
}

bool Passes(const Rule& rule, std::int64_t number) {
  if (rule.kind == Rule::Kind::kRequired) return number != 0;
  if (number == 0) return true;  // the other rules leave 0 alone
  if (rule.kind == Rule::Kind::kIn)
    return std::find(rule.values.begin(), rule.values.end(), number) != rule.values.end();
  // The sign counts as a character: -5 has length 2. The temporary string lives until the call
  // returns, so the view stays valid.
  return Passes(rule, std::string_view(std::to_string(number)));  // length/match of the digits
}

template <class Value>
std::string_view FirstFailureOf(const std::vector<Rule>& rules, Value value) {
  for (const Rule& rule : rules)
    if (!Passes(rule, value)) return rule.message;
  // Empty stands for success, and Validate reads it so; a rule therefore needs a non-empty message
  // for its failure to be seen.
  return {};
}

}  // namespace

std::string_view FirstFailure(const std::vector<Rule>& rules, std::string_view text) {
  return FirstFailureOf(rules, text);
}

std::string_view FirstFailure(const std::vector<Rule>& rules, std::int64_t number) {
  return FirstFailureOf(rules, number);
}

}  // namespace cm::web
