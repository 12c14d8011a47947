#include "platform/pdf/pdf_page_text.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/pdf/pdf_highlights.h"

namespace corvel::pdf {
namespace {

double cx(const PdfRect& r) { return (r.left + r.right) / 2; }
double cy(const PdfRect& r) { return (r.top + r.bottom) / 2; }

// How much of the narrower of two ranges the other covers (0 to 1).
double overlap(double lo1, double hi1, double lo2, double hi2) {
  const double narrower = std::min(hi1 - lo1, hi2 - lo2);
  if (narrower <= 0) return 0;
  return std::max(0.0, std::min(hi1, hi2) - std::max(lo1, lo2)) / narrower;
}

bool sameLine(const PdfRect& a, const PdfRect& b) {
  return std::abs(cy(a) - cy(b)) < 0.5 * std::max(a.height(), b.height());
}
// b continues a column of a downwards. Punctuation of vertical text sits in the upper right of
// its cell, so the columns only need to share some of their width.
bool belowInColumn(const PdfRect& a, const PdfRect& b) {
  return overlap(a.left, a.right, b.left, b.right) > 0.3 && cy(b) < cy(a) && !sameLine(a, b);
}

// The box as the page is shown, turned by quarter turns clockwise (y still upwards). Only
// relative places matter, so the page's own size is left out.
PdfRect shownBox(const PdfRect& r, int rotation) {
  if (r.isEmpty()) return r;
  switch (rotation) {
    case 1:
      return {r.bottom, -r.left, r.top, -r.right};
    case 2:
      return {-r.right, -r.bottom, -r.left, -r.top};
    case 3:
      return {-r.top, r.right, -r.bottom, r.left};
    default:
      return r;
  }
}

bool isLineBreak(const PdfRawChar& c) { return c.code == U'\r' || c.code == U'\n'; }

struct Piece {
  int first = 0;  // index into chars
  int count = 0;
  bool fragment = false;
  PdfTextDirection direction = PdfTextDirection::leftToRight;
  int boxed = 0;
  PdfRect bounds;
};

void extend(Piece& p, const PdfRect& r) {
  if (p.boxed == 0) {
    p.bounds = r;
  } else {
    p.bounds = {std::min(p.bounds.left, r.left), std::max(p.bounds.top, r.top),
                std::max(p.bounds.right, r.right), std::min(p.bounds.bottom, r.bottom)};
  }
  ++p.boxed;
}

// Cuts the characters into fragments and the separators between them.
std::vector<Piece> cut(const std::vector<PdfRawChar>& chars) {
  std::vector<Piece> pieces;
  Piece cur;
  bool haveDirection = false;
  PdfRect last;
  auto close = [&] {
    if (cur.count > 0) pieces.push_back(cur);
    cur = Piece{};
    haveDirection = false;
  };
  for (int i = 0; i < int(chars.size()); ++i) {
    const PdfRawChar& c = chars[i];
    if (c.generated && isLineBreak(c)) {
      if (cur.fragment) close();
      if (cur.count == 0) cur.first = i;
      ++cur.count;  // separator
      continue;
    }
    if (!cur.fragment) {
      close();
      cur.first = i;
      cur.fragment = true;
    }
    if (!c.box.isEmpty()) {
      if (cur.boxed > 0) {
        bool continues;
        if (!haveDirection) {
          if (belowInColumn(last, c.box)) {
            cur.direction = PdfTextDirection::vertical;
            continues = true;
          } else if (sameLine(last, c.box)) {
            cur.direction = cx(c.box) >= cx(last) ? PdfTextDirection::leftToRight
                                                  : PdfTextDirection::rightToLeft;
            continues = true;
          } else {
            continues = false;
          }
          haveDirection = continues;
        } else if (cur.direction == PdfTextDirection::vertical) {
          continues = belowInColumn(last, c.box);
        } else {
          continues = sameLine(last, c.box);
        }
        if (!continues) {
          close();
          cur.first = i;
          cur.fragment = true;
        }
      }
      extend(cur, c.box);
      last = c.box;
    }
    ++cur.count;
  }
  close();
  // A lone character takes the direction of a neighbouring column.
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    Piece& p = pieces[k];
    if (!p.fragment || p.boxed != 1) continue;
    auto vertical = [&](std::size_t j) {
      return j < pieces.size() && pieces[j].fragment && pieces[j].boxed > 1 &&
             pieces[j].direction == PdfTextDirection::vertical;
    };
    if ((k >= 1 && vertical(k - 1)) || (k >= 2 && !pieces[k - 1].fragment && vertical(k - 2)) ||
        vertical(k + 1) || (k + 2 < pieces.size() && !pieces[k + 1].fragment && vertical(k + 2)))
      p.direction = PdfTextDirection::vertical;
  }
  return pieces;
}

// How high a piece stands on the page as shown; one without boxes goes last.
double height(const Piece& p) { return p.boxed ? cy(p.bounds) : -1e300; }

// The pieces at `places` in a new order, the separators between them staying where they are.
void reorder(std::vector<Piece>& pieces, const std::vector<std::size_t>& places, std::vector<Piece> ordered) {
  for (std::size_t s = 0; s < places.size(); ++s) pieces[places[s]] = std::move(ordered[s]);
}

// Columns right to left, each top to bottom: pieces whose widths overlap stand in one column
// (a punctuation mark cut off from its column still belongs to it).
std::vector<Piece> columnOrder(std::vector<Piece> run) {
  struct Column {
    double left, right;
    std::vector<Piece> pieces;
  };
  std::vector<Column> columns;
  for (Piece& p : run) {
    if (p.boxed == 0) {
      // Nothing to place it by: it stays after the column before it.
      if (columns.empty()) columns.push_back({0, 0, {}});
      columns.back().pieces.push_back(std::move(p));
      continue;
    }
    auto it = std::find_if(columns.begin(), columns.end(), [&](const Column& c) {
      return !c.pieces.empty() && overlap(c.left, c.right, p.bounds.left, p.bounds.right) > 0.3;
    });
    if (it == columns.end()) {
      columns.push_back({p.bounds.left, p.bounds.right, {}});
      it = std::prev(columns.end());
    }
    it->left = std::min(it->left, p.bounds.left);
    it->right = std::max(it->right, p.bounds.right);
    it->pieces.push_back(std::move(p));
  }
  std::stable_sort(columns.begin(), columns.end(),
                   [](const Column& a, const Column& b) { return (a.left + a.right) > (b.left + b.right); });
  std::vector<Piece> out;
  for (Column& c : columns) {
    std::stable_sort(c.pieces.begin(), c.pieces.end(),
                     [](const Piece& a, const Piece& b) { return height(a) > height(b); });
    for (Piece& p : c.pieces) out.push_back(std::move(p));
  }
  return out;
}

// Lines of one block read top to bottom: consecutive lines that share some of their width.
// Single characters are left where they are (sideways text stacks them one above the other).
bool sameBlock(const Piece& a, const Piece& b) {
  return a.boxed > 1 && b.boxed > 1 && overlap(a.bounds.left, a.bounds.right, b.bounds.left, b.bounds.right) > 0 &&
         !sameLine(a.bounds, b.bounds);
}

}  // namespace

