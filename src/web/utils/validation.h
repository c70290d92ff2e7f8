#pragma once
// The validation facility of every request record: per-field rules (required, length in bytes,
// regular-expression match, membership) tried in order until the first failure; all fields are
// tested and the failures form one validation error text ("key: message; key2: message2.").
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "comm/error.h"

namespace cm::web {

struct Rule {
  enum class Kind { kRequired, kLength, kMatch, kIn };
  Kind kind;
  std::string_view message;
  std::size_t min = 0, max = 0;             // kLength, bytes of the UTF-8 text
  std::shared_ptr<const std::regex> regex;  // kMatch
  std::vector<std::int64_t> values;         // kIn

  // Fails on an empty text or an integer 0.
  static Rule Required(std::string_view message);
  // Not applied to an empty value.
  static Rule Length(std::size_t min, std::size_t max, std::string_view message);
  // The expression must find a match in the text; not applied to an empty value.
  static Rule Match(const char* pattern, std::string_view message);
  // The integer must be one of values; not applied to 0.
  static Rule In(std::vector<std::int64_t> values, std::string_view message);
};

template <class T>
struct FieldRules {
  std::string_view key;  // the field's JSON key, used in the error text
  std::variant<std::string T::*, std::int64_t T::*> member;
  std::vector<Rule> rules;
};

template <class T>
using RuleSet = std::vector<FieldRules<T>>;

// The message of the first failing rule, or empty when all pass.
std::string_view FirstFailure(const std::vector<Rule>& rules, std::string_view text);
std::string_view FirstFailure(const std::vector<Rule>& rules, std::int64_t number);

// Joins (key, message) failures into the validation error text: sorted by key, "key: message"
// joined by "; ", a full stop at the end.
std::string ValidationErrorText(
    std::vector<std::pair<std::string_view, std::string_view>> failures);

template <class T>
Error Validate(const T& rec, const RuleSet<T>& rules) {
  std::vector<std::pair<std::string_view, std::string_view>> failures;
  for (const auto& field : rules) {
    std::string_view message = std::visit(
        [&](auto member) { return FirstFailure(field.rules, rec.*member); }, field.member);
    if (!message.empty()) failures.emplace_back(field.key, message);
  }
  if (failures.empty()) return {};
  return Error::Of(ValidationErrorText(std::move(failures)));
}

}  // namespace cm::web
