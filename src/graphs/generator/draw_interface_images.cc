// Draws the program's built-in interface images with gd and writes them as a
// C++ source file that the graphs library compiles in
// (graphs/built_in_images.h). Run by the build:
//
//   draw_interface_images OUTPUT.cc
//
// Every picture is a simple pictogram of our own: a name, a size, a GIF
// version and a drawing routine. Icons have a transparent white background
// (palette entry 0); "defbbarr.gif" and "defbbaru.gif" have none and are
// written as GIF87a, every other image as GIF89a; "anim.gif" is an
// animation; "host.gif" is stored with the bytes of "host3.gif". The program
// fails (exit status 1, no output file) when an image does not come out as
// declared or contains the table's end marker D2 D2 D2 D2.
#include <gd.h>
#include <gdfontg.h>
#include <gdfontmb.h>
#include <gdfonts.h>
#include <gdfontt.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct RGB {
  int r, g, b;
};

// Colours of the pictures.
constexpr RGB kInk{40, 44, 64};
constexpr RGB kGrey{128, 128, 136};
constexpr RGB kSilver{190, 192, 200};
constexpr RGB kPaper{252, 252, 250};
constexpr RGB kBlue{44, 96, 196};
constexpr RGB kSky{160, 192, 240};
constexpr RGB kFolder{250, 200, 96};
constexpr RGB kFolderDark{176, 124, 24};
constexpr RGB kRed{204, 36, 36};
constexpr RGB kGreen{36, 150, 72};
constexpr RGB kOrange{238, 136, 34};
constexpr RGB kGold{220, 168, 40};
constexpr RGB kBrown{150, 96, 48};

// A picture being drawn: a palette image whose colours are allocated once
// each, in the order of first use.
class Canvas {
 public:
  Canvas(int width, int height, bool transparent) : image_(gdImageCreate(width, height)) {
    if (!image_) {
      std::fprintf(stderr, "draw_interface_images: gd cannot make a %dx%d image\n", width, height);
      std::exit(1);
    }
    // Entry 0 is the background: white, and transparent for icons. Opaque
    // white is a separate entry when a picture paints with it.
    int white = gdImageColorAllocate(image_, 255, 255, 255);
    if (transparent) gdImageColorTransparent(image_, white);
  }
  ~Canvas() { gdImageDestroy(image_); }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  gdImagePtr image() { return image_; }
  int Width() const { return gdImageSX(image_); }
  int Height() const { return gdImageSY(image_); }

  int Color(RGB c) {
    int key = (c.r << 16) | (c.g << 8) | c.b;
    auto it = colors_.find(key);
    if (it != colors_.end()) return it->second;
    int index = gdImageColorAllocate(image_, c.r, c.g, c.b);
    colors_[key] = index;
    return index;
  }

  void Fill(int x1, int y1, int x2, int y2, RGB c) {
    gdImageFilledRectangle(image_, x1, y1, x2, y2, Color(c));
  }
  void Frame(int x1, int y1, int x2, int y2, RGB c) {
    gdImageRectangle(image_, x1, y1, x2, y2, Color(c));
  }
  void Line(int x1, int y1, int x2, int y2, RGB c) {
    gdImageLine(image_, x1, y1, x2, y2, Color(c));
  }
  void Pixel(int x, int y, RGB c) { gdImageSetPixel(image_, x, y, Color(c)); }
  void Polygon(std::initializer_list<gdPoint> points, RGB c) {
    std::vector<gdPoint> p(points);
    gdImageFilledPolygon(image_, p.data(), static_cast<int>(p.size()), Color(c));
  }
  void Outline(std::initializer_list<gdPoint> points, RGB c) {
    std::vector<gdPoint> p(points);
    gdImagePolygon(image_, p.data(), static_cast<int>(p.size()), Color(c));
  }
  void Disc(int cx, int cy, int w, int h, RGB c) {
    gdImageFilledEllipse(image_, cx, cy, w, h, Color(c));
  }
  void Ring(int cx, int cy, int w, int h, RGB c) {
    gdImageEllipse(image_, cx, cy, w, h, Color(c));
  }
  void Arc(int cx, int cy, int w, int h, int from, int to, RGB c) {
    gdImageArc(image_, cx, cy, w, h, from, to, Color(c));
  }
  void Text(gdFontPtr font, int x, int y, const char* text, RGB c) {
    gdImageString(image_, font, x, y, reinterpret_cast<unsigned char*>(const_cast<char*>(text)),
                  Color(c));
  }
  // Makes the pixel transparent (rounded corners).
  void Clear(int x, int y) { gdImageSetPixel(image_, x, y, 0); }

