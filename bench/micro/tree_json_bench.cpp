// The in-memory work of GET /api/contract/section/all and of every JSON answer: building the
// nested section view from stored rows, writing it as the indented envelope, and writing the
// small envelopes most endpoints answer with. Rows are the counters' argument; the time per row
// stays flat when the work is linear.
#include <benchmark/benchmark.h>

#include "comm/section_view.h"
#include "conf/project.h"
#include "http/context.h"
#include "tree_rows.h"
#include "web/utils/response.h"

namespace {

using cm::viewmodels::TreeSectionContract;

void UseTestSecrets() {
  cm::conf::Settings settings;
  settings.SignSecret = "Bench567890abcde";
  settings.CookieSecret = "Cookie7890abcdef";
  cm::conf::Set(settings);
}

TreeSectionContract BuildTree(const std::vector<cm::models::CmTreeContracts>& rows) {
  std::vector<TreeSectionContract> views = cm::comm::makeSectionTreeView(rows);
  TreeSectionContract root = views.front();
  cm::comm::MakeSectionContract(std::move(views), root);
  return root;
}

// The answer exactly as the endpoint writes it into the request context.
std::size_t WriteTreeAnswer(const TreeSectionContract& root) {
  cm::http::Context ctx(cm::http::Request{});
  cm::web::AnswerOkWith(ctx, "result", [&](cm::JsonWriter& w) {
    w.StartArray();
    cm::viewmodels::WriteJson(w, root);
    w.EndArray();
  });
  return ctx.Res().body.size();
}

void RowCounters(benchmark::State& state, std::size_t bytes) {
  state.counters["rows"] = static_cast<double>(state.range(0));
  state.counters["ns/row"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_TreeViewBuild(benchmark::State& state) {
  UseTestSecrets();
  auto rows = cm::bench::TreeRows(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    TreeSectionContract root = BuildTree(rows);
    benchmark::DoNotOptimize(root);
  }
  RowCounters(state, 0);
}
BENCHMARK(BM_TreeViewBuild)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_TreeJsonWrite(benchmark::State& state) {
  UseTestSecrets();
  TreeSectionContract root =
      BuildTree(cm::bench::TreeRows(static_cast<std::size_t>(state.range(0))));
  std::size_t bytes = 0;
  for (auto _ : state) bytes = WriteTreeAnswer(root);
  RowCounters(state, bytes);
}
BENCHMARK(BM_TreeJsonWrite)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Build + write: the endpoint's whole work after the rows arrive from the database.
void BM_TreeViewAndJson(benchmark::State& state) {
  UseTestSecrets();
  auto rows = cm::bench::TreeRows(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) bytes = WriteTreeAnswer(BuildTree(rows));
  RowCounters(state, bytes);
}
BENCHMARK(BM_TreeViewAndJson)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// {"code": 0, "msg": "..."}: the answer of every edit and of the token check's refusal.
void BM_EnvelopeMessage(benchmark::State& state) {
  for (auto _ : state) {
    cm::http::Context ctx(cm::http::Request{});
    cm::web::AnswerOk(ctx, "添加成功");
    benchmark::DoNotOptimize(ctx.Res().body.data());
  }
}
BENCHMARK(BM_EnvelopeMessage);

// {"code": 0, "data": {...}, "msg": ""}: a small object payload such as the account profile.
void BM_EnvelopeObject(benchmark::State& state) {
  for (auto _ : state) {
    cm::http::Context ctx(cm::http::Request{});
    cm::web::AnswerOkWith(ctx, "data", [](cm::JsonWriter& w) {
      w.StartObject();
      w.Key("account").String("zhangsan");
      w.Key("id").String("cZksb8DR7mHfsXT2dXWicA");
      w.Key("mobile").String("13800138000");
      w.Key("name").String("张三 <项目部>");
      w.Key("projectId").Int(1024);
      w.EndObject();
    });
    benchmark::DoNotOptimize(ctx.Res().body.data());
  }
}
BENCHMARK(BM_EnvelopeObject);

}  // namespace
