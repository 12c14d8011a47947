#pragma once
// Shared pieces of the OCR benchmarks: rendering known text, scoring a reading and collecting
// the engine's step times.

#include "bench/load_average.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/logging/logging.h"
#include "tessane/src/image/image.h"
#include "tessane/src/ocr/ocr_backend_factory.h"
#include "tessane/src/ocr/ocr_result.h"

namespace bench {

inline tessane::Image fromQImage(const QImage& source) {
  QImage rgb = source.convertToFormat(QImage::Format_RGB888);
  std::vector<std::uint8_t> bytes(std::size_t(rgb.sizeInBytes()));
  std::memcpy(bytes.data(), rgb.constBits(), bytes.size());
  return tessane::Image::withStride(std::move(bytes), rgb.width(), rgb.height(), 3,
                                    std::size_t(rgb.bytesPerLine()));
}

// The text cut into lines of at most `width` pixels (QFontMetrics or QFontMetricsF).
template <class Metrics, class Width>
QStringList wrap(const QString& text, const Metrics& metrics, Width width) {
  QStringList lines;
  QString current;
  for (QChar c : text) {
    if (!current.isEmpty() && metrics.horizontalAdvance(current + c) > width) {
      lines << current;
      current.clear();
    }
    current += c;
  }
  if (!current.isEmpty()) lines << current;
  return lines;
}

struct Ink {
  QColor text = Qt::black;
  QColor paper = Qt::white;
};

// Lines one below the other at 1.5 line heights on a page with a margin.
inline QImage renderLines(const QStringList& lines, const QFont& font, Ink ink = {}) {
  QFontMetrics metrics(font);
  const int margin = std::max(12, metrics.height() / 2);
  const int lineStep = int(metrics.height() * 1.5);
  int textWidth = 0;
  for (const QString& line : lines) textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
  QImage image(textWidth + 2 * margin, lineStep * int(lines.size()) + 2 * margin, QImage::Format_RGB888);
  image.fill(ink.paper);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(ink.text);
  for (int i = 0; i < lines.size(); ++i)
    painter.drawText(QPoint(margin, margin + i * lineStep + metrics.ascent()), lines[i]);
  return image;
}

inline QImage renderParagraph(const QString& text, const QFont& font, int width, Ink ink = {}) {
  return renderLines(wrap(text, QFontMetrics(font), width), font, ink);
}

// Code points without white space, for scoring.
inline std::u32string codePoints(const std::string& utf8) {
  std::u32string out;
  for (uint c : QString::fromStdString(utf8).toUcs4())
    if (!QChar::isSpace(c)) out.push_back(char32_t(c));
  return out;
}

inline std::size_t editDistance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// The lines joined in the order the engine returned them.
inline std::string joinLines(const tessane::OcrResult& result) {
  std::string text;
  for (const std::string& line : result.texts) text += line;
  return text;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// Character errors over characters, summed over samples.
// `absent` counts expected characters missing from the model's character list: no reading
// can produce them, so absent / characters is the lowest error rate the model allows.
struct Tally {
  std::size_t errors = 0, characters = 0, samples = 0, absent = 0;
  void add(std::size_t e, std::size_t c) {
    errors += e;
    characters += c;
    ++samples;
  }
  double rate() const { return characters ? 100.0 * double(errors) / double(characters) : 0.0; }
  double absentRate() const { return characters ? 100.0 * double(absent) / double(characters) : 0.0; }
};

// The recognition model's characters as code points (one entry a line of its list).
inline std::u32string modelCharacters(const std::vector<std::string>& entries) {
  std::u32string out;
  for (const std::string& entry : entries) {
    const std::u32string c = codePoints(entry);
    if (c.size() == 1) out.push_back(c[0]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Scores a reading against the known text; returns the errors. With the model's characters
// (sorted), also counts the expected characters the model cannot read.
inline std::size_t score(Tally& tally, const std::string& read, const QString& expected,
                         const std::u32string& known = {}) {
  const std::u32string want = codePoints(expected.toStdString());
  const std::size_t errors = editDistance(codePoints(read), want);
  tally.add(errors, want.size());
  if (!known.empty())
    for (char32_t c : want)
      if (!std::binary_search(known.begin(), known.end(), c)) ++tally.absent;
  return errors;
}

// The engine's step times, from its "Timing" log lines ("Step: name 12ms").
struct StepTimes {
  std::map<std::string, double> ms;
  void clear() { ms.clear(); }
  // Steps ("Step: name 12ms") and section totals ("Step: detector (total: 12ms)") by name; a
  // section's total is also kept as "name@step" for the step that ends after it, so a stage
  // can tell the detector passes it made from those made outside it.
  void record(const std::string& message) {
    const std::string prefix = "Step: ";
    if (message.rfind(prefix, 0) != 0) return;
    const std::string body = message.substr(prefix.size());
    const std::size_t section = body.find(" (total: ");
    if (section != std::string::npos) {
      ms[body.substr(0, section)] += std::atof(body.c_str() + section + 9);
      return;
    }
    std::size_t space = body.rfind(' ');
    if (space == std::string::npos || body.size() < 3 || body.substr(body.size() - 2) != "ms") return;
    const std::string name = body.substr(0, space);
    ms[name] += std::atof(body.substr(space + 1).c_str());
    ms["detector@" + name] = ms["detector"];
  }
  double operator[](const std::string& name) const {
    auto it = ms.find(name);
    return it == ms.end() ? 0.0 : it->second;
  }
  // Listens on this thread's "Timing" logger.
  void listen() {
    corvel::logging::setLoggerLevel("Timing", corvel::logging::Level::Fine);
    corvel::logging::addListener([this](const corvel::logging::LogRecord& record) {
      if (record.loggerName == "Timing") this->record(record.message);
    });
  }
};

// The bundled models below the inference folder, with the line-direction model.
inline tessane::OcrBackendArguments modelArguments(const std::string& inference) {
  tessane::OcrBackendArguments a;
  a.detectionModelPath = inference + "/PP-OCRv6-small/onnx/PP-OCRv6-small-det.onnx";
  a.recognitionModelPath = inference + "/PP-OCRv6-small/onnx/PP-OCRv6-small-rec.onnx";
  a.classificationModelPath = inference + "/cls/onnx/cls.onnx";
  a.dictionaryPath = inference + "/PP-OCRv6-small/PP-OCRv6-small-dict.txt";
  a.hasClassificationModel = true;
  return a;
}

using corvel::bench::loadAverage;

}  // namespace bench
