/*
 * Admits or refuses a ledger request before its handler runs. AdmitLedgerRequest checks the token,
 * loads the caller, resolves the bid section that the request names (directly, through a contract
 * or through an annex's owner) and then checks the right in it. Each refusal stops the chain and
 * writes its answer at once, so the order of the checks decides which answer a request with
 * several faults gets. On success the resolved ids are stored in the context, where ScopeOf finds
 * them.
 */
#include "web/middleware/ledger_access.h"

#include <any>
#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "comm/json_parse.h"
#include "web/middleware/jwt.h"
#include "web/utils/actor.h"
#include "web/utils/response.h"
#include "web/utils/utils.h"
#include "web/utils/validation.h"

namespace cm::web {

namespace {

constexpr std::string_view kScopeKey = "ledger";
using Need = LedgerNeed;
using Right = LedgerRight;

// The request's named values: the query of a GET, the JSON body of any other method.
class RequestValues {
 public:
  explicit RequestValues(const http::Context& ctx) : ctx_(ctx) {
    // ParseJson returns an error that is true on failure, hence the negation. A body that parses
    // but is no object, such as [1], is unreadable too; FindMember in the getters needs an object,
    // so Readable must be checked before they are called.
    if (ctx.Method() != "GET") readable_ = !ParseJson(ctx.Body(), body_) && body_.IsObject();
  }
  bool Readable() const { return readable_; }
  // The text under key; nullopt when absent or empty.
  std::optional<std::string> Text(std::string_view key) const {
    if (ctx_.Method() == "GET") {
      // Empty values are passed over, so with "id=&id=x" the result is "x".
      for (const auto& [name, value] : ctx_.QueryParams())
        if (name == key && !value.empty()) return value;
      return std::nullopt;
    }
    auto found = body_.FindMember(rapidjson::StringRef(key.data(), key.size()));
    // A value of another type, such as a number, counts as absent.
    if (found == body_.MemberEnd() || !found->value.IsString() ||
        found->value.GetStringLength() == 0)
      return std::nullopt;
    return std::string(found->value.GetString(), found->value.GetStringLength());
  }
  // The integer under key: 0 when absent, -1 when it is not an integer.
  std::int64_t Integer(std::string_view key) const {
    if (ctx_.Method() == "GET") {
      for (const auto& [name, value] : ctx_.QueryParams()) {
        if (name != key || value.empty()) continue;
        std::int64_t number = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
        // The whole text must be consumed: "12x" stops at the x and gives -1, as does a number too
        // large for 64 bits.
        return ec == std::errc() && end == value.data() + value.size() ? number : -1;
      }
      return 0;
    }
    auto found = body_.FindMember(rapidjson::StringRef(key.data(), key.size()));
    if (found == body_.MemberEnd() || found->value.IsNull()) return 0;
    return found->value.IsInt64() ? found->value.GetInt64() : -1;
  }

