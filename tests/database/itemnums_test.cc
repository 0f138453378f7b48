#include "database/itemnums.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/database_fixture.h"
#include "runtime/database_info.h"
#include "runtime/file_utilities.h"
#include "runtime/pithreads.h"
#include "runtime/well_known_fields.h"

namespace {

std::string U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

TEST(ItemNumbers, NumbersTextsInOrderAndFindsThemAgain) {
  DatabaseFixture f;
  long page = f.AddField("page", "page");
  f.Init();
  EXPECT_EQ(1u, f.info().rootItems[page]);  // "/" made by the set-up
  EXPECT_EQ(2u, GetNumFromItem_E(f.ts(), page, "/a.html"));
  EXPECT_EQ(3u, GetNumFromItem_E(f.ts(), page, "/b.html"));
  EXPECT_EQ(2u, GetNumFromItem_E(f.ts(), page, "/a.html"));
  EXPECT_TRUE(ItemExists_E(f.ts(), page, "/b.html"));
  EXPECT_FALSE(ItemExists_E(f.ts(), page, "/c.html"));
  EXPECT_EQ(3u, f.info().itemNumberTables[page]->itemCount);
  EXPECT_STREQ("/b.html", GetItemFromNum_E(f.ts(), page, 3));
  EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
}

TEST(ItemNumbers, FoldsCaseUnlessTheFieldIsCaseSensitive) {
  DatabaseFixture f;
  long folded = f.AddField("page", "page");
  long exact = f.AddField("file", "page", "/?", true, true);
  f.Init();
  unsigned long first = GetNumFromItem_E(f.ts(), folded, "/Index.HTML");
  EXPECT_EQ(first, GetNumFromItem_E(f.ts(), folded, "/index.html"));
  EXPECT_STREQ("/Index.HTML", GetItemFromNum_E(f.ts(), folded, first));  // as first seen
  EXPECT_NE(GetNumFromItem_E(f.ts(), exact, "/Index.HTML"),
            GetNumFromItem_E(f.ts(), exact, "/index.html"));
}

TEST(ItemNumbers, HostFieldPacksDottedQuads) {
  DatabaseFixture f;
  long host = f.AddField("hostname", "host", ".", false);
  f.Init();
  f.globals().fieldNums->hostDBFieldNum = host;
  struct Case {
    const char* text;
    bool packed;
  };
  const Case kCases[] = {
      {"10.0.0.1", true},
      {"10.0.0.0", true},
      {"0.0.0.0", true},
      {"255.1.2.3", true},
      {"255.255.255.255", true},
      {"www.example.com", false},
      {"", false},
      {"300.1.1.1", false},
      {"1.2.3", false},
      {"1..2.3", false},
      {"010.1.1.1", false},
      {"1.2.3.4.", false},
      {"1.2.3.4 ", false},
      // Each group read and packed in one pass: its digits, its value and
      // what follows it decide.
      {"1.2.3.255", true},
      {"199.99.9.0", true},
      {"1.2.3.256", false},
      {"1.2.3.1234", false},
      {"1234.1.1.1", false},
      {"1.2.3.04", false},
      {"00.0.0.0", false},
      {".1.2.3", false},
      {"1.2.3.4x", false},
      {"1.2.3.", false},
      {"1.2.3.4.5", false},
  };
  for (const Case& c : kCases) {
    unsigned long item = GetNumFromItem_E(f.ts(), host, c.text);
    const char* stored = f.info().itemNumberTables[host]->Stored(item);
    if (c.packed) {
      EXPECT_EQ(5u, std::strlen(stored)) << c.text;
      EXPECT_NE(2, stored[0]) << c.text;
    } else {
      EXPECT_EQ(2, stored[0]) << c.text;
      EXPECT_STREQ(c.text, stored + 1);
    }
    EXPECT_STREQ(c.text, GetItemFromNum_E(f.ts(), host, item)) << c.text;
    // The entry point of a walk, which knows the length, packs alike.
    MutexLockHolder hold(f.ts(), f.info().itemNumberLock);
    EXPECT_EQ(item, GetNumFromItemLocked_E(f.ts(), host, c.text, std::strlen(c.text))) << c.text;
  }
  // Names of any length take the same stored form and are found again, also
  // those too long to be packed on the stack.
  for (size_t length : {253, 254, 255, 256, 600}) {
    const std::string name = std::string(length - 4, 'a') + ".com";
    const unsigned long item = GetNumFromItem_E(f.ts(), host, name.c_str());
    const char* stored = f.info().itemNumberTables[host]->Stored(item);
    EXPECT_EQ(2, stored[0]) << length;
    EXPECT_EQ(name, stored + 1) << length;
    EXPECT_EQ(item, GetNumFromItem_E(f.ts(), host, name.c_str())) << length;
    EXPECT_EQ(name, GetItemFromNum_E(f.ts(), host, item)) << length;
  }
  const char* zero = PackItem_E(f.ts(), "10.0.0.0");
  // Low bits 1; octets 2, 3 and 4 are zero: flags 0x20, 0x40, 0x80.
  EXPECT_EQ(0xE1, static_cast<unsigned char>(zero[0]));
  EXPECT_EQ('*', zero[4]);
  // The numbered item holds the same bytes as the packed form.
  for (const char* quad : {"10.0.0.0", "1.2.3.255", "0.255.0.7"}) {
    const std::string packed = PackItem_E(f.ts(), quad);
    const unsigned long item = GetNumFromItem_E(f.ts(), host, quad);
    EXPECT_EQ(packed, f.info().itemNumberTables[host]->Stored(item)) << quad;
  }
  EXPECT_EQ(std::string("\x01\x01\x02\x03\xFF"), PackItem_E(f.ts(), "1.2.3.255"));
  EXPECT_EQ(std::string("\x51*\xFF*\x07"), PackItem_E(f.ts(), "0.255.0.7"));
  EXPECT_EQ(std::string("\x02www.example.com"), PackItem_E(f.ts(), "www.example.com"));
  // Octets 97 and 65 are the bytes 'a' and 'A': packed forms compare exactly.
  EXPECT_NE(GetNumFromItem_E(f.ts(), host, "10.0.0.97"),
            GetNumFromItem_E(f.ts(), host, "10.0.0.65"));
}

// The packed form of every text made of four groups (and of texts one
// group short or long, or with another joint) is the one a plain reading
// gives: split at the dots, each group one to three digits without a
// leading zero and at most 255.
TEST(ItemNumbers, PackingMatchesAPlainReadingOfTheGroups) {
  DatabaseFixture f;
  f.Init();
  auto plain = [](const std::string& text) {
    std::vector<std::string> groups(1);
    for (char c : text) {
      if (c == '.') {
        groups.emplace_back();
      } else {
        groups.back() += c;
      }
    }
    std::string quad(1, '\x01');
    if (groups.size() != 4) return "\x02" + text;
    for (size_t k = 0; k < 4; k++) {
      const std::string& g = groups[k];
      const bool digits = !g.empty() && g.size() <= 3 &&
                          g.find_first_not_of("0123456789") == std::string::npos;
      if (!digits || (g.size() > 1 && g[0] == '0') || std::stoi(g) > 255) return "\x02" + text;
      const int value = std::stoi(g);
      if (value == 0) quad[0] = static_cast<char>(quad[0] | (0x10 << k));
      quad += value == 0 ? '*' : static_cast<char>(value);
    }
    return quad;
  };
  const char* const kGroups[] = {"0",   "00",  "01",  "1",   "9",    "10",   "99",
                                 "100", "199", "200", "249", "250",  "255",  "256",
                                 "260", "299", "300", "999", "0255", "1000", "",
                                 "x",   "1x",  "12x", "-1",  " 1",   "1 ",   "+1"};
  size_t packed = 0;
  for (const char* a : kGroups) {
    for (const char* b : {"0", "25", "255", "256", "00", "x"}) {
      for (const char* c : {"0", "7", "255", "256", "01", ""}) {
        for (const char* d : kGroups) {
          for (const char* joint : {".", ":"}) {
            const std::string text = std::string(a) + "." + b + "." + c + joint + d;
            const std::string want = plain(text);
            ASSERT_EQ(want, PackItem_E(f.ts(), text.c_str())) << text;
            packed += want[0] != '\x02';
          }
        }
      }
    }
  }
  // The table holds many quads among its near misses.
  EXPECT_GT(packed, 1000u);
  for (const char* text : {"1.2.3", "1.2.3.4.5", "1.2.3.4.", ".1.2.3.4", "1.2.3.4\n", "", "."}) {
    EXPECT_EQ(plain(text), PackItem_E(f.ts(), text)) << text;
  }
}

// A text whose length the caller gives is numbered as one measured here:
// in a field that packs its items (dotted quads, other texts, a text too
// long for the packing buffer) and in one that does not, new and again.
TEST(ItemNumbers, TextOfKnownLengthIsNumberedAsAMeasuredOne) {
  DatabaseFixture measured, told;
  long fields[2][2];
  for (DatabaseFixture* f : {&measured, &told}) {
    const int n = f == &measured ? 0 : 1;
    fields[n][0] = f->AddField("hostname", "host", ".", false);
    fields[n][1] = f->AddField("page", "page");
    f->Init();
    f->globals().fieldNums->hostDBFieldNum = fields[n][0];
  }
  const std::string longText(300, 'h');
  const char* const kTexts[] = {"10.0.0.1", "www.example.com", "1.2.3.4x",        "",
                                "0.0.0.0",  longText.c_str(),  "WWW.Example.com", "10.0.0.1",
                                "/a.html"};
  for (int kind = 0; kind < 2; kind++) {
    for (const char* text : kTexts) {
      unsigned long a, b;
      {
        MutexLockHolder hold(measured.ts(), measured.info().itemNumberLock);
        a = GetNumFromItemLocked_E(measured.ts(), fields[0][kind], text);
      }
      {
        MutexLockHolder hold(told.ts(), told.info().itemNumberLock);
        b = GetNumFromItemLocked_E(told.ts(), fields[1][kind], text, std::strlen(text));
      }
      EXPECT_EQ(a, b) << text;
      EXPECT_STREQ(GetItemFromNum_E(measured.ts(), fields[0][kind], a),
                   GetItemFromNum_E(told.ts(), fields[1][kind], b));
    }
  }
  EXPECT_FALSE(measured.ts().errorFlag) << measured.TakeError();
  EXPECT_FALSE(told.ts().errorFlag) << told.TakeError();
}

// A look-up given the hash PrepareItemHash made ahead numbers as the
// look-up that hashes the text itself: the same numbers, stored forms and
// hash slots, in packed, folded and case-sensitive fields. A hash prepared
// under another field's settings (another form) is not taken.
TEST(ItemNumbers, PreparedHashNumbersAsTheLookUpThatHashes) {
  DatabaseFixture plain, prepared;
  struct Fields {
    long host, page, exact;
  } fields[2];
  for (DatabaseFixture* f : {&plain, &prepared}) {
    Fields& k = fields[f == &plain ? 0 : 1];
    k.host = f->AddField("hostname", "host", ".", false);
    k.page = f->AddField("page", "page");
    k.exact = f->AddField("file", "page", "/?", true, true);
    f->Init();
    f->globals().fieldNums->hostDBFieldNum = k.host;
  }
  const std::string longHost(300, 'h');
  const std::string longPage = "/" + std::string(260, 'p');
  struct Case {
    long Fields::*field;
    std::string text;
    long Fields::*preparedIn;  // the field whose settings made the hash
  };
  const Case kCases[] = {
      {&Fields::host, "10.0.0.1", &Fields::host},
      {&Fields::host, "0.0.0.0", &Fields::host},
      {&Fields::host, "WWW.Example.COM", &Fields::host},
      {&Fields::host, "www.example.com", &Fields::host},  // the same item, folded
      {&Fields::host, "localhost", &Fields::host},
      {&Fields::host, "1.2.3.4x", &Fields::host},
      {&Fields::host, "", &Fields::host},
      {&Fields::host, longHost, &Fields::host},    // no room to pack: no form
      {&Fields::host, "10.0.0.2", &Fields::page},  // made unpacked
      {&Fields::page, "/Index.HTML", &Fields::page},
      {&Fields::page, "/index.html", &Fields::page},
      {&Fields::page, "/a/b/c/d/e/f/g/h/i.html", &Fields::page},
      {&Fields::page, longPage, &Fields::page},
      {&Fields::page, "/Other.html", &Fields::exact},  // made without folding
      {&Fields::exact, "/Index.HTML", &Fields::exact},
      {&Fields::exact, "/index.html", &Fields::exact},
      {&Fields::exact, "/Mixed.html", &Fields::page},  // made folded
      {&Fields::exact, "10.0.0.1", &Fields::host},     // made packed
  };
  for (const Case& c : kCases) {
    const char* text = c.text.c_str();
    const PreparedItemHash hash = PrepareItemHash(prepared.ts(), fields[1].*c.preparedIn, text,
                                                  c.text.size());
    unsigned long a, b;
    {
      MutexLockHolder hold(plain.ts(), plain.info().itemNumberLock);
      a = GetNumFromItemLocked_E(plain.ts(), fields[0].*c.field, text, c.text.size());
    }
    {
      MutexLockHolder hold(prepared.ts(), prepared.info().itemNumberLock);
      b = GetNumFromItemLocked_E(prepared.ts(), fields[1].*c.field, text, c.text.size(), hash);
    }
    EXPECT_EQ(a, b) << text;
  }
  EXPECT_EQ(
      PreparedItemHash::kNoForm,
      PrepareItemHash(prepared.ts(), fields[1].host, longHost.c_str(), longHost.size()).form);
  EXPECT_EQ(PreparedItemHash::kNoForm, PrepareItemHash(prepared.ts(), 99, "x", 1).form);
  for (long Fields::*field : {&Fields::host, &Fields::page, &Fields::exact}) {
    const ItemNumberTable& x = *plain.info().itemNumberTables[fields[0].*field];
    const ItemNumberTable& y = *prepared.info().itemNumberTables[fields[1].*field];
    ASSERT_EQ(x.itemCount, y.itemCount);
    for (uint64_t item = 1; item <= x.itemCount; item++) {
      EXPECT_STREQ(x.Stored(item), y.Stored(item));
    }
    ASSERT_EQ(x.hashSize, y.hashSize);
    EXPECT_EQ(0, std::memcmp(x.hashSlots, y.hashSlots, x.hashSize * sizeof(uint64_t)));
  }
  EXPECT_FALSE(plain.ts().errorFlag) << plain.TakeError();
  EXPECT_FALSE(prepared.ts().errorFlag) << prepared.TakeError();
}

TEST(ItemNumbers, OffsetsDoubleBeforeTheNewNumberNeedsThem) {
  DatabaseFixture f;
  long field = f.AddField("agent", "flat");
  f.Init();  // item 1 is the root
  ItemNumberTable& table = *f.info().itemNumberTables[field];
  for (int i = 2; i <= 998; i++) GetNumFromItem_E(f.ts(), field, std::to_string(i).c_str());
  EXPECT_EQ(1000u, table.offsetsCapacity);
  GetNumFromItem_E(f.ts(), field, "999");
  EXPECT_EQ(2000u, table.offsetsCapacity);
  for (int i = 1000; i < 2000; i++) ASSERT_EQ(0u, table.parentCache[i]) << i;
}

TEST(ItemNumbers, HashGrowsBeforeItFillsAndPlacesEveryItemAgain) {
  for (long factor : {2L, 10L}) {
    DatabaseFixture f;
    f.config().hash_table_expansion_factor = factor;
    long field = f.AddField("agent", "flat");
    f.Init();
    ItemNumberTable& table = *f.info().itemNumberTables[field];
    for (int i = 2; i <= 750; i++)
      GetNumFromItem_E(f.ts(), field, ("a" + std::to_string(i)).c_str());
    EXPECT_EQ(1001u, table.hashSize);
    GetNumFromItem_E(f.ts(), field, "a751");
    EXPECT_EQ(1001u * factor + 1, table.hashSize);  // sizes stay odd
    for (int i = 2; i <= 751; i++) {
      ASSERT_EQ(static_cast<unsigned long>(i),
                GetNumFromItem_E(f.ts(), field, ("a" + std::to_string(i)).c_str()));
    }
    EXPECT_EQ(751u, table.itemCount);
  }
}

TEST(ItemNumbers, ProbeFromTheLastSlotGoesOnAtTheFirst) {
  DatabaseFixture f;
  long field = f.AddField("agent", "flat");
  f.Init();
  ItemNumberTable& table = *f.info().itemNumberTables[field];
  ASSERT_EQ(1001u, table.hashSize);
  // Texts whose home slot is the last one: the second and third go on at
  // the start of the table, and each is found there again.
  std::vector<std::string> last;
  for (int i = 0; last.size() < 4; i++) {
    std::string text = "w" + std::to_string(i);
    if (ItemHash(text.c_str(), true) % table.hashSize == table.hashSize - 1) last.push_back(text);
  }
  auto firstFree = [&table](uint64_t from) {
    while ((table.hashSlots[from] & kItemSlotNumberMask) != 0) from++;
    return from;
  };
  ASSERT_EQ(0u, table.hashSlots[table.hashSize - 1] & kItemSlotNumberMask);
  const uint64_t wrapped = firstFree(0);
  const uint64_t count = table.itemCount;
  const unsigned long a = GetNumFromItem_E(f.ts(), field, last[0].c_str());
  const unsigned long b = GetNumFromItem_E(f.ts(), field, last[1].c_str());
  const uint64_t further = firstFree(wrapped + 1);
  const unsigned long c = GetNumFromItem_E(f.ts(), field, last[2].c_str());
  ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
  EXPECT_EQ(a, table.hashSlots[table.hashSize - 1] & kItemSlotNumberMask);
  EXPECT_EQ(b, table.hashSlots[wrapped] & kItemSlotNumberMask);
  EXPECT_EQ(c, table.hashSlots[further] & kItemSlotNumberMask);
  EXPECT_EQ(b, GetNumFromItem_E(f.ts(), field, last[1].c_str()));
  EXPECT_EQ(c, GetNumFromItem_E(f.ts(), field, last[2].c_str()));
  // A text not in the table is missed past the wrap, at the next free slot.
  EXPECT_FALSE(ItemExists_E(f.ts(), field, last[3].c_str()));
  EXPECT_EQ(count + 3, table.itemCount);
}

// The hash slots of an items file, and a model that places items as the
// file layout demands: home slot ItemHash mod size, the next free slot after
// it, and on growth every item again in the order of the old slots.
std::vector<uint32_t> SlotsOfItemsFile(const std::string& bytes) {
  auto u32 = [&bytes](size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
      v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
  };
  size_t at = 1;
  at += 4 + u32(at);      // pool
  at += 4;                // item count
  at += 4 + 4 * u32(at);  // offsets
  std::vector<uint32_t> slots(u32(at));
  for (size_t i = 0; i < slots.size(); i++) slots[i] = u32(at + 4 + 4 * i);
  return slots;
}

struct SlotModel {
  std::vector<std::string> stored{""};  // stored form of item n at n
  std::vector<uint32_t> slots;
  long factor = 2;

