// The tree editor of configured lists: the page it writes for a list and the
// handler that applies a posted form (item fields, then the pressed button),
// on a small item class of the test's own and on the profile's log sources.
#include "wizard/tree_editor.h"

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/option_registry.h"
#include "driver/init.h"
#include "logsource/log_source_info.h"
#include "runtime/config_struct.h"
#include "runtime/error_state.h"
#include "runtime/globals_struct.h"
#include "runtime/page_buffer.h"
#include "runtime/process_values.h"
#include "runtime/thread_struct.h"
#include "support/test_context.h"
#include "text/add_to_cgi.h"
#include "text/language_module.h"

namespace {

namespace fs = std::filesystem;

// A test item: a name, and sub-items with open flags.
class Note : public TreeObject {
 public:
  explicit Note(std::string name, bool editable = true, bool deletable = true)
      : name(std::move(name)), editable(editable), deletable(deletable) {}
  void AddAnnotation_E(ThreadStruct& ts, const sstring& kind, long index) override {
    std::string text = "[" + kind.str() + " " + std::to_string(index) + " " + name +
                       (expanded ? " open" : "") + "]";
    AddToCGIPage_E(ts, text.c_str());
  }
  void SetTreeVariable_E(ThreadStruct& ts, const sstring& parameter, const sstring& value,
                         long subIndex) override {
    if (parameter == "name" && subIndex < 0) name = value.str();
    if (parameter == "name" && subIndex >= 0) subs.at(subIndex).name = value.str();
    if (parameter == "fail") RaisePlainError(ts, "item refused the value", __FILE__, __LINE__);
  }
  Note* Clone() override { return new Note(*this); }
  void CheckDeletable_E(ThreadStruct& ts) override {
    if (!deletable) RaisePlainError(ts, "this note is in use", __FILE__, __LINE__);
  }
  bool IsEditable_E(ThreadStruct&) override { return editable; }

  struct Sub {
    std::string name;
    bool open = false;
  };
  std::string name;
  bool editable;
  bool deletable;
  std::vector<Sub> subs;
};

class TreeEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.Join("data/");
    UseTestDataDirectory(ts(), data_);
    Init_E(ts());
    ASSERT_EQ("", context_.TakeError());
    fs::create_directories(dir_.Join("picts"));
    globals().pictsDirectory = dir_.Join("picts/");
    globals().pictsURL = "/picts/";
    TreeKind kind;
    kind.name = "note";
    kind.labelVariable = "TEST_NOTE_LABEL";
    kind.helpTopic = "lsu";
    kind.list = [this](ThreadStruct&) -> std::unique_ptr<TreeList> {
      return std::make_unique<VectorTreeList<Note>>(notes_);
    };
    kind.create_E = [](ThreadStruct&) -> TreeObject* { return new Note("new"); };
    kind.saveInstead_E = [this](ThreadStruct&) { saves_++; };
    auto sub = std::make_shared<TreeSubItems>();
    sub->labelVariable = "TEST_SUB_LABEL";
    sub->count = [](TreeObject& item) { return static_cast<long>(Subs(item).size()); };
    sub->setExpanded = [](TreeObject& item, long j, bool open) { Subs(item)[j].open = open; };
    sub->take = [](TreeObject& item, long j) -> std::shared_ptr<void> {
      auto taken = std::make_shared<Note::Sub>(Subs(item)[j]);
      Subs(item).erase(Subs(item).begin() + j);
      return taken;
    };
    sub->swap = [](TreeObject& item, long j, long k) { std::swap(Subs(item)[j], Subs(item)[k]); };
    sub->duplicate = [](TreeObject& item, long j) {
      Subs(item).insert(Subs(item).begin() + j, Subs(item)[j]);
    };
    sub->appendDefault_E = [](ThreadStruct&, TreeObject& item) {
      Subs(item).push_back({"default"});
    };
    kind.subItems = sub;
    RegisterTreeKind(kind);
    SetLanguageModuleLocalVariable_E(ts(), "TEST_NOTE_LABEL", "note");
    SetLanguageModuleLocalVariable_E(ts(), "TEST_SUB_LABEL", "part");
  }
  void TearDown() override {
    for (Note* note : notes_) delete note;
    SetVedEduvevuzAzavDirectory("");
    SetDefaultConfigFilename("");
  }
  static std::vector<Note::Sub>& Subs(TreeObject& item) { return static_cast<Note&>(item).subs; }

  ThreadStruct& ts() { return context_.ts(); }
  GlobalsStruct& globals() { return context_.globals(); }

  void SetNotes(std::initializer_list<const char*> names) {
    for (const char* name : names) notes_.push_back(new Note(name));
  }
  std::string Names() const {
    std::string text;
    for (const Note* note : notes_) {
      text += note->name + (note->expanded ? "+" : "") + " ";
    }
    return text;
  }
  std::string Page(const char* kind) {
    PageBuffer out(ts(), 100);
    globals().capturePageBuffer = &out;
    AddTreeAnnotation_E(ts(), kind);
    globals().capturePageBuffer = nullptr;
    EXPECT_EQ("", context_.TakeError());
    return out.GetString();
  }
  // Posts the fields (names as a browser sends them in a server body).
  std::string Submit(std::vector<std::pair<std::string, std::string>> fields,
                     const char* kind = "note") {
    globals().cgiVariables.clear();
    for (const auto& [name, value] : fields) globals().cgiVariables[name] = value;
    HandleTreeFormSubmission_E(ts(), kind);
    return context_.TakeError();
  }

  TestContext context_;
  ScopedTempDir dir_;
  std::string data_;
  std::vector<Note*> notes_;
  int saves_ = 0;
};

