#pragma once
// The stored form of an account's rights in a bid section (cm_permission_account's three
// columns): {"access":a,"add":b,"delete":c}, written compactly in that order. Read and written
// only here.
#include <cstdint>
#include <string>
#include <string_view>

namespace cm::permission {

struct Rights {
  std::int64_t Access = 0;
  std::int64_t Add = 0;
  std::int64_t Delete = 0;
};

// A new member's rights in all three columns: read only.
inline constexpr Rights kNewMember{1, 0, 0};

// Rights read from a stored text; a text that is not such an object gives none.
Rights Read(std::string_view text);
std::string Write(const Rights& rights);

}  // namespace cm::permission
