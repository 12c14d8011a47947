#include "text_editor/services/text_pdf_export_service.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFontDatabase>
#include <QPainter>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>

#include "core/files/file_service.h"
#include "platform/assets/assets.h"
#include "platform/assets/font_loader.h"
#include "platform/async/continue_on_ui.h"
#include "platform/registry/run_async.h"
#include "text_editor/services/export_font.h"
#include "text_editor/services/pdf_unicode_maps.h"

namespace corvel {

using rich_text::Attributes;
using rich_text::Delta;

namespace {

PdfParagraph styledParagraph(const Attributes& lineAttributes, std::vector<PdfRun> runs) {
  PdfParagraph p;
  p.runs = std::move(runs);
  if (p.runs.empty()) p.runs.push_back({QStringLiteral(" ")});  // an empty line keeps its height
  if (const auto level = rich_text::headingLevel(lineAttributes)) {
    static constexpr double sizes[] = {24, 19, 15};
    p.fontSize = sizes[*level - 1];
    p.bold = true;
  } else {
    // A line style the document does not know still stands out from the text.
    p.bold = lineAttributes.contains(rich_text::kHeader);
  }
  return p;
}

// The faces are in the font database only while one document is set in them.
class RegisteredFaces {
 public:
  explicit RegisteredFaces(const QList<QByteArray>& faces) {
    for (qsizetype i = 0; i < faces.size(); ++i) {
      // Under a family of their own: the application's own faces of the same family are
      // loaded already, and the writer would take those.
      const QByteArray face = withFamilyName(withoutRadicalMappings(faces[i]), QStringLiteral("Noto Sans SC"),
                                             QStringLiteral("CorvelExport"));
      const int id = QFontDatabase::addApplicationFontFromData(face);
      const QString name = TextPdfExportService::fontFaces().value(i);
      if (id < 0) throw PdfExportException(assets::notoFontAsset(name).toStdString() + " is no TrueType font");
      ids_.push_back(id);
      const QStringList families = QFontDatabase::applicationFontFamilies(id);
      if (i == 0 && !families.isEmpty()) family_ = families.first();
    }
    if (family_.isEmpty()) throw PdfExportException("the base font has no family name");
  }
  ~RegisteredFaces() {
    for (int id : ids_) QFontDatabase::removeApplicationFont(id);
  }
  RegisteredFaces(const RegisteredFaces&) = delete;
  RegisteredFaces& operator=(const RegisteredFaces&) = delete;

  const QString& family() const { return family_; }

 private:
  std::vector<int> ids_;
  QString family_;
};

// The page a line starting at `top` (in the document's flow) is drawn on.
int pageOf(double top, double pageHeight) { return int(std::floor(top / pageHeight)); }

// Where each character outside the BMP of the laid-out document is drawn: its page and its
// glyph's origin in the page's user space (points from the bottom left).
std::vector<PlacedCharacter> placedOutsideBmp(const QTextDocument& document,
                                              const QPageLayout& pageLayout) {
  std::vector<PlacedCharacter> placed;
  const double pageHeight = document.pageSize().height();
  const QRectF paint = pageLayout.paintRectPoints();
  const double fullHeight = pageLayout.fullRectPoints().height();
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const QString text = block.text();
    const QTextLayout* layout = block.layout();
    if (!layout) continue;
    const QPointF at = layout->position();
    for (int i = 0; i + 1 < text.size(); ++i) {
      if (!text[i].isHighSurrogate() || !text[i + 1].isLowSurrogate()) continue;
      const QTextLine line = layout->lineForTextPosition(i);
      if (!line.isValid()) continue;
      const int page = pageOf(at.y() + line.y(), pageHeight);
      const double x = at.x() + line.cursorToX(i);
      const double baseline = at.y() + line.y() + line.ascent() - page * pageHeight;
      placed.push_back({page, QPointF(paint.left() + x, fullHeight - paint.top() - baseline),
                        QChar::surrogateToUcs4(text[i], text[i + 1])});
      ++i;
    }
  }
  return placed;
}

}  // namespace

const QStringList& TextPdfExportService::fontFaces() {
  static const QStringList faces{QStringLiteral("Regular"), QStringLiteral("Bold"), QStringLiteral("RegularItalic"),
                                 QStringLiteral("BoldItalic")};
  return faces;
}

TextPdfExportService::TextPdfExportService(std::shared_ptr<FileService> fileService)
    : fileService(std::move(fileService)), context_(std::make_unique<QObject>()) {}

TextPdfExportService::~TextPdfExportService() = default;

std::vector<PdfParagraph> TextPdfExportService::_paragraphs(const Delta& operations) {
  std::vector<PdfParagraph> paragraphs;
  std::vector<PdfRun> line;
  for (const rich_text::Operation& op : operations.operations()) {
    if (!op.isText()) throw PdfExportException("PDF export does not support embedded content");
    const QStringList pieces = op.text.split(u'\n');
    for (qsizetype i = 0; i < pieces.size(); ++i) {
      if (!pieces[i].isEmpty()) {
        line.push_back({pieces[i], rich_text::isTrue(op.attributes, rich_text::kBold),
                        rich_text::isTrue(op.attributes, rich_text::kItalic)});
      }
      if (i + 1 < pieces.size()) {
        paragraphs.push_back(styledParagraph(op.attributes, std::move(line)));
        line.clear();
      }
    }
  }
  return paragraphs;
}

