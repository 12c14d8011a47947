/*
 * Runs one text-reading pass over an image that is already upright, and reads a single candidate
 * box for a quick check. processOrientedImage detects boxes or takes given ones, has
 * RecognitionCropPreparer cut crops whose sourceIndices lead back to those boxes, and lets the
 * optional classifier turn crops. It then recognises all crops in one call, re-recognises weak
 * lines turned by 180 degrees and keeps whichever reading isBetterRecognition prefers. The vectors
 * classified, flipped and predictions run in parallel with the crops and carry each line's
 * orientation to the filter, which settles confidence, labels and character boxes. A pass that
 * keeps nothing but saw almost-good lines may recurse once on a stride-padded detection.
 */
#include "tessane/src/recognition/recognition_pipeline.h"

#include "tessane/src/image/orthogonal_image_rotator.h"
#include "tessane/src/infrastructure/timing_log.h"
#include "tessane/src/ocr/image_geometry.h"
#include "tessane/src/recognition/character_box_builder.h"
#include "tessane/src/recognition/line_text.h"
#include "tessane/src/recognition/recognition_crop_preparer.h"

namespace tessane {

namespace {

// A line counts as blank when its text is empty after trimming white space, and trimming also
// removes the ideographic space, so a reading of spaces alone never counts as text.
bool blank(const RecognitionResult& result) { return trimWhiteSpace(result.text).empty(); }

// An unevaluated prediction is never decisive, whatever its isDecisive flag holds.
bool decisivelyClassified(const TextlineOrientationPrediction& p) { return p.evaluated && p.isDecisive; }

// Widening to 64 bits before multiplying keeps the product from overflowing int on large crops;
// the retry pixel budgets are compared against this count.
std::int64_t pixels(const Image& image) { return std::int64_t(image.width()) * image.height(); }

nlohmann::ordered_json pointList(const std::vector<Point>& points) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Point& p : points) list.push_back({{"x", p.x}, {"y", p.y}});
  return list;
}

// Saves each crop as an image and writes one JSON record per crop: its position, the index of the
// box it came from, that box's raw points, the points the preparer used and the crop size, so each
// crop can be traced back to its detection.
void dumpCrops(const OcrDebugSession& debug, const RecognitionCropPreparation& prepared,
               const std::vector<TextBox>& boxes) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (std::size_t k = 0; k < prepared.images.size(); ++k) {
    debug.saveImage("02_crops/" + OcrDebugSession::lineNumber(int(k)) + "_crop.png", prepared.images[k]);
    list.push_back({{"index", k},
                    {"sourceIndex", prepared.sourceIndices[k]},
                    {"rawPoints", pointList(boxes[prepared.sourceIndices[k]].points)},
                    {"preparedPoints", pointList(prepared.points[k])},
                    {"cropWidth", prepared.images[k].width()},
                    {"cropHeight", prepared.images[k].height()}});
  }
  debug.writeJson("02_crops/boxes.json", list);
}

// Writes the kept lines in result order, each with text, confidence, orientation label and box
// corners, together with their count.
void dumpResults(const OcrDebugSession& debug, const OcrResult& result) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < result.size(); ++i)
    list.push_back({{"text", result.texts[i]},
                    {"confidence", result.confidences[i]},
                    {"textOrientation", result.textOrientations[i]},
                    {"points", pointList(result.boxes[i].points)}});
  debug.writeJson("04_results/final_results.json", {{"count", result.size()}, {"results", list}});
}

}  // namespace

// Only references and a raw pointer are stored, so the detector, recognizer and classifier must
// outlive the pipeline; the settings are moved in.
RecognitionPipeline::RecognitionPipeline(TextDetector& detector, TextRecognizer& recognizer,
                                         TextClassifier* classifier, bool hasClassificationModel,
                                         Settings settings)
    : detector_(detector),
      recognizer_(recognizer),
      classifier_(classifier),
      hasClassificationModel_(hasClassificationModel),
      settings_(std::move(settings)) {}

