// Going on counting after the sums are flushed at their bounds, memo kept
// (hit_accumulator.h). Apart from the per-entry count: the hand-over is rare,
// and the count's code stays as lean as it can be.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "processing/hit_accumulator.h"
#include "processing/pipeline.h"
#include "runtime/error_state.h"
#include "runtime/thread_struct.h"

void StartNextCount(HitAccumulator& acc) {
  acc.remembered = 0;
  acc.visitorNumbers = 0;
  if (++acc.epoch == 0) {
    // The counts' numbers wrapped: no chain is used by the new one yet.
    for (HitAccumulator::FieldChains& fc : acc.fields) {
      std::fill(fc.epochs.begin(), fc.epochs.end(), uint8_t{0});
    }
    acc.epoch = 1;
  }
}

void HandOverSumsKeepingMemo_E(ThreadStruct& ts, HitAccumulator& acc) {
  auto sums = std::make_shared<HitAccumulator>();
  sums->owner = acc.owner;
  sums->pending = true;
  sums->groups.swap(acc.groups);
  acc.groups.resize(sums->groups.size());
  sums->fields.resize(acc.fields.size());
  for (size_t f = 0; f < acc.fields.size(); f++) {
    sums->fields[f].starts = acc.fields[f].starts;
    sums->fields[f].items = acc.fields[f].items;
  }
  acc.pending = false;
  StartNextCount(acc);
  HandOverHitSums_E(ts, std::move(sums), true);
  if (ts.errorFlag) RegisterCatchErrorLocationF(ts, __FILE__, __LINE__);
}
