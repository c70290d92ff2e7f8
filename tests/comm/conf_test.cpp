// Settings from the environment: required secrets, defaults, the active database profile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "conf/project.h"

namespace cm::conf {
namespace {

// The environment and the loaded settings both belong to the whole process. The fixture saves
// them, gives each test a known start, and puts them back, so neither the order of tests nor the
// caller's shell changes a result.
class LoadTest : public ::testing::Test {
 protected:
  // Saving, clearing and restoring all walk this list. A variable that a test sets but that is
  // absent here would keep its value into the following tests.
  static constexpr const char* kVariables[] = {"CM_SIGN_SECRET",
                                               "CM_COOKIE_SECRET",
                                               "CM_PORT",
                                               "CM_DB_HOST",
                                               "CM_DB_PORT",
                                               "CM_DB_USER",
                                               "CM_DB_NAME",
                                               "CM_DB_PASSWORD",
                                               "CM_NORMAL_FILE_STORAGE",
                                               "CM_LOG_SQL",
                                               "CM_SIGNUP",
                                               "CM_READS_NEED_TOKEN",
                                               "CM_UPLOADS_NEED_TOKEN",
                                               "CM_LOGIN_FAILURES_PER_MINUTE",
                                               "CM_UPLOAD_MIN_FREE_MIB"};

  void SetUp() override {
    // Both saves must come before Reset, which overwrites the environment. Values are copied into
    // strings because the pointer from getenv may become invalid once the variable is changed.
    saved_settings_ = Get();
    for (const char* name : kVariables) {
      // Only variables that are set get an entry, so TearDown can leave the others unset instead
      // of setting them to empty text.
      if (const char* value = std::getenv(name)) saved_env_[name] = value;
    }
    Reset();
  }
  // Only the two required secrets set.
  static void Reset() {
    // Clearing comes first, so a row of a case table cannot inherit what the row before it set.
    // Tests call this again between rows for that reason.
    for (const char* name : kVariables) unsetenv(name);
    // Each secret has exactly 16 letters and digits, and the two differ, so a mix-up between them
    // would show in the loaded settings.
    Put("CM_SIGN_SECRET", "Sign567890abcdef");
    Put("CM_COOKIE_SECRET", "Cook567890abcdef");
  }
  void TearDown() override {
    // Everything is unset before the saved values return, since a variable that only the test
    // introduced has no entry in saved_env_ to overwrite it.
    for (const char* name : kVariables) unsetenv(name);
    for (const auto& [name, value] : saved_env_) setenv(name.c_str(), value.c_str(), 1);
    Set(saved_settings_);
  }
  static void Put(const char* name, const char* value) { setenv(name, value, 1); }

