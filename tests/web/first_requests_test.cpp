// The "First requests" of README.md, run as they stand (in bash, against the running server):
// each command's answer must match the abbreviated answer shown under it, where "…" stands for
// any text. So the guide cannot drift from the service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_client.h"
#include "support/test_env.h"

namespace cm {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReadmeBase = "http://localhost:7070";

fs::path ReadmePath() {
  if (const char* web = std::getenv("CM_TEST_WEB_DIR"); web != nullptr && *web != '\0')
    return fs::path(web) / ".." / "README.md";
  return fs::path(__FILE__).parent_path() / ".." / ".." / "README.md";
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Step {
  std::string command;
  std::string expected;  // the "# " line under the command; empty when none
};

// The commands of the first ```sh block after the "## First requests" heading.
std::vector<Step> GuideSteps(const std::string& readme) {
  std::vector<Step> steps;
  const std::size_t heading = readme.find("\n## First requests\n");
  if (heading == std::string::npos) return steps;
  const std::size_t open = readme.find("```sh\n", heading);
  const std::size_t close = readme.find("\n```\n", open);
  if (open == std::string::npos || close == std::string::npos) return steps;
  std::string block = readme.substr(open + 6, close + 1 - (open + 6));
  std::size_t start = 0;
  while (start < block.size()) {
    std::size_t end = block.find('\n', start);
    std::string line = block.substr(start, end - start);
    start = end + 1;
    if (line.rfind("# ", 0) == 0) {
      if (!steps.empty() && steps.back().expected.empty()) steps.back().expected = line.substr(2);
    } else if (!line.empty()) {
      steps.push_back({line, ""});
    }
  }
  return steps;
}

// The text without the blanks and line breaks outside JSON strings: the pretty-printed answer
// and the one-line abbreviation then compare.
std::string WithoutLayout(const std::string& text) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      out += c;
    }
  }
  return out;
}

// "…" matches any text; everything else itself. (No std::regex: answers run to tens of KiB.)
bool MatchesAbbreviation(std::string_view actual, std::string_view abbreviation) {
  constexpr std::string_view kEllipsis = "…";
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t at = abbreviation.find(kEllipsis, start);
    pieces.push_back(abbreviation.substr(start, at - start));
    if (at == std::string_view::npos) break;
    start = at + kEllipsis.size();
  }
  if (pieces.size() == 1) return actual == pieces.front();
  if (!actual.starts_with(pieces.front()) || !actual.ends_with(pieces.back())) return false;
  if (actual.size() < pieces.front().size() + pieces.back().size()) return false;
  // The pieces between the first and the last, each at its leftmost place after the one before.
  std::size_t from = pieces.front().size();
  const std::size_t limit = actual.size() - pieces.back().size();
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const std::size_t at = actual.substr(0, limit).find(pieces[i], from);
    if (at == std::string_view::npos) return false;
    from = at + pieces[i].size();
  }
  return true;
}

TEST(FirstRequestsTest, TheReadmeCommandsAnswerAsShown) {
  if (test::BaseUrl().empty()) GTEST_SKIP() << "CM_TEST_BASE_URL is not set";
  test::LoadTestSettings();
  const std::vector<Step> steps = GuideSteps(ReadFile(ReadmePath()));
  ASSERT_GE(steps.size(), 8u) << "no ```sh block under \"## First requests\" in " << ReadmePath();

  // As on a fresh installation: no account of that name, an empty tree.
  test::ExecSql("DELETE FROM cm_project_account WHERE account = 'alice'");
  test::ClearTables({"cm_tree_contracts"});
  test::MarkSectionsEditedByHand();

  const fs::path dir =
      fs::temp_directory_path() / ("cm-first-requests-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string script = "set -e\n";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::string command = steps[i].command;
    if (std::size_t at = command.find(kReadmeBase); at != std::string::npos)
      command.replace(at, kReadmeBase.size(), test::BaseUrl());
    script += "{ " + command + "\n} > out." + std::to_string(i) + "\n";
  }
  std::ofstream(dir / "guide.sh") << script;
  const std::string run = "cd '" + dir.string() + "' && bash guide.sh > guide.log 2>&1";
  EXPECT_EQ(std::system(run.c_str()), 0) << ReadFile(dir / "guide.log") << "\n" << script;

  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].command);
    const std::string output = ReadFile(dir / ("out." + std::to_string(i)));
    if (steps[i].expected.empty()) {
      EXPECT_EQ(output, "");  // a command without a shown answer prints nothing
      continue;
    }
    EXPECT_TRUE(MatchesAbbreviation(WithoutLayout(output), WithoutLayout(steps[i].expected)))
        << "answer:\n"
        << output << "\nshown:\n"
        << steps[i].expected;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace cm
