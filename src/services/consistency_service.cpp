/*
 * Compares a snapshot of the store with the values its own rows imply and turns each difference
 * into a finding, with a ready write where the value can be derived. FindInconsistencies indexes
 * contracts and uploads, then runs the checks of section paths, attachments, folder tree, ledger
 * and annex counts, which add to one list. Both trees go through DerivePaths and then
 * CheckPlacement, and money is compared as whole cents. ConsistencyService::Check only reports;
 * Repair runs the same checks, splits the findings by whether they carry a write and, when asked
 * to apply, performs those writes in one transaction.
 */
#include "services/consistency_service.h"

#include "comm/ledger_rules.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "comm/json_writer.h"

namespace cm::services {

namespace {

using dao::DerivedColumn;
using dao::DerivedWrite;

constexpr std::size_t kMaxPathChars = 32;  // attribution and code are VARCHAR(32)

// ---- exact amounts: decimal texts as whole cents

std::optional<std::int64_t> Cents(std::string_view text) {
  // Gives nothing when there is no whole part, when more than two digits follow the point, or when
  // the whole part does not fit 64 bits. "-12.5" gives -1250, "7" gives 700 and ".5" gives
  // nothing.
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  if (whole.empty() || fraction.size() > 2) return std::nullopt;
  std::int64_t units = 0;
  auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), units);
  // from_chars stops at the first character it cannot use and still succeeds, so the end is
  // compared too; otherwise "12a" would read as 12.
  if (ec != std::errc() || end != whole.data() + whole.size()) return std::nullopt;
  std::int64_t cents = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    // Missing fraction digits count as zeros: for "12.5" the loop takes 5, then 0, and cents
    // becomes 50, not 5.
    const char c = i < fraction.size() ? fraction[i] : '0';
    if (c < '0' || c > '9') return std::nullopt;
    cents = cents * 10 + (c - '0');
  }
  const std::int64_t total = units * 100 + cents;
  // The sign is applied to the total because the whole part alone can lose it: in "-0.05" the
  // units are 0.
  return negative ? -total : total;
}

// Writes the form with exactly two decimals: -5 becomes "-0.05" and 1200 becomes "12.00".
std::string CentsText(std::int64_t cents) {
  const bool negative = cents < 0;
  // The negation is done unsigned because the smallest 64-bit value has no positive counterpart in
  // the signed type.
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
  std::string fraction = std::to_string(magnitude % 100);
  // Without the padding 1205 cents would come out as "12.5", which reads back as 1250.
  if (fraction.size() < 2) fraction.insert(0, "0");
  return (negative ? "-" : "") + std::to_string(magnitude / 100) + "." + fraction;
}

// ---- paths derived along the parent chain

enum class PathState { kUnknown, kOk, kMissingParent, kCycle, kBrokenAbove };

// The place a node should have according to its parent chain. Depth and Attribution carry a
// meaning only when State is kOk.
struct DerivedPath {
  PathState State = PathState::kUnknown;
  std::int64_t Depth = 0;
  std::string Attribution;
  // Set when the row or an ancestor shares its place with another row (a repeated serial or
  // tree_id): paths would then collide, so no path below is rewritten without a person's
  // decision.
  bool Ambiguous = false;
};

// Both marks are negative, so they cannot be mistaken for an index into the rows.
constexpr long kTop = -1;
constexpr long kMissing = -2;

