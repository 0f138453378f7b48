// make_combined_log: writes realistic Apache/NCSA combined access log lines to
// standard output, for the bundled sample log, the tests and the benchmark.
//
//   make_combined_log LINES SEED START_DATE [LINES_PER_DAY]
//
// START_DATE is YYYY-MM-DD; the log starts at midnight of that day in a fixed
// zone of -0500 and runs forward, about LINES_PER_DAY lines a day (default
// 1000), busier in the afternoon than at night. The same arguments always
// give the same bytes: the generator has its own random numbers and uses
// integer arithmetic only, so neither the library nor the machine's time zone
// changes the output.
//
// What the lines hold: visitors (IP numbers and resolved host names under
// many top-level domains) browse in interleaved sessions; each page brings
// its images, style sheet and script, which come back as 304 with size "-"
// for returning visitors; pages are spread over many directories with a long
// tail of rarely seen ones; some requests miss (404), a few are worm probes;
// robots fetch robots.txt and pages without assets; first pages come from
// search engines with search phrases, other sites, or nowhere ("-"); a
// members area carries an authenticated user name.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// splitmix64: small, fast and fully specified, so every platform gives the
// same sequence.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n); n > 0.
  uint64_t Below(uint64_t n) { return Next() % n; }
  // True with probability percent/100.
  bool Percent(unsigned percent) { return Below(100) < percent; }
  // A heavy head and a long tail over [0, n): a random bit length first,
  // then a uniform number of at most that many bits.
  uint64_t Skewed(uint64_t n) {
    unsigned bits = 0;
    while ((uint64_t{1} << bits) < n) bits++;
    uint64_t limit = uint64_t{1} << Below(bits + 1);
    if (limit > n) limit = n;
    return Below(limit);
  }
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }

 private:
  uint64_t state_;
};

uint64_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

// FNV-1a: a text hash that is the same everywhere.
uint64_t Fnv(const std::string& text) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 to the civil date (proleptic Gregorian).
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool ParseDate(const char* text, int64_t& days) {
  unsigned year = 0, month = 0, day = 0;
  char tail = 0;
  if (std::sscanf(text, "%4u-%2u-%2u%c", &year, &month, &day, &tail) != 3) return false;
  if (year < 1971 || year > 9998 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  days = DaysFromCivil(year, month, day);
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  return m == month && d == day;  // refuses 31 April and the like
}

bool ParseCount(const char* text, uint64_t& value) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return *end == '\0';
}

// ---- What the site and its visitors look like ----

const char* const kSections[] = {"products",  "blog",  "docs",    "news",   "support",
                                 "downloads", "about", "members", "events", "shop"};
const char* const kSubdirs[] = {"widgets", "gadgets", "tools",       "2024",    "2025", "2026",
                                "guides",  "faq",     "releases",    "archive", "team", "press",
                                "europe",  "asia",    "spare-parts", "reviews"};
const char* const kWords[] = {"blue",   "widget", "setup",   "guide",  "install",  "fast",
                              "cheap",  "review", "manual",  "error",  "update",   "compare",
                              "price",  "garden", "kitchen", "travel", "wireless", "battery",
                              "repair", "green",  "pro",     "mini",   "classic",  "deluxe"};
const char* const kImages[] = {"logo.gif",   "banner.jpg", "spacer.gif",    "arrow.png",
                               "photo1.jpg", "photo2.jpg", "icon-cart.png", "bg.gif"};
const char* const kMembers[] = {"alice", "bob", "carol", "dave", "erin", "frank"};
const char* const kTlds[] = {"com",    "net", "org", "de", "fr", "co.uk", "jp",  "ca",
                             "com.au", "nl",  "it",  "es", "br", "se",    "edu", "pl"};
const char* const kIsps[] = {"dsl", "cable", "pool", "dyn", "adsl", "ppp", "host", "client"};
const char* const kIspDomains[] = {"telewave",      "fastlink", "citynet", "netplus",
                                   "broadband-one", "skyline",  "unicom",  "homenet"};

