#pragma once
// Faults injected into one chosen statement: a trigger that makes the matching statements on a
// table fail, and the check that a write meeting such a failure reports it and changes nothing.
#include <gtest/gtest.h>

#include <string>

#include "comm/error.h"

namespace cm::test {

// A trigger that fails the statements on table for which `when` holds (SQL over OLD/NEW) with the
// text "injected failure"; dropped at the end of the scope.
class FailingTrigger {
 public:
  // event: "BEFORE UPDATE", "BEFORE INSERT" or "BEFORE DELETE".
  FailingTrigger(const std::string& table, const std::string& event,
                 const std::string& when = "TRUE");
  ~FailingTrigger();
  FailingTrigger(const FailingTrigger&) = delete;
  FailingTrigger& operator=(const FailingTrigger&) = delete;
};

// The text of the database error a FailingTrigger raises.
inline constexpr char kInjectedFailure[] = "injected failure";

// One statement made to fail, for tables of such failures.
struct InjectedFailure {
  std::string title;  // what fails, for the test's trace
  std::string table, event, when;
  std::string message;  // the write's error; "" when it passes the database's own error on
};

// Runs write (answering an Error) with the failure injected: the write must fail with the
// failure's message (or one naming kInjectedFailure, when the message is empty), and state() (any
// value comparable with ==) must read the same after it as before.
template <typename Write, typename State>
void ExpectFailedWriteChangesNothing(const InjectedFailure& failure, Write&& write, State&& state) {
  SCOPED_TRACE(failure.title);
  const auto before = state();
  Error err;
  {
    FailingTrigger trigger(failure.table, failure.event, failure.when);
    err = write();
  }
  ASSERT_TRUE(err) << "the write reported success";
  if (failure.message.empty()) {
    EXPECT_NE(err.Text().find(kInjectedFailure), std::string::npos) << err.Text();
  } else {
    EXPECT_EQ(err.Text(), failure.message);
  }
  EXPECT_EQ(state(), before);
}

}  // namespace cm::test