// parent[i]: the index of node i's parent, kTop or kMissing. A top node has the empty path and
// depth topDepth[i]; every other node its parent's derived depth + 1 and the parent's derived
// children prefix. Nodes on a cycle, or below a node that cannot be placed, get no path.
std::vector<DerivedPath> DerivePaths(const std::vector<long>& parent,
                                     const std::vector<std::int64_t>& serial,
                                     const std::vector<std::int64_t>& topDepth,
                                     const std::vector<char>& shared) {
  // Each walk climbs from an unresolved node to one whose state is known, then unwinds downwards
  // filling in the paths. A chain with serials 3, 2, 5 under a top depth of 0 gets the
  // attributions "", "3-" and "3-2-" and the depths 0, 1 and 2. Values build on the parent's
  // derived path, not its stored one, so one pass gives the right result for a whole subtree even
  // when several levels are wrong.
  const std::size_t n = parent.size();
  std::vector<DerivedPath> out(n);
  // Not reset between walks: every node a walk visits leaves it with a final state, so a later
  // walk stops at that node before looking at this mark.
  std::vector<char> onWalk(n, 0);
  for (std::size_t start = 0; start < n; ++start) {
    std::vector<std::size_t> walk;
    std::size_t cur = start;
    while (out[cur].State == PathState::kUnknown) {
      // The walk has come back to one of its own nodes. Those from its first occurrence onwards
      // form the cycle; those before it merely lead in. With A below B, B below C and C below B,
      // the nodes B and C become kCycle, and A stays on the walk to become kBrokenAbove.
      if (onWalk[cur]) {
        auto from = std::find(walk.begin(), walk.end(), cur);
        for (auto it = from; it != walk.end(); ++it) out[*it].State = PathState::kCycle;
        walk.erase(from, walk.end());
        break;
      }
      onWalk[cur] = 1;
      const long p = parent[cur];
      if (p == kTop) {
        // A top node's serial is not in its own attribution; it enters the paths through its
        // children's prefix.
        out[cur] = DerivedPath{PathState::kOk, topDepth[cur], "", shared[cur] != 0};
        break;
      }
      if (p == kMissing) {
        out[cur].State = PathState::kMissingParent;
        break;
      }
      // Only nodes with a real parent index get this far, which is what makes the cast of
      // parent[*it] below valid.
      walk.push_back(cur);
      cur = static_cast<std::size_t>(p);
    }
    // Goes from the node nearest the top downwards, so that each parent is resolved before its
    // child reads it.
    for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
      const auto up = static_cast<std::size_t>(parent[*it]);
      if (out[up].State == PathState::kOk) {
        // Ambiguity is inherited: once one ancestor shares its place, every path below it is
        // marked as well.
        out[*it] = DerivedPath{PathState::kOk, out[up].Depth + 1,
                               out[up].Attribution + std::to_string(serial[up]) + "-",
                               out[up].Ambiguous || shared[*it] != 0};
      } else {
        out[*it].State = PathState::kBrokenAbove;
      }
    }
  }
  return out;
}

// Collects the findings in the order the checks add them. Leaving out the fix makes a finding
// report-only, and Repair then lists it under Left.
class Findings {
 public:
  void Add(CheckArea area, std::string_view table, std::int64_t id, std::string problem,
           std::string expected, std::string actual, std::optional<DerivedWrite> fix = {}) {
    list_.push_back(Finding{area, std::string(table), id, std::move(problem), std::move(expected),
                            std::move(actual), std::move(fix)});
  }
  // Moves the list out, so it is to be called once, after the last check.
  std::vector<Finding> Take() { return std::move(list_); }

 private:
  std::vector<Finding> list_;
};

DerivedWrite Write(DerivedColumn column, std::int64_t id, std::string value) {
  return DerivedWrite{column, id, std::move(value)};
}

// The write of a derived path value, unless the path is ambiguous.
std::optional<DerivedWrite> Mend(const DerivedPath& derived, DerivedColumn column, std::int64_t id,
                                 std::string value) {
  // The finding is still reported by the caller; it just carries no write.
  if (derived.Ambiguous) return std::nullopt;
  return Write(column, id, std::move(value));
}

// The placement checks shared by both trees: parent, cycle, depth, attribution.
struct PlacedRow {
  std::int64_t Id = 0;
  std::int64_t Depth = 0;
  std::string Attribution;
  std::int64_t ParentKey = 0;  // what parent_id holds
};

// What differs between the two trees for the shared placement check: the names used in messages
// and the columns a fix writes to.
struct PathColumns {
  CheckArea Area;
  std::string_view Table;
  std::string_view ParentName;  // "tree_id" or "id"
  DerivedColumn Depth;
  DerivedColumn Attribution;
};

