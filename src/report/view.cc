#include "report/view.h"

#include <string>

#include "config/config_escape.h"
#include "runtime/config_struct.h"
#include "logformat/field_lookups.h"
#include "report/report_hooks.h"
#include "report/report_state.h"
#include "report/subview.h"
#include "runtime/file_utilities.h"
#include "runtime/globals_struct.h"
#include "runtime/thread_struct.h"
#include "text/language_module.h"

namespace {

// The list deleter: the views go with their list.
struct ViewListDeleter {
  void operator()(std::vector<View*>* list) const {
    for (View* view : *list) delete view;
    delete list;
  }
};

std::shared_ptr<std::vector<View*>> NewViewList() {
  return std::shared_ptr<std::vector<View*>>(new std::vector<View*>(), ViewListDeleter());
}

// The profile's view list is replaced: the page generator's pointers into the
// old one go.
void ReplaceViewList(GlobalsStruct& globals, std::shared_ptr<std::vector<View*>> list) {
  if (globals.reportState) {
    globals.reportState->currentView = nullptr;
    globals.reportState->currentSubview = nullptr;
  }
  globals.config->views = std::move(list);
}

// A text value of the block that the profile reader gives back exactly,
// always between double quotes.
sstring QuotedText(const sstring& value) {
  sstring escaped = EscapeConfigTextValue(value);
  if (!escaped.startsWith('"')) escaped = sstring("\"") + escaped + "\"";
  return escaped;
}

// A name that is the block's end word is written with its first letter as
// an escape, which reads back as the name; the reader tells the two apart by
// the word as written.
sstring QuotedName(const sstring& name, const char* endWord) {
  if (name == endWord) {
    static const char kHex[] = "0123456789ABCDEF";
    unsigned char first = static_cast<unsigned char>(endWord[0]);
    std::string escaped = "\"%25";
    escaped += kHex[first >> 4];
    escaped += kHex[first & 0xF];
    return sstring(escaped + (endWord + 1) + "\"");
  }
  return QuotedText(name);
}

// Whether the next word, as written, is the end word (and not a name that
// reads as it).
bool NextWordIs(ConfigTokenIterator it, ConfigTokenIterator end, const char* word) {
  return it != end && it + 1 != end && *(it + 1) == word;
}

const char* BoolWord(bool value, bool shortForm) {
  if (shortForm) return value ? "t" : "f";
  return value ? "true" : "false";
}

// Reads one text value (ConfigString's reader) into value.
void ReadText_E(ThreadStruct& ts, ConfigCommand* option, ConfigTokenIterator& it,
                const char* source, ConfigTokenIterator end, long argument, sstring& value) {
  ConfigString reader(ts, "");
  reader.GetFromConfig_E(ts, option, source, argument, it, end);
  CATCH_AND_RETURN();
  value = reader.GetValue();
}

bool ReadBool_E(ThreadStruct& ts, ConfigCommand* option, ConfigTokenIterator& it,
                const char* source, ConfigTokenIterator end, long argument) {
  ConfigBool reader(false);
  reader.GetFromConfig_E(ts, option, source, argument, it, end);
  CATCH_AND_RETURN(false);
  return reader.GetValue();
}

long ReadCount_E(ThreadStruct& ts, ConfigCommand* option, ConfigTokenIterator& it,
                 const char* source, ConfigTokenIterator end, long argument) {
  ConfigLong reader(0, 0, 2147483647L);
  reader.GetFromConfig_E(ts, option, source, argument, it, end);
  CATCH_AND_RETURN(0);
  return reader.GetValue();
}

}  // namespace

View::View(ThreadStruct& context) : ts(&context), subviews(new std::vector<Subview*>()) {}

View::View(const View& other)
    : TreeObject(other),
      ts(other.ts),
      name(other.name),
      subviews(new std::vector<Subview*>()),
      filters(other.filters) {
  for (const Subview* subview : *other.subviews) subviews->push_back(new Subview(*subview));
}

View::~View() {
  for (Subview* subview : *subviews) delete subview;
  delete subviews;
}

bool View::IsVisible() const {
  bool interactive = ts->globals->livePages;
  for (const Subview* subview : *subviews) {
    if (interactive ? subview->show : subview->showOffline) return true;
  }
  return false;
}

void View::Rebind(ThreadStruct& context) {
  ts = &context;
  for (Subview* subview : *subviews) subview->Rebind(context);
}

sstring Subview::AsString_E(bool shortForm) const {
  std::string line;
  line += QuotedName(name, "subview_end").str() + " ";
  line += QuotedText(type).str() + " ";
  line += QuotedText(filters).str() + " ";
  line += std::string(BoolWord(show, shortForm)) + " ";
  line += std::string(BoolWord(showOffline, shortForm)) + " ";
  line += EscapeConfigTextValue(sortBy).str() + " ";
  sstring elements;
  for (size_t i = 0; i < visibleElements.size(); i++) {
    if (i > 0) elements += ",";
    elements += visibleElements[i];
  }
  line += EscapeConfigTextValue(elements).str() + " ";
  line += std::to_string(maxTableRows) + " ";
  line += std::to_string(maxTableRowsOffline) + " ";
  line += std::to_string(maxDepthOffline) + " ";
  line += expanded ? "expanded " : "collapsed ";
  return sstring(std::move(line));
}

sstring View::AsString_E(bool shortForm) const {
  std::string text;
  text += "  " + QuotedName(name, "view_end").str() + "\n";
  text += "    " + QuotedText(filters).str() + "\n";
  text += expanded ? "    expanded\n" : "    collapsed\n";
  for (const Subview* subview : *subviews) {
    sstring line = subview->AsString_E(shortForm);
    if (ts->errorFlag) {
      RegisterCatchErrorLocationF(*ts, __FILE__, __LINE__);
      return sstring();
    }
    text += "    " + line.str() + "\n";
  }
  text += "    subview_end\n";
  return sstring(std::move(text));
}

