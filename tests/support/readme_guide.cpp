/*
 * Checks that the shell examples in the README work as shown. GuideSteps cuts the commands and
 * their shown answers out of the block under a heading; RunGuideAndCompare runs them as one bash
 * script and compares each output with its answer. Both sides go through WithoutLayout first, and
 * MatchesAbbreviation lets "…" in the answer stand for any text.
 */
#include "support/readme_guide.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace cm::test {

namespace {

namespace fs = std::filesystem;

fs::path ReadmePath() {
  if (const char* web = std::getenv("CM_TEST_WEB_DIR"); web != nullptr && *web != '\0')
    return fs::path(web) / ".." / "README.md";
  return fs::path(__FILE__).parent_path() / ".." / ".." / "README.md";
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The search goes on after the inserted text, so a replacement that itself contains from isn't
// replaced again. An empty from would match forever.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string ReadmeText() {
  return ReadFile(ReadmePath());
}

std::vector<GuideStep> GuideSteps(const std::string& readme, std::string_view heading) {
  std::vector<GuideStep> steps;
  const std::size_t at = readme.find("\n" + std::string(heading) + "\n");
  if (at == std::string::npos) return steps;
  const std::size_t open = readme.find("```sh\n", at);
  const std::size_t close = readme.find("\n```\n", open);
  if (open == std::string::npos || close == std::string::npos) return steps;
  // 6 is the length of the opening fence with its newline. close + 1 keeps the newline before the
  // closing fence, so that every line in block ends in one, which the loop below relies on.
  std::string block = readme.substr(open + 6, close + 1 - (open + 6));
  std::size_t start = 0;
  while (start < block.size()) {
    std::size_t end = block.find('\n', start);
    std::string line = block.substr(start, end - start);
    start = end + 1;
    if (line.rfind("# ", 0) == 0) {
      // Only the first "# " line after a command is its answer; a second one, or one before any
      // command, is dropped.
      if (!steps.empty() && steps.back().expected.empty()) steps.back().expected = line.substr(2);
    } else if (!line.empty()) {
      steps.push_back({line, ""});
    }
  }
  return steps;
}

// Whitespace goes only outside strings: { "a b": 1 } becomes {"a b":1}.
std::string WithoutLayout(const std::string& text) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out += c;
      // Takes the escaped character along, so that an escaped quote doesn't end the string.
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

// No std::regex: answers run to tens of KiB.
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
  // Keeps the first and last piece from overlapping: "ab…ba" must not match "aba", which has 3
  // bytes where the pieces need 4.
  if (actual.size() < pieces.front().size() + pieces.back().size()) return false;
  // The pieces between the first and the last, each at its leftmost place after the one before.
  std::size_t from = pieces.front().size();
  const std::size_t limit = actual.size() - pieces.back().size();
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    // The leftmost place leaves the most room for later pieces, so no other choice could succeed
    // where this one fails. limit keeps the search out of the last piece's bytes.
    const std::size_t at = actual.substr(0, limit).find(pieces[i], from);
    if (at == std::string_view::npos) return false;
    from = at + pieces[i].size();
  }
  return true;
}

void RunGuideAndCompare(const std::vector<GuideStep>& steps,
                        const std::vector<std::pair<std::string, std::string>>& replacements,
                        const std::string& prelude) {
  static int runs = 0;
  const fs::path dir =
      fs::temp_directory_path() /
      ("cm-readme-guide-" + std::to_string(::getpid()) + "-" + std::to_string(++runs));
  // Clears what an earlier process with the same id may have left.
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string script = "set -e\n" + prelude;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::string command = steps[i].command;
    for (const auto& [from, to] : replacements) ReplaceAll(command, from, to);
    // Braces run the command in the same shell, so variables set by one step are there in the
    // next; the newline before the closing brace ends the command. With set -e a failing step
    // stops the script, and the output files of later steps are missing and read as empty.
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

}  // namespace cm::test