// Reports placement findings; true when the row's derived path is known (further checks may
// use it) and fits the column.
bool CheckPlacement(Findings& findings, const PathColumns& columns, const PlacedRow& row,
                    const DerivedPath& derived) {
  switch (derived.State) {
    case PathState::kMissingParent:
      findings.Add(
          columns.Area, columns.Table, row.Id, "parent does not exist",
          "a row with " + std::string(columns.ParentName) + " " + std::to_string(row.ParentKey),
          "none");
      return false;
    case PathState::kCycle:
      findings.Add(columns.Area, columns.Table, row.Id, "parent chain is a cycle",
                   "a parent chain that reaches the top",
                   "parent " + std::string(columns.ParentName) + " " +
                       std::to_string(row.ParentKey) + " leads back to this row");
      return false;
    case PathState::kBrokenAbove:
    case PathState::kUnknown:
      return false;  // reported on the ancestor that cannot be placed
    case PathState::kOk:
      break;
  }
  // Compared before the length test below, so a wrong depth is still mended when the attribution
  // is too long to store.
  if (row.Depth != derived.Depth) {
    findings.Add(columns.Area, columns.Table, row.Id, "depth does not follow the parent chain",
                 std::to_string(derived.Depth), std::to_string(row.Depth),
                 // the depth follows the parents alone, whatever the serials
                 Write(columns.Depth, row.Id, std::to_string(derived.Depth)));
  }
  // Tested before the comparison so that no write is proposed that the column cannot hold.
  // Returning false also skips the section code check, since the code is longer still.
  if (derived.Attribution.size() > kMaxPathChars) {
    findings.Add(columns.Area, columns.Table, row.Id, "attribution longer than 32 characters",
                 derived.Attribution, row.Attribution);
    return false;
  }
  if (row.Attribution != derived.Attribution) {
    findings.Add(columns.Area, columns.Table, row.Id,
                 "attribution does not follow the parent chain", derived.Attribution,
                 row.Attribution, Mend(derived, columns.Attribution, row.Id, derived.Attribution));
  }
  return true;
}

void CheckSections(const dao::StoreSnapshot& snap, Findings& findings) {
  const auto& rows = snap.Sections;
  std::unordered_map<std::int64_t, std::size_t> byTreeId;  // first row of each tree_id
  // emplace keeps the first row of each tree_id: later rows with the same one are reported, and
  // children naming it are linked to the first.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto [it, first] = byTreeId.emplace(rows[i].TreeId, i);
    if (!first) {
      findings.Add(CheckArea::kSectionPaths, "cm_tree_contracts", rows[i].Id,
                   "tree_id repeats another row's", "a tree_id no other row has",
                   "tree_id " + std::to_string(rows[i].TreeId) + " also on row id " +
                       std::to_string(rows[it->second].Id));
    }
  }

  // Counted over all rows before any is judged, so that every row of a colliding group is marked
  // as shared, the first included. The repeat findings themselves are raised only on the later
  // rows.
  std::map<std::pair<std::int64_t, std::int64_t>, int> placeCount;  // (parent, serial)
  std::unordered_map<std::int64_t, int> treeIdCount;
  for (const auto& row : rows) {
    ++placeCount[{row.ParentId, row.Serial}];
    ++treeIdCount[row.TreeId];
  }
  std::vector<long> parent(rows.size());
  std::vector<std::int64_t> serial(rows.size());
  // Top sections are expected at depth 0, whereas the folder tree takes the depth of its top nodes
  // as stored.
  std::vector<std::int64_t> topDepth(rows.size(), 0);
  std::vector<char> shared(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    serial[i] = rows[i].Serial;
    shared[i] =
        placeCount[{rows[i].ParentId, rows[i].Serial}] > 1 || treeIdCount[rows[i].TreeId] > 1;
    if (rows[i].ParentId == 0) {
      parent[i] = kTop;
    } else {
      // Here parent_id refers to the parent's tree_id, not to its row id as in cm_tree. A
      // parent_id of 0 marks a top section.
      auto found = byTreeId.find(rows[i].ParentId);
      parent[i] = found == byTreeId.end() ? kMissing : static_cast<long>(found->second);
    }
  }
  const auto derived = DerivePaths(parent, serial, topDepth, shared);

  const PathColumns columns{CheckArea::kSectionPaths, "cm_tree_contracts", "tree_id",
                            DerivedColumn::kSectionDepth, DerivedColumn::kSectionAttribution};
  std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> siblingSerials;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    // Done before the placement check, so a repeated serial is reported even on a row whose path
    // cannot be derived.
    auto [sibling, unique] = siblingSerials.emplace(std::pair{row.ParentId, row.Serial}, row.Id);
    if (!unique) {
      findings.Add(
          CheckArea::kSectionPaths, "cm_tree_contracts", row.Id, "serial repeats a sibling's",
          "a serial no other child of parent tree_id " + std::to_string(row.ParentId) + " has",
          "serial " + std::to_string(row.Serial) + " also on row id " +
              std::to_string(sibling->second));
    }
    if (!CheckPlacement(findings, columns,
                        PlacedRow{row.Id, row.Depth, row.Attribution, row.ParentId}, derived[i]))
      continue;
    // Attribution "3-2-" with serial 5 gives the code "3-2-5". It starts from the derived
    // attribution, so a wrong stored one does not spoil it.
    const std::string code = derived[i].Attribution + std::to_string(row.Serial);
    // An attribution that fits can still give a code that does not: 31 characters and a two-digit
    // serial make 33. Such a row is reported without a write.
    if (code.size() > kMaxPathChars) {
      findings.Add(CheckArea::kSectionPaths, "cm_tree_contracts", row.Id,
                   "code longer than 32 characters", code, row.Code);
    } else if (row.Code != code) {
      findings.Add(CheckArea::kSectionPaths, "cm_tree_contracts", row.Id,
                   "code is not attribution + serial", code, row.Code,
                   Mend(derived[i], DerivedColumn::kSectionCode, row.Id, code));
    }
  }
}