 private:
  Settings saved_settings_;
  std::map<std::string, std::string> saved_env_;
};

TEST_F(LoadTest, SecretsMustBeSixteenLettersAndDigits) {
  struct Case {
    const char* variable;
    // Unset and empty are separate inputs that must give the same "is not set" message. The other
    // refused rows have 15 characters, 17 characters, 16 with a dash among them, and a text with
    // characters outside ASCII letters.
    std::optional<std::string> value;  // nullopt: unset
    std::string error;
  } cases[] = {
      {"CM_SIGN_SECRET", std::nullopt,
       "CM_SIGN_SECRET is not set (16 letters and digits required)"},
      {"CM_SIGN_SECRET", "", "CM_SIGN_SECRET is not set (16 letters and digits required)"},
      {"CM_SIGN_SECRET", "Short567890abcd", "CM_SIGN_SECRET must be exactly 16 letters and digits"},
      {"CM_SIGN_SECRET", "Long567890abcdefg",
       "CM_SIGN_SECRET must be exactly 16 letters and digits"},
      {"CM_SIGN_SECRET", "Dash-67890abcdef",
       "CM_SIGN_SECRET must be exactly 16 letters and digits"},
      {"CM_COOKIE_SECRET", std::nullopt,
       "CM_COOKIE_SECRET is not set (16 letters and digits required)"},
      {"CM_COOKIE_SECRET", "密钥567890", "CM_COOKIE_SECRET must be exactly 16 letters and digits"},
      {"CM_COOKIE_SECRET", "Cook567890abcdef", ""},
  };
  for (const auto& c : cases) {
    // Makes the other secret valid again, so the variable of this row is the only possible cause
    // of an error.
    Reset();
    if (c.value) {
      Put(c.variable, c.value->c_str());
    } else {
      unsetenv(c.variable);
    }
    Error err = Load();
    EXPECT_EQ(err.Text(), c.error) << c.variable;
    // The error text must not repeat the secret. Empty values are skipped because searching for an
    // empty string succeeds at position 0, which would fail the check below for no reason.
    if (c.value && !c.value->empty()) {
      EXPECT_EQ(err.Text().find(*c.value), std::string::npos) << "the value leaked";
    }
  }
}

TEST_F(LoadTest, DefaultsAndTheThirdDatabaseProfile) {
  Put("CM_DB_HOST", "10.0.0.5");
  Put("CM_DB_USER", "cm");
  Put("CM_DB_PASSWORD", "pw");
  Put("CM_DB_NAME", "cm_db");
  ASSERT_FALSE(Load());
  const Settings& s = Get();
  EXPECT_EQ(s.SignSecret, "Sign567890abcdef");
  EXPECT_EQ(s.CookieSecret, "Cook567890abcdef");
  EXPECT_EQ(s.port, 7070);
  EXPECT_EQ(s.NormalFileStorage, "/mnt/dq");
  EXPECT_EQ(s.MergeLocalRootDir, "./public/");
  EXPECT_TRUE(s.log_sql);

  // A fatal assertion, because the lines below index the list up to element 2.
  ASSERT_EQ(DbMasterList().size(), 3u);
  // Comparing addresses shows that DbMaster returns the list's own third element and not a copy
  // with equal contents.
  EXPECT_EQ(&DbMaster(), &DbMasterList()[2]);
  EXPECT_EQ(DbMaster().Host, "10.0.0.5");
  // CM_DB_PORT was left unset, so this is the default port.
  EXPECT_EQ(DbMaster().Port, 3306);
  EXPECT_EQ(DbMaster().User, "cm");
  EXPECT_EQ(DbMaster().Pwd, "pw");
  EXPECT_EQ(DbMaster().Datebase, "cm_db");
  // The environment fills the active profile only; the first one keeps a host of its own.
  EXPECT_NE(DbMasterList()[0].Host, "10.0.0.5");
}

TEST_F(LoadTest, NumbersAndFlagsAreChecked) {
  Put("CM_PORT", "7171");
  Put("CM_DB_PORT", "33060");
  Put("CM_LOG_SQL", "0");
  Put("CM_NORMAL_FILE_STORAGE", "/srv/web");
  ASSERT_FALSE(Load());
  EXPECT_EQ(Get().port, 7171);
  EXPECT_EQ(DbMaster().Port, 33060);
  EXPECT_FALSE(Get().log_sql);
  EXPECT_EQ(Get().NormalFileStorage, "/srv/web");

  // One row has no digits, two lie outside 1 to 65535, and "80x" starts as a valid number, so the
  // whole text has to be checked and not just its beginning.
  for (const char* bad : {"abc", "0", "70000", "80x"}) {
    Put("CM_PORT", bad);
    EXPECT_EQ(Load().Text(), "CM_PORT must be a whole number from 1 to 65535") << bad;
  }
  // The loop leaves "80x" behind. The port must be valid again so that the flag is the only faulty
  // setting when its message is compared.
  Put("CM_PORT", "7070");
  Put("CM_LOG_SQL", "yes");
  EXPECT_EQ(Load().Text(), "CM_LOG_SQL must be 0 or 1");
}

TEST_F(LoadTest, DoorSettingsDefaultOpenAndRefuseBadValuesByName) {
  ASSERT_FALSE(Load());
  EXPECT_FALSE(Get().signup_needs_admin);
  EXPECT_FALSE(Get().reads_need_token);
  EXPECT_FALSE(Get().uploads_need_token);
  EXPECT_EQ(Get().login_failures_per_minute, 0);
  EXPECT_EQ(Get().upload_min_free_mib, 256u);
  EXPECT_EQ(DoorsLine(Get()),
            "Doors: account creation open; contract reads open; uploads and downloads open; "
            "failed logins unlimited; upload free-space floor 256 MiB");

  // Words are compared with letter case, so "Admin" is refused. For the free-space floor the limit
  // itself and the number one above it are both tried: 1099511627776 is 2^40 MiB, or 2^60 bytes,
  // which still fits in 64 bits.
  const struct {
    const char* variable;
    const char* value;
    std::string error;  // empty: accepted
  } cases[] = {
      {"CM_SIGNUP", "open", ""},
      {"CM_SIGNUP", "admin", ""},
      {"CM_SIGNUP", "Admin", "CM_SIGNUP must be open or admin"},
      {"CM_SIGNUP", "closed", "CM_SIGNUP must be open or admin"},
      {"CM_READS_NEED_TOKEN", "1", ""},
      {"CM_READS_NEED_TOKEN", "true", "CM_READS_NEED_TOKEN must be 0 or 1"},
      {"CM_UPLOADS_NEED_TOKEN", "0", ""},
      {"CM_UPLOADS_NEED_TOKEN", "2", "CM_UPLOADS_NEED_TOKEN must be 0 or 1"},
      {"CM_LOGIN_FAILURES_PER_MINUTE", "0", ""},
      {"CM_LOGIN_FAILURES_PER_MINUTE", "5", ""},
      {"CM_LOGIN_FAILURES_PER_MINUTE", "-1",
       "CM_LOGIN_FAILURES_PER_MINUTE must be a whole number from 0 to 1000000"},
      {"CM_LOGIN_FAILURES_PER_MINUTE", "five",
       "CM_LOGIN_FAILURES_PER_MINUTE must be a whole number from 0 to 1000000"},
      {"CM_UPLOAD_MIN_FREE_MIB", "0", ""},
      {"CM_UPLOAD_MIN_FREE_MIB", "1099511627776", ""},
      {"CM_UPLOAD_MIN_FREE_MIB", "1099511627777",
       "CM_UPLOAD_MIN_FREE_MIB must be a whole number from 0 to 1099511627776"},
      {"CM_UPLOAD_MIN_FREE_MIB", "256MiB",
       "CM_UPLOAD_MIN_FREE_MIB must be a whole number from 0 to 1099511627776"},
  };
  for (const auto& c : cases) {
    // Many rows share a variable, so the trace adds the value to a failure message.
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    Reset();
    Put(c.variable, c.value);
    EXPECT_EQ(Load().Text(), c.error);
  }

  // Without this, the refused "256MiB" of the last row would still be set, although the floor is
  // replaced below as well.
  Reset();
  Put("CM_SIGNUP", "admin");
  Put("CM_READS_NEED_TOKEN", "1");
  Put("CM_UPLOADS_NEED_TOKEN", "1");
  Put("CM_LOGIN_FAILURES_PER_MINUTE", "5");
  // Zero switches the floor off, just as zero failed logins per minute means no limit, and the
  // summary line must say so in words.
  Put("CM_UPLOAD_MIN_FREE_MIB", "0");
  ASSERT_FALSE(Load());
  EXPECT_EQ(DoorsLine(Get()),
            "Doors: account creation admin token only; contract reads token only; uploads and "
            "downloads token only; failed logins 5 per minute per account name or client "
            "address; upload free-space floor off");
}

}  // namespace
}  // namespace cm::conf
