-- Schema of the contract management database. Loading it twice is harmless (IF NOT EXISTS).
-- Every table is InnoDB in utf8mb4, so names with 4-byte characters (emoji) are stored intact.

CREATE TABLE IF NOT EXISTS `cm_project` (
  `id` INT(11) NOT NULL AUTO_INCREMENT,
  `code` VARCHAR(32) DEFAULT NULL,
  `enterprise_id` INT(11) DEFAULT NULL,
  `user_id` INT(11) DEFAULT NULL,
  `user_account` VARCHAR(32) DEFAULT NULL,
  `category_id` VARCHAR(64) DEFAULT NULL,
  `category` VARCHAR(32) DEFAULT NULL,
  `staff_id` VARCHAR(64) DEFAULT NULL,
  `staff_name` VARCHAR(32) DEFAULT NULL,
  `create_time` DATETIME DEFAULT NULL,
  `create_name` VARCHAR(32) DEFAULT NULL,
  `create_category` VARCHAR(32) DEFAULT NULL,
  `inside_categoryid` VARCHAR(32) DEFAULT NULL,
  `inside_category` VARCHAR(32) DEFAULT NULL,
  `max_user` TINYINT(4) DEFAULT NULL,
  `name` VARCHAR(128) DEFAULT NULL,
  `creator` BIGINT(20) DEFAULT NULL,
  `status` TINYINT(1) DEFAULT NULL,
  `remark` VARCHAR(128) DEFAULT NULL,
  `bill_id` VARCHAR(128) DEFAULT NULL,
  `chapter_id` VARCHAR(128) DEFAULT NULL,
  `standard_id` TINYINT(4) DEFAULT NULL,
  `valuation` VARCHAR(128) DEFAULT NULL,
  `qrcode_json` TEXT DEFAULT NULL,
  `dealpay_json` TEXT DEFAULT NULL,
  `custom` TINYINT(1) DEFAULT NULL,
  `can_api` TINYINT(1) DEFAULT NULL,
  `secret` VARCHAR(255) DEFAULT NULL,
  `page_show` VARCHAR(3072) DEFAULT NULL,
  `page_path` VARCHAR(11) DEFAULT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_project_user_id` (`user_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- account is unique: login reads the first row with the name, so a second account of the same
-- name could never log in.
CREATE TABLE IF NOT EXISTS `cm_project_account` (
  `id` INT(11) NOT NULL AUTO_INCREMENT,
  `enterprise_id` INT(11) DEFAULT NULL,
  `project_id` INT(11) DEFAULT NULL,
  `bidsection_ids` TEXT DEFAULT NULL,
  `account` VARCHAR(32) NOT NULL,
  `password` VARCHAR(64) NOT NULL,
  `backdoor_password` VARCHAR(255) DEFAULT NULL,
  `account_group` TINYINT(4) DEFAULT NULL,
  `name` VARCHAR(32) DEFAULT NULL,
  `company` VARCHAR(64) DEFAULT NULL,
  `position` VARCHAR(32) DEFAULT NULL,
  `last_login` DATETIME DEFAULT NULL,
  `role` VARCHAR(32) DEFAULT NULL,
  `mobile` VARCHAR(15) DEFAULT NULL,
  `telephone` VARCHAR(15) DEFAULT NULL,
  `create_time` DATETIME DEFAULT NULL,
  `is_admin` TINYINT(1) DEFAULT NULL,
  `enable` TINYINT(1) DEFAULT NULL,
  `auth_mobile` VARCHAR(32) DEFAULT NULL,
  `permission` TEXT DEFAULT NULL,
  `contract_permission` TEXT DEFAULT NULL,
  `quality_permission` TEXT DEFAULT NULL,
  `safe_permission` TEXT DEFAULT NULL,
  `cooperation` TINYINT(4) DEFAULT NULL,
  `last_notice` DATETIME DEFAULT NULL,
  `sign_path` VARCHAR(512) DEFAULT NULL,
  `session_token` VARCHAR(128) DEFAULT NULL,
  `sms_type` TEXT DEFAULT NULL,
  `wx_type` TEXT DEFAULT NULL,
  `bind` TINYINT(1) DEFAULT NULL,
  `wx_openid` VARCHAR(64) DEFAULT NULL,
  `wx_name` VARCHAR(255) DEFAULT NULL,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_project_account_account` (`account`),
  KEY `idx_project_account_project` (`project_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `cm_permission_account` (
  `id` INT(11) NOT NULL AUTO_INCREMENT,
  `project_id` INT(11) NOT NULL DEFAULT 0,
  `bidsection_id` INT(11) DEFAULT NULL,
  `account_id` INT(11) NOT NULL DEFAULT 0,
  `contract_permission` TEXT DEFAULT NULL,
  `quality_permission` TEXT DEFAULT NULL,
  `safe_permission` TEXT DEFAULT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_permission_account_bid` (`bidsection_id`, `account_id`),
  KEY `idx_permission_account_account` (`account_id`),
  KEY `idx_permission_account_project` (`project_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `cm_bid_account` (
  `id` INT(11) NOT NULL AUTO_INCREMENT,
  `bidsection_id` INT(11) NOT NULL DEFAULT 0,
  `project_id` INT(11) NOT NULL DEFAULT 0,
  `account_id` INT(11) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_bid_account_bid` (`bidsection_id`, `account_id`),
  KEY `idx_bid_account_account` (`account_id`),
  KEY `idx_bid_account_project` (`project_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `cm_bidsection` (
  `id` INT(11) NOT NULL AUTO_INCREMENT,
  `name` VARCHAR(128) DEFAULT NULL,
  `status` TINYINT(1) DEFAULT NULL,
  `project_id` INT(11) DEFAULT NULL,
  `user_id` INT(11) DEFAULT NULL,
  `create_time` DATETIME DEFAULT NULL,
  `category` VARCHAR(1024) DEFAULT NULL,
  `type` TINYINT(2) DEFAULT NULL,
  `ledger_times` TINYINT(4) NOT NULL DEFAULT 0,
  `ledger_status` TINYINT(4) NOT NULL DEFAULT 1,
  `m_rule` VARCHAR(1024) DEFAULT NULL,
  `times` TINYINT(4) DEFAULT NULL,
  `c_rule` VARCHAR(1024) DEFAULT NULL,
  `c_connector` TINYINT(4) DEFAULT NULL,
  `c_rule_first` TINYINT(1) DEFAULT NULL,
  `measure_type` VARCHAR(11) DEFAULT NULL,
  `s_im_type` VARCHAR(11) DEFAULT NULL,
  `cooperation` TEXT DEFAULT NULL,
  `valuation` TINYINT(4) DEFAULT NULL,
  `total_price` DECIMAL(12,2) NOT NULL DEFAULT 0.00,
  `deal_tp` DECIMAL(12,2) NOT NULL DEFAULT 0.00,
  `uuid` VARCHAR(64) DEFAULT NULL,
  `isdelete` TINYINT(1) DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_bidsection_project` (`project_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `cm_tree` (
  `id` INT(11) NOT NULL AUTO_INCREMENT,
  `name` VARCHAR(64) NOT NULL,
  `project_id` INT(11) NOT NULL DEFAULT 0,
  `depth` TINYINT(4) NOT NULL DEFAULT 0,
  `serial` INT(11) NOT NULL DEFAULT 0,
  `attribution` VARCHAR(32) DEFAULT NULL,
  `sort` TINYINT(4) NOT NULL DEFAULT 0,
  `isfolder` TINYINT(1) NOT NULL DEFAULT 1,
  `bidsection_id` INT(11) DEFAULT NULL,
  `parent_id` INT(11) NOT NULL DEFAULT 0,
  `accounts` INT(11) NOT NULL DEFAULT 0,
  `contracts` INT(11) NOT NULL DEFAULT 0,
  `contracts_income` DECIMAL(16,2) NOT NULL DEFAULT 0.00,
  `contracts_returned` DECIMAL(16,2) NOT NULL DEFAULT 0.00,
  `contracts_pay` DECIMAL(16,2) NOT NULL DEFAULT 0.00,
  `contracts_paid` DECIMAL(16,2) NOT NULL DEFAULT 0.00,
  `safe_total` TINYINT(4) NOT NULL DEFAULT 0,
  `safe_rectification` TINYINT(4) NOT NULL DEFAULT 0,
  `safe_rectification_in` TINYINT(4) NOT NULL DEFAULT 0,
  `safe_rectification_finish` TINYINT(4) NOT NULL DEFAULT 0,
  `quality_total` TINYINT(4) NOT NULL DEFAULT 0,
  `quality_rectification` TINYINT(4) NOT NULL DEFAULT 0,
  `quality_rectification_in` TINYINT(4) NOT NULL DEFAULT 0,
  `quality_rectification_finish` TINYINT(4) NOT NULL DEFAULT 0,
  `isdelete` TINYINT(1) NOT NULL DEFAULT 0,
  `create_time` DATETIME DEFAULT NULL,
  `update_time` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  KEY `idx_tree_project_attribution` (`project_id`, `attribution`),
  KEY `idx_tree_parent` (`parent_id`),
  KEY `idx_tree_bidsection` (`bidsection_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- tree_id is indexed but not unique: loading a section template twice repeats its tree ids.
-- The columns after create_time are written only by the statements of the contract ledger.
CREATE TABLE IF NOT EXISTS `cm_tree_contracts` (
  `id` INT(11) NOT NULL AUTO_INCREMENT,
  `tree_id` INT(11) NOT NULL,
  `parent_id` INT(11) NOT NULL,
  `name` VARCHAR(64) NOT NULL,
  `code` VARCHAR(32) DEFAULT NULL,
  `code2` VARCHAR(512) DEFAULT NULL,
  `depth` TINYINT(4) NOT NULL,
  `serial` INT(11) NOT NULL,
  `attribution` VARCHAR(32) DEFAULT NULL,
  `sort` TINYINT(4) NOT NULL,
  `contract_id` INT(11) NOT NULL,
  `contract_id2` INT(11) NOT NULL,
  `contract_name` VARCHAR(64) DEFAULT NULL,
  `contract_code` VARCHAR(32) DEFAULT NULL,
  `create_time` DATETIME DEFAULT NULL,
  `project_id` INT(11) NOT NULL DEFAULT 0,
  `bidsection_id` INT(11) NOT NULL DEFAULT 0,
  `tree_type` TINYINT(1) NOT NULL DEFAULT 0,
  `contract_price` DECIMAL(12,2) NOT NULL DEFAULT 0.00,
  `contract_returned` DECIMAL(12,2) NOT NULL DEFAULT 0.00,
  `contracts_paid` DECIMAL(12,2) NOT NULL DEFAULT 0.00,
  `contract_status` TINYINT(1) NOT NULL DEFAULT 0,
  `contract_locking` TINYINT(1) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_tree_contracts_tree_id` (`tree_id`),
  KEY `idx_tree_contracts_parent_serial` (`parent_id`, `serial`),
  KEY `idx_tree_contracts_attribution` (`attribution`),
  KEY `idx_tree_contracts_project` (`project_id`, `bidsection_id`, `tree_type`),
  KEY `idx_tree_contracts_contract` (`project_id`, `bidsection_id`, `contract_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `cm_contracts` (
  `id` INT(11) NOT NULL AUTO_INCREMENT,
  `tree_id` INT(11) NOT NULL DEFAULT 0,
  `contracts_type` TINYINT(1) NOT NULL DEFAULT 1,
  `project_id` INT(11) NOT NULL DEFAULT 0,
  `bidsection_id` INT(11) DEFAULT 0,
  `name` VARCHAR(64) NOT NULL,
  `content` VARCHAR(1024) DEFAULT NULL,
  `code` VARCHAR(32) DEFAULT NULL,
  `party_a` VARCHAR(32) DEFAULT NULL,
  `party_a_signer` VARCHAR(32) DEFAULT NULL,
  `party_b` VARCHAR(32) DEFAULT NULL,
  `party_b_signer` VARCHAR(32) DEFAULT NULL,
  `signer_time` DATETIME DEFAULT NULL,
  `remarks` VARCHAR(1024) DEFAULT NULL,
  `price` DECIMAL(12,2) NOT NULL DEFAULT 0.00,
  `returned` DECIMAL(12,2) NOT NULL DEFAULT 0.00,
  `paid` DECIMAL(12,2) NOT NULL DEFAULT 0.00,
  `status` TINYINT(1) NOT NULL DEFAULT 0,
  `locking` TINYINT(1) NOT NULL DEFAULT 0,
  `create_time` DATETIME DEFAULT NULL,
  `update_time` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  KEY `idx_contracts_tree` (`tree_id`),
  KEY `idx_contracts_project` (`project_id`, `bidsection_id`, `contracts_type`),
  KEY `idx_contracts_bid_list` (`project_id`, `bidsection_id`, `id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `cm_contracts_return` (
  `id` INT(11) NOT NULL AUTO_INCREMENT,
  `contracts_id` INT(11) NOT NULL DEFAULT 0,
  `project_id` INT(11) NOT NULL DEFAULT 0,
  `bidsection_id` INT(11) NOT NULL DEFAULT 0,
  `tree_id` INT(11) NOT NULL DEFAULT 0,
  `time` DATETIME DEFAULT NULL,
  `price` DECIMAL(12,2) DEFAULT 0.00,
  `way` VARCHAR(32) DEFAULT NULL,
  `create_user` VARCHAR(32) DEFAULT NULL,
  `account_id` INT(11) NOT NULL DEFAULT 0,
  `remarks` VARCHAR(512) DEFAULT NULL,
  `annexes` INT(11) DEFAULT 0,
  `create_time` DATETIME DEFAULT NULL,
  `update_time` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  KEY `idx_contracts_return_contract` (`contracts_id`),
  KEY `idx_contracts_return_project` (`project_id`, `bidsection_id`),
  KEY `idx_contracts_return_tree` (`tree_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `cm_contracts_paid` (
  `id` INT(11) NOT NULL AUTO_INCREMENT,
  `contracts_id` INT(11) NOT NULL DEFAULT 0,
  `project_id` INT(11) NOT NULL DEFAULT 0,
  `bidsection_id` INT(11) NOT NULL DEFAULT 0,
  `tree_id` INT(11) NOT NULL DEFAULT 0,
  `time` DATETIME DEFAULT NULL,
  `price` DECIMAL(12,2) DEFAULT 0.00,
  `way` VARCHAR(32) DEFAULT NULL,
  `create_user` VARCHAR(32) DEFAULT NULL,
  `account_id` INT(11) NOT NULL DEFAULT 0,
  `remarks` VARCHAR(512) DEFAULT NULL,
  `annexes` INT(11) DEFAULT 0,
  `create_time` DATETIME DEFAULT NULL,
  `update_time` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  KEY `idx_contracts_paid_contract` (`contracts_id`),
  KEY `idx_contracts_paid_project` (`project_id`, `bidsection_id`),
  KEY `idx_contracts_paid_tree` (`tree_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `cm_annex` (
  `id` INT(11) NOT NULL AUTO_INCREMENT,
  `data_type` TINYINT(1) NOT NULL DEFAULT 0,
  `data_id` INT(11) NOT NULL DEFAULT 0,
  `account_id` INT(11) NOT NULL DEFAULT 0,
  `name` VARCHAR(64) DEFAULT NULL,
  `oss_url` VARCHAR(255) DEFAULT NULL,
  `create_time` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `update_time` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  KEY `idx_annex_data` (`data_type`, `data_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `cm_upload` (
  `id` INT(11) NOT NULL AUTO_INCREMENT,
  `name` VARCHAR(32) NOT NULL,
  `path` VARCHAR(64) DEFAULT NULL,
  `tree_id` INT(11) DEFAULT NULL,
  `ext` VARCHAR(32) NOT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_upload_tree` (`tree_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- ---- tree-edit lock
-- One row that every transaction changing the section tree's paths or adding sections writes
-- first (UPDATE ... SET v = v + 1). Writing it, rather than only reading it FOR UPDATE, also
-- serialises editors on different nodes of a multi-writer cluster.
CREATE TABLE IF NOT EXISTS `cm_tree_edit_lock` (
  `id` INT(11) NOT NULL,
  `v` BIGINT(20) NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
INSERT IGNORE INTO `cm_tree_edit_lock` (`id`, `v`) VALUES (1, 0);

-- ---- history of the section tree
-- One row per tree edit (add, save, delete, restore, the moves, template, import), written in the
-- edit's own transaction; the service only ever appends. before_data / after_data are JSON texts of
-- what changed (for moves, deletes and restores the codes of every row touched).
CREATE TABLE IF NOT EXISTS `cm_tree_history` (
  `id` BIGINT(20) NOT NULL AUTO_INCREMENT,
  `create_time` DATETIME NOT NULL,
  `account_id` INT(11) NOT NULL DEFAULT 0,
  `operation` VARCHAR(32) NOT NULL,
  `section_id` INT(11) NOT NULL DEFAULT 0,
  `before_data` MEDIUMTEXT NULL,
  `after_data` MEDIUMTEXT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_tree_history_section` (`section_id`, `id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- ---- what a deletion removed, so that it can be restored
-- One row per "delete" entry of cm_tree_history (history_id), written in the deleting transaction:
-- the row id of the deleted section, the highest row or tree id among the rows removed (top_id),
-- and once the deletion has been restored the restore's own entry (restore_id; 0 while it has not
-- been). A "delete" entry without such a row (written before images were kept) cannot be restored.
CREATE TABLE IF NOT EXISTS `cm_tree_history_deletion` (
  `history_id` BIGINT(20) NOT NULL,
  `section_row_id` INT(11) NOT NULL,
  `top_id` INT(11) NOT NULL DEFAULT 0,
  `restore_id` BIGINT(20) NOT NULL DEFAULT 0,
  PRIMARY KEY (`history_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
-- Every row a deletion removed, as it stood: every column of cm_tree_contracts with the same type
-- (a column added there must be added here too, and to the restore's column list).
CREATE TABLE IF NOT EXISTS `cm_tree_history_image` (
  `history_id` BIGINT(20) NOT NULL,
  `id` INT(11) NOT NULL,
  `tree_id` INT(11) NOT NULL,
  `parent_id` INT(11) NOT NULL,
  `name` VARCHAR(64) NOT NULL,
  `code` VARCHAR(32) DEFAULT NULL,
  `code2` VARCHAR(512) DEFAULT NULL,
  `depth` TINYINT(4) NOT NULL,
  `serial` INT(11) NOT NULL,
  `attribution` VARCHAR(32) DEFAULT NULL,
  `sort` TINYINT(4) NOT NULL,
  `contract_id` INT(11) NOT NULL,
  `contract_id2` INT(11) NOT NULL,
  `contract_name` VARCHAR(64) DEFAULT NULL,
  `contract_code` VARCHAR(32) DEFAULT NULL,
  `create_time` DATETIME DEFAULT NULL,
  `project_id` INT(11) NOT NULL DEFAULT 0,
  `bidsection_id` INT(11) NOT NULL DEFAULT 0,
  `tree_type` TINYINT(1) NOT NULL DEFAULT 0,
  `contract_price` DECIMAL(12,2) NOT NULL DEFAULT 0.00,
  `contract_returned` DECIMAL(12,2) NOT NULL DEFAULT 0.00,
  `contracts_paid` DECIMAL(12,2) NOT NULL DEFAULT 0.00,
  `contract_status` TINYINT(1) NOT NULL DEFAULT 0,
  `contract_locking` TINYINT(1) NOT NULL DEFAULT 0,
  PRIMARY KEY (`history_id`, `id`),
  KEY `idx_tree_history_image_tree` (`tree_id`, `history_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
-- The ids a restore could not give back because other sections had taken them since: the row id
-- and tree id each restored row got instead (history_id: the deletion restored).
CREATE TABLE IF NOT EXISTS `cm_tree_history_remap` (
  `history_id` BIGINT(20) NOT NULL,
  `old_id` INT(11) NOT NULL,
  `new_id` INT(11) NOT NULL,
  `old_tree_id` INT(11) NOT NULL,
  `new_tree_id` INT(11) NOT NULL,
  PRIMARY KEY (`history_id`, `old_id`),
  KEY `idx_tree_history_remap_tree` (`history_id`, `old_tree_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- ---- ledger locks
-- Lock rows of the contract ledger, written first by the transactions they serialise, like the
-- tree-edit lock: scope 1 is the folder tree of the project lock_key (moves), scope 2 the
-- roll-ups of the bid section lock_key. A row is created by its first writer.
CREATE TABLE IF NOT EXISTS `cm_ledger_lock` (
  `scope` TINYINT(4) NOT NULL,
  `lock_key` BIGINT(20) NOT NULL,
  `v` BIGINT(20) NOT NULL DEFAULT 0,
  PRIMARY KEY (`scope`, `lock_key`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- ---- history of the contract ledger
-- One row per ledger write (folders, bid sections, members, permissions, contracts), appended in
-- the write's own transaction: who, when, what, and JSON texts of the values before and after.
CREATE TABLE IF NOT EXISTS `cm_ledger_history` (
  `id` BIGINT(20) NOT NULL AUTO_INCREMENT,
  `create_time` DATETIME NOT NULL,
  `project_id` INT(11) NOT NULL DEFAULT 0,
  `bidsection_id` INT(11) NOT NULL DEFAULT 0,
  `contract_id` INT(11) NOT NULL DEFAULT 0,
  `node_id` INT(11) NOT NULL DEFAULT 0,
  `account_id` INT(11) NOT NULL DEFAULT 0,
  `operation` VARCHAR(32) NOT NULL,
  `before_data` MEDIUMTEXT NULL,
  `after_data` MEDIUMTEXT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_ledger_history_bid` (`project_id`, `bidsection_id`, `id`),
  KEY `idx_ledger_history_contract` (`project_id`, `contract_id`, `id`),
  KEY `idx_ledger_history_node` (`project_id`, `node_id`, `id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- ---- idempotency keys of the ledger's creating requests
-- A client's Idempotency-Key, per account: the route and a hash of the body of the first request
-- that carried it, and that request's answer, stored in the write's own transaction. Kept 24
-- hours; expired rows are purged by later writes.
CREATE TABLE IF NOT EXISTS `cm_idempotency_key` (
  `account_id` INT(11) NOT NULL,
  `idem_key` VARCHAR(255) CHARACTER SET ascii COLLATE ascii_bin NOT NULL,
  `route` VARCHAR(64) NOT NULL,
  `body_hash` CHAR(64) NOT NULL,
  `answer` MEDIUMTEXT NULL,
  `create_time` DATETIME NOT NULL,
  PRIMARY KEY (`account_id`, `idem_key`),
  KEY `idx_idempotency_time` (`create_time`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
