// Annexes of the ledger's returns, payments and contracts: their owners for the access check,
// lists, and adds and deletes that keep the owner's annex count in their own transaction.
#include <algorithm>

#include "comm/oss_policy.h"
#include "services/ledger_service_impl.h"
#include "web/utils/utils.h"

namespace cm::services {

namespace {

constexpr std::size_t kMaxAnnexNameChars = 64;  // cm_annex.name
constexpr std::size_t kMaxOssUrlChars = 255;    // cm_annex.oss_url

// An object key that a browser can have uploaded with the service's policy: below its directory,
// with no step out of it and nothing a key or a later URL would read otherwise.
bool IsPolicyObjectKey(std::string_view path) {
  // The directory's own name passes starts_with, so the size test is what refuses it: a key has to
  // name something below kUploadDir.
  if (!path.starts_with(oss::kUploadDir) || path.size() == oss::kUploadDir.size()) return false;
  // Two dots in a row are refused wherever they stand, not only as a whole path step, so a name
  // like "a..b.pdf" is turned down as well.
  if (path.find("..") != std::string_view::npos) return false;
  return std::none_of(path.begin(), path.end(), [](char c) {
    // The cast keeps UTF-8 names usable: where char is signed, the bytes of Chinese text are
    // negative and would compare as less than 0x20.
    return c == '\\' || (static_cast<unsigned char>(c) < 0x20) || c == 0x7F;
  });
}

}  // namespace

// Finds the bid section and contract of the record an annex belongs to. A wrong kind for that
// record is not returned as the error: it goes into KindMismatch beside valid ids, so a caller can
// settle access first and report the mismatch afterwards.
Result<AnnexOwnerIds> ledgerService::AnnexOwner(const LedgerCaller& caller, std::int64_t dataType,
                                                std::string_view encryptedDataId) {
  if (dataType == 0) return {{}, FieldError("dataType", "附件类型不能为空")};
  // Quality and safety annexes (2, 3) belong to inspections, which this service does not keep.
  if (!dao::IsLedgerAnnexKind(dataType))
    return {{},
            FieldError("dataType",
                       "附件类型应为1(回款证明)、4(收入合同文件)、5(支出证明)或6(支出合同文件)")};
  if (encryptedDataId.empty()) return {{}, FieldError("dataId", "所属记录ID不能为空")};
  // One answer serves both an id that does not decrypt and a record not found in the caller's
  // project, so the reply does not tell the two apart.
  const Error missing = Error::NotFound(std::string(dao::AnnexOwnerMissing(dataType)));
  auto dataId = web::GetDecryptId(encryptedDataId);
  if (dataId.err) return {{}, missing};
  auto owner = ledgerAnnexDao_.Owner(caller.ProjectId, dataType, dataId.value);
  if (owner.err) return {{}, Error::Internal("查询失败")};
  if (owner.value.DataId == 0) return {{}, missing};
  AnnexOwnerIds ids{owner.value.BidsectionId, owner.value.ContractId, {}};
  // Each accepted kind implies a contract type, and the record's own type has to equal it.
  if (owner.value.ContractsType != dao::ContractsTypeOfAnnexKind(dataType))
    ids.KindMismatch = FieldError("dataType", "附件类型与所属记录不符");
  return {ids, {}};
}

// The counterpart of AnnexOwner for an annex that already exists. The request names no kind here,
// so KindMismatch stays empty.
Result<AnnexOwnerIds> ledgerService::OwnerOfAnnex(const LedgerCaller& caller,
                                                  std::string_view encryptedAnnexId) {
  if (encryptedAnnexId.empty()) return {{}, FieldError("id", "附件ID不能为空")};
  auto id = web::GetDecryptId(encryptedAnnexId);
  if (id.err) return {{}, Error::NotFound("未找到附件")};
  auto owner = ledgerAnnexDao_.OwnerOfAnnex(caller.ProjectId, id.value);
  if (owner.err) return {{}, Error::Internal("查询失败")};
  if (owner.value.DataId == 0) return {{}, Error::NotFound("未找到附件")};
  return {{owner.value.BidsectionId, owner.value.ContractId, {}}, {}};
}

// The rows are read by kind and record id alone, so the record must have been resolved through
// AnnexOwner, with its project and access settled, before this is called.
Result<viewmodels::LedgerAnnexPage> ledgerService::Annexes(
    const LedgerCaller&, const viewmodels::LedgerAnnexQuery& query) {
  if (Error err = viewmodels::CheckPaging(query.Page, query.PageSize)) return {{}, err};
  auto dataId = web::GetDecryptId(query.DataId);
  if (dataId.err) return {{}, Error::NotFound(std::string(dao::AnnexOwnerMissing(query.DataType)))};
  dao::AnnexDao::AnnexPage read =
      annexDao_.GetList(query.DataType, dataId.value, query.Page, query.PageSize);
  return {{read.total, query.Page, query.PageSize, std::move(read.rows)}, {}};
}

// Checks the request, turns either source into one OssUrl, then leaves the annex, its history
// entry and the idempotency key to a single Add call. keyed is assigned only after that call; an
// earlier return with a field error leaves it as the caller passed it.
Result<std::int64_t> ledgerService::AddAnnex(const LedgerCaller& caller, std::int64_t bidsectionId,
                                             const viewmodels::LedgerAnnexRequest& request,
                                             const IdempotencyKey& key,
                                             const AnswerRenderer<std::int64_t>& render,
                                             KeyedAnswer& keyed) {
  if (request.Name.empty()) return {0, FieldError("name", "文件名不能为空")};
  if (CharCount(request.Name) > kMaxAnnexNameChars)
    return {0, FieldError("name", "文件名不能超过64个字符")};
  const bool byUpload = !request.UploadId.empty();
  // The two flags are equal when both sources are given (true == true) and when neither is (false
  // == false); exactly one source gets past this line.
  if (byUpload == !request.Path.empty())
    return {0, FieldError("uploadId", "uploadId与path应给出且只给出其一")};

  dao::AnnexAdd add;
  add.ProjectId = caller.ProjectId;
  add.BidsectionId = bidsectionId;
  add.DataType = request.DataType;
  add.AccountId = caller.AccountId;
  add.Name = request.Name;
  if (byUpload) {
    // Stored uploads carry no project: any document the service stored may be attached.
    auto uploadId = web::GetDecryptId(request.UploadId);
    if (uploadId.err) return {0, FieldError("uploadId", "未找到上传的文件")};
    auto upload = uploadDao_.GetFile(uploadId.value);
    if (upload.err) return {0, Error::Internal("查询失败")};
    if (upload.value.Id == 0) return {0, FieldError("uploadId", "未找到上传的文件")};
    // This path comes from the upload record and not from the request, so the object key rules of
    // the other branch are not applied to it.
    add.OssUrl = upload.value.Path;
  } else {
    if (!IsPolicyObjectKey(request.Path) || CharCount(request.Path) > kMaxOssUrlChars)
      return {0, FieldError("path", "应为" + std::string(oss::kUploadDir) +
                                        "下的对象路径,不含..,不超过255个字符")};
    add.OssUrl = request.Path;
  }
  auto dataId = web::GetDecryptId(request.DataId);
  if (dataId.err)
    return {0, Error::NotFound(std::string(dao::AnnexOwnerMissing(request.DataType)))};
  add.DataId = dataId.value;

  // keyedWrite keeps a pointer to this variable, so it has to outlive the Add call; it is read
  // only afterwards, by KeyedOutcome.
  dao::StoredKey stored;
  const dao::KeyedWrite<std::int64_t> keyedWrite{ClaimOf(caller, key), &stored, render};
  auto added = ledgerAnnexDao_.Add(add, Entry(caller, "addAnnex"), &keyedWrite);
  keyed = KeyedOutcome(added.err, keyedWrite.Claim, stored);
  // The empty result carries neither an id nor an error, so callers must look at keyed before they
  // use the returned value.
  if (keyed.Outcome != KeyOutcome::kFresh) return {};
  return added;
}

// Only the id is checked here. Whatever Delete reports goes back to the caller unchanged.
Error ledgerService::DeleteAnnex(const LedgerCaller& caller, std::int64_t bidsectionId,
                                 std::string_view encryptedAnnexId) {
  auto id = web::GetDecryptId(encryptedAnnexId);
  if (id.err) return Error::NotFound("未找到附件");
  return ledgerAnnexDao_.Delete(caller.ProjectId, bidsectionId, id.value,
                                Entry(caller, "deleteAnnex"));
}

}  // namespace cm::services
