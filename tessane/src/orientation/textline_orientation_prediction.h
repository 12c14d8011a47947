#pragma once
// The line-direction model's verdict on one line crop.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tessane/src/image/image.h"
#include "tessane/src/infrastructure/errors.h"

namespace tessane {

struct TextlineOrientationPrediction {
  double probUpright = 0.5;
  double probInverted = 0.5;
  bool isDecisive = false;
  bool evaluated = false;

  bool isInverted() const { return probInverted > probUpright; }
  double winningScore() const { return probUpright > probInverted ? probUpright : probInverted; }
  double margin() const {
    return probUpright > probInverted ? probUpright - probInverted : probInverted - probUpright;
  }

  // "probUpright", "probInverted", "isInverted", "isDecisive", "evaluated", "winningScore",
  // "margin", in this order.
  nlohmann::ordered_json toJson() const;

  // (0.5, 0.5), not decisive, not evaluated: a line that was not classified.
  static TextlineOrientationPrediction unevaluated() { return {}; }

  bool operator==(const TextlineOrientationPrediction&) const = default;
};

struct ClassificationOutput {
  Image image;  // turned by 180 degrees when `rotated`
  bool rotated = false;
  TextlineOrientationPrediction prediction;
};

// "TextClassificationException: " + message, and " (" + cause + ")" with a cause.
class TextClassificationException : public StageException {
 public:
  explicit TextClassificationException(std::string message,
                                       std::optional<std::string> cause = std::nullopt)
      : StageException("TextClassificationException", std::move(message), std::move(cause)) {}
};

}  // namespace tessane
