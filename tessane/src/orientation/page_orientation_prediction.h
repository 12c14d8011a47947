#pragma once
// The page-orientation model's four class probabilities and what they say.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessane/src/infrastructure/errors.h"

namespace tessane {

// "DocumentOrientationException: " + message, and " (" + cause + ")" with a cause.
class DocumentOrientationException : public StageException {
 public:
  explicit DocumentOrientationException(std::string message,
                                        std::optional<std::string> cause = std::nullopt)
      : StageException("DocumentOrientationException", std::move(message), std::move(cause)) {}
};

class PageOrientationPrediction {
 public:
  static constexpr double kDecisiveScore = 0.55;
  static constexpr double kMinMargin = 0.05;

  // Exactly four finite scores and four class-order entries; DocumentOrientationException
  // otherwise.
  PageOrientationPrediction(std::vector<double> scores, std::vector<int> classOrder,
                            std::string profileId, bool isDecisive);

  const std::vector<double>& scores() const { return scores_; }
  const std::vector<int>& classOrder() const { return classOrder_; }
  const std::string& profileId() const { return profileId_; }
  bool isDecisive() const { return isDecisive_; }

  // The angle by which the model sees the page turned, and the clockwise turn that undoes it.
  int observedSourceAngle() const;
  int clockwiseCorrection() const;
  double winningScore() const;
  double margin() const;
  int runnerUpSourceAngle() const;

  nlohmann::ordered_json toJson() const;

 private:
  int bestIndex() const;
  int runnerUpIndex() const;

  std::vector<double> scores_;
  std::vector<int> classOrder_;
  std::string profileId_;
  bool isDecisive_;
};

// The clockwise turn that undoes a page seen turned by `sourceAngle`.
int correctionForSourceAngle(int sourceAngle);

// Four probabilities in class order [0, 90, 180, 270], taken as they are (no softmax).
PageOrientationPrediction decodeDocOriOutput(const std::vector<double>& values);

}  // namespace tessane