// Decides in order: a reading that only the retry produces wins, and a blank retry always loses. A
// confidence change beyond the policy margin decides either way. Inside the margin, the retry wins
// only if its trimmed text is longer in UTF-16 units and its confidence is not lower. Example:
// "ab" at 0.5 against "abc" at 0.49 stays inside the margin, and the lower confidence makes it
// lose.
bool RecognitionPipeline::isBetterRecognition(const RecognitionResult& first,
                                              const RecognitionResult& retried) const {
  std::string_view a = trimWhiteSpace(first.text);
  std::string_view b = trimWhiteSpace(retried.text);
  if (a.empty() && !b.empty()) return true;
  if (b.empty()) return false;
  const double delta = retried.confidence - first.confidence;
  const double margin = settings_.policy.retryImprovementMargin;
  if (delta > margin) return true;
  if (delta < -margin) return false;
  // Both lengths are taken on trimmed text, so trailing spaces never make a reading longer.
  return utf16Length(b) > utf16Length(a) && retried.confidence >= first.confidence;
}

// Hands the chosen crops to the classifier as one batch and writes its outputs back in place,
// pairing output k with indices[k].
void RecognitionPipeline::classifyAndRotateIndices(
    std::vector<Image>& crops, const std::vector<int>& indices, std::vector<bool>& classified,
    std::vector<bool>& flipped, std::vector<TextlineOrientationPrediction>& predictions) {
  if (!classificationInUse() || indices.empty()) return;
  std::vector<Image> selected;
  selected.reserve(indices.size());
  // The selected crops are moved out here; the loop below puts the classifier's image back into
  // each slot.
  for (int i : indices) selected.push_back(std::move(crops[i]));
  std::vector<ClassificationOutput> outputs = classifier_->classifyAndRotate(std::move(selected));
  for (std::size_t k = 0; k < indices.size() && k < outputs.size(); ++k) {
    const int i = indices[k];
    classified[i] = true;
    // A prediction is stored only when the vector has a slot for that index.
    if (std::size_t(i) < predictions.size()) predictions[i] = outputs[k].prediction;
    // Toggling instead of setting makes flipped record the parity of all 180-degree turns, so a
    // later retry turn cancels this one.
    if (outputs[k].rotated) flipped[i] = !flipped[i];
    crops[i] = std::move(outputs[k].image);
  }
}

// Works in two stages: it first collects the weak lines among those the classifier saw, then
// admits them in crop order while the count and pixel limits allow.
std::vector<int> RecognitionPipeline::selectRetryCandidates(
    const std::vector<Image>& crops, const std::vector<RecognitionResult>& results,
    const std::vector<bool>& classified,
    const std::vector<TextlineOrientationPrediction>& predictions, double weakLineConfidence,
    const OrientationPolicy& policy) {
  std::vector<int> candidates;
  int decisive = 0;
  for (std::size_t k = 0; k < crops.size() && k < results.size(); ++k) {
    // Crops the classifier never saw are not retried.
    if (!classified[k]) continue;
    const RecognitionResult& r = results[k];
    // A line the classifier was unsure about is retried when it is blank or below
    // weakLineConfidence. A decisively classified line must instead fall below the
    // decisiveRetryConfidence threshold or be blank, and counts against maxDecisiveRetries.
    if (!decisivelyClassified(predictions[k])) {
      if (blank(r) || r.confidence < weakLineConfidence) candidates.push_back(int(k));
    } else if ((r.confidence < policy.decisiveRetryConfidence || blank(r)) &&
               decisive < policy.maxDecisiveRetries) {
      ++decisive;
      candidates.push_back(int(k));
    }
  }
  std::vector<int> selected;
  std::int64_t budget = 0;
  for (int k : candidates) {
    // Once the count limit is reached no later candidate can enter, so the loop stops.
    if (int(selected.size()) >= policy.maxRetryCrops) break;
    const std::int64_t size = pixels(crops[k]);
    // A crop that would overflow the pixel budget is skipped, but smaller candidates after it may
    // still fit. Under the default policy, crops of 40000, 96000 and 4800 pixels yield the first
    // and the third.
    if (budget + size > policy.maxRetryPixels) continue;
    budget += size;
    selected.push_back(k);
  }
  return selected;
}

// Reruns only when all of these hold: nothing was kept, some line fell between the relaxed and
// normal thresholds, no line read blank, no box was rejected, and both the settings and the caller
// allow it.
bool RecognitionPipeline::shouldRecoverWithStridePadding(const FilterOutcome& outcome,
                                                         bool strideRecovery,
                                                         bool allowStridePaddingRecovery,
                                                         bool anyRejected) {
  return !outcome.anyKept && strideRecovery && allowStridePaddingRecovery &&
         outcome.sawAlmostGood && !outcome.sawEmpty && !anyRejected;
}

