#include "pdf_reader/services/highlight_services.h"

#include "core/files/file_service.h"
#include "core/history/document_history_service.h"
#include "core/tabs/tab_service.h"
#include "pdf_reader/services/pdf_annotation_repository.h"
#include "pdf_reader/services/pdf_annotation_service.h"
#include "pdf_reader/services/pdf_highlight_color_service.h"

namespace corvel {

void registerHighlightServices(registry::ServiceRegistry& locator,
                               std::shared_ptr<preferences::PreferencesStore> preferences) {
  locator.registerLazySingleton<PdfAnnotationRepository>(
      [&locator] { return std::make_shared<PdfAnnotationRepository>(locator.get<FileService>()); });
  locator.registerLazySingleton<PdfAnnotationServiceRegistry>(
      [] { return std::make_shared<PdfAnnotationServiceRegistry>(); });
  locator.registerSingleton<PdfHighlightColorService>(
      std::make_shared<PdfHighlightColorService>(std::move(preferences)));
  locator.registerFactory<PdfAnnotationService>([&locator] {
    return std::make_shared<PdfAnnotationService>(locator.get<PdfAnnotationRepository>(), locator.get<TabService>(),
                                                  locator.get<DocumentHistoryService>());
  });
}

}  // namespace corvel