void Subview::GetFromConfig_E(ConfigCommand* option, ConfigTokenIterator& it, const char* source,
                              ConfigTokenIterator end) {
  ThreadStruct& ts = *this->ts;
  bool endWord = NextWordIs(it, end, "subview_end");
  ReadText_E(ts, option, it, source, end, 1, name);
  CATCH_AND_RETURN();
  isEndMarker = endWord;
  if (isEndMarker) return;
  ReadText_E(ts, option, it, source, end, 2, type);
  CATCH_AND_RETURN();
  SetDefaults(false, false);
  CATCH_AND_RETURN();
  ReadText_E(ts, option, it, source, end, 3, filters);
  CATCH_AND_RETURN();
  show = ReadBool_E(ts, option, it, source, end, 4);
  CATCH_AND_RETURN();
  showOffline = ReadBool_E(ts, option, it, source, end, 5);
  CATCH_AND_RETURN();
  ReadText_E(ts, option, it, source, end, 6, sortBy);
  CATCH_AND_RETURN();
  sstring elements;
  ReadText_E(ts, option, it, source, end, 7, elements);
  CATCH_AND_RETURN();
  if (elements == "(defaults)") {
    SetDefaults(true, true);
    CATCH_AND_RETURN();
  } else {
    visibleElements.clear();
    unsigned long start = 0;
    for (;;) {
      unsigned long comma = elements.find(',', start);
      if (comma == sstring::npos) {
        visibleElements.push_back(elements.substr(start));
        break;
      }
      visibleElements.push_back(elements.substr(start, comma - start));
      start = comma + 1;
    }
  }
  maxTableRows = ReadCount_E(ts, option, it, source, end, 8);
  CATCH_AND_RETURN();
  maxTableRowsOffline = ReadCount_E(ts, option, it, source, end, 9);
  CATCH_AND_RETURN();
  maxDepthOffline = ReadCount_E(ts, option, it, source, end, 10);
  CATCH_AND_RETURN();
  sstring word;
  ReadText_E(ts, option, it, source, end, 11, word);
  CATCH_AND_RETURN();
  expanded = word == "expanded" ? 1 : 0;
}

void View::GetFromConfig_E(ConfigCommand* option, ConfigTokenIterator& it, const char* source,
                           ConfigTokenIterator end, ConfigurationType) {
  ThreadStruct& ts = *this->ts;
  bool endWord = NextWordIs(it, end, "view_end");
  ReadText_E(ts, option, it, source, end, 1, name);
  CATCH_AND_RETURN();
  isEndMarker = endWord;
  if (isEndMarker) return;
  ReadText_E(ts, option, it, source, end, 2, filters);
  CATCH_AND_RETURN();
  sstring word;
  ReadText_E(ts, option, it, source, end, 3, word);
  CATCH_AND_RETURN();
  expanded = word == "expanded" ? 1 : 0;
  for (;;) {
    std::unique_ptr<Subview> subview = std::make_unique<Subview>(ts);
    CATCH_AND_RETURN();
    subview->GetFromConfig_E(option, it, source, end);
    CATCH_AND_RETURN();
    if (subview->isEndMarker) return;
    if (subview->type.startsWith("field:")) {
      long field = GetDBFieldNumFromFieldName_E(ts, subview->type.substr(6));
      CATCH_AND_RETURN();
      // A table of a field the database does not have cannot be shown.
      if (field == -1) continue;
    }
    subviews->push_back(subview.release());
  }
}

std::vector<View*>& ProfileViews(ThreadStruct& ts) {
  ConfigStruct& c = *ts.config;
  if (!c.views) c.views = NewViewList();
  return *c.views;
}

void ClearViews_E(GlobalsStruct& globals) { ReplaceViewList(globals, NewViewList()); }

sstring GetAllViewsAsString_E(ThreadStruct& ts, bool shortForm) {
  std::string text = shortForm ? "vi\n" : "view_info\n";
  text += "  standard\n";
  if (ts.config->views) {
    for (const View* view : *ts.config->views) {
      sstring lines = view->AsString_E(shortForm);
      CATCH_AND_RETURN(sstring());
      text += lines.str();
    }
  }
  text += "  view_end";
  return sstring(std::move(text));
}

void GetViewsFromConfig_E(ThreadStruct& ts, ConfigCommand* option, ConfigTokenIterator& it,
                          const char* source, ConfigTokenIterator end, ConfigurationType type) {
  sstring layout;
  ReadText_E(ts, option, it, source, end, 1, layout);
  CATCH_AND_RETURN();
  if (layout != "standard") {
    Raise_E(ts, "{ERROR_INVALID_VI_LAYOUT}", {Literal(source ? source : "")}, __FILE__, __LINE__);
    return;
  }
  // The block is read whole before anything changes, so a failing block
  // leaves the views as they were.
  std::shared_ptr<std::vector<View*>> read = NewViewList();
  // Every subview's defaults ask for the labels of the special fields; the
  // language texts stay as they are while the block is read.
  ViewLabelMemoScope labels(ts);
  for (;;) {
    std::unique_ptr<View> view = std::make_unique<View>(ts);
    view->GetFromConfig_E(option, it, source, end, type);
    CATCH_AND_RETURN();
    if (view->isEndMarker) break;
    read->push_back(view.release());
  }
  // Log-format descriptions and the profile list only have their blocks
  // checked.
  if (type == kConfigLogFormat || type == kConfigProfileList) return;
  ReplaceViewList(*ts.globals, read);
}