int Count(const std::string& text, const std::string& piece) {
  int count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    count++;
  }
  return count;
}

TEST_F(TreeEditorTest, PageShowsButtonsByPositionAndEditability) {
  // An empty list: create only, with index 0.
  std::string page = Page("note");
  EXPECT_EQ(0, Count(page, "expand every note"));
  EXPECT_EQ(0, Count(page, "delete this"));
  EXPECT_EQ(1, Count(page, "name=\"duplicate this note (0)\""));
  EXPECT_NE(std::string::npos, page.find("to create a new item"));

  // Three editable items: move-down on the first two; create on index 2.
  SetNotes({"a", "b", "c"});
  notes_[1]->expanded = 1;
  page = Page("note");
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(1, Count(page, "name=\"delete this note (" + std::to_string(i) + ")\"")) << i;
  }
  EXPECT_EQ(1, Count(page, "name=\"lower this note (0)\""));
  EXPECT_EQ(1, Count(page, "name=\"lower this note (1)\""));
  EXPECT_EQ(0, Count(page, "name=\"lower this note (2)\""));
  EXPECT_EQ(2, Count(page, "name=\"duplicate this note (2)\""));  // the item's and create
  EXPECT_EQ(1, Count(page,
                     "name=\"collapse this note (1)\" border=\"0\" width=\"14\" "
                     "height=\"12\" src=\"/picts/down14.gif\""));
  EXPECT_EQ(1, Count(page, "name=\"expand this note (0)\""));
  EXPECT_EQ(1, Count(page, "name=\"expand every note\""));
  EXPECT_EQ(1, Count(page, "name=\"collapse every note\""));
  EXPECT_EQ(1, Count(page, "docsLink('\\x3fho\\x2blsu')"));
  EXPECT_NE(std::string::npos, page.find("[note 1 b open]"));
  // The items' own parts come in list order, after their buttons.
  EXPECT_LT(page.find("delete this note (0)"), page.find("[note 0 a]"));
  EXPECT_LT(page.find("[note 0 a]"), page.find("delete this note (1)"));
  EXPECT_EQ(0, Count(page, "name=\"target\""));

  // A last item that may not be edited: no buttons for it, create on the
  // last editable item; the anchor marks the target item.
  notes_[2]->editable = false;
  ts().treeTargetIndex = 1;
  page = Page("note");
  EXPECT_EQ(0, Count(page, "this note (2)"));
  EXPECT_EQ(2, Count(page, "name=\"duplicate this note (1)\""));
  EXPECT_NE(std::string::npos, page.find("[note 2 c]"));
  EXPECT_LT(page.find("<a name=\"target\">"), page.find("collapse this note (1)"));
  EXPECT_GT(page.find("<a name=\"target\">"), page.find("duplicate this note (1)"));
}

TEST_F(TreeEditorTest, LabelComesFromTheTextVariableOnBothSides) {
  SetNotes({"a", "b"});
  SetLanguageModuleLocalVariable_E(ts(), "TEST_NOTE_LABEL", "Notiz & Co");
  std::string page = Page("note");
  EXPECT_NE(std::string::npos, page.find("name=\"delete this Notiz &amp; Co (1)\""));
  EXPECT_EQ("", Submit({{"delete+this+Notiz+%26+Co+%281%29.x", "3"}}));
  EXPECT_EQ("a ", Names());
  EXPECT_EQ(1, saves_);
}

