// libFuzzer target: the input is a JSON request body, read into every request record the API
// binds and then checked by every rule set of that record, as the controllers do.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "web/utils/binding.h"
#include "web/viewmodels/contract.h"
#include "web/viewmodels/login.h"
#include "web/viewmodels/permission.h"
#include "web/viewmodels/project_account.h"
#include "web/viewmodels/tree_section_contract.h"
#include "web/viewmodels/upload.h"

namespace {

using namespace cm;
using namespace cm::viewmodels;

// A failed read must say why; reading the same body twice gives the same outcome.
template <class T>
bool Bind(std::string_view body, T& rec) {
  // The record is read through its slots, so one reader serves all record types. An Error is true
  // on failure, and such a failure must carry a text.
  Error err = web::ReadJsonInto(body, web::SlotsOf(rec));
  fuzz::Require(!err || !err.Text().empty(), "a binding error without a message");
  // A fresh record keeps values from the first read out of the second.
  T again;
  Error err_again = web::ReadJsonInto(body, web::SlotsOf(again));
  // Only success or failure is compared, not the message or the fields read.
  fuzz::Require(static_cast<bool>(err) == static_cast<bool>(err_again), "binding is not stable");
  return !err;
}

// Applies each rule set to the same bound section, whatever the others found. The results are
// dropped because rejecting input is normal; only a crash or a broken invariant counts.
void CheckSection(std::string_view body) {
  TreeSectionContract section;
  if (!Bind(body, section)) return;
  for (const auto* rules :
       {&ValidateSectionNot(), &ValidateTemplate(), &ValidateSectionAdd(), &ValidateSectionDelete(),
        &ValidateDepth(), &ValidateSectionSerial(), &ValidateFile()}) {
    (void)web::Validate(section, *rules);
    (void)RuleFailures(section, *rules);
  }
  // Writing the record out again runs the JSON writer on arbitrary bound text.
  JsonWriter w;
  WriteJson(w, section);
}

}  // namespace

// Every record type gets the same body independently, so a body that fails for one still reaches
// the rest. Rules run only after a successful bind, and 0 is returned for rejected input too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InstallSettings();
  std::string_view body(reinterpret_cast<const char*>(data), size);

  CheckSection(body);

  // Only the binding is exercised here, so the result is not needed.
  Upload upload;
  Bind(body, upload);

  Contracts contract;
  if (Bind(body, contract)) {
    (void)contract.ValidateAdd();
    (void)contract.ValidateEdi();
    (void)contract.ValidateDel();
    (void)contract.ValidateBidsectionId();
    JsonWriter w;
    WriteJson(w, contract);
  }

  Login login;
  if (Bind(body, login)) (void)login.Validate();

  Permission permission;
  if (Bind(body, permission)) {
    (void)permission.Validate();
    (void)permission.ValidateSinglePermission();
    (void)permission.ValidateType();
  }

  ProjectAccount account;
  if (Bind(body, account)) {
    (void)account.Validate();
    (void)account.ValidateUpdate();
    (void)account.ValidatePassword();
    (void)account.ValidateAccount();
    (void)account.ValidateProjectId();
    (void)account.ValidateAddBs();
    (void)account.ValidateSaveBs();
    (void)account.ValidateEnableBs();
    (void)account.ValidatePasswordBs();
    // The account is written through its own member, unlike the section and the contract.
    JsonWriter w;
    account.WriteJson(w);
  }

  AccountPassword password;
  if (Bind(body, password)) (void)password.ValidateChangePassword();
  return 0;
}