// Lookups shared by the attachment and ledger checks. byId points into the snapshot's contracts,
// so the snapshot must outlive the index and its contract list must not change meanwhile.
struct ContractIndex {
  std::unordered_map<std::int64_t, const dao::CheckedContract*> byId;
  std::set<std::int64_t> uploads;
};

void CheckAttachments(const dao::StoreSnapshot& snap, const ContractIndex& index,
                      Findings& findings) {
  // None of the findings made here carries a write, so a repair leaves them for a person.
  for (const auto& row : snap.Sections) {
    if (row.ContractId != 0) {
      auto contract = index.byId.find(row.ContractId);
      const bool isContract = contract != index.byId.end();
      // contract_id may name a contract or an uploaded document. An id that exists as both is
      // accepted as the document, so a contract with the same id on another section raises
      // nothing.
      const bool isDocument = index.uploads.count(row.ContractId) != 0;
      if (isContract && contract->second->TreeId != row.TreeId && !isDocument) {
        findings.Add(CheckArea::kSectionAttachments, "cm_tree_contracts", row.Id,
                     "attached contract belongs to another section",
                     "contract id " + std::to_string(row.ContractId) + " on tree_id " +
                         std::to_string(row.TreeId),
                     "its tree_id is " + std::to_string(contract->second->TreeId));
      } else if (!isContract && !isDocument) {
        findings.Add(CheckArea::kSectionAttachments, "cm_tree_contracts", row.Id,
                     "attached contract does not exist",
                     "a contract or PDF document with id " + std::to_string(row.ContractId),
                     "none");
      }
    }
    // The second attachment can only be a document, so contracts are not consulted.
    if (row.ContractId2 != 0 && index.uploads.count(row.ContractId2) == 0) {
      findings.Add(CheckArea::kSectionAttachments, "cm_tree_contracts", row.Id,
                   "attached Excel document does not exist",
                   "a document with id " + std::to_string(row.ContractId2), "none");
    }
  }
}