PdfPageText buildPageText(int pageNumber, const std::vector<PdfRawChar>& chars, int rotation) {
  // Directions and order are found on the page as shown.
  std::vector<PdfRawChar> shown = chars;
  for (PdfRawChar& c : shown) c.box = shownBox(c.box, ((rotation % 4) + 4) % 4);
  std::vector<Piece> pieces = cut(shown);

  for (std::size_t k = 0; k < pieces.size();) {
    if (!pieces[k].fragment) {
      ++k;
      continue;
    }
    const bool vertical = pieces[k].direction == PdfTextDirection::vertical;
    std::vector<std::size_t> places{k};
    std::size_t j = k + 1;
    for (; j < pieces.size(); ++j) {
      if (!pieces[j].fragment) continue;
      if ((pieces[j].direction == PdfTextDirection::vertical) != vertical) break;
      if (!vertical && !sameBlock(pieces[places.back()], pieces[j])) break;
      places.push_back(j);
    }
    std::vector<Piece> run;
    for (std::size_t s : places) run.push_back(pieces[s]);
    if (vertical) {
      run = columnOrder(std::move(run));
    } else {
      std::stable_sort(run.begin(), run.end(), [](const Piece& a, const Piece& b) { return height(a) > height(b); });
    }
    reorder(pieces, places, std::move(run));
    k = j;
  }

  PdfPageText text;
  text.pageNumber = pageNumber;
  for (const Piece& p : pieces) {
    const int start = int(text.fullText.size());
    for (int i = p.first; i < p.first + p.count; ++i) {
      const PdfRawChar& c = chars[i];
      const PdfRect r = c.generated ? PdfRect{} : c.box;
      // PDFium may report a character outside the BMP as its two surrogates.
      if (QChar::isHighSurrogate(c.code) && i + 1 < p.first + p.count &&
          QChar::isLowSurrogate(chars[i + 1].code)) {
        const PdfRect pair = r.isEmpty() && !chars[i + 1].generated ? chars[i + 1].box : r;
        text.fullText.append(QChar(char16_t(c.code)));
        text.fullText.append(QChar(char16_t(chars[i + 1].code)));
        text.charRects.append(pair);
        text.charRects.append(pair);
        ++i;
        continue;
      }
      if (c.code > 0xFFFF && c.code <= 0x10FFFF) {
        text.fullText.append(QChar(QChar::highSurrogate(c.code)));
        text.fullText.append(QChar(QChar::lowSurrogate(c.code)));
        text.charRects.append(r);
        text.charRects.append(r);
      } else {
        const bool valid = c.code != 0 && c.code <= 0xFFFF && !QChar::isSurrogate(c.code);
        text.fullText.append(valid ? QChar(char16_t(c.code)) : QChar(QChar::ReplacementCharacter));
        text.charRects.append(r);
      }
    }
    if (p.fragment)
      text.fragments.append({start, int(text.fullText.size()) - start, p.direction});
  }
  return text;
}

