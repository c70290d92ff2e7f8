#pragma once
// multipart/form-data (RFC 7578) over the received body, without copying part data.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cm::http {

struct FormPart {
  std::string name;
  std::optional<std::string> filename;  // set only for file parts
  std::string content_type;             // the part's Content-Type, empty when absent
  std::string_view data;                // points into the body
};

// Parses body with the boundary of content_type; nullopt when the type is not multipart or the
// body is malformed.
std::optional<std::vector<FormPart>> ParseMultipart(std::string_view content_type,
                                                    std::string_view body);

}  // namespace cm::http