const char* const kBrowsers[] = {
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.1 Safari/605.1.15",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 "
    "(KHTML, like Gecko) Version/17.1 Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (Linux; Android 14; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Mobile Safari/537.36",
    "Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0",
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)",
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)",
    "Opera/9.80 (Windows NT 6.1; U; en) Presto/2.10.289 Version/12.02",
};
const char* const kRobots[] = {
    "Googlebot/2.1 (+http://www.google.com/bot.html)",
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
    "Mozilla/5.0 (compatible; Yahoo! Slurp; http://help.yahoo.com/help/us/ysearch/slurp)",
    "msnbot/2.0b (+http://search.msn.com/msnbot.htm)",
    "Mozilla/2.0 (compatible; Ask Jeeves/Teoma; +http://sp.ask.com/docs/about/tech_crawling.html)"
    " teoma_agent1",
    "Wget/1.21.3",
};
// Search engine addresses, each ending in the parameter that carries the
// phrase.
const char* const kEngines[] = {
    "http://www.google.com/search?hl=en&q=",
    "https://www.google.co.uk/search?q=",
    "https://www.google.de/search?client=firefox&q=",
    "http://search.yahoo.com/search?ei=UTF-8&p=",
    "http://search.msn.com/results.aspx?q=",
    "http://search.aol.com/aol/search?query=",
    "http://www.ask.com/web?ask=",
    "https://www.bing.com/search?form=QBLH&q=",
};
const char* const kOtherSites[] = {
    "http://www.linkpartner.org/resources.html", "https://forum.gadgetfans.net/thread/4411",
    "http://news.widgetweekly.com/2026/top-ten", "https://blog.homemaker.de/tipps/",
    "http://directory.webring.jp/shopping/",     "https://social.example.com/share",
};
const char* const kWormProbes[] = {
    "/scripts/root.exe?/c+dir",
    "/MSADC/root.exe?/c+dir",
    "/default.ida?NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN%u9090%u6858",
    "/_vti_bin/owssvr.dll?UL=1",
    "/c/winnt/system32/cmd.exe?/c+dir",
};
// Spacing of the lines that take time (see Advance), in percent of the
// plain 86400 / LINES_PER_DAY.
constexpr uint64_t kGapFactorPercent = 300;

// Relative traffic by hour of day (sums to 240).
const unsigned kHourWeight[24] = {3,  2,  2,  1,  1,  2,  4,  7,  10, 12, 13, 14,
                                  15, 16, 16, 15, 14, 13, 14, 15, 14, 12, 8,  5};

struct Site {
  uint64_t pages;     // distinct content pages
  uint64_t visitors;  // distinct visitors (host and browser)
};

std::string PagePath(uint64_t index) {
  if (index == 0) return "/";
  const uint64_t h = Mix(index);
  const char* section = kSections[h % 10];
  const char* subdir = kSubdirs[(h >> 8) % 16];
  switch ((h >> 16) % 8) {
    case 0: return std::string("/") + section + "/";
    case 1: return std::string("/") + section + "/" + subdir + "/";
    case 2: return std::string("/") + section + "/view.php?id=" + std::to_string(index);
    default:
      return std::string("/") + section + "/" + subdir + "/" + kWords[(h >> 24) % 24] + "-" +
             kWords[(h >> 32) % 24] + "-" + std::to_string(index) + ".html";
  }
}

std::string SearchPhrase(Random& random) {
  std::string phrase = random.Pick(kWords);
  const uint64_t extra = random.Below(3);
  for (uint64_t i = 0; i < extra; i++) {
    phrase += '+';
    phrase += random.Pick(kWords);
  }
  return phrase;
}

struct Visitor {
  std::string host;
  const char* agent;
  bool robot;
  bool returning;  // has the site's assets cached
};

Visitor MakeVisitor(uint64_t id, uint64_t seed) {
  const uint64_t h = Mix(id * 0x9e3779b97f4a7c15ULL ^ seed);
  Visitor v;
  v.robot = h % 100 < 8;
  const unsigned a = 12 + static_cast<unsigned>((h >> 8) % 200);
  const unsigned b = static_cast<unsigned>((h >> 16) % 256);
  const unsigned c = static_cast<unsigned>((h >> 24) % 256);
  const unsigned d = 1 + static_cast<unsigned>((h >> 32) % 254);
  char buffer[160];
  if (v.robot) {
    v.agent = kRobots[(h >> 40) % 6];
    std::snprintf(buffer, sizeof buffer, "66.249.%u.%u", c, d);
    if (std::strstr(v.agent, "Googlebot")) {
      std::snprintf(buffer, sizeof buffer, "crawl-66-249-%u-%u.googlebot.com", c, d);
    }
  } else {
    v.agent = kBrowsers[(h >> 40) % 10];
    if ((h >> 48) % 100 < 35) {
      std::snprintf(buffer, sizeof buffer, "%s-%u-%u-%u-%u.%s.%s", kIsps[(h >> 52) % 8], a, b, c,
                    d, kIspDomains[(h >> 44) % 8], kTlds[(h >> 56) % 16]);
    } else {
      std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", a, b, c, d);
    }
  }
  v.host = buffer;
  v.returning = (h >> 60) % 4 == 0;
  return v;
}

