#pragma once
// What the recogniser reads from one line image.

#include <optional>
#include <string>
#include <vector>

#include "tessane/src/infrastructure/errors.h"

namespace tessane {

// One decoded character and where along the line it lies: start and end are fractions (0 .. 1)
// of the line's content width from its left edge, start <= end.
struct CharacterSpan {
  std::string character;
  double confidence = 0.0;  // mean probability of the steps that produced it
  double start = 0.0;
  double end = 0.0;

  bool operator==(const CharacterSpan&) const = default;
};

struct RecognitionResult {
  std::string text;
  double confidence = 0.0;
  std::vector<CharacterSpan> characterSpans;

  bool operator==(const RecognitionResult&) const = default;
};

// How line images are grouped into one model run.
struct RecognitionBatchPolicy {
  int maxBatchSize = 8;
  int minInputWidth = 32;
  int inputWidthMultiple = 8;
  int maxBatchWidth = 2560;
  double maxWidthRatio = 1.5;

  // w within 32 .. 10000, rounded up to the multiple, within 32 .. 10000 again.
  int inputWidth(int width) const;
};

// "TextRecognitionException: " + message, and " (" + cause + ")" with a cause.
class TextRecognitionException : public StageException {
 public:
  explicit TextRecognitionException(std::string message,
                                    std::optional<std::string> cause = std::nullopt)
      : StageException("TextRecognitionException", std::move(message), std::move(cause)) {}
};

}  // namespace tessane