void CheckFolderTree(const dao::StoreSnapshot& snap, Findings& findings) {
  const auto& rows = snap.FolderNodes;
  std::unordered_map<std::int64_t, std::size_t> byId;
  for (std::size_t i = 0; i < rows.size(); ++i) byId.emplace(rows[i].Id, i);

  // The project is part of the key because the top nodes of all projects share parent 0, and equal
  // serials in different projects are no collision.
  std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, int> placeCount;
  for (const auto& row : rows) ++placeCount[{row.ProjectId, row.ParentId, row.Serial}];
  std::vector<long> parent(rows.size());
  std::vector<std::int64_t> serial(rows.size());
  std::vector<std::int64_t> topDepth(rows.size());
  std::vector<char> shared(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    serial[i] = rows[i].Serial;
    shared[i] = placeCount[{rows[i].ProjectId, rows[i].ParentId, rows[i].Serial}] > 1;
    // A top node therefore gets no depth finding, and its descendants are measured from it: with 1
    // stored at the top, its children are expected at 2.
    topDepth[i] = rows[i].Depth;  // the store does not fix the depth of top nodes
    if (rows[i].ParentId == 0) {
      parent[i] = kTop;
      continue;
    }
    auto found = byId.find(rows[i].ParentId);
    // A parent in another project counts as missing, which keeps a derived path from crossing
    // projects.
    const bool sameProject =
        found != byId.end() && rows[found->second].ProjectId == rows[i].ProjectId;
    parent[i] = sameProject ? static_cast<long>(found->second) : kMissing;
  }
  const auto derived = DerivePaths(parent, serial, topDepth, shared);

  const PathColumns columns{CheckArea::kFolderTree, "cm_tree", "id", DerivedColumn::kNodeDepth,
                            DerivedColumn::kNodeAttribution};
  std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, std::int64_t> siblingSerials;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    auto [sibling, unique] =
        siblingSerials.emplace(std::tuple{row.ProjectId, row.ParentId, row.Serial}, row.Id);
    if (!unique) {
      findings.Add(
          CheckArea::kFolderTree, "cm_tree", row.Id, "serial repeats a sibling's",
          "a serial no other live child of parent id " + std::to_string(row.ParentId) + " has",
          "serial " + std::to_string(row.Serial) + " also on row id " +
              std::to_string(sibling->second));
    }
    // The result is not needed, as no further check of a folder node depends on its path.
    CheckPlacement(findings, columns, PlacedRow{row.Id, row.Depth, row.Attribution, row.ParentId},
                   derived[i]);
  }
}

// Compares a stored amount with its exact derived value.
void CheckAmount(Findings& findings, std::string_view table, std::int64_t id, std::string_view what,
                 std::string_view stored, std::int64_t expected, DerivedColumn column) {
  // Comparing cents makes "5" and "5.00" equal. A stored text that does not parse counts as a
  // difference and gets the derived amount as its write.
  const auto actual = Cents(stored);
  if (actual && *actual == expected) return;
  const std::string text = CentsText(expected);
  findings.Add(CheckArea::kLedger, table, id, std::string(what), text, std::string(stored),
               Write(column, id, text));
}

// The section of a contract repeats its name, number, amount, status and locking; the contract
// is what they are copied from (its status as the check derives it).
void CheckSectionCopy(Findings& findings, const dao::CheckedSection& s,
                      const dao::CheckedContract& c, std::int64_t status) {
  // Compares the texts exactly and offers the contract's value as the write for the section's
  // column.
  auto differs = [&](std::string_view what, const std::string& expected, const std::string& actual,
                     DerivedColumn column) {
    if (expected != actual)
      findings.Add(CheckArea::kLedger, "cm_tree_contracts", s.Id,
                   std::string(what) + " differs from its contract's", expected, actual,
                   Write(column, s.Id, expected));
  };
  differs("contract_name", c.Name, s.ContractName, DerivedColumn::kSectionContractName);
  differs("contract_code", c.Code, s.ContractCode, DerivedColumn::kSectionContractCode);
  // The price is compared as cents first, so a mere difference in notation is no finding. If the
  // contract's own price does not parse, there is nothing to copy and the section is left alone;
  // if only the section's does not, it is replaced.
  const auto price = Cents(c.Price);
  const auto copied = Cents(s.ContractPrice);
  if (price && (!copied || *price != *copied))
    differs("contract_price", CentsText(*price), s.ContractPrice,
            DerivedColumn::kSectionContractPrice);
  differs("contract_status", std::to_string(status), std::to_string(s.ContractStatus),
          DerivedColumn::kSectionContractStatus);
  differs("contract_locking", std::to_string(c.Locking), std::to_string(s.ContractLocking),
          DerivedColumn::kSectionContractLocking);
}

