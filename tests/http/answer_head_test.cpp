// The head the server writes for an answer held in memory, against Beast's own header writer.
// clang-format off
#include <utility>  // before Boost: Beast 1.74 needs std::exchange declared
// clang-format on
#include "http/answer_head.h"

#include <gtest/gtest.h>

#include <boost/beast/http.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace cm::http {
namespace {

namespace bhttp = boost::beast::http;

TEST(AnswerHeadTest, SameBytesAsBeastForEveryKindOfAnswer) {
  struct Case {
    unsigned status;
    std::string reason;  // empty: the standard one
    std::vector<std::pair<std::string, std::string>> fields;
    bool keep_alive;
    std::size_t content_length;
    unsigned version = 11;
  } cases[] = {
      {200, "", {{"Content-Type", "application/json; charset=utf-8"}}, true, 446},
      {200,
       "",
       {{"App-Name", "筑联台账平台"}, {"App-Owner", "青禾科技"}, {"X-Empty", ""}},
       true,
       0},
      {201, "", {}, true, 12},
      {204, "", {{"Access-Control-Allow-Origin", "*"}}, true, 0},
      {304, "", {}, true, 0},
      {401, "", {{"WWW-Authenticate", "Bearer"}}, false, 60},
      {404, "", {}, false, 0},
      {431, "", {}, false, 0},
      {500, "", {{"Content-Type", "text/plain"}}, true, 11},
      {299, "", {}, true, 0},  // no standard reason
      {200, "Fine Thanks", {{"set-cookie", "a=1"}, {"Set-Cookie", "b=2"}}, true, 3},
      {200, "", {}, true, 5, 10},
  };
  for (const auto& c : cases) {
    bhttp::response<bhttp::string_body> answer;
    answer.version(c.version);
    answer.result(c.status);
    if (!c.reason.empty()) answer.reason(c.reason);
    for (const auto& [name, value] : c.fields) answer.insert(name, value);
    answer.content_length(c.content_length);
    answer.keep_alive(c.keep_alive);
    std::ostringstream beast;
    beast << answer.base();
    std::string head = "left from the previous answer";
    WriteAnswerHead(answer, head);
    EXPECT_EQ(head, beast.str()) << c.status;
  }
}

}  // namespace
}  // namespace cm::http