TEST_F(TreeEditorTest, ButtonsChangeTheList) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string after;  // names, "+" when open
    int saves;
    long target;
    bool pressed;
  };
  const Case kCases[] = {
      {"duplicate puts the copy first and opens the original",
       {{"duplicate+this+note+%281%29.x", "4"}, {"duplicate+this+note+%281%29.y", "4"}},
       "a b b+ c ",
       1,
       1,
       true},
      {"a plain submit button duplicates too",
       {{"duplicate this note (0)", "Use more"}},
       "a a+ b c ",
       1,
       0,
       true},
      {"delete", {{"delete+this+note+%280%29.x", "1"}}, "b c ", 1, -1, true},
      {"only the .x field presses a button",
       {{"delete+this+note+%280%29.y", "1"}},
       "a b c ",
       0,
       -1,
       false},
      {"move down", {{"lower+this+note+%280%29.x", "1"}}, "b a c ", 1, 0, true},
      {"move down of the last changes nothing",
       {{"lower+this+note+%282%29.x", "1"}},
       "a b c ",
       0,
       2,
       true},
      {"a button naming no item changes nothing",
       {{"delete+this+note+%289%29.x", "1"}},
       "a b c ",
       0,
       -1,
       true},
      {"expand one", {{"expand+this+note+%282%29.x", "1"}}, "a b c+ ", 1, 2, true},
      {"expand every, saved once", {{"expand+every+note.x", "1"}}, "a+ b+ c+ ", 1, -1, true},
      {"a field, then the button on the same item",
       {{"treevar_note_name_0", "renamed"}, {"collapse+this+note+%280%29.x", "1"}},
       "renamed b c ",
       1,
       0,
       true},
      {"a field for an item that does not exist is ignored",
       {{"treevar_note_name_7", "x"}},
       "a b c ",
       0,
       -1,
       false},
      {"fields alone change the items but save nothing",
       {{"treevar_note_name_1", "B"}},
       "a B c ",
       0,
       -1,
       false},
      {"fields of another list are left alone",
       {{"treevar_other_name_1", "B"}},
       "a b c ",
       0,
       -1,
       false},
  };
  for (const Case& c : kCases) {
    SetNotes({"a", "b", "c"});
    saves_ = 0;
    ts().treeTargetIndex = -1;
    ts().treeButtonPressed = false;
    EXPECT_EQ("", Submit(c.fields)) << c.what;
    EXPECT_EQ(c.after, Names()) << c.what;
    EXPECT_EQ(c.saves, saves_) << c.what;
    EXPECT_EQ(c.target, ts().treeTargetIndex) << c.what;
    EXPECT_EQ(c.pressed, ts().treeButtonPressed) << c.what;
    for (Note* note : notes_) delete note;
    notes_.clear();
  }
}

TEST_F(TreeEditorTest, RefusalsAndBadFieldsChangeNothing) {
  SetNotes({"a", "b"});
  notes_[1]->deletable = false;
  EXPECT_NE(std::string::npos, Submit({{"delete+this+note+%281%29.x", "1"}}).find("in use"));
  EXPECT_EQ("a b ", Names());
  EXPECT_NE(std::string::npos, Submit({{"treevar_note_name", "x"}}).find("Internal error"));
  EXPECT_NE(
      std::string::npos,
      Submit({{"treevar_note_fail_0", "x"}, {"delete+this+note+%280%29.x", "1"}}).find("refused"));
  EXPECT_EQ("a b ", Names());
  EXPECT_EQ(0, saves_);
  EXPECT_NE(std::string::npos, Submit({}, "nosuchkind").find("Internal error"));
  EXPECT_EQ(nullptr, NewTreeObject_E(ts(), "nosuchkind"));
  EXPECT_NE("", context_.TakeError());
}

TEST_F(TreeEditorTest, RemovedItemsLiveUntilTheRequestEnds) {
  SetNotes({"a", "b"});
  Note* removed = notes_[0];
  EXPECT_EQ("", Submit({{"delete+this+note+%280%29.x", "1"}}));
  ASSERT_EQ(1u, globals().removedTreeItems.size());
  // Still a valid object for whoever held it during the request.
  EXPECT_EQ("a", removed->name);
}