void CheckLedger(const dao::StoreSnapshot& snap, const ContractIndex& index, Findings& findings) {
  // One contract per section.
  std::map<std::int64_t, std::vector<std::int64_t>> contractsOnSection;
  // A tree_id of 0 means the contract is on no section, so such contracts do not count as sharing
  // one.
  for (const auto& c : snap.Contracts)
    if (c.TreeId != 0) contractsOnSection[c.TreeId].push_back(c.Id);
  for (const auto& [treeId, ids] : contractsOnSection) {
    if (ids.size() < 2) continue;
    std::string all;
    for (auto id : ids) all += (all.empty() ? "" : ", ") + std::to_string(id);
    // Starts at 1, so the first contract listed is not reported. With contracts 4 and 9 on one
    // section, only 9 gets a finding, and its text names both.
    for (std::size_t k = 1; k < ids.size(); ++k) {
      findings.Add(CheckArea::kLedger, "cm_contracts", ids[k],
                   "section carries more than one contract",
                   "one contract on tree_id " + std::to_string(treeId), "contracts " + all);
    }
  }

  // Exact sums of the payments: per contract (within its project and bid section) and per bid
  // section.
  using ContractKey = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
  using BidKey = std::pair<std::int64_t, std::int64_t>;
  // The same payments summed at two levels, in cents. A contract's key includes its project and
  // bid section, so rows recorded under another bid section do not count towards it.
  struct Sums {
    std::map<ContractKey, std::int64_t> byContract;
    std::map<BidKey, std::int64_t> byBid;
  };
  auto sum = [](const std::vector<dao::PaymentTotal>& totals, Findings& out,
                std::string_view table) {
    Sums sums;
    for (const auto& t : totals) {
      auto cents = Cents(t.Total);
      if (!cents) {
        out.Add(CheckArea::kLedger, table, t.ContractsId, "payment total is not a decimal amount",
                "a decimal amount", t.Total);
        continue;
      }
      // Totals add up per key: 1000 cents for contract 4 and 250 for contract 9 in the same bid
      // section stay apart here and make 1250 in byBid.
      sums.byContract[{t.ContractsId, t.ProjectId, t.BidsectionId}] += *cents;
      sums.byBid[{t.ProjectId, t.BidsectionId}] += *cents;
    }
    return sums;
  };
  const Sums returns = sum(snap.Returns, findings, "cm_contracts_return");
  const Sums payments = sum(snap.Payments, findings, "cm_contracts_paid");
  // A key without payments sums to 0, so a stored amount on such a row must be zero too.
  auto lookup = [](const auto& map, const auto& key) -> std::int64_t {
    auto it = map.find(key);
    return it == map.end() ? 0 : it->second;
  };

  std::map<std::int64_t, std::int64_t> derivedStatus;  // by contract id
  for (const auto& c : snap.Contracts) {
    const ContractKey key{c.Id, c.ProjectId, c.BidsectionId};
    // The stored status stands in when the price does not parse and no status can be derived.
    derivedStatus[c.Id] = c.Status;
    // The status the writers give the contract, from the sums of its rows.
    const auto price = Cents(c.Price);
    if (price) {
      // Works from the recomputed sums, not the stored returned and paid amounts, so an error in
      // those does not carry over into the status. Whether the contract is closed is read from its
      // stored status.
      const std::int64_t status = ledger_rules::ContractStatus(
          {c.ContractsType, *price, lookup(returns.byContract, key),
           lookup(payments.byContract, key), c.Status == ledger_rules::kStatusClosed});
      derivedStatus[c.Id] = status;
      if (c.Status != status)
        findings.Add(CheckArea::kLedger, "cm_contracts", c.Id,
                     "status contradicts its total and price", std::to_string(status),
                     std::to_string(c.Status),
                     Write(DerivedColumn::kContractStatus, c.Id, std::to_string(status)));
    }
    CheckAmount(findings, "cm_contracts", c.Id, "returned is not the sum of the returns",
                c.Returned, lookup(returns.byContract, key), DerivedColumn::kContractReturned);
    CheckAmount(findings, "cm_contracts", c.Id, "paid is not the sum of the payments", c.Paid,
                lookup(payments.byContract, key), DerivedColumn::kContractPaid);
  }
  // Runs after the loop over contracts because the section copy is compared with the status
  // derived there, not with the contract's stored one; one repair can thus bring both into line.
  for (const auto& s : snap.Sections) {
    if (s.ContractId == 0) continue;
    auto contract = index.byId.find(s.ContractId);
    // The roll-ups reach a section through its contract within the same project and bid section.
    if (contract == index.byId.end() || contract->second->ProjectId != s.ProjectId ||
        contract->second->BidsectionId != s.BidsectionId)
      continue;
    // When the contract belongs to another section its name, price and status are not expected
    // here, but the payment totals below are still compared.
    if (contract->second->TreeId == s.TreeId)
      CheckSectionCopy(findings, s, *contract->second, derivedStatus[s.ContractId]);
    const ContractKey key{s.ContractId, s.ProjectId, s.BidsectionId};
    CheckAmount(findings, "cm_tree_contracts", s.Id,
                "contract_returned is not the sum of the contract's returns", s.ContractReturned,
                lookup(returns.byContract, key), DerivedColumn::kSectionReturned);
    CheckAmount(findings, "cm_tree_contracts", s.Id,
                "contracts_paid is not the sum of the contract's payments", s.ContractsPaid,
                lookup(payments.byContract, key), DerivedColumn::kSectionPaid);
  }
  std::map<BidKey, std::int64_t> members;
  for (const auto& m : snap.Members) members[{m.ProjectId, m.BidsectionId}] = m.Count;
  for (const auto& node : snap.FolderNodes) {
    // Member counts and payment totals are checked on bid-section nodes only.
    if (node.IsFolder) continue;
    const BidKey key{node.ProjectId, node.BidsectionId};
    // A bid section without an entry in the member counts is expected to show 0 accounts.
    if (const std::int64_t count = lookup(members, key); node.Accounts != count)
      findings.Add(CheckArea::kLedger, "cm_tree", node.Id,
                   "accounts is not the number of the bid section's members", std::to_string(count),
                   std::to_string(node.Accounts),
                   Write(DerivedColumn::kNodeAccounts, node.Id, std::to_string(count)));
    // Uses the bid-section sums, which include payments whose contract key matches no contract
    // row.
    CheckAmount(findings, "cm_tree", node.Id,
                "contracts_returned is not the sum of the bid section's returns",
                node.ContractsReturned, lookup(returns.byBid, key), DerivedColumn::kNodeReturned);
    CheckAmount(findings, "cm_tree", node.Id,
                "contracts_paid is not the sum of the bid section's payments", node.ContractsPaid,
                lookup(payments.byBid, key), DerivedColumn::kNodePaid);
  }
}

