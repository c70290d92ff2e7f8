// Sheet names of the reconciliation workbook as Excel takes them: forbidden characters, edge
// apostrophes, the 31-unit limit (cut at a character, surrogate pairs counting two), and repeats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/report_workbook.h"

namespace cm {
namespace {

// Repeats whole UTF-8 characters, so times counts characters and not bytes.
std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(ReportSheetNames, MadeValidAndUnique) {
  struct Case {
    std::string name;
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  // Cleaning and cutting come before the search for repeats. Sixteen astral characters need 32
  // units, so 15 stay, as half a pair cannot. A cut after 30 letters and an apostrophe leaves the
  // apostrophe at the edge, where it becomes "_". The suffix counts towards the limit: "(2)" takes
  // three units, so 28 of the 31 characters remain. "history" counts as taken from the start, so
  // even its first use gets a suffix.
  const std::vector<Case> cases = {
      {"plain", {"一标段"}, {"一标段"}},
      {"forbidden characters", {"a[b]c:d*e?f/g\\h"}, {"a_b_c_d_e_f_g_h"}},
      {"control characters", {"a\tb\nc\x7f"}, {"a_b_c_"}},
      {"edge apostrophes", {"'引号'", "it's"}, {"_引号_", "it's"}},
      {"empty takes the fallback", {""}, {"对账"}},
      {"cut at 31 characters", {Repeat("标", 40)}, {Repeat("标", 31)}},
      {"astral characters count two", {Repeat("\U0001D11E", 16)}, {Repeat("\U0001D11E", 15)}},
      {"cut leaves an apostrophe last", {Repeat("a", 30) + "'b"}, {Repeat("a", 30) + "_"}},
      {"repeats ignore ASCII case", {"Lot", "lot", "LOT"}, {"Lot", "lot(2)", "LOT(3)"}},
      {"Excel's own History", {"history"}, {"history(2)"}},
      {"repeat of a full-length name",
       {Repeat("标", 31), Repeat("标", 31)},
       {Repeat("标", 31), Repeat("标", 28) + "(2)"}},
      {"cleaned names that meet", {"a/b", "a:b", "a_b"}, {"a_b", "a_b(2)", "a_b(3)"}},
      {"a suffix that is taken", {"x", "x(2)", "x"}, {"x", "x(2)", "x(3)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(comm::SheetNames(c.in, "对账"), c.out);
  }
}

}  // namespace
}  // namespace cm
