#pragma once
// Records of the section tree history endpoint: its query and one entry as clients see it.
#include <cstdint>
#include <string>
#include <vector>

#include "comm/json_writer.h"
#include "web/utils/binding.h"

namespace cm::viewmodels {

// Query of GET /api/contract/section/history: id (encrypted tree id; empty: the whole tree),
// page (from 1; 0 or absent: the first) and operation (empty: every operation).
struct TreeHistoryQuery {
  std::string Id;
  std::int64_t Page = 0;
  std::string Operation;

  static const std::vector<web::BindField<TreeHistoryQuery>>& BindFields();
};

struct TreeHistoryEntry {
  std::string Time;       // "YYYY-MM-DD HH:MM:SS"
  std::string AccountId;  // encrypted account id (of 0 when the edit came without a token)
  std::string Operation;  // add, save, delete, upSerial, downSerial, upDepth, downDepth,
                          // serial, template, import
  std::string SectionId;  // encrypted tree id of the section (of 0: the whole tree)
  std::string Before;     // JSON text, written as a JSON value; empty: null
  std::string After;      // JSON text, written as a JSON value; empty: null
  // Deletions only: the entry's encrypted id (to restore it by) and whether it can still be
  // restored (its rows' image is kept and it has not been restored).
  std::string HistoryId;
  bool Restorable = false;
};

// One page of entries, newest first.
struct TreeHistoryPage {
  std::vector<TreeHistoryEntry> List;
  std::int64_t Page = 1;
  std::int64_t PageSize = 0;
  std::int64_t Total = 0;
};

// {"list": [...], "page", "pageSize", "total"}; entries with their members in field order
// ("historyId" and "restorable" on deletions only).
void WriteJson(JsonWriter& w, const TreeHistoryPage& page);
// A recorded JSON text (a history entry's before or after) as a value of an answer; an empty or
// unreadable text as null.
void WriteRecorded(JsonWriter& w, const std::string& text);

// Body of POST /api/contract/section/restore: historyId, the encrypted id of a deletion's entry.
struct TreeRestoreRequest {
  std::string HistoryId;

  static const std::vector<web::BindField<TreeRestoreRequest>>& BindFields();
};

// A restored section: its encrypted tree id and its code.
struct RestoredSection {
  std::string Id;
  std::string Code;
};

// {"id", "code"}
void WriteJson(JsonWriter& w, const RestoredSection& section);

}  // namespace cm::viewmodels
