#pragma once
// The rules of a section import, as pure functions over a read worksheet and the tree it goes
// into: which rows are sections, what is wrong with them (by row), and the rows to insert.
#include <cstdint>
#include <string>
#include <vector>

#include "comm/datetime.h"
#include "comm/section_workbook.h"
#include "dao/tree_contract_dao.h"
#include "web/viewmodels/tree_section_excel.h"

namespace cm::services {

// One section row of an import sheet; its code ("1-2-10") split into serials.
struct SheetSection {
  std::int64_t Row = 0;
  std::vector<std::int64_t> Serials;
  std::string Name;
  std::string Code2;
};

// The most section rows one sheet may hold (the tree views' cap).
inline constexpr std::size_t kMaxImportRows = dao::TreeContractDao::kMaxTreeRows;

// The sheet's sections: the first row holding 编号 and 名称 (and optionally 第二编号) is the
// header, columns in any order; every later non-empty row is a section. Everything wrong that
// the sheet alone shows is added to failures with its row.
std::vector<SheetSection> ReadImportSheet(const comm::SheetRows& sheet,
                                          std::vector<viewmodels::SectionImportFailure>& failures);

// The rows that put the sections under the target: a code's parent is the section of its parent
// code in the sheet, else the section with that code under the target, and a one-part code hangs
// under the target itself; siblings keep the sheet's order and take serials after the parent's
// existing children. Ids continue after the table's highest. Failures (with rows) when a parent
// is missing or carries a contract, or a code would exceed 32 characters; plan lists what each
// row becomes.
std::vector<models::CmTreeContracts> PlanImport(
    const std::vector<SheetSection>& sections, const dao::TreeContractDao::ImportTarget& target,
    DateTime now, std::vector<viewmodels::SectionImportItem>& plan,
    std::vector<viewmodels::SectionImportFailure>& failures);

}  // namespace cm::services