  void Place(std::vector<uint32_t>& into, uint32_t item) const {
    uint64_t slot = ItemHash(stored[item].c_str(), true) % into.size();
    while (into[slot] != 0) slot = (slot + 1) % into.size();
    into[slot] = item;
  }
  void Add(const std::string& text) {
    stored.push_back(text);
    uint32_t number = static_cast<uint32_t>(stored.size() - 1);
    if (uint64_t{number} * 4 > slots.size() * 3) {
      std::vector<uint32_t> grown((slots.size() * factor) | 1, 0);
      for (uint32_t item : slots) {
        if (item != 0) Place(grown, item);
      }
      slots = std::move(grown);
    }
    Place(slots, number);
  }
};

// The slot positions in items files rest on the hash: every byte b at
// position i (from 1) takes h to h * b + b + i, from h = 1, letters folded to
// upper case unless the field is case sensitive.
TEST(ItemsFile, HashIsTheByteByByteDefinitionAtEveryLength) {
  auto byByte = [](const std::string& text, bool fold) {
    uint32_t h = 1;
    uint32_t i = 1;
    for (unsigned char b : text) {
      if (fold && b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
      h = h * b + b + i++;
    }
    return h;
  };
  // Fixed values: the definition itself must not move either.
  EXPECT_EQ(1u, ItemHash("", true));
  EXPECT_EQ(131u, ItemHash("a", true));
  EXPECT_EQ(195u, ItemHash("a", false));
  EXPECT_EQ(2072549527u, ItemHash("/index.html", true));
  EXPECT_EQ(666739511u, ItemHash("/index.html", false));
  EXPECT_EQ(2377414619u, ItemHash("www.Example.COM", true));
  EXPECT_EQ(3783803547u, ItemHash("www.Example.COM", false));
  // Every length from empty to past a few rounds of bytes, with bytes above
  // 127 and letters of both cases at each position.
  const std::string pattern =
      "aZ/\xe9z{`\x80Q.m\xff"
      "A0@[";
  for (size_t length = 0; length <= 2 * pattern.size() + 3; length++) {
    for (size_t shift = 0; shift < 4; shift++) {
      std::string text = (pattern + pattern + pattern).substr(shift, length);
      EXPECT_EQ(byByte(text, true), ItemHash(text.c_str(), true)) << length << "/" << shift;
      EXPECT_EQ(byByte(text, false), ItemHash(text.c_str(), false)) << length << "/" << shift;
    }
  }
}

TEST(ItemsFile, SlotsKeepTheirPlacesThroughGrowthRereadAndEqualHashes) {
  // "1d" and "c2" have the same hash once folded ((49+1)*'D' = ('C'+1)*'2'):
  // equal hashes alone must not make two texts one item.
  ASSERT_EQ(ItemHash("1d", true), ItemHash("c2", true));
  DatabaseFixture f;
  f.config().hash_table_expansion_factor = 2;
  long field = f.AddField("agent", "flat");
  f.Init();
  ItemNumberTable* table = f.info().itemNumberTables[field].get();
  SlotModel model;
  for (uint64_t n = 1; n <= table->itemCount; n++) model.stored.push_back(table->Stored(n));
  for (uint64_t i = 0; i < table->hashSize; i++) {
    model.slots.push_back(static_cast<uint32_t>(table->hashSlots[i] & kItemSlotNumberMask));
  }
  auto add = [&](const std::string& text) {
    unsigned long number = GetNumFromItem_E(f.ts(), field, text.c_str());
    model.Add(text);
    ASSERT_EQ(model.stored.size() - 1, number) << text;
  };
  add("1d");
  add("c2");
  EXPECT_EQ(3u, GetNumFromItem_E(f.ts(), field, "C2"));  // folded: the same item
  // Enough items for five growths: the slots outgrow one block of the writer.
  for (int i = 0; i < 7000; i++) add("agent/" + std::to_string(i * 7919));
  WriteItemsFile_E(f.ts(), field);
  ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
  EXPECT_EQ(model.slots, SlotsOfItemsFile(ReadTestFile(f.Path("items_dbfield0"))));

  // Read back, the slots hold numbers only until the first look-up; growth
  // after the read keeps the same places as growth in one run.
  CleanupItemNums(f.globals());
  InitItemNums_E(f.ts());
  ReadItemsFile_E(f.ts(), field);
  ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
  EXPECT_EQ(3u, GetNumFromItem_E(f.ts(), field, "c2"));
  EXPECT_FALSE(ItemExists_E(f.ts(), field, "2c"));
  for (int i = 7000; i < 14000; i++) add("agent/" + std::to_string(i * 7919));
  for (int i = 0; i < 14000; i += 997) {
    ASSERT_EQ(static_cast<unsigned long>(i + 4),
              GetNumFromItem_E(f.ts(), field, ("Agent/" + std::to_string(i * 7919)).c_str()));
  }
  WriteItemsFile_E(f.ts(), field);
  ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
  EXPECT_EQ(model.slots, SlotsOfItemsFile(ReadTestFile(f.Path("items_dbfield0"))));
}

TEST(ItemsFile, GoldenBytes) {
  DatabaseFixture f;
  long page = f.AddField("page", "page");
  f.Init();  // "/" is item 1
  GetNumFromItem_E(f.ts(), page, "/a");
  WriteItemsFile_E(f.ts(), page);
  ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
  // Slots by the hash: "/" gives 1*47+47+1 = 95; "/a" folds to "/A":
  // 95*65+65+2 = 6242, slot 6242 mod 1001 = 236.
  std::string offsets(4000, '\0');
  offsets.replace(4, 4, U32(0));
  offsets.replace(8, 4, U32(2));
  std::string slots(4004, '\0');
  slots.replace(95 * 4, 4, U32(1));
  slots.replace(236 * 4, 4, U32(2));
  std::string expected = std::string(1, '\x06') + U32(5) + std::string("/\0/a\0", 5) + U32(2) +
                         U32(1000) + offsets + U32(1001) + slots;
  EXPECT_EQ(expected, ReadTestFile(f.Path("items_dbfield0")));
}

TEST(ItemsFile, ReadsBackAndWritesOnlyWhenChanged) {
  DatabaseFixture f;
  long host = f.AddField("hostname", "host", ".", false);
  f.Init();
  f.globals().fieldNums->hostDBFieldNum = host;
  unsigned long a = GetNumFromItem_E(f.ts(), host, "192.168.1.1");
  unsigned long b = GetNumFromItem_E(f.ts(), host, "www.Example.com");
  WriteItemsFile_E(f.ts(), host);
  std::string written = ReadTestFile(f.Path("items_dbfield0"));

  CleanupItemNums(f.globals());
  InitItemNums_E(f.ts());
  ReadItemsFile_E(f.ts(), host);
  ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
  EXPECT_STREQ("192.168.1.1", GetItemFromNum_E(f.ts(), host, a));
  EXPECT_EQ(b, GetNumFromItem_E(f.ts(), host, "www.example.com"));
  EXPECT_FALSE(f.info().itemNumberTables[host]->changed);

  std::remove(f.Path("items_dbfield0").c_str());
  WriteItemsFile_E(f.ts(), host);  // unchanged since read: nothing is written
  EXPECT_FALSE(FileExists(f.ts(), f.Path("items_dbfield0").c_str()));
}

TEST(ItemsFile, VersionFiveHostItemsAreRepacked) {
  DatabaseFixture f;
  long host = f.AddField("hostname", "host", ".", false);
  f.Init();
  f.globals().fieldNums->hostDBFieldNum = host;
  // Items "" (1) and 192.168.1.1 (2) as plain text, 4 hash slots.
  std::string pool = std::string(1, '\0') + "192.168.1.1" + std::string(1, '\0');
  std::string file = std::string(1, '\x05') + U32(13) + pool + U32(2) + U32(3) + U32(0) + U32(0) +
                     U32(1) + U32(4) + U32(1) + U32(2) + U32(0) + U32(0);
  WriteTestFile(f.Path("items_dbfield0"), file);
  ReadItemsFile_E(f.ts(), host);
  ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
  EXPECT_EQ(5u, std::strlen(f.info().itemNumberTables[host]->Stored(2)));
  EXPECT_EQ(2u, GetNumFromItem_E(f.ts(), host, "192.168.1.1"));
  EXPECT_EQ(2u, f.info().itemNumberTables[host]->itemCount);
}

TEST(ItemsFile, DamagedFilesAreRefused) {
  std::string pool("/\0", 2);
  std::string good = std::string(1, '\x06') + U32(2) + pool + U32(1) + U32(2) + U32(0) + U32(0) +
                     U32(2) + U32(1) + U32(0);
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  const Case kCases[] = {
      {"no bytes", "", "Unable to read 1 bytes"},
      {"version 7", std::string(1, '\x07') + good.substr(1), "appears to be corrupted"},
      {"pool longer than the file", std::string(1, '\x06') + U32(0xFFFFFFF0u) + pool,
       "Unable to read 4294967280 bytes"},
      {"ends inside the offsets", good.substr(0, 5 + 2 + 4 + 4 + 4), "Unable to read 8 bytes"},
      {"offset count larger than the file",
       std::string(1, '\x06') + U32(2) + pool + U32(1) + U32(0x40000000u),
       "Unable to read 4294967296 bytes"},
      {"slot names an item beyond the count", good.substr(0, good.size() - 4) + U32(7),
       "appears to be corrupted"},
      {"offset outside the pool",
       std::string(1, '\x06') + U32(2) + pool + U32(1) + U32(2) + U32(0) + U32(9) + U32(2) +
           U32(1) + U32(0),
       "appears to be corrupted"},
      {"no hash slots", good.substr(0, 5 + 2 + 4 + 4 + 8) + U32(0), "appears to be corrupted"},
  };
  for (const Case& c : kCases) {
    DatabaseFixture f;
    long page = f.AddField("page", "page");
    f.Init();
    WriteTestFile(f.Path("items_dbfield0"), c.bytes);
    ReadItemsFile_E(f.ts(), page);
    std::string error = f.TakeError();
    EXPECT_NE(std::string::npos, error.find(c.message)) << c.what << ": " << error;
    // The table in memory is untouched by a refused file.
    EXPECT_EQ(1u, f.info().itemNumberTables[page]->itemCount) << c.what;
  }
  DatabaseFixture f;
  long page = f.AddField("page", "page");
  f.Init();
  WriteTestFile(f.Path("items_dbfield0"), good);
  ReadItemsFile_E(f.ts(), page);
  EXPECT_FALSE(f.ts().errorFlag) << f.TakeError();
}

TEST(ItemsFile, OlderNameIsReadWhenTheCurrentOneIsMissing) {
  DatabaseFixture f;
  long field = f.AddField("a/b:c", "flat");
  f.Init();
  GetNumFromItem_E(f.ts(), field, "x");
  WriteItemsFile_E(f.ts(), field);
  std::rename(f.Path("items_dbfield0").c_str(), f.Path("all_a_b_cs").c_str());
  CleanupItemNums(f.globals());
  InitItemNums_E(f.ts());
  ReadItemsFile_E(f.ts(), field);
  ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
  EXPECT_EQ(2u, f.info().itemNumberTables[field]->itemCount);
}

TEST(ItemNumbers, ItemNumbersOutsideTheTableAreErrors) {
  DatabaseFixture f;
  long page = f.AddField("page", "page");
  f.Init();
  GetItemFromNum_E(f.ts(), page, 0);
  EXPECT_NE(std::string::npos, f.TakeError().find("nternal error"));
  GetItemFromNum_E(f.ts(), page, 5);
  EXPECT_NE(std::string::npos, f.TakeError().find("items_dbfield0"));
  f.info().databaseInitialized = false;
  GetRoot_E(f.ts(), page, true);
  EXPECT_TRUE(f.ts().errorFlag);
}

// The check of a remembered item against a level's text: the stored form
// must be the text's whole bytes, with nothing read past the pool's used
// bytes (the last item numbered lies at their end).
TEST(ItemNumbers, ItemOfTextIsTheWholeStoredForm) {
  DatabaseFixture f;
  long page = f.AddField("page", "page");
  long host = f.AddField("hostname", "host", ".", false);
  f.Init();
  f.globals().fieldNums->hostDBFieldNum = host;
  const unsigned long dir = GetNumFromItem_E(f.ts(), page, "/dir/");
  const unsigned long last = GetNumFromItem_E(f.ts(), page, "/dir/page.html");
  const unsigned long name = GetNumFromItem_E(f.ts(), host, "www.example.com");
  const unsigned long quad = GetNumFromItem_E(f.ts(), host, "10.0.0.1");
  ASSERT_FALSE(f.ts().errorFlag) << f.TakeError();
  struct Case {
    long field;
    unsigned long item;
    std::string text;
    bool is;
  };
  const Case kCases[] = {
      {page, dir, "/dir/", true},
      {page, last, "/dir/page.html", true},
      {page, dir, "/dir", false},                 // a prefix of the stored form
      {page, dir, "/dir/page.html", false},       // the stored form is a prefix of it
      {page, last, "/dir/page.html.bak", false},  // would reach past the used bytes
      {page, last, "/DIR/page.html", false},      // byte for byte, not folded
      {page, 0, "/dir/", false},
      {page, last + 1, "/dir/", false},
      {host, name, "www.example.com", true},
      {host, quad, "10.0.0.1", false},  // packed, so never the text's bytes
  };
  MutexLockHolder hold(f.ts(), f.info().itemNumberLock);
  for (const Case& c : kCases) {
    EXPECT_EQ(c.is, IsItemOfTextLocked(f.ts(), c.field, c.item, c.text.c_str(), c.text.size()))
        << c.text << " as item " << c.item;
  }
}

TEST(CompactDateTime, DecodesByLevel) {
  TestContext c;
  struct Case {
    std::string compact;
    const char* text;
  };
  // Flags: level in the low four bits, 0x10..0x80 mark time bytes 1..4 as 0.
  // 0x014370 = 82800 seconds, plus the hour added: 02/Jan/1970 00:00:00.
  const Case kCases[] = {
      {"", ""},
      {"\xF4\x01\x01\x01\x01", "01/Jan/1970 __:__:__"},  // every byte flagged zero: t = 0
      {"\xF7\x01\x01\x01\x01", "01/Jan/1970 01:00:00"},
      {"\xF1\x01\x01\x01\x01", ""},
      {"\x87\x70\x43\x01\x01", "02/Jan/1970 00:00:00"},
      {"\x85\x70\x43\x01\x01", "02/Jan/1970 00:__:__"},
      {"\x83\x70\x43\x01\x01", "__/Jan/1970 __:__:__"},
  };
  for (const Case& k : kCases) {
    EXPECT_STREQ(k.text, DecodeCompactDateTime_OLD_E(c.ts(), k.compact.c_str())) << k.text;
  }
  EXPECT_STREQ("__/___/1970 __:__:__",
               DecodeCompactDateTime_OLD_E(c.ts(), "\xF2\x01\x01\x01\x01"));
  EXPECT_STREQ("\xF9\x01", DecodeCompactDateTime_OLD_E(c.ts(), "\xF9\x01"));
}

}  // namespace