 private:
  gdImagePtr image_;
  std::map<int, int> colors_;
};

RGB Mix(RGB a, RGB b, double t) {
  auto mix = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
  return RGB{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

// ---- Shapes shared by several pictures ----

// A sheet of paper with a folded corner and three lines of text.
void Document(Canvas& c, int x, int y, int w, int h) {
  const int fold = std::max(2, w / 4);
  c.Polygon({{x, y}, {x + w - fold, y}, {x + w, y + fold}, {x + w, y + h}, {x, y + h}}, kPaper);
  c.Outline({{x, y}, {x + w - fold, y}, {x + w, y + fold}, {x + w, y + h}, {x, y + h}}, kInk);
  c.Line(x + w - fold, y, x + w - fold, y + fold, kInk);
  c.Line(x + w - fold, y + fold, x + w, y + fold, kInk);
  for (int line = y + fold + 2; line <= y + h - 2; line += 2) {
    c.Line(x + 2, line, x + w - 2, line, kGrey);
  }
}

// A database: a cylinder standing on its base.
void Cylinder(Canvas& c, int x, int y, int w, int h) {
  const int cap = std::max(3, h / 4);
  const int cx = x + w / 2;
  c.Fill(x, y + cap / 2, x + w, y + h - cap / 2, kSky);
  c.Disc(cx, y + h - cap / 2, w + 1, cap, kSky);
  c.Arc(cx, y + h - cap / 2, w + 1, cap, 0, 180, kInk);
  c.Line(x, y + cap / 2, x, y + h - cap / 2, kInk);
  c.Line(x + w, y + cap / 2, x + w, y + h - cap / 2, kInk);
  c.Disc(cx, y + cap / 2, w + 1, cap, kPaper);
  c.Ring(cx, y + cap / 2, w + 1, cap, kInk);
}

void Plus(Canvas& c, int cx, int cy, int r, RGB color) {
  c.Fill(cx - r, cy - 1, cx + r, cy + 1, color);
  c.Fill(cx - 1, cy - r, cx + 1, cy + r, color);
}

void Cross(Canvas& c, int x1, int y1, int x2, int y2, RGB color) {
  c.Line(x1, y1, x2, y2, color);
  c.Line(x1 + 1, y1, x2, y2 - 1, color);
  c.Line(x1, y1 + 1, x2 - 1, y2, color);
  c.Line(x1, y2, x2, y1, color);
  c.Line(x1 + 1, y2, x2, y1 + 1, color);
  c.Line(x1, y2 - 1, x2 - 1, y1, color);
}

void ArrowRight(Canvas& c, int x1, int x2, int y, int head, RGB color) {
  c.Fill(x1, y - 1, x2 - head, y + 1, color);
  c.Polygon({{x2 - head, y - head}, {x2, y}, {x2 - head, y + head}}, color);
}

void ArrowLeft(Canvas& c, int x1, int x2, int y, int head, RGB color) {
  c.Fill(x1 + head, y - 1, x2, y + 1, color);
  c.Polygon({{x1 + head, y - head}, {x1, y}, {x1 + head, y + head}}, color);
}

void ArrowUp(Canvas& c, int x, int y1, int y2, int head, RGB color) {
  c.Fill(x - 1, y1 + head, x + 1, y2, color);
  c.Polygon({{x - head, y1 + head}, {x, y1}, {x + head, y1 + head}}, color);
}

// A tiny bitmap: "#" marks a pixel in the colour, anything else is left.
void Glyph(Canvas& c, int x, int y, std::initializer_list<const char*> rows, RGB color) {
  for (const char* row : rows) {
    for (int k = 0; row[k]; k++) {
      if (row[k] == '#') c.Pixel(x + k, y, color);
    }
    y++;
  }
}

// A small information mark: a blue disc with a white "i".
void InfoMark(Canvas& c, int cx, int cy, int d) {
  c.Disc(cx, cy, d, d, kBlue);
  Glyph(c, cx - 1, cy - 4, {".#", "", "##", ".#", ".#", ".#", "###"}, kPaper);
}

// A little bar chart, the mark of statistics.
void BarChart(Canvas& c, int x, int y, int w, int h) {
  const RGB colors[4] = {kBlue, kGreen, kOrange, kRed};
  const int heights[4] = {45, 75, 100, 60};
  const int bar = std::max(2, w / 5);
  for (int i = 0; i < 4; i++) {
    int left = x + i * (w / 4) + 1;
    int top = y + h - h * heights[i] / 100;
    c.Fill(left, top, left + bar - 1, y + h - 1, colors[i]);
  }
  c.Line(x, y + h, x + w, y + h, kInk);
}

// ---- The administrative menu buttons (25 x 25) ----

// A rounded button face; the glyph goes on top.
void ButtonFace(Canvas& c) {
  const int n = 25;
  for (int y = 0; y < n; y++) {
    c.Line(0, y, n - 1, y, Mix(RGB{246, 248, 253}, RGB{196, 208, 236}, y / 24.0));
  }
  c.Frame(0, 0, n - 1, n - 1, RGB{88, 108, 160});
  for (int x : {0, n - 1}) {
    for (int y : {0, n - 1}) c.Clear(x, y);
  }
}

void ButtonAddLogData(Canvas& c) {
  Document(c, 4, 3, 11, 16);
  Plus(c, 17, 17, 4, kGreen);
}
void ButtonRebuild(Canvas& c) {
  Cylinder(c, 5, 4, 14, 16);
  c.Arc(12, 12, 16, 16, 200, 340, kOrange);
  c.Arc(12, 12, 17, 17, 200, 340, kOrange);
  c.Polygon({{18, 5}, {22, 9}, {17, 10}}, kOrange);
}
void ButtonEditOptions(Canvas& c) {
  c.Polygon({{6, 17}, {16, 7}, {19, 10}, {9, 20}}, kFolder);
  c.Outline({{6, 17}, {16, 7}, {19, 10}, {9, 20}}, kInk);
  c.Polygon({{6, 17}, {9, 20}, {4, 21}}, kInk);
}
void ButtonCreateConfig(Canvas& c) {
  Document(c, 4, 5, 11, 15);
  c.Line(18, 2, 18, 10, kGold);
  c.Line(14, 6, 22, 6, kGold);
  c.Line(15, 3, 21, 9, kGold);
  c.Line(15, 9, 21, 3, kGold);
}
void ButtonCreateManyConfigs(Canvas& c) {
  Document(c, 3, 3, 10, 12);
  Document(c, 7, 6, 10, 12);
  Document(c, 11, 9, 10, 12);
}
void ButtonDatabaseInfo(Canvas& c) {
  Cylinder(c, 3, 4, 12, 15);
  InfoMark(c, 17, 16, 11);
}
void ButtonDeleteConfig(Canvas& c) {
  Document(c, 4, 3, 11, 16);
  Cross(c, 13, 13, 20, 20, kRed);
}
void ButtonModifyDefaultConfig(Canvas& c) {
  for (int k = 0; k < 8; k++) {
    double a = k * 3.14159265358979 / 4;
    int x = 12 + static_cast<int>(std::lround(8 * std::cos(a)));
    int y = 12 + static_cast<int>(std::lround(8 * std::sin(a)));
    c.Fill(x - 1, y - 1, x + 1, y + 1, kGrey);
  }
  c.Disc(12, 12, 14, 14, kGrey);
  c.Disc(12, 12, 5, 5, RGB{224, 230, 244});
}
void ButtonModifyPrefs(Canvas& c) {
  const int knobs[3] = {9, 15, 11};
  for (int i = 0; i < 3; i++) {
    int y = 7 + 5 * i;
    c.Line(5, y, 19, y, kInk);
    c.Fill(knobs[i] - 1, y - 2, knobs[i] + 1, y + 2, kBlue);
  }
}
void ButtonGenerateHTML(Canvas& c) {
  Document(c, 5, 3, 14, 18);
  c.Fill(7, 9, 17, 16, kPaper);
  c.Line(10, 10, 8, 12, kBlue);
  c.Line(8, 12, 10, 14, kBlue);
  c.Line(14, 10, 16, 12, kBlue);
  c.Line(16, 12, 14, 14, kBlue);
}
void ButtonSendViewByEmail(Canvas& c) {
  c.Fill(4, 7, 20, 17, kPaper);
  c.Frame(4, 7, 20, 17, kInk);
  c.Line(4, 7, 12, 13, kInk);
  c.Line(12, 13, 20, 7, kInk);
}
void ButtonLogout(Canvas& c) {
  c.Fill(5, 4, 12, 20, kBrown);
  c.Frame(5, 4, 12, 20, kInk);
  c.Pixel(11, 12, kGold);
  ArrowRight(c, 13, 21, 12, 3, kGreen);
}
void ButtonOpenConfig(Canvas& c) {
  c.Polygon({{3, 7}, {8, 7}, {10, 9}, {18, 9}, {18, 19}, {3, 19}}, kFolderDark);
  c.Polygon({{6, 12}, {22, 12}, {18, 19}, {3, 19}}, kFolder);
  c.Outline({{6, 12}, {22, 12}, {18, 19}, {3, 19}}, kInk);
}
void ButtonQuickStart(Canvas& c) {
  c.Polygon({{14, 3}, {7, 13}, {11, 13}, {9, 21}, {17, 10}, {13, 10}, {16, 3}}, kOrange);
  c.Outline({{14, 3}, {7, 13}, {11, 13}, {9, 21}, {17, 10}, {13, 10}, {16, 3}}, kInk);
}
void ButtonSaveAs(Canvas& c) {
  c.Fill(5, 5, 19, 19, kBlue);
  c.Fill(8, 5, 16, 10, kPaper);
  c.Fill(14, 6, 15, 9, kInk);
  c.Fill(8, 14, 16, 19, kSky);
  c.Frame(5, 5, 19, 19, kInk);
}
void ButtonScheduling(Canvas& c) {
  c.Disc(12, 12, 16, 16, kPaper);
  c.Ring(12, 12, 16, 16, kInk);
  c.Line(12, 12, 12, 6, kInk);
  c.Line(12, 12, 16, 12, kInk);
  c.Pixel(12, 12, kRed);
}
void ButtonUpdateDatabase(Canvas& c) {
  Cylinder(c, 3, 5, 12, 15);
  ArrowUp(c, 19, 5, 20, 3, kGreen);
}
void ButtonViewDocs(Canvas& c) {
  c.Polygon({{4, 6}, {12, 8}, {12, 20}, {4, 18}}, kPaper);
  c.Polygon({{12, 8}, {20, 6}, {20, 18}, {12, 20}}, kPaper);
  c.Outline({{4, 6}, {12, 8}, {20, 6}, {20, 18}, {12, 20}, {4, 18}}, kBrown);
  c.Line(12, 8, 12, 20, kBrown);
  c.Line(6, 10, 10, 11, kGrey);
  c.Line(14, 11, 18, 10, kGrey);
}
void ButtonExpireDatabase(Canvas& c) {
  Cylinder(c, 3, 4, 12, 15);
  c.Fill(14, 15, 21, 17, kRed);
}
void ButtonConvertDatabase(Canvas& c) {
  ArrowRight(c, 4, 20, 8, 3, kBlue);
  ArrowLeft(c, 4, 20, 16, 3, kGreen);
}
void ButtonViewStats(Canvas& c) { BarChart(c, 4, 5, 17, 15); }
void ButtonAdmin(Canvas& c) {
  c.Disc(8, 12, 9, 9, kGold);
  c.Disc(7, 12, 3, 3, RGB{224, 230, 244});
  c.Fill(12, 11, 21, 13, kGold);
  c.Fill(17, 14, 18, 16, kGold);
  c.Fill(20, 14, 21, 15, kGold);
}

// ---- The 14 x 12 icons and the small marks ----

void DrawDir(Canvas& c) {
  c.Fill(1, 3, 12, 10, kFolder);
  c.Fill(1, 2, 5, 3, kFolder);
  c.Frame(1, 3, 12, 10, kFolderDark);
  c.Line(1, 2, 5, 2, kFolderDark);
  c.Line(5, 2, 6, 3, kFolderDark);
  c.Line(2, 5, 11, 5, RGB{255, 232, 168});
}
void DrawFile(Canvas& c) { Document(c, 3, 0, 7, 11); }
void DrawDrive(Canvas& c) {
  c.Fill(1, 4, 12, 9, kSilver);
  c.Frame(1, 4, 12, 9, kInk);
  c.Line(3, 7, 7, 7, kGrey);
  c.Fill(10, 6, 11, 7, kGreen);
}
void DrawHost(Canvas& c) {
  c.Fill(2, 0, 11, 7, kInk);
  c.Fill(3, 1, 10, 6, kSky);
  c.Fill(6, 8, 7, 9, kGrey);
  c.Fill(3, 10, 10, 11, kGrey);
}
void DrawNet(Canvas& c) {
  c.Line(3, 3, 10, 3, kInk);
  c.Line(3, 3, 6, 9, kInk);
  c.Line(10, 3, 7, 9, kInk);
  for (auto [x, y] : {std::pair{1, 1}, std::pair{9, 1}, std::pair{5, 7}}) {
    c.Fill(x, y, x + 3, y + 3, kBlue);
    c.Frame(x, y, x + 3, y + 3, kInk);
  }
}
void DrawGo(Canvas& c) {
  c.Disc(7, 6, 11, 11, kGreen);
  c.Polygon({{3, 5}, {6, 5}, {6, 3}, {10, 6}, {6, 9}, {6, 7}, {3, 7}}, kPaper);
}
void DrawX(Canvas& c) { Cross(c, 3, 2, 10, 9, kRed); }
void DrawDuplicate(Canvas& c) {
  Document(c, 1, 0, 7, 8);
  Document(c, 5, 3, 7, 8);
}
void DrawLower(Canvas& c) {
  c.Fill(6, 1, 7, 6, kBlue);
  c.Polygon({{3, 6}, {10, 6}, {7, 10}, {6, 10}}, kBlue);
}
void DrawRight14(Canvas& c) { c.Polygon({{5, 2}, {9, 6}, {5, 10}}, kInk); }
void DrawRRight(Canvas& c) {
  c.Polygon({{3, 2}, {7, 6}, {3, 10}}, kInk);
  c.Polygon({{7, 2}, {11, 6}, {7, 10}}, kInk);
}
void DrawDown14(Canvas& c) { c.Polygon({{3, 4}, {11, 4}, {7, 8}}, kInk); }
void DrawDDown(Canvas& c) {
  c.Polygon({{3, 2}, {11, 2}, {7, 6}}, kInk);
  c.Polygon({{3, 6}, {11, 6}, {7, 10}}, kInk);
}
void DrawAll(Canvas& c) {
  c.Fill(1, 1, 12, 10, kPaper);
  c.Fill(2, 2, 11, 3, kSky);
  c.Frame(1, 1, 12, 10, kInk);
  c.Line(1, 4, 12, 4, kInk);
  c.Line(1, 7, 12, 7, kGrey);
  c.Line(5, 4, 5, 10, kGrey);
}
void DrawRight(Canvas& c) { c.Polygon({{1, 1}, {5, 5}, {1, 9}}, kInk); }
void DrawDown(Canvas& c) { c.Polygon({{1, 1}, {9, 1}, {5, 5}}, kInk); }
void DrawUncheck(Canvas& c) {
  c.Fill(0, 0, 8, 8, kPaper);
  c.Frame(0, 0, 8, 8, kInk);
}
void DrawCheck(Canvas& c) {
  DrawUncheck(c);
  c.Line(2, 4, 3, 6, kGreen);
  c.Line(2, 5, 3, 7, kGreen);
  c.Line(3, 6, 6, 1, kGreen);
  c.Line(3, 7, 6, 2, kGreen);
}
void DrawDownArrow(Canvas& c) {
  c.Fill(3, 0, 5, 6, kBlue);
  c.Polygon({{0, 6}, {8, 6}, {4, 11}}, kBlue);
}
void DrawUpArrow(Canvas& c) {
  c.Polygon({{0, 6}, {5, 0}, {6, 0}, {11, 6}}, kBlue);
  c.Fill(4, 6, 7, 11, kBlue);
}
void DrawQuestion(Canvas& c) {
  c.Disc(5, 5, 10, 10, kBlue);
  Glyph(c, 3, 1, {".##.", "#..#", "...#", "..#.", ".#..", "", ".#.."}, kPaper);
}
void DrawInfo(Canvas& c) { InfoMark(c, 6, 6, 11); }
void DrawLock(Canvas& c) {
  c.Arc(6, 5, 6, 8, 180, 360, kGrey);
  c.Arc(6, 5, 7, 9, 180, 360, kGrey);
  c.Line(3, 5, 3, 6, kGrey);
  c.Line(9, 5, 9, 6, kGrey);
  c.Fill(2, 6, 10, 11, kGold);
  c.Frame(2, 6, 10, 11, kBrown);
  c.Fill(6, 8, 6, 9, kInk);
}
void ExpansionBox(Canvas& c) {
  c.Fill(2, 3, 10, 11, kPaper);
  c.Frame(2, 3, 10, 11, kInk);
  c.Line(4, 7, 8, 7, kInk);
}
void DrawArrowMinus(Canvas& c) {
  ExpansionBox(c);
  ArrowRight(c, 12, 22, 7, 3, kGrey);
}
void DrawArrowPlus(Canvas& c) {
  ExpansionBox(c);
  c.Line(6, 5, 6, 9, kInk);
  ArrowRight(c, 12, 22, 7, 3, kGrey);
}
void DrawArrowNoExp(Canvas& c) {
  c.Disc(6, 7, 5, 5, kGrey);
  ArrowRight(c, 10, 22, 7, 3, kGrey);
}

// ---- Table bar pieces: a blue column, light at the top, dark below ----

RGB BarShade(int y) { return Mix(RGB{150, 180, 244}, RGB{36, 68, 156}, y / 11.0); }

void DrawBarLeft(Canvas& c) {
  for (int y = 0; y < 12; y++) {
    c.Pixel(0, y, RGB{24, 40, 100});
    c.Pixel(1, y, BarShade(y));
  }
}
void DrawBarRight(Canvas& c) {
  for (int y = 0; y < 12; y++) {
    c.Pixel(0, y, BarShade(y));
    c.Pixel(1, y, Mix(BarShade(y), RGB{24, 40, 100}, 0.5));
    c.Pixel(2, y, RGB{24, 40, 100});
  }
}
void DrawBarUnit(Canvas& c) {
  for (int y = 0; y < 12; y++) c.Pixel(0, y, BarShade(y));
}

// ---- Logos and banners ----

void Gradient(Canvas& c, RGB top, RGB bottom) {
  const int h = c.Height();
  for (int y = 0; y < h; y++) c.Line(0, y, c.Width() - 1, y, Mix(top, bottom, y / double(h - 1)));
}

void RoundCorners(Canvas& c) {
  const int w = c.Width() - 1, h = c.Height() - 1;
  for (auto [x, y] :
       {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1}, std::pair{w, 0}, std::pair{w - 1, 0},
        std::pair{w, 1}, std::pair{0, h}, std::pair{1, h}, std::pair{0, h - 1}, std::pair{w, h},
        std::pair{w - 1, h}, std::pair{w, h - 1}}) {
    c.Clear(x, y);
  }
}

void DrawTitle(Canvas& c) {
  Gradient(c, RGB{48, 92, 180}, RGB{20, 42, 112});
  BarChart(c, 5, 6, 18, 18);
  c.Text(gdFontGetMediumBold(), 30, 8, "Vendrix", kPaper);
  RoundCorners(c);
}
void DrawTitleEdge(Canvas& c) {
  c.Pixel(0, 0, RGB{48, 92, 180});
  c.Pixel(0, 1, RGB{20, 42, 112});
}
void DrawDocsLogo(Canvas& c) {
  Gradient(c, RGB{48, 92, 180}, RGB{20, 42, 112});
  BarChart(c, 5, 8, 18, 26);
  c.Text(gdFontGetGiant(), 27, 6, "Vendrix", kPaper);
  c.Text(gdFontGetSmall(), 30, 25, "docs", RGB{200, 220, 255});
  RoundCorners(c);
}
void DrawDocsPicture(Canvas& c) {
  Gradient(c, RGB{236, 242, 252}, RGB{176, 196, 232});
  for (int i = 0; i < 20; i++) {
    int h = 8 + (i * 7) % 26;
    int x = 200 + i * 7;
    c.Fill(x, 44 - h, x + 4, 43, Mix(kSky, kBlue, (i % 5) / 4.0));
  }
  c.Line(196, 44, 346, 44, kInk);
  c.Text(gdFontGetGiant(), 12, 8, "Vendrix", kBlue);
  c.Text(gdFontGetMediumBold(), 12, 26, "log analysis documentation", kInk);
}

// One frame of the progress animation: a ring of eight dots, dot `lit`
// bright and the two behind it fading.
void DrawAnimationFrame(Canvas& c, int lit) {
  c.Fill(0, 0, 63, 58, kPaper);
  for (int k = 0; k < 8; k++) {
    double a = k * 3.14159265358979 / 4;
    int x = 32 + static_cast<int>(std::lround(20 * std::sin(a)));
    int y = 29 - static_cast<int>(std::lround(20 * std::cos(a)));
    int behind = (lit - k + 8) % 8;
    RGB color = behind == 0   ? kBlue
                : behind == 1 ? Mix(kBlue, kSilver, 0.4)
                : behind == 2 ? Mix(kBlue, kSilver, 0.75)
                              : kSilver;
    c.Disc(x, y, 9, 9, color);
  }
}

// ---- The table of pictures ----

enum class Version { kGIF89a, kGIF87a };

struct Picture {
  const char* name;
  int width;
  int height;
  Version version;
  bool transparent;
  std::function<void(Canvas&)> draw;
};

std::function<void(Canvas&)> Button(void (*glyph)(Canvas&)) {
  return [glyph](Canvas& c) {
    ButtonFace(c);
    glyph(c);
  };
}

std::vector<Picture> Pictures() {
  const Version v89 = Version::kGIF89a;
  return {
      {"dir.gif", 14, 12, v89, true, DrawDir},
      {"file.gif", 14, 12, v89, true, DrawFile},
      {"drive.gif", 14, 12, v89, true, DrawDrive},
      {"host3.gif", 14, 12, v89, true, DrawHost},
      {"net.gif", 14, 12, v89, true, DrawNet},
      {"go.gif", 14, 12, v89, true, DrawGo},
      {"x.gif", 14, 12, v89, true, DrawX},
      {"duplicate.gif", 14, 12, v89, true, DrawDuplicate},
      {"lower.gif", 14, 12, v89, true, DrawLower},
      {"right14.gif", 14, 12, v89, true, DrawRight14},
      {"rright.gif", 14, 12, v89, true, DrawRRight},
      {"down14.gif", 14, 12, v89, true, DrawDown14},
      {"ddown.gif", 14, 12, v89, true, DrawDDown},
      {"all.gif", 14, 12, v89, true, DrawAll},
      {"right.gif", 6, 11, v89, true, DrawRight},
      {"down.gif", 11, 6, v89, true, DrawDown},
      {"uncheck.gif", 9, 9, v89, true, DrawUncheck},
      {"check.gif", 9, 9, v89, true, DrawCheck},
      {"downarrow.gif", 9, 12, v89, true, DrawDownArrow},
      {"uparrow.gif", 12, 12, v89, true, DrawUpArrow},
      {"question.gif", 10, 10, v89, true, DrawQuestion},
      {"info.gif", 12, 12, v89, true, DrawInfo},
      {"lock.gif", 12, 12, v89, true, DrawLock},
      {"arrowminus.gif", 23, 14, v89, true, DrawArrowMinus},
      {"arrowplus.gif", 23, 14, v89, true, DrawArrowPlus},
      {"arrownoexp.gif", 23, 14, v89, true, DrawArrowNoExp},
      {"defbbarl.gif", 2, 12, v89, false, DrawBarLeft},
      {"defbbarr.gif", 3, 12, Version::kGIF87a, false, DrawBarRight},
      {"defbbaru.gif", 1, 12, Version::kGIF87a, false, DrawBarUnit},
      {"title.gif", 90, 30, v89, true, DrawTitle},
      {"titleedge.gif", 1, 2, v89, false, DrawTitleEdge},
      {"docslogo.gif", 92, 44, v89, true, DrawDocsLogo},
      {"docspicture.gif", 350, 47, v89, false, DrawDocsPicture},
      {"addlogdata.gif", 25, 25, v89, true, Button(ButtonAddLogData)},
      {"rebuilddb.gif", 25, 25, v89, true, Button(ButtonRebuild)},
      {"editoptions.gif", 25, 25, v89, true, Button(ButtonEditOptions)},
      {"createconfig.gif", 25, 25, v89, true, Button(ButtonCreateConfig)},
      {"createmanyconfigs.gif", 25, 25, v89, true, Button(ButtonCreateManyConfigs)},
      {"databaseinfo.gif", 25, 25, v89, true, Button(ButtonDatabaseInfo)},
      {"deleteconfig.gif", 25, 25, v89, true, Button(ButtonDeleteConfig)},
      {"modifydefaultconfig.gif", 25, 25, v89, true, Button(ButtonModifyDefaultConfig)},
      {"modifyprefs.gif", 25, 25, v89, true, Button(ButtonModifyPrefs)},
      {"generatehtml.gif", 25, 25, v89, true, Button(ButtonGenerateHTML)},
      {"sendviewbyemail.gif", 25, 25, v89, true, Button(ButtonSendViewByEmail)},
      {"logout.gif", 25, 25, v89, true, Button(ButtonLogout)},
      {"openconfig.gif", 25, 25, v89, true, Button(ButtonOpenConfig)},
      {"quickstart.gif", 25, 25, v89, true, Button(ButtonQuickStart)},
      {"saveas.gif", 25, 25, v89, true, Button(ButtonSaveAs)},
      {"scheduling.gif", 25, 25, v89, true, Button(ButtonScheduling)},
      {"updatedb.gif", 25, 25, v89, true, Button(ButtonUpdateDatabase)},
      {"viewdocs.gif", 25, 25, v89, true, Button(ButtonViewDocs)},
      {"expiredatabase.gif", 25, 25, v89, true, Button(ButtonExpireDatabase)},
      {"convertdatabase.gif", 25, 25, v89, true, Button(ButtonConvertDatabase)},
      {"viewstats.gif", 25, 25, v89, true, Button(ButtonViewStats)},
      {"admin.gif", 25, 25, v89, true, Button(ButtonAdmin)},
  };
}

void Fail(const std::string& message) {
  std::fprintf(stderr, "draw_interface_images: %s\n", message.c_str());
  std::exit(1);
}

// Copies what gd encoded (data of size bytes) and frees it. Call it after
// the encoding call, whose size it reads.
Bytes Take(void* data, int size, const char* name) {
  if (!data || size <= 0) Fail(std::string("gd could not encode ") + name);
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  Bytes result(bytes, bytes + size);
  gdFree(data);
  return result;
}

Bytes Encode(const Picture& picture) {
  Canvas canvas(picture.width, picture.height, picture.transparent);
  picture.draw(canvas);
  int size = 0;
  void* data = gdImageGifPtr(canvas.image(), &size);
  Bytes gif = Take(data, size, picture.name);
  // gd writes GIF87a unless the image has a transparent colour; the GIF89a
  // pictures are declared as such either way (a GIF87a stream is valid
  // GIF89a).
  if (picture.version == Version::kGIF89a) {
    std::memcpy(gif.data(), "GIF89a", 6);
  } else if (std::memcmp(gif.data(), "GIF87a", 6) != 0) {
    Fail(std::string(picture.name) + " did not come out as GIF87a");
  }
  return gif;
}

Bytes EncodeAnimation() {
  constexpr int kFrames = 8;
  auto frame = [](int lit) {
    auto canvas = std::make_unique<Canvas>(64, 59, false);
    DrawAnimationFrame(*canvas, lit);
    return canvas;
  };
  std::unique_ptr<Canvas> first = frame(0);
  int size = 0;
  void* data = gdImageGifAnimBeginPtr(first->image(), &size, 1, 0);
  Bytes gif = Take(data, size, "anim.gif");
  for (int k = 0; k < kFrames; k++) {
    std::unique_ptr<Canvas> canvas = frame(k);
    data = gdImageGifAnimAddPtr(canvas->image(), &size, 0, 0, 0, 12, gdDisposalNone, nullptr);
    Bytes part = Take(data, size, "anim.gif");
    gif.insert(gif.end(), part.begin(), part.end());
  }
  data = gdImageGifAnimEndPtr(&size);
  Bytes end = Take(data, size, "anim.gif");
  gif.insert(gif.end(), end.begin(), end.end());
  return gif;
}

bool HoldsEndMarker(const Bytes& gif) {
  for (size_t i = 0; i + 3 < gif.size(); i++) {
    if (gif[i] == 0xD2 && gif[i + 1] == 0xD2 && gif[i + 2] == 0xD2 && gif[i + 3] == 0xD2) {
      return true;
    }
  }
  return false;
}

void WriteArray(std::ostream& out, const std::string& symbol, const Bytes& gif) {
  out << "const unsigned char " << symbol << "[] = {";
  Bytes stored = gif;
  stored.insert(stored.end(), {0xD2, 0xD2, 0xD2, 0xD2});
  for (size_t i = 0; i < stored.size(); i++) {
    if (i % 16 == 0) out << "\n    ";
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x,", stored[i]);
    out << hex;
  }
  out << "\n};\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) Fail("usage: draw_interface_images OUTPUT.cc");
  std::vector<std::pair<std::string, Bytes>> images;
  for (const Picture& picture : Pictures()) images.emplace_back(picture.name, Encode(picture));
  images.emplace_back("anim.gif", EncodeAnimation());

  const std::string output = argv[1];
  const std::string temporary = output + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << "// Generated by src/graphs/generator/draw_interface_images.cc; do not edit.\n"
        << "#include \"graphs/built_in_images.h\"\n\nnamespace {\n\n";
    for (size_t i = 0; i < images.size(); i++) {
      if (HoldsEndMarker(images[i].second)) Fail(images[i].first + " holds the end marker");
      WriteArray(out, "kImage" + std::to_string(i), images[i].second);
    }
    out << "}  // namespace\n\nconst BuiltInImage kBuiltInImages[] = {\n";
    size_t host3 = images.size();
    for (size_t i = 0; i < images.size(); i++) {
      const std::string symbol = "kImage" + std::to_string(i);
      out << "    {\"" << images[i].first << "\", " << symbol << ", sizeof " << symbol << "},\n";
      if (images[i].first == "host3.gif") host3 = i;
    }
    if (host3 == images.size()) Fail("host3.gif is missing");
    // "host.gif" is the same picture under its older name.
    const std::string symbol = "kImage" + std::to_string(host3);
    out << "    {\"host.gif\", " << symbol << ", sizeof " << symbol << "},\n";
    out << "};\n\nconst unsigned long kBuiltInImageCount = " << images.size() + 1 << ";\n";
    out.close();
    if (!out) Fail("cannot write " + temporary);
  }
  if (std::rename(temporary.c_str(), output.c_str()) != 0) Fail("cannot rename " + temporary);
  return 0;
}