// A portrait box holds text turned a quarter, so it gets a landscape label; flipped picks the
// other direction within each pair.
std::string RecognitionPipeline::orientationLabel(bool portraitBox, bool flipped) {
  if (portraitBox) return flipped ? "landscapeUp" : "landscapeDown";
  return flipped ? "portraitDown" : "portraitUp";
}

OcrResult RecognitionPipeline::processOrientedImage(const Image& image, const std::string& passId,
                                                    bool includeAllConfidenceScores,
                                                    const std::optional<std::vector<TextBox>>& givenBoxes,
                                                    bool landscapeHint,
                                                    bool allowStridePaddingRecovery) {
  Stopwatch detection;
  // Given boxes skip detection; the stride-padded recursion uses this to read the boxes its own
  // detection found.
  std::vector<TextBox> boxes = givenBoxes ? *givenBoxes : detector_.detect(image, passId);
  logStep("pipeline_detection", detection.elapsedMs());
  if (boxes.empty()) return {};

  Stopwatch cropStep;
  RecognitionCropPreparation prepared =
      RecognitionCropPreparer(settings_.options).prepare(image, boxes, landscapeHint);
  logStep("pipeline_crop_prep", cropStep.elapsedMs());
  if (settings_.debugSession) dumpCrops(*settings_.debugSession, prepared, boxes);
  std::vector<Image>& crops = prepared.images;
  const std::size_t n = crops.size();
  // The preparer may reject every box and leave no crops; the pass then returns empty without
  // recognising anything or trying the padded rerun.
  if (n == 0) return {};

  // Lines the classifier never sees keep an unevaluated prediction and classified set to false.
  std::vector<TextlineOrientationPrediction> predictions(n, TextlineOrientationPrediction::unevaluated());
  std::vector<bool> classified(n, false);
  std::vector<bool> flipped(n, false);
  Stopwatch classifyStep;
  if (classificationInUse()) {
    std::vector<int> all(n);
    for (std::size_t k = 0; k < n; ++k) all[k] = int(k);
    classifyAndRotateIndices(crops, all, classified, flipped, predictions);
  }
  logStep("pipeline_classify", classifyStep.elapsedMs());

  Stopwatch recognitionStep;
  // All crops go to the recognizer in one call, so results[k] belongs to crops[k].
  std::vector<RecognitionResult> results =
      recognizer_.recognize(crops, settings_.workerCount, settings_.options);
  logStep("pipeline_recognition", recognitionStep.elapsedMs());

  // The selected weak lines are recognised again, turned by 180 degrees, as one batch.
  if (classificationInUse()) {
    std::vector<int> selected = selectRetryCandidates(crops, results, classified, predictions,
                                                      settings_.weakLineConfidence, settings_.policy);
    if (!selected.empty()) {
      std::vector<Image> turned;
      turned.reserve(selected.size());
      for (int i : selected) turned.push_back(OrthogonalImageRotator::rotate(crops[i], 180));
      std::vector<RecognitionResult> retried =
          recognizer_.recognize(turned, settings_.workerCount, settings_.options);
      for (std::size_t k = 0; k < selected.size() && k < retried.size(); ++k) {
        const int i = selected[k];
        // The first reading stays unless the retry is better. When the retry wins, the turned crop
        // and the toggled flip go with it, so the orientation label and character boxes follow the
        // winning reading.
        if (!isBetterRecognition(results[i], retried[k])) continue;
        results[i] = std::move(retried[k]);
        crops[i] = std::move(turned[k]);
        flipped[i] = !flipped[i];
      }
    }
  }

  // Counts the final flips of classified lines. Unclassified lines take the majority, which is
  // upright on a tie or when no line was classified.
  int classifiedFlipped = 0, classifiedUpright = 0;
  for (std::size_t k = 0; k < n; ++k)
    if (classified[k]) (flipped[k] ? classifiedFlipped : classifiedUpright) += 1;
  const bool flippedMajority = classifiedFlipped > classifiedUpright;

  // Including all scores lowers the keep threshold to the relaxed one, so no line can then fall
  // into the almost-good band.
  const double threshold =
      includeAllConfidenceScores ? settings_.relaxedMinConfidence : settings_.minConfidence;
  OcrResult result;
  FilterOutcome outcome;
  for (std::size_t k = 0; k < n; ++k) {
    // Results are indexed by crop and boxes by source, so sourceIndices maps each crop back to the
    // box it came from.
    const TextBox& source = boxes[prepared.sourceIndices[k]];
    const RecognitionResult& r = results[k];
    if (blank(r)) {
      outcome.sawEmpty = true;
      continue;
    }
    if (r.confidence >= threshold) {
      const bool finalFlip = classified[k] ? bool(flipped[k]) : flippedMajority;
      // The source box's shape, with its points first ordered clockwise, chooses between the
      // portrait and landscape label pairs.
      const bool portrait =
          ImageGeometry::shouldRotateRecognitionBox(ImageGeometry::orderPointsClockwise(source.points));
      result.boxes.push_back(source);
      result.texts.push_back(r.text);
      result.confidences.push_back(r.confidence);
      // Character boxes are laid along the source box and mirrored when the line ended flipped.
      result.characterBoxes.push_back(CharacterBoxBuilder::build(source, r.characterSpans, finalFlip));
      result.textOrientations.push_back(orientationLabel(portrait, finalFlip));
      outcome.anyKept = true;
    } else if (r.confidence >= settings_.relaxedMinConfidence) {
      outcome.sawAlmostGood = true;
    }
  }

  // The recursive call passes false for allowStridePaddingRecovery, so at most one padded rerun
  // happens per call.
  if (shouldRecoverWithStridePadding(outcome, settings_.strideRecovery, allowStridePaddingRecovery,
                                     !prepared.rejectedIndices.empty())) {
    TextDetector::StridePaddingResult padded = detector_.detectWithStridePadding(image);
    // If the padded detection did not run or found no boxes, this pass's result is returned; since
    // recovery needs no kept lines, that result has none.
    if (padded.ranInference && !padded.boxes.empty())
      return processOrientedImage(image, "recognition_stride_padding_recovery",
                                  includeAllConfidenceScores, padded.boxes, landscapeHint, false);
  }
  if (settings_.debugSession) dumpResults(*settings_.debugSession, result);
  return result;
}