 private:
  // Held by reference: the values must not outlive the request's context.
  const http::Context& ctx_;
  SmallJsonDocument body_;
  bool readable_ = true;
};

// Answers the refusal; false, for the check to return.
bool Refuse(http::Context& ctx, int status, std::string_view msg) {
  // Stopping the chain matters as much as the answer: the caller only sees false and returns.
  ctx.StopExecution();
  ctx.SetStatus(status);
  AnswerFail(ctx, msg);
  return false;
}

bool Refuse(http::Context& ctx, const Error& err) {
  ctx.StopExecution();
  AnswerError(ctx, err);
  return false;
}

bool Allows(const viewmodels::Rights& rights, Right right) {
  switch (right) {
    case Right::kAccess:
      return rights.Access == 1;
    case Right::kAdd:
      return rights.Add == 1;
    case Right::kDelete:
      return rights.Delete == 1;
  }
  // Reached only by a value outside the enum, which is refused.
  return false;
}

}  // namespace

bool AdmitLedgerRequest(http::Context& ctx, services::LedgerService& ledger,
                        const LedgerAccess& access) {
  // Has written its own 401 answer on failure. On success the stored token is there for what
  // follows.
  if (!CheckToken(ctx)) return false;
  const bool namesBidsection =
      access.need == Need::kBidsection || access.need == Need::kAdminBidsection ||
      access.need == Need::kBidsectionRight || access.need == Need::kContractOrBidsection ||
      access.need == Need::kBidsectionIfNamed;
  const bool namesContract =
      access.need == Need::kContractRight || access.need == Need::kContractOrBidsection;
  const bool namesAnnex = access.need == Need::kAnnexRight;
  std::optional<RequestValues> values;
  // Built only when the route names something, so for the other routes the body is neither parsed
  // nor able to cause a refusal.
  if (namesBidsection || namesContract || namesAnnex) values.emplace(ctx);

  // A named contract's bid section is read with the caller, in one statement; the answers
  // below still come in the order of the checks.
  std::optional<std::string> contract =
      namesContract && values->Readable() ? values->Text(access.contractKey) : std::nullopt;
  std::optional<std::int64_t> contractId;
  // An id that does not decrypt is not refused yet: contractId stays empty, the caller is read
  // alone, and the contract branch below answers "未找到合同", the same as for a contract that was not
  // found.
  if (contract)
    if (auto id = GetDecryptId(*contract); !id.err) contractId = id.value;
  std::optional<services::LedgerCaller> caller;
  std::optional<std::int64_t> contractBidsection;
  if (contractId) {
    auto read = ledger.CallerWithContract(ActorOf(ctx).AccountId, *contractId);
    if (read.err) return Refuse(ctx, read.err);
    caller = std::move(read.value.Caller);
    contractBidsection = read.value.ContractBidsection;
  } else {
    auto read = ledger.Caller(ActorOf(ctx).AccountId);
    if (read.err) return Refuse(ctx, read.err);
    caller = std::move(read.value);
  }
  // Read without an error but without a usable account: this is a 403, not the error answer above.
  if (!caller) return Refuse(ctx, 403, "没有权限");
  LedgerScope scope{*caller};
  Error annexKindMismatch;
  const bool adminOnly = access.need == Need::kAdmin || access.need == Need::kAdminBidsection;
  // Comes before the request's values are judged, so an account that is no admin gets 403 even
  // with an unreadable body.
  if (adminOnly && !caller->IsAdmin) return Refuse(ctx, 403, "没有权限");

  if (values) {
    // Refusals about the request's content keep HTTP status 200 and carry the failure in the
    // answer's body; only a missing right uses 403.
    if (!values->Readable()) return Refuse(ctx, 200, "解析参数出错");
    if (namesAnnex) {
      // A DELETE names the annex itself, so its owner is looked up from the annex id; other
      // methods name the owner by kind and id. Absent values go on as "" and 0 for the service to
      // judge.
      auto owner = ctx.Method() == "DELETE"
                       ? ledger.OwnerOfAnnex(*caller, values->Text("id").value_or(""))
                       : ledger.AnnexOwner(*caller, values->Integer("dataType"),
                                           values->Text("dataId").value_or(""));
      if (owner.err) return Refuse(ctx, owner.err);
      scope.BidsectionId = owner.value.BidsectionId;
      scope.ContractId = owner.value.ContractId;
      // Only kept for now: it is answered after the rights check, so a caller without the right
      // gets 403 and does not learn of the mismatch.
      annexKindMismatch = owner.value.KindMismatch;
    } else if (contract) {
      if (!contractBidsection) return Refuse(ctx, 200, "未找到合同");
      scope.ContractId = *contractId;
      // Set from the contract that was read, not from the request: a "bidsectionId" sent along
      // with a contract id is not looked at.
      scope.BidsectionId = *contractBidsection;
    } else if (access.need == Need::kContractRight) {
      // Only kContractRight insists on a contract. kContractOrBidsection falls through to
      // "bidsectionId" when the contract key is absent or empty.
      return Refuse(ctx, 200, ValidationErrorText({{access.contractKey, "合同ID不能为空"}}));
    } else {
      std::optional<std::string> bidsection = values->Text("bidsectionId");
      if (bidsection) {
        auto id = GetDecryptId(*bidsection);
        if (id.err) return Refuse(ctx, 200, "未找到标段");
        auto live = ledger.BidsectionInProject(*caller, id.value);
        // A failed read is answered as an error; an id that is not in the caller's project is
        // answered as not found just below.
        if (live.err) return Refuse(ctx, live.err);
        if (!live.value) return Refuse(ctx, 200, "未找到标段");
        scope.BidsectionId = id.value;
      } else if (access.need != Need::kBidsectionIfNamed) {
        return Refuse(ctx, 200, ValidationErrorText({{"bidsectionId", "标段ID不能为空"}}));
      }
    }
    // Without a bid section (kBidsectionIfNamed) the handler keeps to what the caller may
    // read.
    const bool named = scope.BidsectionId != 0;
    // The two excluded needs are content with the bid section being in the project; for the others
    // the route's right must also be granted there.
    if (named && access.need != Need::kBidsection && access.need != Need::kAdminBidsection) {
      auto rights = ledger.RightsIn(*caller, scope.BidsectionId);
      if (rights.err) return Refuse(ctx, rights.err);
      if (!Allows(rights.value.Contract, access.right)) return Refuse(ctx, 403, "没有权限");
    }
    if (annexKindMismatch) return Refuse(ctx, annexKindMismatch);
  }
  // Stored last, so a scope exists only for requests that passed every check.
  ctx.SetValue(std::string(kScopeKey), scope);
  return true;
}

const LedgerScope& ScopeOf(const http::Context& ctx) {
  // Returned when no scope is stored: both ids are 0. Otherwise the reference points into the
  // context's stored value and is good only as long as that is.
  static const LedgerScope kNone;
  const std::any* stored = ctx.Value(std::string(kScopeKey));
  const LedgerScope* scope = stored ? std::any_cast<LedgerScope>(stored) : nullptr;
  return scope ? *scope : kNone;
}

}  // namespace cm::web
