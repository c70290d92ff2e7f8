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
constexpr std::string_view kPrefix = "/api/ledger";

enum class Need {
  kCaller,                // any account of a project
  kAdmin,                 // an admin account
  kAdminBidsection,       // an admin account and a bid section of the project
  kBidsection,            // a bid section of the project (no right needed)
  kBidsectionRight,       // a right in the bid section named by "bidsectionId"
  kContractRight,         // a right in the bid section of the contract named by the id key
  kContractOrBidsection,  // kContractRight when the id key is present, else kBidsectionRight
  kBidsectionIfNamed,     // kBidsectionRight when "bidsectionId" is present, else kCaller
  kAnnexRight,  // a right in the bid section of the annex's owner ("dataType", "dataId"; a
                // DELETE names the annex by "id")
};
enum class Right { kAccess, kAdd, kDelete };

struct RouteRule {
  std::string_view method;
  std::string_view path;  // below /api/ledger
  Need need;
  Right right = Right::kAccess;
  std::string_view contractKey = "id";
};

constexpr std::array kRules = {
    RouteRule{"GET", "/tree", Need::kCaller},
    RouteRule{"POST", "/folder", Need::kAdmin},
    RouteRule{"POST", "/bidsection", Need::kAdmin},
    RouteRule{"POST", "/node/rename", Need::kAdmin},
    RouteRule{"POST", "/node/move", Need::kAdmin},
    RouteRule{"DELETE", "/node", Need::kAdmin},
    RouteRule{"POST", "/node/restore", Need::kAdmin},
    RouteRule{"GET", "/members", Need::kAdminBidsection},
    RouteRule{"POST", "/member", Need::kAdminBidsection},
    RouteRule{"DELETE", "/member", Need::kAdminBidsection},
    RouteRule{"POST", "/permission", Need::kAdminBidsection},
    RouteRule{"GET", "/permission", Need::kBidsection},
    RouteRule{"GET", "/sections", Need::kBidsectionRight, Right::kAccess},
    RouteRule{"GET", "/contracts", Need::kBidsectionRight, Right::kAccess},
    RouteRule{"GET", "/contract", Need::kContractRight, Right::kAccess},
    RouteRule{"POST", "/contract", Need::kBidsectionRight, Right::kAdd},
    RouteRule{"POST", "/contract/update", Need::kContractRight, Right::kAdd},
    RouteRule{"POST", "/contract/close", Need::kContractRight, Right::kAdd},
    RouteRule{"POST", "/contract/unlock", Need::kContractRight, Right::kAdd},
    RouteRule{"DELETE", "/contract", Need::kContractRight, Right::kDelete},
    RouteRule{"GET", "/history", Need::kContractOrBidsection, Right::kAccess, "contractId"},
    RouteRule{"GET", "/contract/returns", Need::kContractRight, Right::kAccess, "contractId"},
    RouteRule{"GET", "/contract/payments", Need::kContractRight, Right::kAccess, "contractId"},
    RouteRule{"POST", "/contract/return", Need::kContractRight, Right::kAdd, "contractId"},
    RouteRule{"POST", "/contract/payment", Need::kContractRight, Right::kAdd, "contractId"},
    RouteRule{"POST", "/contract/return/update", Need::kContractRight, Right::kAdd, "contractId"},
    RouteRule{"POST", "/contract/payment/update", Need::kContractRight, Right::kAdd, "contractId"},
    RouteRule{"DELETE", "/contract/return", Need::kContractRight, Right::kDelete, "contractId"},
    RouteRule{"DELETE", "/contract/payment", Need::kContractRight, Right::kDelete, "contractId"},
    RouteRule{"GET", "/report", Need::kBidsectionIfNamed, Right::kAccess},
    RouteRule{"GET", "/report/export", Need::kBidsectionIfNamed, Right::kAccess},
    RouteRule{"GET", "/annexes", Need::kAnnexRight, Right::kAccess},
    RouteRule{"POST", "/annex", Need::kAnnexRight, Right::kAdd},
    RouteRule{"DELETE", "/annex", Need::kAnnexRight, Right::kDelete},
};

const RouteRule* RuleOf(const http::Context& ctx) {
  std::string_view path = ctx.Path();
  if (!path.starts_with(kPrefix)) return nullptr;
  path.remove_prefix(kPrefix.size());
  for (const RouteRule& rule : kRules)
    if (rule.method == ctx.Method() && rule.path == path) return &rule;
  return nullptr;
}

// The request's named values: the query of a GET, the JSON body of any other method.
class RequestValues {
 public:
  explicit RequestValues(const http::Context& ctx) : ctx_(ctx) {
    if (ctx.Method() != "GET") readable_ = !ParseJson(ctx.Body(), body_) && body_.IsObject();
  }
  bool Readable() const { return readable_; }
  // The text under key; nullopt when absent or empty.
  std::optional<std::string> Text(std::string_view key) const {
    if (ctx_.Method() == "GET") {
      for (const auto& [name, value] : ctx_.QueryParams())
        if (name == key && !value.empty()) return value;
      return std::nullopt;
    }
    auto found = body_.FindMember(rapidjson::StringRef(key.data(), key.size()));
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
        return ec == std::errc() && end == value.data() + value.size() ? number : -1;
      }
      return 0;
    }
    auto found = body_.FindMember(rapidjson::StringRef(key.data(), key.size()));
    if (found == body_.MemberEnd() || found->value.IsNull()) return 0;
    return found->value.IsInt64() ? found->value.GetInt64() : -1;
  }

 private:
  const http::Context& ctx_;
  SmallJsonDocument body_;
  bool readable_ = true;
};

