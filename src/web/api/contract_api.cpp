// The reading endpoints of the section tree and tree creation from a template.
#include "web/api/contract_api.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "metrics/metrics.h"
#include "web/utils/actor.h"
#include "web/utils/answer_cache.h"
#include "web/utils/binding.h"
#include "web/utils/response.h"
#include "web/utils/utils.h"

namespace cm::web {

using viewmodels::TreeSectionContract;

namespace {
constexpr std::string_view kQueryUnreadable = "ReadJSON转换异常,请检查参数";

// The whole tree is megabytes of JSON for a large contract: it is rendered once per stored
// version and served again until the tree changes. Slot 0: every depth; slot 1: operation "1".
VersionedAnswerCache& TreeAnswers() {
  static VersionedAnswerCache answers(2, std::chrono::seconds(2));
  return answers;
}

// The length of each slot's last rendered answer. The next one (after an edit) is about as long:
// reserving that much up front spares copying megabytes while the text grows.
std::atomic<std::size_t>& LastTreeAnswerBytes(std::size_t slot) {
  static std::atomic<std::size_t> bytes[2];
  return bytes[slot];
}
}  // namespace

void ContractApi::GetSectionAll() {
  TreeSectionContract query;
  if (ReadQuery(Ctx, query)) return AnswerFail(Ctx, kQueryUnreadable);
  const bool depthOnly = query.Operation == "1";
  auto version = ServiceContract.GetSecionTreeVersion();
  std::optional<std::int64_t> current;
  if (!version.err) current = version.value;
  bool rendered = false;
  const std::size_t slot = depthOnly ? 1 : 0;
  auto body = TreeAnswers().Get(slot, current, [&] {
    rendered = true;
    services::VersionedSectionTree tree = ServiceContract.GetSecionTreeVersioned(query.Operation);
    std::string text = RenderAnswerWith(0, "", "result", [&](JsonWriter& w) {
      const std::size_t last = LastTreeAnswerBytes(slot).load(std::memory_order_relaxed);
      w.Reserve(last + last / 32 + 4096);
      w.StartArray();
      viewmodels::WriteJson(w, tree.Tree);
      w.EndArray();
    });
    LastTreeAnswerBytes(slot).store(text.size(), std::memory_order_relaxed);
    return VersionedAnswerCache::Rendered{std::move(text), tree.Version};
  });
  metrics::TreeViewCache(!rendered);
  Ctx.WriteSharedJson(std::move(body));
}

void ContractApi::GetSection() {
  TreeSectionContract query;
  if (ReadQuery(Ctx, query)) return AnswerFail(Ctx, kQueryUnreadable);
  // An id that does not decrypt names no section: the answer then holds empty texts.
  auto id = GetDecryptId(query.Id);
  services::SectionDocuments documents = ServiceContract.GetSection(id.err ? 0 : id.value);
  AnswerOkWith(Ctx, "result", [&](JsonWriter& w) {
    w.StartObject();
    w.Key("excelData");
    viewmodels::WriteJson(w, documents.ExcelData);
    w.Key("name").String(documents.Name);
    w.Key("pdfData");
    viewmodels::WriteJson(w, documents.PdfData);
    w.EndObject();
  });
}

void ContractApi::PostSectionTemplate() {
  if (Error err = ServiceContract.SetSection(ActorOf(Ctx))) return AnswerFail(Ctx, err.Text());
  AnswerOk(Ctx, "设置成功");
}

}  // namespace cm::web
