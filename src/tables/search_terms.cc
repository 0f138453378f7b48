#include "tables/search_terms.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "database/itemnums.h"
#include "report/hits_query.h"
#include "processing/progress.h"
#include "report/field_limit.h"
#include "report/page_descriptor.h"
#include "runtime/globals_struct.h"
#include "runtime/string_ops_imp.h"
#include "runtime/temp_string.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "runtime/well_known_fields.h"
#include "text/add_to_cgi.h"
#include "text/language_module.h"
#include "text/template_expansion.h"

namespace {

struct WordCounts {
  uint64_t hits = 0;
  uint64_t pageViews = 0;
  double bytes = 0;
};

// Adds the phrase's counts to each of its words (split at blanks only).
void AddPhrase(std::string_view phrase, const HitsRecord& counts,
               std::map<std::string, WordCounts, std::less<>>& words, SortedInfo& totals) {
  while (!phrase.empty()) {
    size_t blank = phrase.find(' ');
    std::string_view word = phrase.substr(0, blank);
    phrase = blank == std::string_view::npos ? std::string_view() : phrase.substr(blank + 1);
    if (word.empty()) continue;
    auto at = words.find(word);
    if (at == words.end()) at = words.emplace(std::string(word), WordCounts()).first;
    at->second.hits += counts.hits;
    at->second.pageViews += counts.pageViews;
    at->second.bytes += counts.bytes;
    totals.hits += counts.hits;
    totals.pageViews += counts.pageViews;
    totals.bytes += counts.bytes;
  }
}

}  // namespace

void ComputeSearchTerms_E(ThreadStruct& ts, const PageDescriptor& page, ReportRows& rows,
                          SortedInfo& totals) {
  const long field = ts.globals->fieldNums->searchPhraseDBFieldNum;
  if (field < 0) {
    AddToCGIPageProcessed_E(ts, "{SEARCH_TERMS_NOT_AVAILABLE}.<p>\n");
    CATCH_AND_RETURN();
    return;
  }
  PageDescriptor narrowed(page);
  CATCH_AND_RETURN();
  bool* leaves = narrowed.GetFieldLimit(field)->GetLeavesBelow_E();
  CATCH_AND_RETURN();
  // The flags live in a scratch buffer that the queries below may reuse.
  std::vector<unsigned long> phrases;
  const unsigned long itemCount = FieldItemCount(ts, field);
  for (unsigned long item = 0; leaves && item <= itemCount; item++) {
    if (leaves[item]) phrases.push_back(item);
  }
  const sstring noPhrase = GetLanguageModuleVariable_E(ts, "NO_SEARCH_PHRASE");
  CATCH_AND_RETURN();

  const bool progress = StartSubviewProgress_E(ts, "{MSG_COMPUTING_SEARCH_TERMS}",
                                               static_cast<double>(phrases.size()));
  CATCH_AND_RETURN();
  std::map<std::string, WordCounts, std::less<>> words;
  // Each phrase's texts are scratch: the pool goes back to this mark.
  const TempStringMark scratch = MarkTempString(ts);
  for (size_t handled = 0; handled < phrases.size(); handled++) {
    ReleaseTempStringToMark(ts, scratch);
    if (progress) {
      DoAdvanceProgressBar_E(ts, static_cast<double>(handled));
      CATCH_AND_RETURN();
    }
    const unsigned long item = phrases[handled];
    sstring phrase = GetItemFromNum_E(ts, field, item);
    CATCH_AND_RETURN();
    if (phrase == noPhrase) continue;
    narrowed.SetFieldLimit(field, new FieldLimit(ts, static_cast<unsigned long>(field), item));
    CATCH_AND_RETURN();
    HitsRecord counts = Hits_E(ts, narrowed);
    CATCH_AND_RETURN();
    if (counts.hits == 0 && counts.pageViews == 0 && counts.visitors == 0 && counts.bytes == 0) {
      continue;
    }
    AddPhrase(phrase.view(), counts, words, totals);
  }
  if (progress) {
    FinishProgressBar_E(ts);
    CATCH_AND_RETURN();
  }

  ReportRows found;
  found.reserve(words.size());
  for (const auto& [word, counts] : words) {
    SortedInfo row;
    row.hits = counts.hits;
    row.pageViews = counts.pageViews;
    row.bytes = counts.bytes;
    // Search words come from the log: escaped for the page, as typed in an
    // export.
    row.label = ts.tableExportBuffer ? CopyToTempString_E(ts, word.c_str())
                                     : EscapeStringForHTML_E(ts, word.c_str());
    CATCH_AND_RETURN();
    found.push_back({0, row});
  }
  rows.insert(rows.end(), found.begin(), found.end());
}
