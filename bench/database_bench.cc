// The hot operations of counting: item numbers looked up (and added) per
// second, entries found and incremented per second in a segment table, and
// the memory an item table takes per million distinct items.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver/subsystem_hooks.h"
#include "runtime/config_struct.h"
#include "database/database.h"
#include "database/itemnums.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"
#include "logformat/log_field_info.h"
#include "runtime/database_info.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"

namespace {

// A profile with `fields` flat database fields and their item tables.
struct Profile {
  explicit Profile(int fields) : globals(&config), ts(globals, config) {
    config.hash_table_surplus_factor = 1;
    config.hash_table_expansion_factor = 2;
    for (int i = 0; i < fields; i++) {
      LogFieldInfo* log = new LogFieldInfo(globals, config);
      log->Set(("f" + std::to_string(i)).c_str(), "flat", 0, 0, "/", true, true, false, false);
      AddLogField(ts, log);
      auto* field = new DatabaseFieldInfo(log->name);
      field->logFieldNum = i;
      globals.databaseInfo->databaseFields.push_back(field);
    }
    InitItemNums_E(ts);
    globals.databaseInfo->databaseInitialized = true;
  }
  ConfigStruct config;
  GlobalsStruct globals;
  ThreadStruct ts;
};

std::vector<std::string> Texts(size_t count) {
  std::vector<std::string> texts;
  texts.reserve(count);
  for (size_t i = 0; i < count; i++)
    texts.push_back("/dir" + std::to_string(i % 97) + "/page" + std::to_string(i) + ".html");
  return texts;
}

void BM_ItemLookupKnown(benchmark::State& state) {
  Profile p(1);
  const std::vector<std::string> texts = Texts(static_cast<size_t>(state.range(0)));
  for (const std::string& t : texts) GetNumFromItem_E(p.ts, 0, t.c_str());
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(GetNumFromItem_E(p.ts, 0, texts[i].c_str()));
    if (++i == texts.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ItemLookupKnown)->Arg(1000)->Arg(1000000);

void BM_ItemAddMillion(benchmark::State& state) {
  const std::vector<std::string> texts = Texts(1000000);
  for (auto _ : state) {
    Profile p(1);
    for (const std::string& t : texts) GetNumFromItem_E(p.ts, 0, t.c_str());
    const ItemNumberTable& table = *p.globals.databaseInfo->itemNumberTables[0];
    double bytes = static_cast<double>(table.poolCapacity + 4 * table.offsetsCapacity * 2 +
                                       4 * table.hashSize);
    state.counters["bytes_per_item"] = bytes / static_cast<double>(texts.size());
    state.counters["table_bytes_per_million"] = bytes;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_ItemAddMillion)->Unit(benchmark::kMillisecond);

void BM_EntryIncrement(benchmark::State& state) {
  Profile p(2);
  auto group = std::make_shared<XrefGroup>();
  group->Append(0);
  group->Append(1);
  p.globals.databaseInfo->xrefGroups.push_back(group);
  Database db(p.ts, 0, 0, "/dev/null", true, false);
  std::mt19937 random(7);
  std::vector<DBId> keys;
  for (int i = 0; i < state.range(0); i++) {
    DBId key(2);
    key.SetItem(0, random() % 100000 + 1);
    key.SetItem(1, random() % 500 + 1);
    keys.push_back(key);
  }
  size_t i = 0;
  for (auto _ : state) {
    unsigned char* entry = db.FindEntry_E(p.ts, db.DBIdToEntry_E(p.ts, keys[i]), true);
    db.AddHit_E(p.ts, &entry, 1, 1, 1500, 0);
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["slots"] = static_cast<double>(db.numSlots);
}
BENCHMARK(BM_EntryIncrement)->Arg(10000)->Arg(1000000);

}  // namespace

// The layer hooks go in first, as in the program.
int main(int argc, char** argv) {
  InstallLayerHooks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