QString TextPdfExportService::suggestedName(const QString& nameSource) {
  const qsizetype slash = std::max(nameSource.lastIndexOf(u'/'), nameSource.lastIndexOf(u'\\'));
  QString name = FileService::removeExtension(nameSource.mid(slash + 1));
  if (name.isEmpty()) name = QStringLiteral("document");
  return name + QStringLiteral(".pdf");
}

QByteArray TextPdfExportService::renderPdf(const std::vector<PdfParagraph>& paragraphs,
                                           const QList<QByteArray>& faces) {
  const RegisteredFaces registered(faces);
  QByteArray bytes;
  std::vector<PlacedCharacter> outsideBmp;
  {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // At 72 dots per inch the layout works in points.
    writer.setResolution(72);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(kMargin, kMargin, kMargin, kMargin), QPageLayout::Point));

    QTextDocument document;
    document.documentLayout()->setPaintDevice(&writer);
    document.setDocumentMargin(0);
    // A page size makes the document flow page by page inside the margins.
    document.setPageSize(QSizeF(writer.width(), writer.height()));
    QTextCursor cursor(&document);
    bool first = true;
    for (const PdfParagraph& p : paragraphs) {
      QTextBlockFormat block;
      block.setAlignment(Qt::AlignLeading | Qt::AlignAbsolute);
      block.setLineHeight(kLineSpacing, QTextBlockFormat::LineDistanceHeight);
      QTextCharFormat base;
      base.setFontFamilies({registered.family()});
      base.setFontPointSize(p.fontSize);
      base.setFontWeight(p.bold ? QFont::Bold : QFont::Normal);
      if (first) {
        cursor.setBlockFormat(block);
        cursor.setBlockCharFormat(base);
        first = false;
      } else {
        cursor.insertBlock(block, base);
      }
      for (const PdfRun& run : p.runs) {
        QTextCharFormat f = base;
        if (run.bold) f.setFontWeight(QFont::Bold);
        f.setFontItalic(run.italic);
        cursor.insertText(run.text, f);
      }
    }
    // Line by line, each on the page where it starts. The document layout's own drawing also
    // draws, clipped away, the last line above its clip rectangle: the line before a page break
    // would be drawn on both pages, and its text found twice.
    const QSizeF page = document.pageSize();
    QPainter painter(&writer);
    painter.setPen(Qt::black);
    int shown = 0;  // the page the painter draws on
    auto beginPage = [&] {
      painter.save();
      painter.translate(0, -shown * page.height());
      painter.setClipRect(QRectF(0, shown * page.height(), page.width(), page.height()));
    };
    auto turnTo = [&](int p) {
      for (; shown < p; beginPage()) {
        painter.restore();
        writer.newPage();
        ++shown;
      }
    };
    beginPage();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
      const QTextLayout* layout = block.layout();
      for (int k = 0; layout && k < layout->lineCount(); ++k) {
        const QTextLine line = layout->lineAt(k);
        turnTo(pageOf(layout->position().y() + line.y(), page.height()));
        line.draw(&painter, layout->position());
      }
    }
    turnTo(document.pageCount() - 1);
    painter.restore();
    outsideBmp = placedOutsideBmp(document, writer.pageLayout());
  }
  // The writer gives the glyphs of these characters no text; their places find the glyphs.
  return completeToUnicodeMaps(bytes, outsideBmp);
}

QFuture<void> TextPdfExportService::exportPdf(const Delta& operations, const QString& nameSource) {
  if (_exporting) return QtFuture::makeReadyFuture();
  _exporting = true;
  const Delta copy = operations;

  QList<QFuture<QByteArray>> loads;
  for (const QString& face : fontFaces()) {
    loads.push_back(runAsyncOrHere([face] { return assets::gunzip(assets::read(assets::notoFontAsset(face))); }));
  }
  QFuture<std::optional<QString>> saved =
      continueOnUi(QtFuture::whenAll(loads.begin(), loads.end()), context_.get(),
                   [this, copy, nameSource](QFuture<QList<QFuture<QByteArray>>> done) {
                     QList<QByteArray> faces;
                     for (const QFuture<QByteArray>& load : done.result()) faces.push_back(load.result());
                     const QByteArray pdf = renderPdf(_paragraphs(copy), faces);
                     // A name source that is the tab's file gives the dialog its folder.
                     return fileService->savePdfFile(pdf, suggestedName(nameSource), FileService::folderOf(nameSource));
                   })
          .unwrap();
  return continueOnUi(saved, context_.get(), [this](QFuture<std::optional<QString>> done) {
    _exporting = false;
    try {
      done.waitForFinished();
    } catch (const std::exception& e) {
      logger.severe("Could not export PDF", std::string(e.what()));
      throw;
    }
  });
}

}  // namespace corvel