// The annex count of each return and payment row is the number of its annexes.
void CheckAnnexCounts(const dao::StoreSnapshot& snap, Findings& findings) {
  // Rows is the expected count and Stored the one the row holds; the count is written back on a
  // difference.
  auto check = [&](const std::vector<dao::AnnexCount>& counts, std::string_view table,
                   DerivedColumn column) {
    for (const auto& row : counts)
      if (row.Stored != row.Rows)
        findings.Add(CheckArea::kLedger, table, row.Id, "annexes is not the number of its annexes",
                     std::to_string(row.Rows), std::to_string(row.Stored),
                     Write(column, row.Id, std::to_string(row.Rows)));
  };
  check(snap.ReturnAnnexes, "cm_contracts_return", DerivedColumn::kReturnAnnexes);
  check(snap.PaymentAnnexes, "cm_contracts_paid", DerivedColumn::kPaymentAnnexes);
}

}  // namespace

std::vector<Finding> FindInconsistencies(const dao::StoreSnapshot& snapshot) {
  Findings findings;
  ContractIndex index;
  // Filled before the checks because both the attachment and the ledger check look contracts up in
  // it.
  for (const auto& c : snapshot.Contracts) index.byId.emplace(c.Id, &c);
  index.uploads.insert(snapshot.AttachedUploadIds.begin(), snapshot.AttachedUploadIds.end());

  // The order of the calls is the order of the findings in the report.
  CheckSections(snapshot, findings);
  CheckAttachments(snapshot, index, findings);
  CheckFolderTree(snapshot, findings);
  CheckLedger(snapshot, index, findings);
  CheckAnnexCounts(snapshot, findings);
  return findings.Take();
}

