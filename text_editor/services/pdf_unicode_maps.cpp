/*
 * Adds missing ToUnicode entries to a PDF by parsing it with a small reader and writing a new copy
 * of the file. PdfFile finds the single cross-reference table through startxref, parses objects on
 * first request and caches them, and inflates Flate streams. collectPages walks the page tree, and
 * shownGlyphs replays each page's content to find where two-byte codes are drawn.
 * completeToUnicodeMaps matches those places to the given characters and checks each code against
 * the ranges mappedCodes reads. It appends bfchar blocks with extendedCMap and passes the new
 * streams to PdfFile::rewritten. Any Unreadable thrown along the way makes the original bytes the
 * result.
 */
#include "text_editor/services/pdf_unicode_maps.h"

#include <QString>
#include <QTransform>
#include <QtEndian>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <utility>

namespace corvel {

namespace {

// Anything this reader does not understand ends the completion; the file stays as written.
struct Unreadable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// --- Syntax ------------------------------------------------------------------------------

bool isWhite(char c) {
  // '\0' counts as white space, as PDF syntax treats NUL.
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}
bool isDelimiter(char c) {
  // These ten bytes end a run of regular bytes such as a name, number or keyword.
  return std::string_view("()<>[]{}/%").find(c) != std::string_view::npos;
}

// One lexical item; a default Token has kind end, which is what next returns once the data runs
// out.
struct Token {
  enum class Kind {
    end,
    number,
    name,
    string,
    arrayOpen,
    arrayClose,
    dictOpen,
    dictClose,
    keyword
  } kind = Kind::end;
  QByteArray text;  // a name without its slash, a string's bytes, a keyword
  double number = 0;
  // True when the number's text had no '.', so "3" is an integer and "3.0" is not.
  bool integer = false;
};

// Reads tokens from d_ starting at pos_. It keeps a reference to the data, so the bytes must
// outlive it; setPos lets callers back up after looking ahead.
class Lexer {
 public:
  Lexer(const QByteArray& data, qsizetype pos) : d_(data), pos_(pos) {}
  qsizetype pos() const { return pos_; }
  void setPos(qsizetype pos) { pos_ = pos; }

  // Chooses the kind from the first byte. '<<' and '>>' are tested before a single '<' so a
  // dictionary is not read as a hex string. A run of regular bytes is a number only when
  // std::from_chars consumes all of it, otherwise a keyword, so "R", "obj" and content operators
  // come out as keywords.
  Token next() {
    skipWhite();
    Token t;
    if (pos_ >= d_.size()) return t;
    const char c = d_[pos_];
    if (c == '[' || c == ']') {
      ++pos_;
      t.kind = c == '[' ? Token::Kind::arrayOpen : Token::Kind::arrayClose;
    } else if (c == '<' && peek(1) == '<') {
      pos_ += 2;
      t.kind = Token::Kind::dictOpen;
    } else if (c == '>' && peek(1) == '>') {
      pos_ += 2;
      t.kind = Token::Kind::dictClose;
    } else if (c == '<') {
      t.kind = Token::Kind::string;
      t.text = hexString();
    } else if (c == '(') {
      t.kind = Token::Kind::string;
      t.text = literalString();
    } else if (c == '/') {
      ++pos_;
      t.kind = Token::Kind::name;
      t.text = regular();
    } else if (c == ')' || c == '>' || c == '{' || c == '}') {
      // A closing delimiter met here opens nothing, and braces are PostScript syntax this reader
      // does not follow.
      throw Unreadable("unexpected delimiter");
    } else {
      const qsizetype start = pos_;
      while (pos_ < d_.size() && !isWhite(d_[pos_]) && !isDelimiter(d_[pos_])) ++pos_;
      // from_chars rejects a leading '+', so it is stepped over: "+5" parses as 5, while the
      // keyword text would still keep the plus.
      const char* first = d_.constData() + start + (c == '+' ? 1 : 0);
      const char* last = d_.constData() + pos_;
      const auto [end, error] = std::from_chars(first, last, t.number);
      if (error == std::errc() && end == last) {
        t.kind = Token::Kind::number;
        t.integer = std::find(first, last, '.') == last;
      } else {
        t.kind = Token::Kind::keyword;
        t.text = d_.mid(start, pos_ - start);
      }
    }
    return t;
  }

 private:
  // Returns '\0' past the end, so lookahead needs no bounds check at the call site.
  char peek(qsizetype ahead) const { return pos_ + ahead < d_.size() ? d_[pos_ + ahead] : '\0'; }

