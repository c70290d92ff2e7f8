/*
 * Joins database settings into one connection text and reads such a text back into engine options.
 * BuildDsn puts the parts together without escaping, so ParseDsn has to work from the outermost
 * separators inwards: it cuts at the last '/', then at the last '@', and then checks the address.
 * The first rule broken ends the reading with an error.
 */
#include "datasource/dsn.h"

#include <charconv>

namespace cm::db {

std::string BuildDsn(const conf::DbConfig& profile) {
  // The character set is utf8mb4 so that 4-byte characters (emoji) are stored intact.
  return profile.User + ":" + profile.Pwd + "@tcp(" + profile.Host + ":" +
         std::to_string(profile.Port) + ")/" + profile.Datebase + "?charset=utf8mb4";
}

Result<EngineOptions> ParseDsn(std::string_view dsn) {
  Result<EngineOptions> out;
  auto fail = [&out](std::string_view why) {
    out.err = Error::Of("invalid connection text: " + std::string(why));
    return out;
  };
  // The database name follows the last '/', so a password may hold '/' and '@'.
  const auto slash = dsn.rfind('/');
  if (slash == std::string_view::npos) return fail("missing the slash before the database name");
  std::string_view rest = dsn.substr(slash + 1);
  out.value.database = std::string(rest.substr(0, rest.find('?')));

  std::string_view head = dsn.substr(0, slash);
  const auto at = head.rfind('@');
  // In app:p@/w@tcp(db:3306) the last '@' leaves app:p@/w, whose first ':' gives user app and
  // password p@/w. A user name therefore cannot hold ':'.
  if (at != std::string_view::npos) {
    std::string_view credentials = head.substr(0, at);
    const auto colon = credentials.find(':');
    out.value.user = std::string(credentials.substr(0, colon));
    if (colon != std::string_view::npos) out.value.password = credentials.substr(colon + 1);
    head = head.substr(at + 1);
  }
  if (!head.starts_with("tcp(") || !head.ends_with(")")) {
    return fail("the address must be written tcp(host:port)");
  }
  // Drops the 4 characters of "tcp(" and the closing bracket, 5 in all.
  std::string_view address = head.substr(4, head.size() - 5);
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail("the address lacks a port");
  std::string_view host = address.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  if (host.empty()) return fail("the address lacks a host");
  std::string_view port = address.substr(colon + 1);
  int port_number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), port_number);
  // from_chars stops at the first character that is no digit, so the end check refuses "3306x"; an
  // empty port fails through ec.
  if (ec != std::errc() || end != port.data() + port.size() || port_number < 1 ||
      port_number > 65535) {
    return fail("the port is not a number from 1 to 65535");
  }
  out.value.host = std::string(host);
  out.value.port = port_number;
  return out;
}

}  // namespace cm::db