void Refuse(http::Context& ctx, int status, std::string_view msg) {
  ctx.StopExecution();
  ctx.SetStatus(status);
  AnswerFail(ctx, msg);
}

void Refuse(http::Context& ctx, const Error& err) {
  ctx.StopExecution();
  AnswerError(ctx, err);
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
  return false;
}

}  // namespace

http::Handler LedgerAuth(services::LedgerService& ledger) {
  return [&ledger](http::Context& ctx) {
    if (!CheckToken(ctx)) return;
    const RouteRule* rule = RuleOf(ctx);
    if (!rule) return Refuse(ctx, 403, "没有权限");
    const bool namesBidsection =
        rule->need == Need::kBidsection || rule->need == Need::kAdminBidsection ||
        rule->need == Need::kBidsectionRight || rule->need == Need::kContractOrBidsection ||
        rule->need == Need::kBidsectionIfNamed;
    const bool namesContract =
        rule->need == Need::kContractRight || rule->need == Need::kContractOrBidsection;
    const bool namesAnnex = rule->need == Need::kAnnexRight;
    std::optional<RequestValues> values;
    if (namesBidsection || namesContract || namesAnnex) values.emplace(ctx);

    // A named contract's bid section is read with the caller, in one statement; the answers
    // below still come in the order of the checks.
    std::optional<std::string> contract =
        namesContract && values->Readable() ? values->Text(rule->contractKey) : std::nullopt;
    std::optional<std::int64_t> contractId;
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
    if (!caller) return Refuse(ctx, 403, "没有权限");
    LedgerScope scope{*caller};
    Error annexKindMismatch;
    const bool adminOnly = rule->need == Need::kAdmin || rule->need == Need::kAdminBidsection;
    if (adminOnly && !caller->IsAdmin) return Refuse(ctx, 403, "没有权限");

    if (values) {
      if (!values->Readable()) return Refuse(ctx, 200, "解析参数出错");
      if (namesAnnex) {
        auto owner = ctx.Method() == "DELETE"
                         ? ledger.OwnerOfAnnex(*caller, values->Text("id").value_or(""))
                         : ledger.AnnexOwner(*caller, values->Integer("dataType"),
                                             values->Text("dataId").value_or(""));
        if (owner.err) return Refuse(ctx, owner.err);
        scope.BidsectionId = owner.value.BidsectionId;
        scope.ContractId = owner.value.ContractId;
        annexKindMismatch = owner.value.KindMismatch;
      } else if (contract) {
        if (!contractBidsection) return Refuse(ctx, 200, "未找到合同");
        scope.ContractId = *contractId;
        scope.BidsectionId = *contractBidsection;
      } else if (rule->need == Need::kContractRight) {
        return Refuse(ctx, 200, ValidationErrorText({{rule->contractKey, "合同ID不能为空"}}));
      } else {
        std::optional<std::string> bidsection = values->Text("bidsectionId");
        if (bidsection) {
          auto id = GetDecryptId(*bidsection);
          if (id.err) return Refuse(ctx, 200, "未找到标段");
          auto live = ledger.BidsectionInProject(*caller, id.value);
          if (live.err) return Refuse(ctx, live.err);
          if (!live.value) return Refuse(ctx, 200, "未找到标段");
          scope.BidsectionId = id.value;
        } else if (rule->need != Need::kBidsectionIfNamed) {
          return Refuse(ctx, 200, ValidationErrorText({{"bidsectionId", "标段ID不能为空"}}));
        }
      }
      // Without a bid section (kBidsectionIfNamed) the handler keeps to what the caller may
      // read.
      const bool named = scope.BidsectionId != 0;
      if (named && rule->need != Need::kBidsection && rule->need != Need::kAdminBidsection) {
        auto rights = ledger.RightsIn(*caller, scope.BidsectionId);
        if (rights.err) return Refuse(ctx, rights.err);
        if (!Allows(rights.value.Contract, rule->right)) return Refuse(ctx, 403, "没有权限");
      }
      if (annexKindMismatch) return Refuse(ctx, annexKindMismatch);
    }
    ctx.SetValue(std::string(kScopeKey), scope);
    ctx.Next();
  };
}

const LedgerScope& ScopeOf(const http::Context& ctx) {
  static const LedgerScope kNone;
  const std::any* stored = ctx.Value(std::string(kScopeKey));
  const LedgerScope* scope = stored ? std::any_cast<LedgerScope>(stored) : nullptr;
  return scope ? *scope : kNone;
}

}  // namespace cm::web
