// libFuzzer target: the input is a query string and also a url-encoded form body, read into
// every request record the API binds from query or form values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "http/context.h"
#include "web/utils/binding.h"
#include "web/viewmodels/contract.h"
#include "web/viewmodels/login.h"
#include "web/viewmodels/permission.h"
#include "web/viewmodels/project_account.h"
#include "web/viewmodels/tree_section_contract.h"
#include "web/viewmodels/upload.h"

namespace {

using namespace cm;
using namespace cm::viewmodels;

// Feeds one input to the query reader and the form reader for each request record type. The entry
// point wraps the text in a GET and a POST context, and BindAll reads both into separate fresh
// records, so neither source affects the other. A rejected input is normal, but its error must
// carry a message.
template <class T>
void BindAll(const http::Context& query, const http::Context& form) {
  T from_query;
  Error err = web::ReadQuery(query, from_query);
  fuzz::Require(!err || !err.Text().empty(), "a query reading error without a message");
  T from_form;
  err = web::ReadForm(form, from_form);
  fuzz::Require(!err || !err.Text().empty(), "a form reading error without a message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InstallSettings();
  std::string text(reinterpret_cast<const char*>(data), size);

  http::Context query(http::Request{
      .method = "GET", .target = "/api/x?" + text, .path = "/api/x", .raw_query = text});
  // The same text becomes the body, with the content type that marks it as a url-encoded form.
  http::Context form(
      http::Request{.method = "POST",
                    .target = "/api/x",
                    .path = "/api/x",
                    .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                    .body = text});

  // Decoding can only shorten: %41=b has five characters and gives A and b, two in all.
  for (const auto& [key, value] : query.QueryParams())
    fuzz::Require(key.size() + value.size() <= text.size(), "a decoded pair longer than the query");

  BindAll<TreeSectionContract>(query, form);
  BindAll<Upload>(query, form);
  BindAll<Contracts>(query, form);
  BindAll<Login>(query, form);
  BindAll<Permission>(query, form);
  BindAll<ProjectAccount>(query, form);
  BindAll<AccountPassword>(query, form);
  return 0;
}
