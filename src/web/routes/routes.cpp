/*
 * Builds the services and ties each URL to a controller operation. Configure fills the shared
 * services first, then opens one party per URL group, gives it its token check and mounts the
 * operations, whose names yield method and path. At request time a handler fetches the shared
 * services, makes a controller on the stack and calls the operation. Ledger routes come from a
 * table instead, and each passes AdmitLedgerRequest before its operation runs.
 */
#include "web/routes/routes.h"

#include <cstdlib>
#include <memory>

#include <spdlog/spdlog.h>

#include "services/contract_service.h"
#include "services/ledger_service.h"
#include "services/login_service.h"
#include "services/project_account_service.h"
#include "services/upload_service.h"
#include "web/api/contract_api.h"
#include "web/api/ledger_api.h"
#include "web/api/login_api.h"
#include "web/api/oss_api.h"
#include "web/api/project_account_api.h"
#include "web/api/upload_api.h"
#include "web/middleware/doors.h"
#include "web/middleware/jwt.h"
#include "web/middleware/ledger_access.h"
#include "web/middleware/session.h"

namespace cm::routes {

namespace {

// The services are built once and live as long as the process; handlers refer to them.
struct SharedServices {
  // These pointers are empty until Configure fills them; handlers dereference them without a
  // check, so Configure must have run before the first request is served.
  std::unique_ptr<services::ProjectAccountService> project_account;
  std::unique_ptr<services::LoginService> login;
  std::unique_ptr<services::ContractService> contract;
  std::unique_ptr<services::UploadService> upload;
  std::unique_ptr<services::LedgerService> ledger;
};

SharedServices& Services() {
  // Created on the first call and the same object ever after, which lets the macro's handlers find
  // the services without capturing anything.
  static SharedServices services;
  return services;
}

// Registers a controller operation under the route that its name gives (see
// RouteFromOperationName); a fresh controller serves each request.
#define CM_OPERATION(party, Api, Op, ...)                   \
  Mount(party, #Op, [](http::Context& ctx) {                \
    [[maybe_unused]] SharedServices& services = Services(); \
    Api api{__VA_ARGS__};                                   \
    api.Op();                                               \
  })

// The ledger's routes: each operation (its name gives its route) with what it needs of the
// caller. The route table and the access check both read this one list.
struct LedgerRoute {
  // Both the text that gives the URL and the text in a log line about a bad name, so renaming an
  // operation moves its route.
  std::string_view operation;
  // A pointer to a member function: it is called on the LedgerApi made for the request.
  void (web::LedgerApi::*handle)();
  // Left-out parts take LedgerAccess's defaults: the right kAccess and the contract key "id".
  web::LedgerAccess access;
};

using web::LedgerApi;
using enum web::LedgerNeed;
// Short names that let the table's rows read as need, right, key.
constexpr web::LedgerRight kAccess = web::LedgerRight::kAccess;
constexpr web::LedgerRight kAdd = web::LedgerRight::kAdd;
constexpr web::LedgerRight kDelete = web::LedgerRight::kDelete;

// A row reads as name, operation, access. For GetHistory the contract is looked for under
// "contractId"; if that is absent, "bidsectionId" must name the bid section, and either way the
// caller needs the access right there. A new row is all a new ledger operation needs to be mounted
// and checked. Rows that act on a contract's returns or payments use "contractId" as the key,
// while those on the contract itself keep the default "id".
constexpr LedgerRoute kLedgerRoutes[] = {
    {"GetTree", &LedgerApi::GetTree, {kCaller}},
    {"PostFolder", &LedgerApi::PostFolder, {kAdmin}},
    {"PostBidsection", &LedgerApi::PostBidsection, {kAdmin}},
    {"PostNodeRename", &LedgerApi::PostNodeRename, {kAdmin}},
    {"PostNodeMove", &LedgerApi::PostNodeMove, {kAdmin}},
    {"DeleteNode", &LedgerApi::DeleteNode, {kAdmin}},
    {"PostNodeRestore", &LedgerApi::PostNodeRestore, {kAdmin}},
    {"GetHistory", &LedgerApi::GetHistory, {kContractOrBidsection, kAccess, "contractId"}},
    {"GetMembers", &LedgerApi::GetMembers, {kAdminBidsection}},
    {"PostMember", &LedgerApi::PostMember, {kAdminBidsection}},
    {"DeleteMember", &LedgerApi::DeleteMember, {kAdminBidsection}},
    {"PostPermission", &LedgerApi::PostPermission, {kAdminBidsection}},
    {"GetPermission", &LedgerApi::GetPermission, {kBidsection}},
    {"GetSections", &LedgerApi::GetSections, {kBidsectionRight, kAccess}},
    {"GetContracts", &LedgerApi::GetContracts, {kBidsectionRight, kAccess}},
    {"GetContract", &LedgerApi::GetContract, {kContractRight, kAccess}},
    {"PostContract", &LedgerApi::PostContract, {kBidsectionRight, kAdd}},
    {"PostContractUpdate", &LedgerApi::PostContractUpdate, {kContractRight, kAdd}},
    {"PostContractClose", &LedgerApi::PostContractClose, {kContractRight, kAdd}},
    {"PostContractUnlock", &LedgerApi::PostContractUnlock, {kContractRight, kAdd}},
    {"DeleteContract", &LedgerApi::DeleteContract, {kContractRight, kDelete}},
    {"GetContractReturns", &LedgerApi::GetContractReturns, {kContractRight, kAccess, "contractId"}},
    {"GetContractPayments",
     &LedgerApi::GetContractPayments,
     {kContractRight, kAccess, "contractId"}},
    {"PostContractReturn", &LedgerApi::PostContractReturn, {kContractRight, kAdd, "contractId"}},
    {"PostContractPayment", &LedgerApi::PostContractPayment, {kContractRight, kAdd, "contractId"}},
    {"PostContractReturnUpdate",
     &LedgerApi::PostContractReturnUpdate,
     {kContractRight, kAdd, "contractId"}},
    {"PostContractPaymentUpdate",
     &LedgerApi::PostContractPaymentUpdate,
     {kContractRight, kAdd, "contractId"}},
    {"DeleteContractReturn",
     &LedgerApi::DeleteContractReturn,
     {kContractRight, kDelete, "contractId"}},
    {"DeleteContractPayment",
     &LedgerApi::DeleteContractPayment,
     {kContractRight, kDelete, "contractId"}},
    {"GetReport", &LedgerApi::GetReport, {kBidsectionIfNamed, kAccess}},
    {"GetReportExport", &LedgerApi::GetReportExport, {kBidsectionIfNamed, kAccess}},
    {"GetAnnexes", &LedgerApi::GetAnnexes, {kAnnexRight, kAccess}},
    {"PostAnnex", &LedgerApi::PostAnnex, {kAnnexRight, kAdd}},
    {"DeleteAnnex", &LedgerApi::DeleteAnnex, {kAnnexRight, kDelete}},
};

// The name's leading verb is the HTTP method and the rest the path under the party's prefix:
// GetFile under "/api/upload" becomes GET /api/upload/file, and a bare Post is the prefix itself.
void Mount(http::Party& party, std::string_view operation, http::Handler handler) {
  if (!party.HandleOperation(operation, std::move(handler))) {
    // A bad name ends the process while the routes are being set up, before it listens, instead of
    // leaving a route that silently does not exist.
    spdlog::critical("route table: operation {} names no route", operation);
    std::exit(1);
  }
}

}  // namespace

