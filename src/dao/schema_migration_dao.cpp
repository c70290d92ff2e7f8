/*
 * Holds the ordered schema changes and the statements that note which of them a database has
 * taken. A caller reads AppliedVersions, makes sure the record table exists, then passes each
 * missing step's statements to Run and calls Record last. Nothing here compares versions or
 * enforces that order. Recording a step before its statements have run would make a step that
 * failed half-way look finished. The two static methods only build text and need no database.
 */
#include "dao/schema_migration_dao.h"

#include <cstdint>
#include <string>

namespace cm::dao {

const std::vector<SchemaStep>& SchemaSteps() {
  // Built on the first call and shared from then on, so the returned reference stays valid. The
  // views in each step point at string literals; text from a temporary string would dangle.
  // Adjacent literals join into one statement and a comma starts the next: step 1 is a single
  // ALTER with three MODIFY clauses, step 5 three separate CREATE statements. AppliedVersions
  // gives back numbers alone, so a database that has recorded a step shows no sign of a statement
  // changed under that number later.
  static const std::vector<SchemaStep> steps = {
      {1,
       "cm_tree: serial, accounts and contracts as INT (a bid section holds thousands of "
       "contracts)",
       {"ALTER TABLE `cm_tree` MODIFY `serial` INT(11) NOT NULL DEFAULT 0, "
        "MODIFY `accounts` INT(11) NOT NULL DEFAULT 0, "
        "MODIFY `contracts` INT(11) NOT NULL DEFAULT 0"}},
      {2,
       "cm_contracts: index idx_contracts_bid_list for a bid section's contract list",
       {"ALTER TABLE `cm_contracts` ADD INDEX IF NOT EXISTS `idx_contracts_bid_list` "
        "(`project_id`, `bidsection_id`, `id`)"}},
      {3,
       "cm_ledger_history: the history of the contract ledger",
       {"CREATE TABLE IF NOT EXISTS `cm_ledger_history` ("
        "`id` BIGINT(20) NOT NULL AUTO_INCREMENT, "
        "`create_time` DATETIME NOT NULL, "
        "`project_id` INT(11) NOT NULL DEFAULT 0, "
        "`bidsection_id` INT(11) NOT NULL DEFAULT 0, "
        "`contract_id` INT(11) NOT NULL DEFAULT 0, "
        "`node_id` INT(11) NOT NULL DEFAULT 0, "
        "`account_id` INT(11) NOT NULL DEFAULT 0, "
        "`operation` VARCHAR(32) NOT NULL, "
        "`before_data` MEDIUMTEXT NULL, "
        "`after_data` MEDIUMTEXT NULL, "
        "PRIMARY KEY (`id`), "
        "KEY `idx_ledger_history_bid` (`project_id`, `bidsection_id`, `id`), "
        "KEY `idx_ledger_history_contract` (`project_id`, `contract_id`, `id`), "
        "KEY `idx_ledger_history_node` (`project_id`, `node_id`, `id`)"
        ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci"}},
      {4,
       "cm_idempotency_key: the answers of the ledger's keyed creating requests",
       {"CREATE TABLE IF NOT EXISTS `cm_idempotency_key` ("
        "`account_id` INT(11) NOT NULL, "
        "`idem_key` VARCHAR(255) CHARACTER SET ascii COLLATE ascii_bin NOT NULL, "
        "`route` VARCHAR(64) NOT NULL, "
        "`body_hash` CHAR(64) NOT NULL, "
        "`answer` MEDIUMTEXT NULL, "
        "`create_time` DATETIME NOT NULL, "
        "PRIMARY KEY (`account_id`, `idem_key`), "
        "KEY `idx_idempotency_time` (`create_time`)"
        ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci"}},
      {5,
       "cm_tree_history_deletion, _image, _remap: what deleted sections need to be restored",
       {"CREATE TABLE IF NOT EXISTS `cm_tree_history_deletion` ( "
        "`history_id` BIGINT(20) NOT NULL, "
        "`section_row_id` INT(11) NOT NULL, "
        "`top_id` INT(11) NOT NULL DEFAULT 0, "
        "`restore_id` BIGINT(20) NOT NULL DEFAULT 0, "
        "PRIMARY KEY (`history_id`) "
        ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci",
        "CREATE TABLE IF NOT EXISTS `cm_tree_history_image` ( "
        "`history_id` BIGINT(20) NOT NULL, "
        "`id` INT(11) NOT NULL, "
        "`tree_id` INT(11) NOT NULL, "
        "`parent_id` INT(11) NOT NULL, "
        "`name` VARCHAR(64) NOT NULL, "
        "`code` VARCHAR(32) DEFAULT NULL, "
        "`code2` VARCHAR(512) DEFAULT NULL, "
        "`depth` TINYINT(4) NOT NULL, "
        "`serial` INT(11) NOT NULL, "
        "`attribution` VARCHAR(32) DEFAULT NULL, "
        "`sort` TINYINT(4) NOT NULL, "
        "`contract_id` INT(11) NOT NULL, "
        "`contract_id2` INT(11) NOT NULL, "
        "`contract_name` VARCHAR(64) DEFAULT NULL, "
        "`contract_code` VARCHAR(32) DEFAULT NULL, "
        "`create_time` DATETIME DEFAULT NULL, "
        "`project_id` INT(11) NOT NULL DEFAULT 0, "
        "`bidsection_id` INT(11) NOT NULL DEFAULT 0, "
        "`tree_type` TINYINT(1) NOT NULL DEFAULT 0, "
        "`contract_price` DECIMAL(12,2) NOT NULL DEFAULT 0.00, "
        "`contract_returned` DECIMAL(12,2) NOT NULL DEFAULT 0.00, "
        "`contracts_paid` DECIMAL(12,2) NOT NULL DEFAULT 0.00, "
        "`contract_status` TINYINT(1) NOT NULL DEFAULT 0, "
        "`contract_locking` TINYINT(1) NOT NULL DEFAULT 0, "
        "PRIMARY KEY (`history_id`, `id`), "
        "KEY `idx_tree_history_image_tree` (`tree_id`, `history_id`) "
        ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci",
        "CREATE TABLE IF NOT EXISTS `cm_tree_history_remap` ( "
        "`history_id` BIGINT(20) NOT NULL, "
        "`old_id` INT(11) NOT NULL, "
        "`new_id` INT(11) NOT NULL, "
        "`old_tree_id` INT(11) NOT NULL, "
        "`new_tree_id` INT(11) NOT NULL, "
        "PRIMARY KEY (`history_id`, `old_id`), "
        "KEY `idx_tree_history_remap_tree` (`history_id`, `old_tree_id`) "
        ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci"}},
      {6,
       "cm_contracts_return, cm_contracts_paid: annexes as INT (a row may carry more than 127 "
       "proofs)",
       {"ALTER TABLE `cm_contracts_return` MODIFY `annexes` INT(11) DEFAULT 0",
        "ALTER TABLE `cm_contracts_paid` MODIFY `annexes` INT(11) DEFAULT 0"}},
      {7,
       "cm_tree: the bid sections' and folders' totals as DECIMAL(16,2) (two contracts near the "
       "largest price overflowed a bid section's DECIMAL(12,2) total)",
       {"ALTER TABLE `cm_tree` MODIFY `contracts_income` DECIMAL(16,2) NOT NULL DEFAULT 0.00, "
        "MODIFY `contracts_returned` DECIMAL(16,2) NOT NULL DEFAULT 0.00, MODIFY `contracts_pay` "
        "DECIMAL(16,2) NOT NULL DEFAULT 0.00, MODIFY `contracts_paid` DECIMAL(16,2) NOT NULL "
        "DEFAULT 0.00"}},
      {8,
       "cm_tree_contracts: index idx_tree_contracts_contract for the section of a contract (each "
       "roll-up read every section of the bid section)",
       {"ALTER TABLE `cm_tree_contracts` ADD INDEX IF NOT EXISTS `idx_tree_contracts_contract` "
        "(`project_id`, `bidsection_id`, `contract_id`)"}},
  };
  return steps;
}

// CreateRecordTable runs this same text, so what a dry run prints cannot drift from what is
// executed. The primary key on version makes a second record of the same step fail.
std::string_view SchemaMigrationDao::CreateRecordTableStatement() {
  return "CREATE TABLE IF NOT EXISTS `cm_schema_version` ("
         "`version` INT(11) NOT NULL, "
         "`description` VARCHAR(255) NOT NULL, "
         "`applied_at` DATETIME NOT NULL, "
         "PRIMARY KEY (`version`)"
         ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";
}

// Record does not use this text but binds its values, so a change to the table's columns has to be
// made in both.
std::string SchemaMigrationDao::RecordStatement(const SchemaStep& step) {
  std::string quoted;
  for (char c : step.Description) {
    // Doubling keeps the character inside the quoted literal: step 2's "a bid section's contract
    // list" is printed as "a bid section''s contract list". The backslash is doubled because the
    // server by default reads it as an escape.
    if (c == '\'' || c == '\\') quoted += c;
    quoted += c;
  }
  return "INSERT INTO `cm_schema_version` (`version`, `description`, `applied_at`) VALUES (" +
         std::to_string(step.Version) + ", '" + quoted + "', NOW())";
}

Result<bool> SchemaMigrationDao::RecordTableExists() {
  // DATABASE() limits the search to the connection's current database, so a table of the same name
  // elsewhere on the server does not count.
  auto rs = engine_.Query(
      "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
      "TABLE_NAME = 'cm_schema_version'",
      {});
  if (rs.err) return {false, rs.err};
  // COUNT(*) gives one row even when nothing matches, so the answer lies in the cell's text: "0"
  // means absent. No row or a NULL cell is read as absent as well.
  const bool exists = !rs.value.rows.empty() && rs.value.rows[0][0].value_or("0") != "0";
  return {exists, {}};
}

Result<std::vector<int>> SchemaMigrationDao::AppliedVersions() {
  auto exists = RecordTableExists();
  // Asking first keeps a database without the record table from looking like a failure, since the
  // SELECT below would then return an error. Such a database gives an empty list and no error,
  // just as one with an empty record table does.
  if (exists.err || !exists.value) return {{}, exists.err};
  auto rs = engine_.Query("SELECT `version` FROM `cm_schema_version` ORDER BY `version`", {});
  if (rs.err) return {{}, rs.err};
  std::vector<int> versions;
  versions.reserve(rs.value.rows.size());
  // The column is an INT that cannot be NULL, so stoi gets plain digits; the "0" is only a
  // fallback.
  for (const auto& row : rs.value.rows) versions.push_back(std::stoi(row[0].value_or("0")));
  return {std::move(versions), {}};
}

// IF NOT EXISTS in the statement makes a repeated call harmless, so it may come before the first
// Record without a check.
Error SchemaMigrationDao::CreateRecordTable() {
  return engine_.Exec(CreateRecordTableStatement(), {}).err;
}

// No arguments are bound, so the statement must be complete as it stands. Nothing is recorded
// here: the caller has to stop at the first error and leave Record uncalled, so that the step
// stays open for another run.
Error SchemaMigrationDao::Run(std::string_view statement) {
  return engine_.Exec(statement, {}).err;
}

// The description is bound as a value and needs no quoting, unlike in RecordStatement. The time
// comes from the database server's clock, not from this process.
Error SchemaMigrationDao::Record(const SchemaStep& step) {
  return engine_
      .Exec(
          "INSERT INTO `cm_schema_version` (`version`, `description`, `applied_at`) VALUES (?, ?, "
          "NOW())",
          {db::Value(std::int64_t{step.Version}), db::Value(std::string(step.Description))})
      .err;
}

}  // namespace cm::dao