std::vector<PdfRect> textRunRects(const PdfPageText& text, const std::function<bool(int)>& test) {
  std::vector<PdfRect> out;
  const int count = int(std::min<qsizetype>(text.charRects.size(), text.fullText.size()));
  for (const PdfTextFragment& fragment : text.fragments) {
    const bool vertical = fragment.direction == PdfTextDirection::vertical;
    std::optional<PdfRect> current;
    auto close = [&] {
      if (current) out.push_back(*current);
      current.reset();
    };
    for (int i = fragment.index; i < fragment.index + fragment.length && i < count; ++i) {
      if (!test(i)) {
        close();
        continue;
      }
      const PdfRect& r = text.charRects[i];
      // A box that is empty, inverted or not finite would land in the file as it is.
      if (!isWritableRect(r) || text.fullText[i].isSpace()) continue;
      if (!current) {
        current = r;
        continue;
      }
      const PdfRect& c = *current;
      const bool sameLine = vertical ? std::abs(cx(c) - cx(r)) < 0.5 * r.width()
                                     : std::abs(cy(c) - cy(r)) < 0.5 * r.height();
      const bool near = vertical ? std::abs(c.bottom - r.top) < 2 * r.width()
                                 : std::abs(r.left - c.right) < 2 * r.height();
      if (!(sameLine && near)) {
        close();
        current = r;
      } else {
        current = PdfRect{std::min(c.left, r.left), std::max(c.top, r.top),
                          std::max(c.right, r.right), std::min(c.bottom, r.bottom)};
      }
    }
    close();
  }
  return out;
}

}  // namespace corvel::pdf
