// The in-memory work of GET /api/contract/section/all and of every JSON answer: building the
// section view from the rows as the store packs them, writing it as the indented envelope, and
// writing the small envelopes most endpoints answer with. Rows are the counters' argument; the time
// per row stays flat when the work is linear.
#include <benchmark/benchmark.h>

#include "comm/section_view.h"
#include "conf/project.h"
#include "http/context.h"
#include "tree_rows.h"
#include "web/utils/response.h"

namespace {

using cm::models::TreeViewRows;
using cm::viewmodels::SectionTree;

void UseTestSecrets() {
  cm::conf::Settings settings;
  settings.SignSecret = "Bench567890abcde";
  settings.CookieSecret = "Cookie7890abcdef";
  cm::conf::Set(settings);
}

TreeViewRows PackedRows(std::size_t count) {
  return TreeViewRows::FromRecords(cm::bench::TreeRows(count));
}

// The view takes the rows over: each round builds from a copy made outside the timing.
SectionTree BuildTree(benchmark::State& state, const TreeViewRows& packed) {
  state.PauseTiming();
  TreeViewRows rows = packed;
  state.ResumeTiming();
  return cm::comm::MakeSectionTree(std::move(rows));
}

// The answer exactly as the endpoint writes it into the request context.
std::size_t WriteTreeAnswer(const SectionTree& tree) {
  cm::http::Context ctx(cm::http::Request{});
  cm::web::AnswerOkWith(ctx, "result", [&](cm::JsonWriter& w) {
    w.StartArray();
    cm::viewmodels::WriteJson(w, tree);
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
  const TreeViewRows packed = PackedRows(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    SectionTree tree = BuildTree(state, packed);
    benchmark::DoNotOptimize(tree);
  }
  RowCounters(state, 0);
}
BENCHMARK(BM_TreeViewBuild)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_TreeJsonWrite(benchmark::State& state) {
  UseTestSecrets();
  const SectionTree tree =
      cm::comm::MakeSectionTree(PackedRows(static_cast<std::size_t>(state.range(0))));
  std::size_t bytes = 0;
  for (auto _ : state) bytes = WriteTreeAnswer(tree);
  RowCounters(state, bytes);
}
BENCHMARK(BM_TreeJsonWrite)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Build + write: the endpoint's whole work after the rows arrive from the database.
void BM_TreeViewAndJson(benchmark::State& state) {
  UseTestSecrets();
  const TreeViewRows packed = PackedRows(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) bytes = WriteTreeAnswer(BuildTree(state, packed));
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

// {"code": 0, "data": <payload>, "msg": ""}, the payload written by write_payload.
template <class WritePayload>
void TimeDataAnswer(benchmark::State& state, WritePayload write_payload) {
  for (auto _ : state) {
    cm::http::Context ctx(cm::http::Request{});
    cm::web::AnswerOkWith(ctx, "data", write_payload);
    benchmark::DoNotOptimize(ctx.Res().body.data());
  }
}

// A small object payload.
void BM_EnvelopeObject(benchmark::State& state) {
  TimeDataAnswer(state, [](cm::JsonWriter& w) {
    w.StartObject();
    w.Key("account").String("zhangsan");
    w.Key("id").String("cZksb8DR7mHfsXT2dXWicA");
    w.Key("mobile").String("13800138000");
    w.Key("name").String("张三 <项目部>");
    w.Key("projectId").Int(1024);
    w.EndObject();
  });
}
BENCHMARK(BM_EnvelopeObject);

// The shape of the account profile: seventeen members, most of them short texts.
void BM_EnvelopeProfile(benchmark::State& state) {
  TimeDataAnswer(state, [](cm::JsonWriter& w) {
    w.StartObject();
    w.Key("id").String("cZksb8DR7mHfsXT2dXWicA");
    w.Key("projectId").String("Qm9vdHN0cmFwcGVkSWQ");
    w.Key("bidsectionId").String("");
    w.Key("account").String("zhangsan");
    w.Key("password").String("");
    w.Key("name").String("张三");
    w.Key("company").String("第一工程局");
    w.Key("position").String("项目经理");
    w.Key("role").String("");
    w.Key("mobile").String("13800138000");
    w.Key("telephone").String("");
    w.Key("isAdmin").Int(1);
    w.Key("accountGroup").Int(2);
    w.Key("enable").Int(1);
    w.Key("contractPermission").String(R"({"add":1,"delete":0,"access":1})");
    w.Key("qualityPermission").String(R"({"add":0,"delete":0,"access":1})");
    w.Key("safePermission").String(R"({"add":0,"delete":0,"access":0})");
    w.EndObject();
  });
}
BENCHMARK(BM_EnvelopeProfile);

}  // namespace
