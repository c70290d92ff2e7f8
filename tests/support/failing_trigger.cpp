/*
 * Makes chosen database statements fail for as long as a FailingTrigger lives, by creating a
 * trigger that signals SQLSTATE 45000 and dropping it in the destructor.
 */
#include "support/failing_trigger.h"

#include "support/test_env.h"

namespace cm::test {

namespace {

constexpr char kTrigger[] = "test_injected_failure";

void DropTrigger() {
  auto dropped = TestEngine().Exec(std::string("DROP TRIGGER IF EXISTS ") + kTrigger, {});
  EXPECT_FALSE(dropped.err) << dropped.err.Text();
}

}  // namespace

FailingTrigger::FailingTrigger(const std::string& table, const std::string& event,
                               const std::string& when) {
  // The trigger's name is fixed, so one left by a run that was cut short would make CREATE fail.
  // For the same reason a second FailingTrigger replaces the first.
  DropTrigger();
  auto made = TestEngine().Exec(std::string("CREATE TRIGGER ") + kTrigger + " " + event + " ON `" +
                                    table + "` FOR EACH ROW BEGIN IF " + when +
                                    " THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = '" +
                                    kInjectedFailure + "'; END IF; END",
                                {});
  EXPECT_FALSE(made.err) << made.err.Text();
}

FailingTrigger::~FailingTrigger() {
  DropTrigger();
}

}  // namespace cm::test