// Reads one box the way a pass reads a line, but alone: clip, order and crop, classify, recognise,
// then retry once turned by 180 degrees. Unlike the page pass there is no confidence filter, and
// the retry is limited only by the pixel budget, not by a count.
std::optional<RecognitionResult> RecognitionPipeline::recognizeCandidate(const Image& image,
                                                                         const TextBox& box) {
  std::vector<Image> crops;
  try {
    std::vector<Point> points = ImageGeometry::orderPointsClockwise(
        ImageGeometry::clipBoxToImageBounds(box.points, image.width(), image.height()));
    crops.push_back(RecognitionCropper::cropTextRegion(image, points,
                                                       settings_.options.trimRecognitionWhitespace));
  } catch (const ArgumentError&) {
    return std::nullopt;
  }
  std::vector<bool> classified{false}, flipped{false};
  std::vector<TextlineOrientationPrediction> predictions{TextlineOrientationPrediction::unevaluated()};
  if (classificationInUse()) classifyAndRotateIndices(crops, {0}, classified, flipped, predictions);
  std::vector<RecognitionResult> results =
      recognizer_.recognize(crops, settings_.workerCount, settings_.options);
  if (results.empty()) return std::nullopt;
  RecognitionResult result = std::move(results[0]);
  if (classificationInUse()) {
    const bool decisive = classified[0] && decisivelyClassified(predictions[0]);
    // Applies the same weak rule as selectRetryCandidates: decisive lines use
    // decisiveRetryConfidence, the others weakLineConfidence, and a blank reading is always weak.
    const bool weak = decisive ? (result.confidence < settings_.policy.decisiveRetryConfidence || blank(result))
                               : (result.confidence < settings_.weakLineConfidence || blank(result));
    if (weak && pixels(crops[0]) <= settings_.policy.maxRetryPixels) {
      std::vector<RecognitionResult> retried = recognizer_.recognize(
          {OrthogonalImageRotator::rotate(crops[0], 180)}, settings_.workerCount, settings_.options);
      // The turned crop serves only the comparison; the returned result carries just the reading.
      if (!retried.empty() && isBetterRecognition(result, retried[0])) result = std::move(retried[0]);
    }
  }
  return result;
}

}  // namespace tessane
