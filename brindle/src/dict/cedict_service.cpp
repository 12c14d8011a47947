#include "brindle/src/dict/cedict_service.h"

#include <QElapsedTimer>
#include <QObject>

#include "brindle/src/brindle_logger.h"
#include "platform/async/continue_on_ui.h"
#include "platform/assets/assets.h"
#include "platform/registry/run_async.h"

namespace brindle {

CedictService::CedictService()
    : index_(std::make_unique<CedictIndex>()), context_(std::make_unique<QObject>()) {}

CedictService::~CedictService() = default;

CedictService::Loaded CedictService::loadIndex(const QString& assetPath) {
  Loaded loaded;
  QElapsedTimer timer;
  timer.start();
  auto mapped = corvel::assets::MappedAsset::open(assetPath);
  const QByteArrayView bytes = mapped->bytes();
  loaded.loadMs = timer.elapsed();
  timer.restart();
  // The check for valid UTF-8 is part of reading the lines, side by side on a few threads.
  loaded.index.append(QByteArray::fromRawData(bytes.data(), bytes.size()), kLoadThreads, mapped);
  loaded.parseMs = timer.elapsed();
  return loaded;
}

QFuture<void> CedictService::init(QString assetPath) {
  // The file is read and filed on a pool thread; the finished index is moved in here, on the
  // thread whose event loop runs the context object. With no thread to be had the load fails
  // with that cause, and a later start tries again.
  auto loading = corvel::runAsync([assetPath] { return std::make_shared<Loaded>(loadIndex(assetPath)); });
  return corvel::continueOnUi(loading, context_.get(), [this](QFuture<std::shared_ptr<Loaded>> done) {
    const std::shared_ptr<Loaded> loaded = corvel::resultOf(done);
    logDebug("Loading CEDICT took: " + std::to_string(loaded->loadMs) + " ms");
    logDebug("Parsing CEDICT took: " + std::to_string(loaded->parseMs) + " ms");
    index_ = std::make_unique<CedictIndex>(std::move(loaded->index));
  });
}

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
      cl.traditional = head.first(bar).toString();
      cl.simplified = head.sliced(bar + 1).toString();
    } else {
      cl.traditional = head.toString();
      cl.simplified = cl.traditional;
    }
    cl.pinyin = item.sliced(n + 1, m - n - 1).toString();
    result.push_back(std::move(cl));
  }
  return result;
}

}  // namespace brindle