  // A comment runs from '%' to the line end and is skipped like white space; the loop goes on so
  // several blanks and comments in a row are all passed.
  void skipWhite() {
    while (pos_ < d_.size()) {
      if (isWhite(d_[pos_])) {
        ++pos_;
      } else if (d_[pos_] == '%') {
        while (pos_ < d_.size() && d_[pos_] != '\n' && d_[pos_] != '\r') ++pos_;
      } else {
        break;
      }
    }
  }

  QByteArray regular() {
    const qsizetype start = pos_;
    while (pos_ < d_.size() && !isWhite(d_[pos_]) && !isDelimiter(d_[pos_])) ++pos_;
    return d_.mid(start, pos_ - start);
  }

  // Takes the bytes up to the first '>' and drops white space inside. An odd digit count gets a
  // trailing '0', so <ABC> yields the bytes AB C0.
  QByteArray hexString() {
    const qsizetype close = d_.indexOf('>', pos_);
    if (close < 0) throw Unreadable("unclosed hex string");
    QByteArray hex;
    for (qsizetype i = pos_ + 1; i < close; ++i)
      if (!isWhite(d_[i])) hex += d_[i];
    pos_ = close + 1;
    if (hex.size() % 2) hex += '0';
    return QByteArray::fromHex(hex);
  }