struct Session {
  Visitor visitor;
  std::string user = "-";
  std::string referrer;     // for the next page
  std::string currentPage;  // referrer of the page's assets
  uint64_t pagesLeft = 0;
  std::vector<std::string> assets;  // still to fetch for the current page
  bool needsRobotsTxt = false;
};

class Generator {
 public:
  Generator(uint64_t seed, int64_t startDay, uint64_t linesPerDay, uint64_t totalLines)
      : random_(seed), seed_(seed), time_(startDay * 86400), linesPerDay_(linesPerDay) {
    site_.pages = 2000 + totalLines / 12;
    site_.visitors = 1500 + totalLines / 8;
  }

  // Appends one line (with its newline) to out.
  void NextLine(std::string& out) {
    // A browser fetches a page's images, style sheet and script within a
    // second or two of the page; other requests are spread over the day.
    size_t which = sessions_.size();
    if (random_.Percent(85)) {
      for (size_t i = 0; i < sessions_.size(); i++) {
        if (!sessions_[i].assets.empty()) {
          which = i;
          break;
        }
      }
    }
    if (which == sessions_.size()) {
      Advance();
      if (sessions_.size() < 3 || random_.Percent(12)) StartSession();
      which = random_.Below(sessions_.size());
    } else {
      time_ += static_cast<int64_t>(random_.Below(3));
    }
    Session& s = sessions_[which];
    Emit(s, out);
    if (s.pagesLeft == 0 && s.assets.empty() && !s.needsRobotsTxt) {
      sessions_[which] = std::move(sessions_.back());
      sessions_.pop_back();
    }
  }

 private:
  void Advance() {
    // A page's assets take no time of their own (NextLine), so the other
    // lines are spread further apart; busy hours bring them closer.
    const int64_t secondOfDay = ((time_ % 86400) + 86400) % 86400;
    const unsigned weight = kHourWeight[secondOfDay / 3600];
    const uint64_t meanMillis = 86400ULL * 1000 * 10 * kGapFactorPercent / 100 /
                                (linesPerDay_ * weight);
    accumulatedMillis_ += random_.Below(2 * meanMillis + 1);
    time_ += static_cast<int64_t>(accumulatedMillis_ / 1000);
    accumulatedMillis_ %= 1000;
  }

  void StartSession() {
    Session s;
    // Most visitors come rarely; some regulars come often.
    const uint64_t id = random_.Percent(70) ? random_.Below(site_.visitors)
                                            : random_.Skewed(site_.visitors);
    s.visitor = MakeVisitor(id, seed_);
    if (s.visitor.robot) {
      s.referrer = "-";
      s.pagesLeft = 1 + random_.Below(12);
      s.needsRobotsTxt = random_.Percent(60);
    } else if (random_.Percent(2)) {
      // A worm probe: one request, one miss.
      s.referrer = "-";
      s.pagesLeft = 0;
      s.assets.push_back(std::string("!") + random_.Pick(kWormProbes));
    } else {
      const uint64_t from = random_.Below(100);
      if (from < 45) {
        s.referrer = std::string(random_.Pick(kEngines)) + SearchPhrase(random_);
      } else if (from < 65) {
        s.referrer = random_.Pick(kOtherSites);
      } else {
        s.referrer = "-";
      }
      s.pagesLeft = 1 + random_.Skewed(15);
    }
    sessions_.push_back(std::move(s));
  }

