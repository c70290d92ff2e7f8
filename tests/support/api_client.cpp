/*
 * Sends requests to the server under test and parses the answers, so that tests can read the
 * common fields without checking types first. LoginAs builds on CallApi, and the accessors of
 * ApiAnswer give fixed values for a missing field instead of failing.
 */
#include "support/api_client.h"

namespace cm::test {

namespace {

std::string TextMember(const rapidjson::Document& json, const char* key) {
  return json.IsObject() && json.HasMember(key) && json[key].IsString() ? json[key].GetString()
                                                                        : "<none>";
}

}  // namespace

std::int64_t ApiAnswer::Code() const {
  return json.IsObject() && json.HasMember("code") && json["code"].IsInt64()
             ? json["code"].GetInt64()
             : 99;
}

std::string ApiAnswer::Msg() const {
  return TextMember(json, "msg");
}
std::string ApiAnswer::Data() const {
  return TextMember(json, "data");
}

ApiAnswer CallApi(std::string_view method, std::string_view target, const Headers& headers,
                  std::string_view body) {
  ApiAnswer answer;
  answer.raw = HttpRequest(method, target, headers, body);
  answer.json.Parse(answer.raw.body.c_str());
  return answer;
}

Headers JsonHeaders(const std::string& token) {
  Headers headers = {{"Content-Type", "application/json"}};
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  return headers;
}

std::string LoginAs(const std::string& account, const std::string& password) {
  const std::string credentials =
      R"({"account":")" + account + R"(","password":")" + password + R"("})";
  // This answer is ignored, so an account that already exists simply goes on to the login.
  CallApi("POST", "/api/login/create/account", JsonHeaders(), credentials);
  ApiAnswer login = CallApi("POST", "/api/login", JsonHeaders(), credentials);
  // Code() runs first: 0 proves that json is an object, which the lookup of "result" needs.
  if (login.Code() != 0 || !login.json["result"].IsObject()) return "";
  return login.json["result"]["token"].GetString();
}

}  // namespace cm::test
