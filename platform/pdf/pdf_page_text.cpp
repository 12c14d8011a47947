#include "platform/pdf/pdf_page_text.h"

#include <algorithm>
#include <cmath>

namespace corvel::pdf {
namespace {

double cx(const PdfRect& r) { return (r.left + r.right) / 2; }
double cy(const PdfRect& r) { return (r.top + r.bottom) / 2; }

bool sameLine(const PdfRect& a, const PdfRect& b) {
  return std::abs(cy(a) - cy(b)) < 0.5 * std::max(a.height(), b.height());
}
// b continues a column of a downwards.
bool belowInColumn(const PdfRect& a, const PdfRect& b) {
  return std::abs(cx(a) - cx(b)) < 0.5 * std::max(a.width(), b.width()) && cy(b) < cy(a) &&
         !sameLine(a, b);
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

}  // namespace

PdfPageText buildPageText(int pageNumber, const std::vector<PdfRawChar>& chars) {
  std::vector<Piece> pieces = cut(chars);

  // Runs of columns read right to left: order their fragments by falling x, keeping the
  // separators where they stand.
  for (std::size_t k = 0; k < pieces.size();) {
    if (!pieces[k].fragment || pieces[k].direction != PdfTextDirection::vertical) {
      ++k;
      continue;
    }
    std::vector<std::size_t> places;
    std::size_t j = k;
    while (j < pieces.size()) {
      if (pieces[j].fragment) {
        if (pieces[j].direction != PdfTextDirection::vertical) break;
        places.push_back(j);
      }
      ++j;
    }
    std::vector<Piece> columns;
    for (std::size_t s : places) columns.push_back(pieces[s]);
    std::stable_sort(columns.begin(), columns.end(), [](const Piece& a, const Piece& b) {
      const double ax = a.boxed ? cx(a.bounds) : 0, bx = b.boxed ? cx(b.bounds) : 0;
      return ax > bx;
    });
    for (std::size_t s = 0; s < places.size(); ++s) pieces[places[s]] = columns[s];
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

}  // namespace corvel::pdf
