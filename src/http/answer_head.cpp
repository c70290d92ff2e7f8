/*
 * Builds the status line and header fields of an answer by plain appends into the caller's string.
 */
#include "http/answer_head.h"

namespace cm::http {

void WriteAnswerHead(const boost::beast::http::response_header<>& head, std::string& out) {
  const unsigned version = head.version();
  const unsigned code = head.result_int();
  out.clear();
  out.append("HTTP/");
  // Beast holds the version as major * 10 + minor, so 11 gives '1' and '1'.
  out.push_back(static_cast<char>('0' + version / 10));
  out.push_back('.');
  out.push_back(static_cast<char>('0' + version % 10));
  out.push_back(' ');
  // One digit at a time: 404 gives 4, then 40 % 10 = 0, then 4.
  out.push_back(static_cast<char>('0' + code / 100));
  out.push_back(static_cast<char>('0' + code / 10 % 10));
  out.push_back(static_cast<char>('0' + code % 10));
  out.push_back(' ');
  // The reason set on the answer, or the standard one for its status.
  out.append(head.reason());
  out.append("\r\n");
  for (const auto& field : head) {
    out.append(field.name_string());
    out.append(": ");
    out.append(field.value());
    out.append("\r\n");
  }
  out.append("\r\n");
}

}  // namespace cm::http
