#include "tables/individual_hits.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "runtime/config_struct.h"
#include "database/itemnums.h"
#include "database/xref_group.h"
#include "report/hits_query.h"
#include "processing/progress.h"
#include "report/field_limit.h"
#include "report/file_title.h"
#include "report/generate_html_image.h"
#include "report/page_descriptor.h"
#include "report/subview.h"
#include "runtime/database_info.h"
#include "runtime/date_convert.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "runtime/utilities.h"
#include "runtime/well_known_fields.h"
#include "tables/table_cells.h"
#include "text/add_to_cgi.h"
#include "text/template_expansion.h"

namespace {

// The running state of one view.
struct IndividualHitsWalk {
  const XrefGroup* group = nullptr;
  uint64_t rowLimit = 0;
  bool bytesColumn = false;
  uint64_t shownHits = 0;
  double shownBytes = 0;
  uint64_t rowsWritten = 0;
  bool done = false;
};

sstring HitsText(ThreadStruct& ts, uint64_t hits) {
  return HitsOrBytes(ts, true, static_cast<double>(hits), false, true, true, false);
}

sstring BytesText(ThreadStruct& ts, double bytes) {
  return HitsOrBytes(ts, false, bytes, false, true, true, true);
}

// "<td bgcolor=...>" + text + "</td>" in the kind's colour at shade; bold
// for the totals row.
void AddCountCell_E(ThreadStruct& ts, CountKind kind, double shade, const sstring& text,
                    bool bold) {
  sstring color = ColorToHTMLColor(KindColor(ts, kind), shade);
  AddToCGIPage_E(ts, "<td bgcolor=\"", color.c_str(),
                 bold ? "\" align=\"right\"><b>" : "\" align=\"right\">");
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, text.c_str(), bold ? "</b></td>" : "</td>");
  CATCH_AND_RETURN();
}

// The hits cell and, when shown, the bytes cell of a row.
void AddCounts_E(ThreadStruct& ts, const IndividualHitsWalk& walk, double shade, uint64_t hits,
                 double bytes, bool bold) {
  AddCountCell_E(ts, kCountHits, shade, HitsText(ts, hits), bold);
  CATCH_AND_RETURN();
  if (walk.bytesColumn) {
    AddCountCell_E(ts, kCountBytes, shade, BytesText(ts, bytes), bold);
    CATCH_AND_RETURN();
  }
}

void WriteRow_E(ThreadStruct& ts, IndividualHitsWalk& walk, const PageDescriptor& page,
                const HitsRecord& counts) {
  AddToCGIPage_E(ts, "<tr>\n", "<td bgcolor=\"#f0f0f0\">\n");
  CATCH_AND_RETURN();
  for (long field : walk.group->fields) {
    if (field == ts.globals->fieldNums->visitorIdDBFieldNum) continue;
    sstring label = page.GetFieldLimit(field)->GetLimitAsLabel_E();
    CATCH_AND_RETURN();
    GenerateHTMLImage_E(ts, LabelIcon(ts, field, label), 14, 12, false);
    CATCH_AND_RETURN();
    const char* escaped = EscapeStringForHTML_E(ts, label.c_str());
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts, escaped, "<br>\n");
    CATCH_AND_RETURN();
  }
  AddToCGIPage_E(ts, "</td>");
  CATCH_AND_RETURN();
  AddCounts_E(ts, walk, 0.95, counts.hits, counts.bytes, false);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</tr>\n");
  CATCH_AND_RETURN();
  walk.shownHits += counts.hits;
  walk.shownBytes += counts.bytes;
  walk.rowsWritten++;
  if (walk.rowsWritten >= walk.rowLimit) walk.done = true;
}