TEST_F(TreeEditorTest, CreateButtonOfAnEmptyListAddsOneClosedItemWithoutSaving) {
  EXPECT_EQ("", Submit({{"duplicate+this+note+%280%29.x", "1"}}));
  EXPECT_EQ("new ", Names());
  EXPECT_EQ(0, saves_);
}

TEST_F(TreeEditorTest, SubItemButtons) {
  SetNotes({"a", "b", "c"});
  notes_[0]->subs = {{"x"}, {"y"}, {"z"}};
  auto subs = [&](long i) {
    std::string text;
    for (const Note::Sub& sub : notes_[i]->subs) text += sub.name + (sub.open ? "+" : "") + " ";
    return text;
  };
  EXPECT_EQ("", Submit({{"lower+this+part+%280%2C1%29.x", "1"}}));
  EXPECT_EQ("x z y ", subs(0));
  EXPECT_EQ("", Submit({{"expand+this+part+%280%2C2%29.x", "1"}}));
  EXPECT_EQ("x z y+ ", subs(0));
  EXPECT_EQ(0, ts().treeTargetIndex);
  EXPECT_EQ(2, ts().treeTargetSubIndex);
  EXPECT_EQ("", Submit({{"expand+every+part+%280%29.x", "1"}}));
  EXPECT_EQ("x+ z+ y+ ", subs(0));
  EXPECT_EQ("", Submit({{"delete+this+part+%280%2C0%29.x", "1"}}));
  EXPECT_EQ("z+ y+ ", subs(0));
  EXPECT_EQ(1u, globals().removedTreeItems.size());
  EXPECT_EQ("",
            Submit({{"treevar_note_name_0,1", "w"}, {"duplicate+this+part+%280%2C1%29.x", "1"}}));
  EXPECT_EQ("z+ w+ w+ ", subs(0));
  // The create button of an empty sub-item list adds to that item only.
  EXPECT_EQ("", Submit({{"duplicate+this+part+%282%2C0%29.x", "1"}}));
  EXPECT_EQ("", subs(1));
  EXPECT_EQ("default ", subs(2));
  EXPECT_EQ("a b c ", Names());
}

// The profile's log sources: one source shows only its form; a change saves
// the working profile while the profile has no name, else the named one.
TEST_F(TreeEditorTest, LogSourcesFormAndSave) {
  ReadLogSourcesFromText_E(ts(), "/logs/access_log", kConfigIncludedProfile);
  ASSERT_EQ("", context_.TakeError());
  std::string page = Page("logsource");
  EXPECT_EQ(0, Count(page, "this log source"));
  EXPECT_EQ(0, Count(page, "tree total table"));
  EXPECT_NE(std::string::npos,
            page.find("name=\"treevar_logsource_pathname_0\" value=\"/logs/access_log\""));
  EXPECT_NE(std::string::npos, page.find("name=\"browsefor_lsu0\""));

  SetStringConfigVar_E(ts(), "config_name", 0, "");
  EXPECT_EQ("", Submit({{"treevar_logsource_pathname_0", "/logs/a b\"c"},
                        {"duplicate this log source (0)", "Use Multiple Log Sources"}},
                       "logsource"));
  ASSERT_EQ(2u, ts().config->logSources.size());
  std::string working = globals().profilePath.str();
  EXPECT_EQ("interview", fs::path(working).filename());
  // The copy (closed) comes first, the original stays open after it.
  EXPECT_NE(std::string::npos,
            ReadTestFile(working).find("lsu \"/logs/a b%22c%0A/logs/a b%22c,expanded\""))
      << ReadTestFile(working);

  page = Page("logsource");
  EXPECT_EQ(1, Count(page, "name=\"delete this log source (1)\""));
  EXPECT_NE(std::string::npos, page.find("value=\"/logs/a b&quot;c\""));  // the open one
  EXPECT_NE(std::string::npos, page.find("<b>Log file(s) /logs/a b&quot;c</b>"));

  SetStringConfigVar_E(ts(), "config_name", 0, "site");
  fs::create_directories(data_ + "Configs");
  EXPECT_EQ("", Submit({{"delete+this+log+source+%281%29.x", "1"}}, "logsource"));
  EXPECT_EQ(data_ + "Configs/site", globals().profilePath.str());
  EXPECT_TRUE(fs::exists(data_ + "Configs/site"));
  SetStringConfigVar_E(ts(), "config_name", 0, "../site");
  const std::string refused = Submit({{"expand+every+log+source.x", "1"}}, "logsource");
  EXPECT_NE(std::string::npos, refused.find("director")) << refused;
}

}  // namespace
