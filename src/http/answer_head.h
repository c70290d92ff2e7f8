#pragma once
// The head of an answer as it goes on the wire.
// clang-format off
#include <utility>  // before Boost: Beast 1.74 needs std::exchange declared
// clang-format on
#include <boost/beast/http/message.hpp>
#include <string>

namespace cm::http {

// The bytes Beast's serializer writes before the body: "HTTP/1.1 200 OK\r\n", every field as
// "Name: value\r\n" in its order, and the empty line. The server writes answers held in memory
// itself (the head and the body as two pieces): the serializer's layered buffer views cost about
// a tenth of the instructions of a small request. out is cleared first, its room kept: a
// connection's answers reuse one buffer.
void WriteAnswerHead(const boost::beast::http::response_header<>& head, std::string& out);

}  // namespace cm::http
