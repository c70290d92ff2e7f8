#pragma once
// The command-line guides of README.md, run as they stand: the lines of one ```sh block are run
// in bash against the test server, and each command's answer must match the abbreviated answer
// shown under it, where "…" stands for any text. So the guides cannot drift from the service.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cm::test {

struct GuideStep {
  std::string command;
  std::string expected;  // the "# " line under the command; empty when none
};

// The README of the checkout the tests run from.
std::string ReadmeText();

// The commands of the first ```sh block after the line `heading` (e.g. "## First requests").
std::vector<GuideStep> GuideSteps(const std::string& readme, std::string_view heading);

// The text without the blanks and line breaks outside JSON strings: the pretty-printed answer
// and the one-line abbreviation then compare.
std::string WithoutLayout(const std::string& text);

// Whether actual matches the abbreviation, in which "…" matches any text.
bool MatchesAbbreviation(std::string_view actual, std::string_view abbreviation);

// Runs the steps in one bash script in a fresh directory, with each (text, replacement) of
// replacements applied to every command first and the lines of prelude run before them (not
// checked). Every step's answer is compared with the one shown (a step without one must print
// nothing); failures are reported as test failures.
void RunGuideAndCompare(const std::vector<GuideStep>& steps,
                        const std::vector<std::pair<std::string, std::string>>& replacements,
                        const std::string& prelude = "");

}  // namespace cm::test
