// The folder and bid-section tree of the ledger.
#include "web/api/ledger_api.h"
#include "web/middleware/ledger_access.h"
#include "web/utils/binding.h"
#include "web/utils/response.h"
#include "web/utils/utils.h"

namespace cm::web {

using viewmodels::LedgerNodeRequest;

namespace {

// Reads the JSON body into a node request; false with the answer written when it cannot.
bool ReadNode(http::Context& ctx, LedgerNodeRequest& request) {
  // ReadJson's result tests true on failure, the reverse of this helper's own. Callers return at
  // once on false, because the answer is already written; a second one must not follow.
  if (!ReadJson(ctx, request)) return true;
  AnswerFail(ctx, "解析参数出错");
  return false;
}

}  // namespace

void LedgerApi::GetTree() {
  // The tree operations take only the caller from the scope; its bid section and contract are not
  // used in them.
  auto tree = ServiceLedger.Tree(ScopeOf(Ctx).Caller);
  if (tree.err) return AnswerError(Ctx, tree.err);
  AnswerOkWith(Ctx, "data", [&](JsonWriter& w) { viewmodels::WriteJson(w, tree.value); });
}

void LedgerApi::PostFolder() {
  LedgerNodeRequest request;
  if (!ReadNode(Ctx, request)) return;
  // No Idempotency-Key is read for folders or bid sections, so a repeated request reaches the
  // service as a new one.
  auto created = ServiceLedger.CreateFolder(ScopeOf(Ctx).Caller, request);
  if (created.err) return AnswerError(Ctx, created.err);
  AnswerWith(Ctx, 0, "新增成功", "data", [&](JsonWriter& w) {
    w.StartObject().Key("id").String(EncryptId(created.value)).EndObject();
  });
}

void LedgerApi::PostBidsection() {
  LedgerNodeRequest request;
  if (!ReadNode(Ctx, request)) return;
  auto created = ServiceLedger.CreateBidsection(ScopeOf(Ctx).Caller, request);
  if (created.err) return AnswerError(Ctx, created.err);
  AnswerWith(Ctx, 0, "新增成功", "data", [&](JsonWriter& w) {
    w.StartObject();
    // A new bid section has two ids, one for its node in the tree and one for the bid section
    // itself. They are not interchangeable, so both are returned, each encrypted.
    w.Key("id").String(EncryptId(created.value.NodeId));
    w.Key("bidsectionId").String(EncryptId(created.value.BidsectionId));
    w.EndObject();
  });
}

void LedgerApi::PostNodeRename() {
  LedgerNodeRequest request;
  if (!ReadNode(Ctx, request)) return;
  // Rename, move, delete and restore bind the same request type; the service method called is what
  // tells them apart. Each returns an error or nothing, so success carries a message without data.
  if (Error err = ServiceLedger.RenameNode(ScopeOf(Ctx).Caller, request))
    return AnswerError(Ctx, err);
  AnswerOk(Ctx, "修改成功");
}

void LedgerApi::PostNodeMove() {
  LedgerNodeRequest request;
  if (!ReadNode(Ctx, request)) return;
  if (Error err = ServiceLedger.MoveNode(ScopeOf(Ctx).Caller, request))
    return AnswerError(Ctx, err);
  AnswerOk(Ctx, "移动成功");
}

void LedgerApi::DeleteNode() {
  LedgerNodeRequest request;
  if (!ReadNode(Ctx, request)) return;
  // Reads its node from the JSON body although the method is DELETE, as the other writes of the
  // tree do.
  if (Error err = ServiceLedger.DeleteNode(ScopeOf(Ctx).Caller, request))
    return AnswerError(Ctx, err);
  AnswerOk(Ctx, "删除成功");
}

void LedgerApi::PostNodeRestore() {
  LedgerNodeRequest request;
  if (!ReadNode(Ctx, request)) return;
  // Takes the same request as DeleteNode and passes it to the service unchanged.
  if (Error err = ServiceLedger.RestoreNode(ScopeOf(Ctx).Caller, request))
    return AnswerError(Ctx, err);
  AnswerOk(Ctx, "恢复成功");
}

}  // namespace cm::web