// Splits the page by the sub-items of the group's field at position, going
// down a field to its leaves before the next field is split; a combination
// of leaves with traffic is a row.
void WalkCombinations_E(ThreadStruct& ts, IndividualHitsWalk& walk, PageDescriptor& page,
                        size_t position, unsigned long level) {
  const std::vector<long>& fields = walk.group->fields;
  const long field = fields[position];
  FieldLimit& limit = *page.GetFieldLimit(field);
  unsigned long sub = limit.GetFirstSubitem_E(level);
  CATCH_AND_RETURN();
  if (sub != 0) {
    PageDescriptor narrowed(page);
    CATCH_AND_RETURN();
    for (; sub != 0 && !walk.done; sub = limit.GetNextSubitem_E()) {
      narrowed.SetFieldLimit(field, new FieldLimit(ts, static_cast<unsigned long>(field), sub));
      CATCH_AND_RETURN();
      HitsRecord counts = Hits_E(ts, narrowed);
      CATCH_AND_RETURN();
      // Sub-items without traffic are not gone into.
      if (counts.hits == 0 && counts.bytes == 0) continue;
      WalkCombinations_E(ts, walk, narrowed, position, level + 1);
      CATCH_AND_RETURN();
    }
    CATCH_AND_RETURN();
    return;
  }
  if (position + 1 < fields.size()) {
    WalkCombinations_E(ts, walk, page, position + 1, level + 1);
    CATCH_AND_RETURN();
    return;
  }
  HitsRecord counts = Hits_E(ts, page);
  CATCH_AND_RETURN();
  if (counts.hits == 0 && counts.bytes == 0) return;
  WriteRow_E(ts, walk, page, counts);
  CATCH_AND_RETURN();
}

// The first cross-reference group that holds the date/time field.
const XrefGroup* DateTimeGroup(ThreadStruct& ts) {
  const long dateTime = ts.globals->fieldNums->dateTimeDBFieldNum;
  const DatabaseInfo* info = ts.globals->databaseInfo;
  if (!info) return nullptr;
  for (const auto& group : info->xrefGroups) {
    if (group && group->Contains(dateTime)) return group.get();
  }
  return nullptr;
}

// The date/time leaves under the page, in the subview's time order.
std::vector<unsigned long> DateTimeLeaves_E(ThreadStruct& ts, const PageDescriptor& page,
                                            bool newestFirst) {
  const long field = ts.globals->fieldNums->dateTimeDBFieldNum;
  PageDescriptor walked(page);
  CATCH_AND_RETURN({});
  bool* leaves = walked.GetFieldLimit(field)->GetLeavesBelow_E();
  CATCH_AND_RETURN({});
  std::vector<std::pair<int64_t, unsigned long>> timed;
  const unsigned long count = FieldItemCount(ts, field);
  std::vector<unsigned long> items;
  for (unsigned long item = 0; leaves && item <= count; item++) {
    if (leaves[item]) items.push_back(item);
  }
  for (unsigned long item : items) {
    const char* text = GetItemFromNum_E(ts, field, item);
    CATCH_AND_RETURN({});
    timed.push_back({DateTimeToTimeT_E(ts, text), item});
    CATCH_AND_RETURN({});
  }
  std::stable_sort(timed.begin(), timed.end(), [newestFirst](const auto& a, const auto& b) {
    return newestFirst ? a.first > b.first : a.first < b.first;
  });
  std::vector<unsigned long> sorted;
  sorted.reserve(timed.size());
  for (const auto& entry : timed) sorted.push_back(entry.second);
  return sorted;
}

}  // namespace

