#include "brindle/src/dict/cedict_service.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringDecoder>
#include <QtConcurrent>

#include "brindle/src/brindle_logger.h"
#include "platform/assets/assets.h"

namespace brindle {

CedictService::CedictService()
    : index_(std::make_unique<CedictIndex>()), context_(std::make_unique<QObject>()) {}

CedictService::~CedictService() = default;

std::span<const CedictEntry* const> CedictService::entriesFor(const QString& headword) const {
  auto it = index_->entriesByHeadword.constFind(headword);
  if (it == index_->entriesByHeadword.cend()) return {};
  return {it->constData(), static_cast<std::size_t>(it->size())};
}

QString CedictService::decodeUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) {
    throw CedictDecodeException("The dictionary file is not valid UTF-8.");
  }
  return text;
}

std::unique_ptr<CedictIndex> CedictService::loadIndex(const QString& assetPath) {
  auto index = std::make_unique<CedictIndex>();
  QElapsedTimer timer;
  timer.start();
  QString text = decodeUtf8(corvel::assets::read(assetPath));
  index->loadMs = timer.elapsed();
  timer.restart();
  parseInto(std::move(text), *index);
  index->parseMs = timer.elapsed();
  return index;
}

QFuture<void> CedictService::init(QString assetPath) {
  struct Loaded {
    std::shared_ptr<CedictIndex> index;
    std::exception_ptr error;  // carried by hand: the pool would wrap it in another type
  };
  // The file is read and parsed on a pool thread; the finished index is moved in here, on
  // the thread whose event loop runs the context object.
  return QtConcurrent::run([assetPath] {
           Loaded loaded;
           try {
             loaded.index = loadIndex(assetPath);
           } catch (...) {
             loaded.error = std::current_exception();
           }
           return loaded;
         })
      .then(context_.get(), [this](Loaded loaded) {
        if (loaded.error) std::rethrow_exception(loaded.error);
        logDebug("Loading CEDICT took: " + std::to_string(loaded.index->loadMs) + " ms");
        logDebug("Parsing CEDICT took: " + std::to_string(loaded.index->parseMs) + " ms");
        // Entries keep their addresses when the blocks move.
        index_ = std::make_unique<CedictIndex>(std::move(*loaded.index));
      });
}

namespace {

// A field that shares the parsed text's characters instead of copying them.
QString share(QStringView v) { return QString::fromRawData(v.data(), v.size()); }

void addEntry(CedictIndex& index, CedictEntry&& entry) {
  auto& block = index.entryBlocks.back();
  Q_ASSERT(block.size() < block.capacity());  // a line makes at most one entry
  block.push_back(std::move(entry));
  ++index.entryCount;
  const CedictEntry* e = &block.back();
  index.entriesByHeadword[e->simplified].push_back(e);
  if (e->traditional != e->simplified) index.entriesByHeadword[e->traditional].push_back(e);
}

void parseLine(QStringView line, CedictIndex& index) {
  if (line.isEmpty() || line.startsWith(u'#')) return;
  const qsizetype a = line.indexOf(u' ');
  if (a < 0) return;
  const qsizetype b = line.indexOf(u' ', a + 1);
  if (b < 0) return;
  const qsizetype c = line.indexOf(u'[', b);
  if (c < 0) return;
  const qsizetype d = line.indexOf(u']', c);
  if (d < 0) return;
  const qsizetype e = line.indexOf(u'/', d);
  const qsizetype j = line.lastIndexOf(u'/');
  if (e < 0 || e >= j) return;

  CedictEntry entry;
  entry.traditional = share(line.first(a));
  entry.simplified = share(line.sliced(a + 1, b - a - 1));
  entry.pinyin = share(line.sliced(c + 1, d - c - 1));

  const QStringView field = line.sliced(e + 1, j - e - 1);
  entry.definitions.reserve(static_cast<std::size_t>(field.count(u'/') + 1));
  qsizetype start = 0;
  while (start <= field.size()) {
    qsizetype slash = field.indexOf(u'/', start);
    if (slash < 0) slash = field.size();
    const QStringView piece = field.sliced(start, slash - start);
    if (!piece.isEmpty()) {
      if (piece.startsWith(u"CL:")) {
        for (auto& cl : CedictService::_parseClassifier(piece)) {
          entry.classifiers.push_back(std::move(cl));
        }
      } else {
        entry.definitions.push_back(share(piece));
      }
    }
    start = slash + 1;
  }
  addEntry(index, std::move(entry));
}

}  // namespace

std::vector<CedictClassifierEntry> CedictService::_parseClassifier(QStringView piece) {
  std::vector<CedictClassifierEntry> result;
  const QStringView rest = piece.sliced(std::min<qsizetype>(3, piece.size()));
  qsizetype start = 0;
  while (start <= rest.size()) {
    qsizetype comma = rest.indexOf(u',', start);
    if (comma < 0) comma = rest.size();
    const QStringView item = rest.sliced(start, comma - start);
    start = comma + 1;
    const qsizetype n = item.indexOf(u'[');
    const qsizetype m = n < 0 ? -1 : item.indexOf(u']', n);
    // An item that is not a form followed by bracketed pinyin carries no measure word.
    if (n < 0 || m < 0) continue;
    const QStringView head = item.first(n);
    CedictClassifierEntry cl;
    const qsizetype bar = head.indexOf(u'|');
    if (bar >= 0) {
      cl.traditional = share(head.first(bar));
      cl.simplified = share(head.sliced(bar + 1));
    } else {
      cl.traditional = share(head);
      cl.simplified = cl.traditional;
    }
    cl.pinyin = share(item.sliced(n + 1, m - n - 1));
    result.push_back(std::move(cl));
  }
  return result;
}

void CedictService::parseInto(QString source, CedictIndex& index) {
  index.sources.push_back(std::move(source));
  const QStringView text = index.sources.back();  // the buffer stays put when the vector grows
  // Each line files one or two keys; room for them all up front spares the rehashing.
  const qsizetype lines = text.count(u'\n') + 1;
  index.entriesByHeadword.reserve(index.entriesByHeadword.size() + lines * 8 / 5);
  index.entryBlocks.emplace_back().reserve(static_cast<std::size_t>(lines));
  qsizetype start = 0;
  const qsizetype size = text.size();
  while (start < size) {
    qsizetype nl = text.indexOf(u'\n', start);
    if (nl < 0) nl = size;
    parseLine(text.sliced(start, nl - start), index);
    start = nl + 1;
  }
}

}  // namespace brindle