void Configure(bootstrap::Bootstrapper& app) {
  // The services are stored before any route is mounted, because the handlers reach them through
  // this same object.
  SharedServices& services = Services();
  services.project_account = services::NewProjectAccountService();
  services.login = services::NewLoginService();
  services.contract = services::NewContractService();
  services.upload = services::NewUploadService();
  services.ledger = services::NewLedgerService();

  // A reference to the application's own router; the parties below add their routes to it.
  http::Router& router = app.App();

  http::Party login(router, "/api/login");
  // The arguments after the operation are expanded inside the handler, so ctx and services there
  // are the handler's own variables, not the local of this function.
  CM_OPERATION(login, web::LoginApi, Post, ctx, *services.login);
  CM_OPERATION(login, web::LoginApi, PostOut, ctx, *services.login);
  // Account creation alone may be closed to all but admins (CM_SIGNUP=admin).
  http::Party signup(router, "/api/login");
  // A second party on the same prefix, so that this check covers account creation alone: put on
  // the party above, it would also demand a token for logging in.
  signup.Use(web::SignupAuth(*services.login));
  CM_OPERATION(signup, web::LoginApi, PostCreateAccount, ctx, *services.login);

  http::Party project_account(router, "/api/projectAccount");
  // Every operation of this group needs a token, GET included.
  project_account.Use(web::JwtAuth);
  CM_OPERATION(project_account, web::ProjectAccountApi, Get, ctx, *services.project_account);

  http::Party contract(router, "/api/contract");
  // This check goes by the HTTP method, so an operation's name also decides whether it needs a
  // token: GetSection is open unless reads_need_token is set, DeleteSection never is. Renaming a
  // Post operation to Get would open it in the same way.
  contract.Use(web::SessionsAuth);
  CM_OPERATION(contract, web::ContractApi, GetSectionAll, ctx, *services.contract);
  CM_OPERATION(contract, web::ContractApi, GetSection, ctx, *services.contract);
  CM_OPERATION(contract, web::ContractApi, PostSectionDepth, ctx, *services.contract);
  CM_OPERATION(contract, web::ContractApi, PostSectionSerial, ctx, *services.contract);
  CM_OPERATION(contract, web::ContractApi, PostSectionSerialUpdate, ctx, *services.contract);
  CM_OPERATION(contract, web::ContractApi, PostSectionTemplate, ctx, *services.contract);
  CM_OPERATION(contract, web::ContractApi, PostSectionAdd, ctx, *services.contract);
  CM_OPERATION(contract, web::ContractApi, PostSectionSave, ctx, *services.contract);
  CM_OPERATION(contract, web::ContractApi, PostSectionCode, ctx, *services.contract);
  CM_OPERATION(contract, web::ContractApi, DeleteSection, ctx, *services.contract);
  CM_OPERATION(contract, web::ContractApi, PostFile, ctx, *services.contract);
  CM_OPERATION(contract, web::ContractApi, GetSectionHistory, ctx, *services.contract);
  CM_OPERATION(contract, web::ContractApi, PostSectionRestore, ctx, *services.contract);
  CM_OPERATION(contract, web::ContractApi, GetSectionExport, ctx, *services.contract);
  CM_OPERATION(contract, web::ContractApi, PostSectionImport, ctx, *services.contract);

  http::Party upload(router, "/api/upload");
  // Covers both storing and sending back; the setting is read on each request.
  upload.Use(web::UploadsAuth);
  // The controller is filled by position, so the arguments must follow the order of its fields:
  // context, contract service, upload service.
  CM_OPERATION(upload, web::UploadApi, Post, ctx, *services.contract, *services.upload);
  CM_OPERATION(upload, web::UploadApi, GetFile, ctx, *services.contract, *services.upload);

  // The contract ledger: every route passes the one access check with what the table declares
  // it needs.
  http::Party ledger(router, "/api/ledger");
  // The handlers keep a reference to their row. That holds because the table has static storage; a
  // copy made in this loop would be gone by the time a request arrives.
  for (const LedgerRoute& route : kLedgerRoutes)
    Mount(ledger, route.operation, [&route](http::Context& ctx) {
      // Fetched when the request comes in, so only the row has to be captured.
      services::LedgerService& service = *Services().ledger;
      // On false the refusal is already written, so the handler just returns; the operation must
      // not run, since it would find no checked scope.
      if (!web::AdmitLedgerRequest(ctx, service, route.access)) return;
      web::LedgerApi api{ctx, service};
      (api.*route.handle)();
    });

  http::Party oss(router, "/api/oss");
  // The name gives the route GET /api/oss/signature, which the call below repeats as text; if one
  // changes, the other must follow.
  CM_OPERATION(oss, web::OssApi, GetSignature, ctx);
  // Signing is computation only: no worker-pool round trip for it.
  router.RunOnIoThread("GET", "/api/oss/signature");
}

}  // namespace cm::routes