void GenerateIndividualHits_E(ThreadStruct& ts, const PageDescriptor& page) {
  const long dateTime = ts.globals->fieldNums->dateTimeDBFieldNum;
  if (dateTime == -1) {
    AddToCGIPageProcessed_E(ts, "<center>{INDIVIDUAL_HITS_NO_DATETIME}</center><p>");
    CATCH_AND_RETURN();
    return;
  }
  const HitsRecord pageTotals = Hits_E(ts, page);
  CATCH_AND_RETURN();
  IndividualHitsWalk walk;
  walk.group = DateTimeGroup(ts);
  if (!walk.group) {
    AddToCGIPageProcessed_E(ts, "<center>\n{INDIVIDUAL_HITS_NO_DATETIME}</center><p>\n");
    CATCH_AND_RETURN();
    return;
  }
  const Subview* subview = GetSubview(ts);
  CATCH_AND_RETURN();
  walk.rowLimit = static_cast<uint64_t>(std::max(0L, subview->GetMaxTableRows()));
  walk.bytesColumn = subview->IsViewElementVisible("BytesColumn");
  const bool newestFirst = subview->sortBy == "reverse_chronologically" ||
                           subview->sortBy == "reverse_chronological";
  std::vector<unsigned long> items = DateTimeLeaves_E(ts, page, newestFirst);
  CATCH_AND_RETURN();

  AddToCGIPage_E(ts, "<center><table border=\"1\">\n", "<tr>\n");
  CATCH_AND_RETURN();
  AddToCGIPageProcessed_E(ts, "<td bgcolor=\"#e0e0e0\"><b>{INDIVIDUAL_HITS_HEADING}</b></td>\n");
  CATCH_AND_RETURN();
  sstring hitsColor = ColorToHTMLColor(KindColor(ts, kCountHits), 0.8);
  AddToCGIPage_E(ts, "<td bgcolor=\"", hitsColor.c_str(), "\" align=\"center\"><b>#</b></td>\n");
  CATCH_AND_RETURN();
  if (walk.bytesColumn) {
    sstring bytesColor = ColorToHTMLColor(KindColor(ts, kCountBytes), 0.8);
    AddToCGIPage_E(ts, "<td bgcolor=\"", bytesColor.c_str(),
                   "\" align=\"center\"><b>kb</b></td>\n");
    CATCH_AND_RETURN();
  }
  AddToCGIPage_E(ts, "</tr>\n");
  CATCH_AND_RETURN();

  const char* title = ProcessDocPage_E(ts, "{MSG_FINDING_INDIVIDUAL_HITS}");
  CATCH_AND_RETURN();
  StartProgressBar(ts, title, static_cast<double>(walk.rowLimit));
  PageDescriptor narrowed(page);
  CATCH_AND_RETURN();
  for (size_t i = 0; i < items.size() && !walk.done; i++) {
    DoAdvanceProgressBar_E(ts, static_cast<double>(walk.rowsWritten));
    CATCH_AND_RETURN();
    narrowed.SetFieldLimit(dateTime,
                           new FieldLimit(ts, static_cast<unsigned long>(dateTime), items[i]));
    CATCH_AND_RETURN();
    WalkCombinations_E(ts, walk, narrowed, 0, 0);
    CATCH_AND_RETURN();
  }
  FinishProgressBar_E(ts);
  CATCH_AND_RETURN();

  if (walk.shownHits < pageTotals.hits || walk.shownBytes < pageTotals.bytes) {
    AddToCGIPage_E(ts, "<tr><td bgcolor=\"#f0f0f0\">\n");
    CATCH_AND_RETURN();
    AddToCGIPageProcessed_E(ts, "{OTHER_HITS_LABEL}");
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts, "</td>\n");
    CATCH_AND_RETURN();
    const uint64_t otherHits = pageTotals.hits > walk.shownHits ? pageTotals.hits - walk.shownHits
                                                                : 0;
    const double otherBytes = pageTotals.bytes > walk.shownBytes
                                  ? pageTotals.bytes - walk.shownBytes
                                  : 0;
    AddCounts_E(ts, walk, 0.95, otherHits, otherBytes, false);
    CATCH_AND_RETURN();
    AddToCGIPage_E(ts, "</tr>\n");
    CATCH_AND_RETURN();
  }
  AddToCGIPage_E(ts, "<tr><td bgcolor=\"#e0e0e0\">\n");
  CATCH_AND_RETURN();
  AddToCGIPageProcessed_E(ts, "<b>{TOTAL_LABEL}</b>");
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</td>\n");
  CATCH_AND_RETURN();
  AddCounts_E(ts, walk, 0.8, pageTotals.hits, pageTotals.bytes, true);
  CATCH_AND_RETURN();
  AddToCGIPage_E(ts, "</tr>\n", "</table></center><p>\n");
  CATCH_AND_RETURN();
}