// Gives one line such as "cm_contracts id=7: paid is not the sum of the payments; expected: 5.00;
// actual: 4.00".
std::string FindingLine(const Finding& finding) {
  return finding.Table + " id=" + std::to_string(finding.Id) + ": " + finding.Problem +
         "; expected: " + finding.Expected + "; actual: " + finding.Actual;
}

std::string FindingsJson(const std::vector<Finding>& findings) {
  JsonWriter json;
  json.StartArray();
  // The check area and the proposed write are left out of the JSON.
  for (const auto& f : findings) {
    json.StartObject();
    json.Key("table").String(f.Table);
    json.Key("id").Int(f.Id);
    json.Key("problem").String(f.Problem);
    json.Key("expected").String(f.Expected);
    json.Key("actual").String(f.Actual);
    json.EndObject();
  }
  json.EndArray();
  return json.Take();
}

Result<CheckReport> ConsistencyService::Check() {
  auto snap = dao_.ReadSnapshot();
  if (snap.err) return {{}, snap.err};
  CheckReport report;
  report.Findings = FindInconsistencies(snap.value);
  // The row counts tell the reader how much was examined, which matters when the list of findings
  // is empty.
  report.Sections = snap.value.Sections.size();
  report.FolderNodes = snap.value.FolderNodes.size();
  report.Contracts = snap.value.Contracts.size();
  return {std::move(report), {}};
}

Result<RepairReport> ConsistencyService::Repair(bool apply) {
  RepairReport report;
  // Findings with a write go to Planned and the others to Left, so every entry of Planned has a
  // Fix.
  auto split = [&report](std::vector<Finding> findings) {
    for (auto& f : findings) (f.Fix ? report.Planned : report.Left).push_back(std::move(f));
  };
  // A dry run plans from a plain snapshot and never opens the repair transaction, so the store may
  // have moved on by the time a later call applies.
  if (!apply) {
    auto snap = dao_.ReadSnapshot();
    if (snap.err) return {{}, snap.err};
    split(FindInconsistencies(snap.value));
    return {std::move(report), {}};
  }

  // The plan is made inside the locked transaction, from the store as it stands once no tree
  // edit can run, so what is written is what that state derives.
  Error err;
  auto repair = dao_.BeginRepair(err);
  // Has to come before the first use of repair, which is only dereferenced once BeginRepair has
  // reported no error.
  if (err) return {{}, err};
  auto snap = repair->Read();
  if (snap.err) return {{}, snap.err};
  split(FindInconsistencies(snap.value));
  // Dereferencing Fix relies on the split above. The first failed write returns before Commit is
  // reached, and the caller gets the error with an empty report.
  for (const auto& f : report.Planned)
    if (Error failed = repair->Write(*f.Fix)) return {{}, failed};
  if (Error failed = repair->Commit()) return {{}, failed};
  // Set only after the commit has succeeded, so a report marked as applied means its planned
  // writes were committed.
  report.Applied = true;
  return {std::move(report), {}};
}

}  // namespace cm::services
