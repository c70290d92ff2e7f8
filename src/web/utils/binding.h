#pragma once
// Reading request records. JSON bodies: keys are matched to fields without regard to letter
// case, unknown keys are ignored, null leaves a field as it is, and a value of the wrong JSON type
// is a reading error. Query/form values: every key must name a field and every value must convert
// to the field's type, else a reading error that names the key.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "comm/error.h"
#include "http/context.h"

namespace cm::web {

// Accepts any JSON value and keeps nothing (nested lists such as "children" of a section).
struct IgnoredValue {};

template <class T>
struct BindField {
  std::string_view key;  // JSON key and form/query key
  std::variant<std::string T::*, std::int64_t T::*, bool T::*, double T::*, IgnoredValue T::*>
      member;
};
// A request record declares: static const std::vector<web::BindField<Record>>& BindFields();

// Type-erased access used by the non-template reader.
struct FieldSlot {
  std::string_view key;
  std::variant<std::string*, std::int64_t*, bool*, double*, IgnoredValue*> target;
};

Error ReadJsonInto(std::string_view body, const std::vector<FieldSlot>& slots);
Error ReadValuesInto(const std::vector<std::pair<std::string, std::string>>& values,
                     const std::vector<FieldSlot>& slots);

template <class T>
std::vector<FieldSlot> SlotsOf(T& rec) {
  std::vector<FieldSlot> slots;
  for (const auto& f : T::BindFields())
    std::visit([&](auto member) { slots.push_back(FieldSlot{f.key, &(rec.*member)}); }, f.member);
  return slots;
}

// The request body as JSON into rec.
template <class T>
Error ReadJson(const http::Context& ctx, T& rec) {
  return ReadJsonInto(ctx.Body(), SlotsOf(rec));
}

// The query parameters into rec.
template <class T>
Error ReadQuery(const http::Context& ctx, T& rec) {
  return ReadValuesInto(ctx.QueryParams(), SlotsOf(rec));
}

// Query parameters and url-encoded form body values into rec.
template <class T>
Error ReadForm(const http::Context& ctx, T& rec);

// Form values of the request: the query, then an application/x-www-form-urlencoded body.
std::vector<std::pair<std::string, std::string>> FormValues(const http::Context& ctx);

template <class T>
Error ReadForm(const http::Context& ctx, T& rec) {
  return ReadValuesInto(FormValues(ctx), SlotsOf(rec));
}

}  // namespace cm::web