  // Reads from '(' to its balanced ')'. Unescaped parentheses nest by depth and stay in the bytes,
  // so "(a(b)c)" yields "a(b)c". The five letter escapes are decoded, one to three octal digits
  // are kept modulo 256, a backslash before a line end joins the lines, and any other escaped byte
  // stands for itself.
  QByteArray literalString() {
    QByteArray out;
    int depth = 0;
    ++pos_;
    while (pos_ < d_.size()) {
      const char c = d_[pos_++];
      if (c == '\\') {
        if (pos_ >= d_.size()) break;
        const char e = d_[pos_++];
        static const std::map<char, char> escapes{
            {'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'b', '\b'}, {'f', '\f'}};
        if (escapes.count(e)) {
          out += escapes.at(e);
        } else if (e >= '0' && e <= '7') {
          int v = e - '0';
          for (int k = 0; k < 2 && pos_ < d_.size() && d_[pos_] >= '0' && d_[pos_] <= '7'; ++k)
            v = v * 8 + (d_[pos_++] - '0');
          out += char(v & 0xFF);
        } else if (e == '\r' || e == '\n') {
          // CR LF after a backslash is one line end, so both bytes are dropped.
          if (e == '\r' && pos_ < d_.size() && d_[pos_] == '\n') ++pos_;  // a continued line
        } else {
          out += e;
        }
      } else if (c == '(') {
        ++depth;
        out += c;
      } else if (c == ')') {
        if (depth-- == 0) return out;
        out += c;
      } else {
        out += c;
      }
    }
    // Reached when the data ends before the closing parenthesis, including right after a trailing
    // backslash.
    throw Unreadable("unclosed string");
  }

  const QByteArray& d_;
  qsizetype pos_;
};

// A parsed PDF object. Which fields matter depends on kind: number for numbers and booleans, text
// for names, strings and keywords, items for arrays, entries for dictionaries in file order, and
// object for references. A default Value is null.
struct Value {
  enum class Kind {
    null,
    boolean,
    number,
    name,
    string,
    array,
    dict,
    ref,
    keyword
  } kind = Kind::null;
  double number = 0;
  QByteArray text;
  std::vector<Value> items;
  std::vector<std::pair<QByteArray, Value>> entries;
  int object = 0;  // of a reference

  // Linear search that returns the first entry with the key, or nullptr; it does not resolve
  // references.
  const Value* get(const QByteArray& key) const {
    for (const auto& [k, v] : entries)
      if (k == key) return &v;
    return nullptr;
  }
  bool isName(const char* n) const { return kind == Kind::name && text == n; }
};

Value parseValue(Lexer& lexer, const Token& first);

Value parseNext(Lexer& lexer) { return parseValue(lexer, lexer.next()); }

// Builds a Value from a token already read, pulling further tokens for arrays, dictionaries and
// references. Running out of data inside an array or dictionary throws through the end case.
Value parseValue(Lexer& lexer, const Token& t) {
  Value v;
  switch (t.kind) {
    case Token::Kind::end:
      throw Unreadable("unexpected end");
    case Token::Kind::number: {
      v.kind = Value::Kind::number;
      v.number = t.number;
      if (t.integer && t.number >= 0) {
        // "n g R" is a reference.
        const qsizetype back = lexer.pos();
        const Token g = lexer.next();
        if (g.kind == Token::Kind::number && g.integer) {
          const Token r = lexer.next();
          if (r.kind == Token::Kind::keyword && r.text == "R") {
            v.kind = Value::Kind::ref;
            // The generation number is read but not kept.
            v.object = int(t.number);
            return v;
          }
        }
        lexer.setPos(back);
      }
      return v;
    }
    case Token::Kind::name:
      v.kind = Value::Kind::name;
      v.text = t.text;
      return v;
    case Token::Kind::string:
      v.kind = Value::Kind::string;
      v.text = t.text;
      return v;
    case Token::Kind::arrayOpen:
      v.kind = Value::Kind::array;
      for (Token n = lexer.next(); n.kind != Token::Kind::arrayClose; n = lexer.next())
        v.items.push_back(parseValue(lexer, n));
      return v;
    case Token::Kind::dictOpen:
      v.kind = Value::Kind::dict;
      for (Token n = lexer.next(); n.kind != Token::Kind::dictClose; n = lexer.next()) {
        if (n.kind != Token::Kind::name) throw Unreadable("a dictionary key is no name");
        v.entries.emplace_back(n.text, parseNext(lexer));
      }
      return v;
    case Token::Kind::keyword:
      if (t.text == "true" || t.text == "false") {
        v.kind = Value::Kind::boolean;
        // Booleans reuse number: 1 for true, 0 for false.
        v.number = t.text == "true";
      } else if (t.text != "null") {
        v.kind = Value::Kind::keyword;
        v.text = t.text;
      }
      return v;
    default:
      // An arrayClose or dictClose where a value is expected.
      throw Unreadable("unexpected token");
  }
}

QByteArray flateDecode(const QByteArray& data) {
  // qUncompress takes the expected size first and grows past it as needed.
  QByteArray framed(4, '\0');
  // Qt reads the four prefix bytes as a big-endian size hint. The hint is four times the input
  // plus 64, capped at 1 << 26; for example, 100 bytes of deflate data give 464.
  qToBigEndian<quint32>(quint32(std::min<qsizetype>(data.size() * 4 + 64, 1 << 26)), framed.data());
  framed += data;
  QByteArray out = qUncompress(framed);
  // qUncompress returns an empty array on failure, so empty output from non-empty input counts as
  // a failed inflate; empty input gives empty output.
  if (out.isEmpty() && !data.isEmpty()) throw Unreadable("a stream does not inflate");
  return out;
}

// --- The file ----------------------------------------------------------------------------

struct Object {
  // The object's value; a stream object also holds the Length bytes that follow the stream
  // keyword's line end.
  Value value;
  std::optional<QByteArray> stream;  // raw, as stored
};

// A view of a PDF with exactly one classic cross-reference table. It holds a reference to the
// data, so the bytes must outlive it. Objects are parsed on first request and cached, and
// references inside values are followed only on demand through resolve.
class PdfFile {
 public:
  // Finds the last startxref and follows its offset to the xref keyword. It then reads
  // subsections, each a "first count" header followed by count entries, until the trailer keyword.
  // Only in-use entries of generation 0 get an offset, free entries are skipped, and anything else
  // throws. A trailer with Prev or XRefStm is refused.
  explicit PdfFile(const QByteArray& data) : d_(data) {
    const qsizetype at = d_.lastIndexOf("startxref");
    if (at < 0) throw Unreadable("no startxref");
    // 9 is the length of "startxref".
    Lexer lexer(d_, at + 9);
    const Token offset = lexer.next();
    if (offset.kind != Token::Kind::number || !offset.integer)
      throw Unreadable("no cross-reference offset");
    xref_ = qsizetype(offset.number);
    lexer.setPos(xref_);
    // A token that is not a keyword has empty text, so this test also covers every other kind.
    if (lexer.next().text != "xref") throw Unreadable("no cross-reference table");
    for (Token t = lexer.next(); !(t.kind == Token::Kind::keyword && t.text == "trailer");
         t = lexer.next()) {
      // t holds the subsection's first object number and count its number of entries; for example,
      // "0 9" covers objects 0 through 8.
      const Token count = lexer.next();
      if (t.kind != Token::Kind::number || count.kind != Token::Kind::number)
        throw Unreadable("a broken cross-reference table");
      for (int i = 0; i < int(count.number); ++i) {
        const Token where = lexer.next(), gen = lexer.next(), use = lexer.next();
        if (where.kind != Token::Kind::number || gen.kind != Token::Kind::number)
          throw Unreadable("a broken entry");
        if (use.text == "n" && gen.number == 0)
          offsets_[int(t.number) + i] = qsizetype(where.number);
        else if (use.text != "f")
          throw Unreadable("an entry this rewrite would not keep");
      }
    }
    // The trailer's byte range is kept so rewritten can copy it as it is.
    trailerStart_ = lexer.pos();
    trailer_ = parseNext(lexer);
    trailerEnd_ = lexer.pos();
    if (trailer_.kind != Value::Kind::dict || trailer_.get("Prev") || trailer_.get("XRefStm"))
      throw Unreadable("not one cross-reference table");
    const Value* size = trailer_.get("Size");
    if (!size || size->kind != Value::Kind::number) throw Unreadable("no size");
    size_ = int(size->number);
  }

  // Returns the cached object, or parses it at its table offset after checking that the "n 0 obj"
  // header matches. A stream's bytes start after the stream keyword and one CR, LF or CR LF, and
  // run for Length bytes; an indirect Length is loaded recursively. The returned reference stays
  // valid because std::map nodes do not move when others are inserted.
  const Object& object(int number) {
    if (auto it = cache_.find(number); it != cache_.end()) return it->second;
    const auto at = offsets_.find(number);
    if (at == offsets_.end()) throw Unreadable("a missing object");
    // A stream's length may be an object of its own, never the stream itself.
    if (!loading_.insert(number).second) throw Unreadable("an object that needs itself");
    Lexer lexer(d_, at->second);
    const Token n = lexer.next(), g = lexer.next(), obj = lexer.next();
    if (n.number != number || g.kind != Token::Kind::number || g.number != 0 || obj.text != "obj")
      throw Unreadable("a misplaced object");
    Object o;
    o.value = parseNext(lexer);
    const qsizetype afterValue = lexer.pos();
    if (lexer.next().text == "stream") {
      qsizetype start = lexer.pos();
      if (start < d_.size() && d_[start] == '\r') ++start;
      if (start < d_.size() && d_[start] == '\n') ++start;
      const Value* length = o.value.get("Length");
      if (!length) throw Unreadable("a stream without length");
      const double bytes =
          length->kind == Value::Kind::ref ? object(length->object).value.number : length->number;
      if (bytes < 0 || start + qsizetype(bytes) > d_.size())
        throw Unreadable("a stream past the end");
      o.stream = d_.mid(start, qsizetype(bytes));
    } else {
      lexer.setPos(afterValue);
    }
    loading_.erase(number);
    return cache_.emplace(number, std::move(o)).first->second;
  }

  // Follows one level of reference only; a reference that points to another reference comes back
  // as a ref Value.
  const Value& resolve(const Value& v) {
    return v.kind == Value::Kind::ref ? object(v.object).value : v;
  }

  // Returns an unfiltered stream raw. A Filter of FlateDecode alone, given as a name or as a
  // one-element array, is inflated; DecodeParms is not read, and any other filter or chain of
  // filters throws. Each call decodes again, because only the object is cached.
  QByteArray decodedStream(int number) {
    const Object& o = object(number);
    if (!o.stream) throw Unreadable("no stream");
    const Value* filter = o.value.get("Filter");
    if (!filter) return *o.stream;
    const Value& f = resolve(*filter);
    if (f.isName("FlateDecode") ||
        (f.kind == Value::Kind::array && f.items.size() == 1 && f.items[0].isName("FlateDecode")))
      return flateDecode(*o.stream);
    throw Unreadable("an unknown filter");
  }

  const Value& trailer() const { return trailer_; }

  // The file with some objects replaced, each object in its place and a new table.
  QByteArray rewritten(const std::map<int, QByteArray>& replaced) const {
    // Objects are ordered by offset, so each one's bytes run to the next object's start, or to the
    // old table for the last one. Each span includes endobj and anything that lies between
    // objects.
    std::vector<std::pair<qsizetype, int>> order;
    for (const auto& [number, offset] : offsets_) order.emplace_back(offset, number);
    std::sort(order.begin(), order.end());
    // Every object must lie before the old table, since the table's offset ends the last span.
    if (order.empty() || order.back().first >= xref_) throw Unreadable("objects after the table");
    // The new table lists 0 to size_ - 1, so every object number must fit below it.
    if (offsets_.rbegin()->first >= size_) throw Unreadable("an object past the table's size");
    // The header and anything before the first object are copied unchanged.
    QByteArray out = d_.left(order.front().first);
    std::map<int, qsizetype> offsets;
    for (size_t i = 0; i < order.size(); ++i) {
      const auto [offset, number] = order[i];
      const qsizetype end = i + 1 < order.size() ? order[i + 1].first : xref_;
      Lexer lexer(d_, offset);
      const Token n = lexer.next(), g = lexer.next(), obj = lexer.next();
      if (n.number != number || g.kind != Token::Kind::number || obj.text != "obj")
        throw Unreadable("a misplaced object");
      offsets[number] = out.size();
      const auto r = replaced.find(number);
      // A replacement must be a whole object from "n 0 obj" to endobj, as streamObject makes. Its
      // new offset is recorded, so the table stays right when lengths change.
      out += r != replaced.end() ? r->second : d_.mid(offset, end - offset);
    }
    const qsizetype xref = out.size();
    // One subsection covers all numbers. Each entry is 20 bytes: a ten-digit offset, a five-digit
    // generation, the type, and a space and LF. Object 0 is the head of the free list, with
    // generation 65535.
    out += "xref\n0 " + QByteArray::number(size_) + "\n";
    for (int i = 0; i < size_; ++i) {
      const auto it = offsets.find(i);
      out += it == offsets.end()
                 ? QByteArray(i == 0 ? "0000000000 65535 f \n" : "0000000000 00000 f \n")
                 : QByteArray::number(it->second).rightJustified(10, '0') + " 00000 n \n";
    }
    // The old trailer is reused; its Size still holds because object numbers do not change.
    out += "trailer\n" + d_.mid(trailerStart_, trailerEnd_ - trailerStart_).trimmed();
    out += "\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
  }

 private:
  const QByteArray& d_;
  // Object number to byte offset, for in-use entries only.
  std::map<int, qsizetype> offsets_;
  std::map<int, Object> cache_;
  std::set<int> loading_;
  // xref_ is the old table's offset; trailerStart_ and trailerEnd_ bound the trailer dictionary.
  qsizetype xref_ = 0, trailerStart_ = 0, trailerEnd_ = 0;
  int size_ = 0;
  Value trailer_;
};

// --- Pages and fonts ---------------------------------------------------------------------

void collectPages(PdfFile& file, const Value& node, std::vector<int>& pages, int& budget,
                  int depth = 0) {
  // depth limits nesting to 32, and budget, shared across the whole walk, limits the nodes
  // visited. A tree whose Kids contain the node itself ends at the depth limit instead of looping.
  if (depth > 32 || --budget < 0) throw Unreadable("a page tree too deep or too large");
  const Value* kids = node.get("Kids");
  if (!kids) throw Unreadable("a page-tree node without kids");
  // Kids are visited in order, so pages holds the page objects in page order, indexed from 0. Any
  // kid not typed Page is walked as an inner node and must have Kids.
  for (const Value& kid : file.resolve(*kids).items) {
    if (kid.kind != Value::Kind::ref) throw Unreadable("a page that is no reference");
    const Value& k = file.resolve(kid);
    const Value* type = k.get("Type");
    if (type && type->isName("Page"))
      pages.push_back(kid.object);
    else
      collectPages(file, k, pages, budget, depth + 1);
  }
}

// An inheritable entry of a page, from the page or the nearest ancestor that has it.
const Value* inherited(PdfFile& file, int page, const char* key) {
  // Walks Parent links up to 32 levels. The value found is resolved once, so a Resources entry
  // given by reference comes back as its dictionary.
  const Value* node = &file.object(page).value;
  for (int depth = 0; node && depth < 32; ++depth) {
    if (const Value* v = node->get(key)) return &file.resolve(*v);
    const Value* parent = node->get("Parent");
    node = parent ? &file.resolve(*parent) : nullptr;
  }
  return nullptr;
}

// A two-byte code shown at a point of the page's user space.
struct ShownGlyph {
  QByteArray font;  // the resource name
  // The big-endian two-byte code taken from the shown string.
  quint16 code = 0;
  QPointF origin;
};

// Uses the last six operands as a b c d e f, which is QTransform's m11 m12 m21 m22 dx dy order for
// row vectors.
QTransform matrixOf(const std::vector<Value>& operands) {
  if (operands.size() < 6) throw Unreadable("a short matrix");
  double m[6];
  for (int i = 0; i < 6; ++i) m[i] = operands[operands.size() - 6 + size_t(i)].number;
  return QTransform(m[0], m[1], m[2], m[3], m[4], m[5]);
}

// The glyphs of the content shown one code at a time, where the text and the graphics
// matrices put them; a string of several codes is passed over.
std::vector<ShownGlyph> shownGlyphs(const QByteArray& content) {
  std::vector<ShownGlyph> glyphs;
  Lexer lexer(content, 0);
  std::vector<Value> operands;
  // The font is part of the graphics state: q and Q save and restore it with the matrix.
  std::vector<std::pair<QTransform, QByteArray>> saved;
  // ctm maps user space to the page and tm maps text space; tlm is the start of the current line,
  // which Td moves from. Points are mapped with tm * ctm because QTransform applies the left
  // matrix first.
  QTransform ctm, tm, tlm;
  QByteArray font;
  auto show = [&](const QByteArray& s) {
    // Records a string only when it is exactly one two-byte code and a font is known. The origin
    // is text space's (0, 0): for example, 1 0 0 1 10 20 cm and then 40 80 Td put it at (50, 100).
    if (s.size() == 2 && !font.isEmpty()) {
      glyphs.push_back(
          {font, quint16((quint8(s[0]) << 8) | quint8(s[1])), (tm * ctm).map(QPointF(0, 0))});
    }
  };
  for (Token t = lexer.next(); t.kind != Token::Kind::end; t = lexer.next()) {
    if (t.kind == Token::Kind::number) {
      // Content has no references: a number is a number.
      operands.emplace_back().number = t.number;
      operands.back().kind = Value::Kind::number;
      continue;
    }
    // Other tokens go through parseValue, so strings, names, arrays and dictionaries are kept as
    // operands; true, false and null are keywords to the lexer but operands here.
    if (t.kind != Token::Kind::keyword || t.text == "true" || t.text == "false" ||
        t.text == "null") {
      operands.push_back(parseValue(lexer, t));
      continue;
    }
    const QByteArray& op = t.text;
    // Image data between ID and EI is raw bytes the lexer cannot step over.
    if (op == "BI") throw Unreadable("an inline image");
    if (op == "q") {
      // Only ctm and the font are saved; tm and tlm are not.
      saved.emplace_back(ctm, font);
    } else if (op == "Q") {
      // A Q with no matching q is ignored.
      if (!saved.empty()) {
        std::tie(ctm, font) = saved.back();
        saved.pop_back();
      }
    } else if (op == "cm") {
      // The new matrix goes on the left so it applies before the current one.
      ctm = matrixOf(operands) * ctm;
    } else if (op == "BT") {
      tm = tlm = QTransform();
    } else if (op == "Tm") {
      tm = tlm = matrixOf(operands);
    } else if (op == "Td" || op == "TD") {
      if (operands.size() < 2) throw Unreadable("a short move");
      // Td translates from the line start, not from the last shown glyph: 40 80 Td and then 20 0
      // Td put the second origin 20 units to the right of the first.
      tm = tlm =
          QTransform::fromTranslate(operands[operands.size() - 2].number, operands.back().number) *
          tlm;
    } else if (op == "Tf") {
      if (operands.size() < 2 || operands[operands.size() - 2].kind != Value::Kind::name)
        throw Unreadable("a broken font");
      // Only the font's resource name is kept; its size does not move glyph origins.
      font = operands[operands.size() - 2].text;
    } else if (op == "Tj") {
      if (!operands.empty() && operands.back().kind == Value::Kind::string)
        show(operands.back().text);
    } else if (op == "TJ") {
      // Only the first string's place is known without the font's widths.
      if (!operands.empty() && operands.back().kind == Value::Kind::array &&
          !operands.back().items.empty() &&
          operands.back().items.front().kind == Value::Kind::string) {
        show(operands.back().items.front().text);
      }
    } else if (op == "T*" || op == "'" || op == "\"") {
      font.clear();  // a new line by the leading: the places that follow are unknown
    }
    // Operands pile up until an operator; every operator, known or not, clears them.
    operands.clear();
  }
  return glyphs;
}

// --- ToUnicode maps ----------------------------------------------------------------------

// The codes a CMap gives text to, as ranges.
std::vector<std::pair<quint32, quint32>> mappedCodes(const QByteArray& cmap) {
  // Keeps operands until a keyword. endbfchar takes them in pairs (code, text) and endbfrange in
  // triples (low, high, target), each giving a range of source codes. Every other keyword, begin
  // operators included, clears the operands, so only a block's own entries are grouped.
  std::vector<std::pair<quint32, quint32>> ranges;
  // Gives the big-endian value of a one- to four-byte string; for example, <0006> gives 6.
  auto code = [](const Value& v) {
    if (v.kind != Value::Kind::string || v.text.isEmpty() || v.text.size() > 4)
      throw Unreadable("a broken code");
    quint32 c = 0;
    for (char b : v.text) c = (c << 8) | quint8(b);
    return c;
  };
  Lexer lexer(cmap, 0);
  std::vector<Value> operands;
  for (Token t = lexer.next(); t.kind != Token::Kind::end; t = lexer.next()) {
    if (t.kind != Token::Kind::keyword) {
      operands.push_back(parseValue(lexer, t));
      continue;
    }
    if (t.text == "endbfchar") {
      for (size_t i = 0; i + 1 < operands.size(); i += 2)
        ranges.emplace_back(code(operands[i]), code(operands[i]));
    } else if (t.text == "endbfrange") {
      for (size_t i = 0; i + 2 < operands.size(); i += 3)
        ranges.emplace_back(code(operands[i]), code(operands[i + 1]));
    }
    operands.clear();
  }
  return ranges;
}

// Writes the code point as UTF-16 units in upper-case hex: U+4E00 gives 4E00, and U+2BAC7 gives
// the surrogate pair D86EDEC7.
QByteArray utf16Hex(char32_t code) {
  QByteArray hex;
  for (QChar unit : QString::fromUcs4(&code, 1))
    hex += QByteArray::number(unit.unicode(), 16).rightJustified(4, '0');
  return hex.toUpper();
}

// The map with entries for the codes, before its end.
QByteArray extendedCMap(const QByteArray& cmap, const std::map<quint16, char32_t>& added) {
  // The new blocks go right before the last endcmap, so they sit inside the CMap definition after
  // the existing blocks.
  const qsizetype end = cmap.lastIndexOf("endcmap");
  if (end < 0) throw Unreadable("a map without its end");
  QByteArray entries;
  int inBlock = 0;
  QByteArray block;
  auto flush = [&] {
    if (inBlock == 0) return;
    entries += QByteArray::number(inBlock) + " beginbfchar\n" + block + "endbfchar\n";
    block.clear();
    inBlock = 0;
  };
  for (const auto& [code, character] : added) {
    // Source codes are written as four hex digits, since only two-byte codes are added.
    block += '<' + QByteArray::number(code, 16).rightJustified(4, '0').toUpper() + "> <" +
             utf16Hex(character) + ">\n";
    if (++inBlock == 100) flush();  // at most 100 entries a block
  }
  flush();
  return cmap.left(end) + entries + cmap.mid(end);
}

// Builds a replacement object with a direct Length and no Filter, so the map is stored
// uncompressed and the old stream dictionary's other entries are dropped.
QByteArray streamObject(int number, const QByteArray& data) {
  return QByteArray::number(number) + " 0 obj\n<< /Length " + QByteArray::number(data.size()) +
         " >>\nstream\n" + data + "\nendstream\nendobj\n";
}

}  // namespace

QByteArray completeToUnicodeMaps(const QByteArray& pdf,
                                 const std::vector<PlacedCharacter>& characters) {
  // With no characters there is nothing to match, so the file is returned without being parsed.
  if (characters.empty()) return pdf;
  try {
    PdfFile file(pdf);
    const Value* root = file.trailer().get("Root");
    if (!root) throw Unreadable("no catalogue");
    const Value* pagesRoot = file.resolve(*root).get("Pages");
    if (!pagesRoot) throw Unreadable("no pages");
    std::vector<int> pages;
    // A cap on the number of page-tree nodes visited.
    int budget = 1 << 20;
    collectPages(file, file.resolve(*pagesRoot), pages, budget);

    // The characters of each page by their x.
    std::map<int, std::vector<const PlacedCharacter*>> byPage;
    // Sorting each page's characters by x lets every glyph search only those within half a point
    // of its own x.
    for (const PlacedCharacter& c : characters) byPage[c.page].push_back(&c);
    for (auto& [page, list] : byPage) {
      std::sort(list.begin(), list.end(),
                [](auto* a, auto* b) { return a->origin.x() < b->origin.x(); });
    }
    // For each ToUnicode map: its codes and the characters drawn with them.
    std::map<int, std::map<quint16, std::set<char32_t>>> found;
    for (const auto& [p, here] : byPage) {
      // Characters on pages the tree does not have are ignored.
      if (p < 0 || p >= int(pages.size())) continue;
      const Value* resources = inherited(file, pages[size_t(p)], "Resources");
      const Value* fontsEntry = resources ? resources->get("Font") : nullptr;
      if (!fontsEntry) continue;
      const Value& fonts = file.resolve(*fontsEntry);
      const Value* contents = file.object(pages[size_t(p)]).value.get("Contents");
      if (!contents) continue;
      QByteArray content;
      // Contents may be a single stream or an array of them. The parts are joined with newlines so
      // tokens at a boundary do not run together.
      const std::vector<Value> parts =
          contents->kind == Value::Kind::array ? contents->items : std::vector<Value>{*contents};
      for (const Value& part : parts) {
        if (part.kind != Value::Kind::ref) throw Unreadable("contents that are no reference");
        content += file.decodedStream(part.object) + '\n';
      }
      // Each font resource's ToUnicode map, or 0 for a font this does not complete.
      std::map<QByteArray, int> mapOf;
      // Only Type0 fonts with the Identity-H encoding name and a ToUnicode reference qualify.
      // Every result, 0 included, is cached per resource name for this page.
      auto mapFor = [&](const QByteArray& name) {
        if (const auto it = mapOf.find(name); it != mapOf.end()) return it->second;
        int map = 0;
        if (const Value* fontRef = fonts.get(name)) {
          const Value& font = file.resolve(*fontRef);
          const Value* subtype = font.get("Subtype");
          const Value* encoding = font.get("Encoding");
          const Value* toUnicode = font.get("ToUnicode");
          if (subtype && subtype->isName("Type0") && encoding && encoding->isName("Identity-H") &&
              toUnicode && toUnicode->kind == Value::Kind::ref) {
            map = toUnicode->object;
          }
        }
        return mapOf[name] = map;
      };
      for (const ShownGlyph& g : shownGlyphs(content)) {
        const int map = mapFor(g.font);
        if (map == 0) continue;
        // The character whose origin is nearest, within half a point.
        const PlacedCharacter* nearest = nullptr;
        // best starts at the 0.5 tolerance and shrinks to the closest distance found so far, taken
        // as the larger of the x and y gaps. A glyph at (50, 100) and a character at (50.4, 99.6)
        // are 0.4 apart and match; a character at (51, 100) does not.
        double best = 0.5;
        // Starts at the first character whose x is at least the glyph's x minus 0.5; the loop
        // stops past the glyph's x plus best.
        auto c =
            std::lower_bound(here.begin(), here.end(), g.origin.x() - best,
                             [](const PlacedCharacter* a, double x) { return a->origin.x() < x; });
        for (; c != here.end() && (*c)->origin.x() <= g.origin.x() + best; ++c) {
          const double d = std::max(std::abs((*c)->origin.x() - g.origin.x()),
                                    std::abs((*c)->origin.y() - g.origin.y()));
          if (d <= best) {
            best = d;
            nearest = *c;
          }
        }
        // A code gathers every character drawn with it, across all pages, so a code seen with two
        // different characters can be refused below.
        if (nearest) found[map][g.code].insert(nearest->code);
      }
    }

    std::map<int, QByteArray> replaced;
    for (const auto& [map, codes] : found) {
      const QByteArray cmap = file.decodedStream(map);
      const auto mapped = mappedCodes(cmap);
      std::map<quint16, char32_t> added;
      for (const auto& [code, chars] : codes) {
        // A code counts as known when any bfchar or bfrange source range holds it, whatever text
        // the range gives.
        const bool known = std::any_of(mapped.begin(), mapped.end(), [c = code](const auto& r) {
          return r.first <= c && c <= r.second;
        });
        // Only a code the map lacks and that always matched the same character is added; a code
        // drawn where two different characters lie gets nothing.
        if (!known && chars.size() == 1) added[code] = *chars.begin();
      }
      // The replacement keeps the map's object number, so the font's ToUnicode reference still
      // points to it.
      if (!added.empty()) replaced[map] = streamObject(map, extendedCMap(cmap, added));
    }
    // When nothing is added the original bytes are returned, so an untouched file compares equal
    // to the input.
    return replaced.empty() ? pdf : file.rewritten(replaced);
  } catch (const Unreadable&) {
    // Any failure to read leaves the file as it was written.
    return pdf;
  }
}

}  // namespace corvel
