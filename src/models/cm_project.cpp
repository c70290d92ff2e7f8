/*
 * Ties the thirty fields of CmProject to the columns of its table. Columns() builds the list on
 * its first call and gives out the same read-only object from then on. Beside the column name and
 * the member pointer, an entry carries a kind and a flag, which the struct itself does not show.
 */
#include "models/cm_project.h"

namespace cm::models {

const std::vector<db::Column<CmProject>>& CmProject::Columns() {
  using K = db::ColumnKind;
  // An id in a name does not mean an integer: category_id, staff_id, inside_categoryid, bill_id
  // and chapter_id are kText, while enterprise_id, user_id and standard_id are kInt. secret is the
  // one column flagged kSecret; the flag lives only in this list, so rewriting the entry with
  // kNone would drop it. create_time is the one kNullable column.
  static const std::vector<db::Column<CmProject>> columns = {
      {"id", &CmProject::Id, K::kInt, db::kAutoIncrement},
      {"code", &CmProject::Code, K::kText, db::kNone},
      {"enterprise_id", &CmProject::EnterpriseId, K::kInt, db::kNone},
      {"user_id", &CmProject::UserId, K::kInt, db::kNone},
      {"user_account", &CmProject::UserAccount, K::kText, db::kNone},
      {"category_id", &CmProject::CategoryId, K::kText, db::kNone},
      {"category", &CmProject::Category, K::kText, db::kNone},
      {"staff_id", &CmProject::StaffId, K::kText, db::kNone},
      {"staff_name", &CmProject::StaffName, K::kText, db::kNone},
      {"create_time", &CmProject::CreateTime, K::kTime, db::kNullable},
      {"create_name", &CmProject::CreateName, K::kText, db::kNone},
      {"create_category", &CmProject::CreateCategory, K::kText, db::kNone},
      {"inside_categoryid", &CmProject::InsideCategoryid, K::kText, db::kNone},
      {"inside_category", &CmProject::InsideCategory, K::kText, db::kNone},
      {"max_user", &CmProject::MaxUser, K::kInt, db::kNone},
      {"name", &CmProject::Name, K::kText, db::kNone},
      {"creator", &CmProject::Creator, K::kInt, db::kNone},
      {"status", &CmProject::Status, K::kInt, db::kNone},
      {"remark", &CmProject::Remark, K::kText, db::kNone},
      {"bill_id", &CmProject::BillId, K::kText, db::kNone},
      {"chapter_id", &CmProject::ChapterId, K::kText, db::kNone},
      {"standard_id", &CmProject::StandardId, K::kInt, db::kNone},
      {"valuation", &CmProject::Valuation, K::kText, db::kNone},
      {"qrcode_json", &CmProject::QrcodeJson, K::kText, db::kNone},
      {"dealpay_json", &CmProject::DealpayJson, K::kText, db::kNone},
      {"custom", &CmProject::Custom, K::kInt, db::kNone},
      {"can_api", &CmProject::CanApi, K::kInt, db::kNone},
      {"secret", &CmProject::Secret, K::kText, db::kSecret},
      {"page_show", &CmProject::PageShow, K::kText, db::kNone},
      {"page_path", &CmProject::PagePath, K::kText, db::kNone},
  };
  // The reference stays valid until statics are destroyed at program exit.
  return columns;
}

}  // namespace cm::models