  void Emit(Session& s, std::string& out) {
    std::string path, referrer, method = "GET", protocol = "HTTP/1.1";
    unsigned status = 200;
    uint64_t size = 0;
    if (s.needsRobotsTxt) {
      s.needsRobotsTxt = false;
      path = "/robots.txt";
      referrer = "-";
      size = 68;
    } else if (!s.assets.empty()) {
      path = s.assets.back();
      s.assets.pop_back();
      referrer = s.currentPage;
      if (path[0] == '!') {  // worm probe
        path.erase(0, 1);
        status = 404;
        size = 280 + random_.Below(40);
        referrer = "-";
      } else if (s.visitor.returning && !random_.Percent(10)) {
        status = 304;
      } else if (path.compare(path.size() - 4, 4, ".css") == 0) {
        size = 4200 + Mix(path.size()) % 9000;
      } else if (path.compare(path.size() - 3, 3, ".js") == 0) {
        size = 18000 + Mix(path.size()) % 90000;
      } else {
        size = 400 + Mix(Fnv(path)) % 120000;
      }
    } else {
      s.pagesLeft--;
      const uint64_t page = random_.Skewed(site_.pages);
      path = PagePath(page);
      referrer = s.referrer;
      if (path.rfind("/members/", 0) == 0 && !s.visitor.robot) {
        if (s.user == "-") s.user = random_.Pick(kMembers);
      }
      if (random_.Percent(4)) {
        path = "/" + std::string(random_.Pick(kSections)) + "/" + random_.Pick(kWords) +
               "-old.html";
        status = 404;
        size = 280 + random_.Below(40);
      } else if (random_.Percent(3)) {
        method = "POST";
        path = "/search.php";
        size = 3000 + random_.Below(20000);
      } else {
        size = 1800 + Mix(page) % 60000;
        if (random_.Percent(1)) {
          method = "HEAD";
          size = 0;  // written as "-"
        }
      }
      if (s.visitor.robot) {
        protocol = random_.Percent(50) ? "HTTP/1.0" : "HTTP/1.1";
      } else if (status == 200 && method == "GET") {
        // Fetched from the back: style sheet first, then script, icon and
        // the page's images.
        const uint64_t images = random_.Below(4);
        for (uint64_t i = 0; i < images; i++) {
          s.assets.push_back(std::string("/images/") + random_.Pick(kImages));
        }
        s.assets.push_back("/favicon.ico");
        s.assets.push_back("/js/site.js");
        s.assets.push_back("/css/site.css");
      }
      // Robots follow links but send no referrer.
      const std::string full = "http://www.sample-site.com" + path;
      s.currentPage = full;
      if (!s.visitor.robot) s.referrer = full;
    }
    Append(out, s, method, path, protocol, status, size, referrer);
  }

  void Append(std::string& out, const Session& s, const std::string& method,
              const std::string& path, const std::string& protocol, unsigned status, uint64_t size,
              const std::string& referrer) {
    // The zone is -0500: local time is UTC minus five hours, and time_ is
    // kept as local time already.
    const int64_t days = time_ >= 0 ? time_ / 86400 : (time_ - 86399) / 86400;
    const int64_t second = time_ - days * 86400;
    int64_t year;
    unsigned month, day;
    CivilFromDays(days, year, month, day);
    char date[64];
    std::snprintf(date, sizeof date, "[%02u/%s/%04" PRId64 ":%02u:%02u:%02u -0500]", day,
                  kMonths[month - 1], year, static_cast<unsigned>(second / 3600),
                  static_cast<unsigned>(second / 60 % 60), static_cast<unsigned>(second % 60));
    out += s.visitor.host;
    out += " - ";
    out += s.user;
    out += ' ';
    out += date;
    out += " \"";
    out += method;
    out += ' ';
    out += path;
    out += ' ';
    out += protocol;
    out += "\" ";
    out += std::to_string(status);
    out += ' ';
    out += (status == 304 || size == 0) ? std::string("-") : std::to_string(size);
    out += " \"";
    out += referrer;
    out += "\" \"";
    out += s.visitor.agent;
    out += "\"\n";
  }

  Random random_;
  uint64_t seed_;
  int64_t time_;  // local seconds since 1970
  uint64_t accumulatedMillis_ = 0;
  uint64_t linesPerDay_;
  Site site_{};
  std::vector<Session> sessions_;
};

int Usage() {
  std::fprintf(stderr,
               "usage: make_combined_log LINES SEED START_DATE [LINES_PER_DAY]\n"
               "  START_DATE as YYYY-MM-DD; LINES_PER_DAY defaults to 1000\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return Usage();
  uint64_t lines = 0, seed = 0, perDay = 1000;
  int64_t startDay = 0;
  if (!ParseCount(argv[1], lines) || !ParseCount(argv[2], seed) || !ParseDate(argv[3], startDay) ||
      (argc == 5 && (!ParseCount(argv[4], perDay) || perDay == 0 || perDay > 100000000))) {
    return Usage();
  }
  Generator generator(seed, startDay, perDay, lines);
  std::string buffer;
  buffer.reserve(1 << 20);
  for (uint64_t i = 0; i < lines; i++) {
    generator.NextLine(buffer);
    if (buffer.size() >= (1 << 20) - 4096) {
      if (std::fwrite(buffer.data(), 1, buffer.size(), stdout) != buffer.size()) break;
      buffer.clear();
    }
  }
  if (!buffer.empty()) std::fwrite(buffer.data(), 1, buffer.size(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::perror("make_combined_log: writing the log");
    return 1;
  }
  return 0;
}
