#include "tessane/src/ocr/ocr_processor.h"

#include "platform/logging/logging.h"
#include "tessane/src/deskew/image_deskewer.h"
#include "tessane/src/image/orthogonal_image_rotator.h"
#include "tessane/src/infrastructure/timing_log.h"
#include "tessane/src/orientation/ocr_orientation_mapper.h"
#include "tessane/src/recognition/line_text.h"
#include "tessane/src/recognition/recognition_crop_preparer.h"

namespace tessane {

namespace {

constexpr double kMinConfidence = 0.7;
constexpr double kRelaxedMinConfidence = 0.5;
constexpr double kWeakLineConfidence = 0.55;
constexpr double kContradictionShare = 0.5;
constexpr double kAdjacentSupport = 0.5;
// An upright line that reads as text: this many characters at this confidence.
constexpr std::size_t kUprightLineCharacters = 3;
constexpr double kUprightLineConfidence = 0.8;
constexpr int kUprightLines = 2;
constexpr int kWarmUpSide = 320;  // blank input of the warm-up runs

std::size_t codePointCount(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

bool quarterTurnSideways(int correction) { return correction == 90 || correction == 270; }

void requirePixels(const Image& image) {
  // A page without pixels would reach the stages as a zero-size tensor.
  if (image.width() <= 0 || image.height() <= 0)
    throw ArgumentError::value(std::to_string(image.width()) + "x" + std::to_string(image.height()),
                               "image", "Image has no pixels");
}

RecognitionPipeline::Settings pipelineSettings(const OcrProcessor::Settings& settings,
                                               const OrientationPolicy& policy) {
  RecognitionPipeline::Settings s;
  s.options = settings.options;
  s.minConfidence = kMinConfidence;
  s.relaxedMinConfidence = kRelaxedMinConfidence;
  s.weakLineConfidence = kWeakLineConfidence;
  s.strideRecovery = settings.strideRecovery;
  s.workerCount = settings.workerCount;
  s.policy = policy;
  s.debugSession = settings.debugSession;
  return s;
}

}  // namespace

OcrProcessor::OcrProcessor(Stages stages, Settings settings)
    : stages_(std::move(stages)),
      settings_(std::move(settings)),
      pageOrientationService_(policy_, stages_.documentOrientationClassifier.get()),
      recognitionPipeline_(*stages_.detector, *stages_.recognizer, stages_.textClassifier.get(),
                           settings_.hasClassificationModel, pipelineSettings(settings_, policy_)),
      pageOrientationSelector_(*stages_.detector, settings_.options.probeMaxSide,
                               settings_.options.orientationConfidenceThreshold),
      quickCheckPipeline_(*stages_.detector, recognitionPipeline_, 3) {}

OcrProcessor::~OcrProcessor() {
  try {
    close();
  } catch (const std::exception& e) {
    corvel::logging::Logger("OcrProcessor").warning("Closing the page processor failed", e.what());
  }
}

void OcrProcessor::close() {
  if (closed_) return;
  closed_ = true;
  stages_.recognizer->dispose();
  if (stages_.resources) stages_.resources->close();
}

bool OcrProcessor::prewarm(const std::function<bool()>& between) {
  requireOpen();
  // Until the pool's workers are open and have run once, a page read between the steps uses
  // only those that are, and this worker's own sessions: it never opens a session itself.
  const TextRecognizer::PoolOpeningsHeld held(*stages_.recognizer);
  // A session's first run costs several later ones: this worker's own models run once on blank
  // input first, so that a tap soon after the page showed does not pay for it, then the pool's
  // workers open their sessions and run once, rather than on the first page's lines.
  const Image page = Image::filled(kWarmUpSide, kWarmUpSide, 4, {255, 255, 255, 255});
  const Image line = Image::filled(kWarmUpSide, 48, 4, {255, 255, 255, 255});
  std::vector<std::function<void()>> steps;
  steps.push_back([&] { stages_.detector->detect(page); });
  steps.push_back([&] { stages_.recognizer->recognize({line}, 1, settings_.options); });
  if (stages_.textClassifier && settings_.hasClassificationModel)
    steps.push_back([&] { stages_.textClassifier->classifyBatchDetailed({line}); });
  if (stages_.documentOrientationClassifier)
    steps.push_back([&] { stages_.documentOrientationClassifier->predict(page); });
  for (const auto& step : steps) {
    if (!between()) return false;
    step();
  }
  return stages_.recognizer->warmUpPool(settings_.workerCount, between);
}

void OcrProcessor::requireOpen() const {
  if (closed_) throw StateError("OCR processor is closed");
}

OcrProcessor::TrackedFrame OcrProcessor::acquireTrackedFrame(const Image& image, int correction,
                                                             const std::string& passId) {
  TrackedFrame frame{correction, OrthogonalImageRotator::rotate(image, correction), {}};
  frame.boxes = stages_.detector->detect(frame.image, passId);
  return frame;
}

OcrProcessor::PageDirectionSample OcrProcessor::samplePageDirections(const TrackedFrame& frame) {
  if (frame.boxes.empty()) return {};
  RecognitionCropPreparer preparer(settings_.options, 48);
  RecognitionGeometryPreparation geometry =
      preparer.validateGeometry(frame.image, frame.boxes, quarterTurnSideways(frame.angle));
  RecognitionCropPreparation prepared = preparer.prepareValidated(
      frame.image, geometry,
      PageHypothesisVerifier::selectSamples(int(geometry.geometries.size()),
                                            policy_.maxHypothesisSamples));
  if (prepared.images.empty()) return {};
  PageDirectionSample sample{std::move(prepared.images), {}};
  if (stages_.textClassifier && settings_.hasClassificationModel)
    sample.predictions = stages_.textClassifier->classifyBatchDetailed(sample.crops);
  return sample;
}

PageHypothesisEvidence OcrProcessor::evidenceFromSample(const TrackedFrame& frame,
                                                        const PageDirectionSample& sample,
                                                        int correction) {
  PageHypothesisEvidence evidence;
  evidence.correction = correction;
  evidence.detectorCount = int(frame.boxes.size());
  if (sample.crops.empty()) return evidence;
  for (const TextlineOrientationPrediction& p : sample.predictions) {
    if (!p.evaluated) continue;
    ++evidence.evaluatedCount;
    if (!p.isDecisive) continue;
    (p.isInverted() ? evidence.decisiveInvertedCount : evidence.decisiveUprightCount) += 1;
  }
  evidence.sampleCount = int(sample.crops.size());
  evidence.lineFlipFraction = double(evidence.decisiveInvertedCount) / evidence.sampleCount;
  // Read as cut, not turned: how readable the hypothesis itself is.
  const std::vector<RecognitionResult> results =
      stages_.recognizer->recognize(sample.crops, 1, settings_.options);
  double confidenceSum = 0;
  for (const RecognitionResult& r : results) {
    const std::string_view text = trimWhiteSpace(r.text);
    if (text.empty()) {
      ++evidence.emptyCount;
    } else {
      evidence.usefulTextChars += int(utf16Length(text));
      confidenceSum += r.confidence;
    }
  }
  evidence.meanRecognitionConfidence = results.empty() ? 0.0 : confidenceSum / double(results.size());
  return evidence;
}

bool OcrProcessor::readsAsUprightLines(const TrackedFrame& frame) {
  if (frame.boxes.empty()) return false;
  RecognitionCropPreparer preparer(settings_.options, 48);
  const RecognitionGeometryPreparation geometry =
      preparer.validateGeometry(frame.image, frame.boxes, quarterTurnSideways(frame.angle));
  // Only lines that lie across the frame: a portrait box would be read turned.
  std::vector<int> across;
  for (int i = 0; i < int(geometry.geometries.size()); ++i)
    if (!geometry.geometries[i].first.rotate) across.push_back(i);
  std::vector<int> selected;
  for (int i : PageHypothesisVerifier::selectSamples(int(across.size()), policy_.maxHypothesisSamples))
    selected.push_back(across[i]);
  const RecognitionCropPreparation prepared = preparer.prepareValidated(frame.image, geometry, selected);
  if (prepared.images.empty()) return false;
  const std::vector<RecognitionResult> results =
      stages_.recognizer->recognize(prepared.images, 1, settings_.options);
  int readable = 0;
  for (const RecognitionResult& r : results)
    if (codePointCount(trimWhiteSpace(r.text)) >= kUprightLineCharacters &&
        r.confidence >= kUprightLineConfidence)
      ++readable;
  return readable >= std::min(kUprightLines, int(results.size()));
}

OcrProcessor::ContradictionResult OcrProcessor::checkContradictoryLineEvidence(const Image& image,
                                                                               int correction) {
  return checkContradictoryLineEvidence(
      acquireTrackedFrame(image, correction, "contradiction_check_" + std::to_string(correction)));
}

OcrProcessor::ContradictionResult OcrProcessor::checkContradictoryLineEvidence(TrackedFrame frame) {
  ContradictionResult check;
  check.frame = std::move(frame);
  check.sample = samplePageDirections(check.frame);
  const auto& predictions = check.sample.predictions;
  if (!predictions.empty()) {
    int inverted = 0;
    for (const TextlineOrientationPrediction& p : predictions)
      if (p.evaluated && p.isDecisive && p.isInverted()) ++inverted;
    check.contradicted = double(inverted) / double(predictions.size()) >= kContradictionShare;
  }
  return check;
}

std::optional<OcrProcessor::VerifiedHypothesis> OcrProcessor::verifyUncertainDecision(
    const Image& image, const PageOrientationDecision& decision, std::optional<TrackedFrame> bestFrame,
    std::optional<PageDirectionSample> bestSample) {
  if (!decision.alternateCorrection) return std::nullopt;
  const PageHypothesisVerifier verifier(policy_);
  const int c = decision.clockwiseCorrection;
  if (!bestFrame || bestFrame->angle != c) {
    bestFrame = acquireTrackedFrame(image, c, "page_hypothesis_best_" + std::to_string(c));
    bestSample = samplePageDirections(*bestFrame);
  } else if (!bestSample) {
    bestSample = samplePageDirections(*bestFrame);
  }
  const int a = *decision.alternateCorrection;
  TrackedFrame altFrame = acquireTrackedFrame(image, a, "page_hypothesis_alt_" + std::to_string(a));
  const PageDirectionSample altSample = samplePageDirections(altFrame);
  const PageHypothesisEvidence incumbent = evidenceFromSample(*bestFrame, *bestSample, c);
  const PageHypothesisEvidence candidate = evidenceFromSample(altFrame, altSample, a);
  if (verifier.verify(candidate, incumbent) == a) return VerifiedHypothesis{a, std::move(altFrame)};
  return VerifiedHypothesis{c, std::move(*bestFrame)};
}

OcrProcessor::Orientation OcrProcessor::decideOrientation(const Image& image) {
  Orientation outcome;
  const std::shared_ptr<OcrDebugSession>& debug = settings_.debugSession;
  if (settings_.options.skipOrientationDetection) return outcome;
  if (!stages_.documentOrientationClassifier) {
    const PageOrientationSelection selection = pageOrientationSelector_.select(image);
    outcome.correction = selection.angle;
    // The probes score box strength only: on a small crop of short upright lines the single
    // characters of the turned probe can score higher. Lines that read as text upright win, and
    // the deskew step's steep-axis rule does not turn such a page again.
    std::optional<TrackedFrame> upright;
    if (quarterTurnSideways(selection.angle)) {
      TrackedFrame frame = acquireTrackedFrame(image, 0, "upright_check");
      if (readsAsUprightLines(frame)) {
        outcome.correction = 0;
        upright = std::move(frame);
      }
    }
    const bool readUpright = upright.has_value();
    bool lineChecked = false;
    // The selector tells upright from sideways only; a page upside down at its angle shows in
    // its lines' direction, which the verifier weighs against the turn by 180.
    if (stages_.textClassifier && settings_.hasClassificationModel) {
      ContradictionResult check = upright ? checkContradictoryLineEvidence(std::move(*upright))
                                          : checkContradictoryLineEvidence(image, outcome.correction);
      if (check.contradicted) {
        const PageOrientationDecision decision{outcome.correction, "contradictory_line_evidence", true,
                                               std::nullopt, (outcome.correction + 180) % 360};
        VerifiedHypothesis winner =
            *verifyUncertainDecision(image, decision, std::move(check.frame), std::move(check.sample));
        // Only the two antipodal turns were weighed: a steep axis may still ask for the
        // adjacent quarter turn in the deskew step (a single wide line can fool the probes).
        outcome = {winner.winningCorrection, false, std::move(winner.winningFrame)};
        lineChecked = true;
      } else {
        outcome.frame = std::move(check.frame);
        outcome.verified = readUpright;
      }
    } else if (upright) {
      outcome.frame = std::move(upright);
      outcome.verified = true;
    }
    if (debug) {
      nlohmann::ordered_json json = {{"path", "legacy_selector"},
                                     {"selectedAngle", selection.angle},
                                     {"normalizedAngle", selection.angle},
                                     {"isLandscape", selection.isLandscape},
                                     {"candidateCount", selection.candidateCount},
                                     {"maxDetectionScore", selection.maxDetectionScore}};
      if (lineChecked || outcome.correction != selection.angle) json["verifiedCorrection"] = outcome.correction;
      debug->writeJson("00_source/page_orientation.json", json);
    }
    return outcome;
  }

  PageOrientationDecision decision = pageOrientationService_.decide(image);
  const int c0 = decision.clockwiseCorrection;
  if (decision.alternateCorrection) {
    VerifiedHypothesis winner = *verifyUncertainDecision(image, decision);
    outcome = {winner.winningCorrection, true, std::move(winner.winningFrame)};
  } else if (decision.isFallback || !decision.prediction || !stages_.textClassifier) {
    outcome.correction = c0;
  } else {
    ContradictionResult check = checkContradictoryLineEvidence(image, c0);
    PageOrientationDecision second =
        PageOrientationService::withContradictoryEvidence(decision, check.contradicted);
    if (!second.alternateCorrection) {
      outcome = {c0, false, std::move(check.frame)};
    } else {
      decision = std::move(second);
      VerifiedHypothesis winner =
          *verifyUncertainDecision(image, decision, std::move(check.frame), std::move(check.sample));
      outcome = {winner.winningCorrection, true, std::move(winner.winningFrame)};
    }
  }
  if (debug) {
    nlohmann::ordered_json json = {{"path", "document_classifier"},
                                   {"reason", decision.reason},
                                   {"correction", outcome.correction},
                                   {"isFallback", decision.isFallback}};
    if (decision.prediction) json["prediction"] = decision.prediction->toJson();
    if (decision.alternateCorrection) json["alternateCorrection"] = *decision.alternateCorrection;
    if (outcome.frame) json["verifiedDetections"] = outcome.frame->boxes.size();
    debug->writeJson("00_source/page_orientation.json", json);
  }
  return outcome;
}

OcrResult OcrProcessor::processImage(const Image& image, bool includeAllConfidenceScores) {
  requireOpen();
  requirePixels(image);
  Stopwatch total;
  const std::shared_ptr<OcrDebugSession>& debug = settings_.debugSession;
  if (debug) debug->saveImage("00_source/source.png", image);

  Stopwatch orientationStep;
  Orientation orientation = decideOrientation(image);
  logStep("page_orientation", orientationStep.elapsedMs());
  int c = orientation.correction;
  // The working image is `image` itself while no turn applies.
  Image turned;
  const Image* working = &image;
  std::optional<std::vector<TextBox>> boxes;
  if (orientation.frame && orientation.frame->angle == c) {
    turned = std::move(orientation.frame->image);
    working = &turned;
    boxes = std::move(orientation.frame->boxes);
  } else if (OrthogonalImageRotator::normalizeAngle(c) != 0) {
    turned = OrthogonalImageRotator::rotate(image, c);
    working = &turned;
  }
  bool landscapeHint = quarterTurnSideways(c);

  DeskewTransform transform = DeskewTransform::identity();
  if (settings_.options.deskewImage) {
    Stopwatch detectStep;
    std::vector<TextBox> deskewBoxes = boxes ? std::move(*boxes) : stages_.detector->detect(*working, "deskew_initial");
    logStep("deskew_detect", detectStep.elapsedMs());
    DeskewAnalysis analysis = ImageDeskewer::analyze(deskewBoxes, c);

    const std::optional<int> s = analysis.adjacentCorrectionSuggestion;
    if (analysis.status == DeskewStatus::steepAxisConflict && !settings_.options.skipOrientationDetection &&
        !orientation.verified && s && *s != c) {
      Image adjacent = OrthogonalImageRotator::rotate(image, *s);
      std::vector<TextBox> adjacentBoxes =
          stages_.detector->detect(adjacent, "deskew_adjacent_" + std::to_string(*s));
      DeskewAnalysis adjacentAnalysis = ImageDeskewer::analyze(adjacentBoxes, *s);
      if ((adjacentAnalysis.status == DeskewStatus::correctResidual ||
           adjacentAnalysis.status == DeskewStatus::noCorrectionNeeded) &&
          adjacentAnalysis.supportFraction >= kAdjacentSupport) {
        if (debug)
          debug->writeJson("00_source/page_orientation.json", {{"path", "deskew_adjacent"},
                                                               {"correction", *s},
                                                               {"previousAnalysis", analysis.toJson()}});
        c = *s;
        landscapeHint = quarterTurnSideways(c);
        analysis = std::move(adjacentAnalysis);
        deskewBoxes = std::move(adjacentBoxes);
        turned = std::move(adjacent);
        working = &turned;
      }
    }
    if (debug) {
      nlohmann::ordered_json json = analysis.toJson();
      json["pageCorrection"] = c;
      json["detectionCount"] = deskewBoxes.size();
      debug->writeJson("00_source/deskew_analysis.json", json);
    }
    if (analysis.status == DeskewStatus::correctResidual) {
      Stopwatch rotateStep;
      DeskewResult rotated = ImageDeskewer::rotateByAngle(*working, -analysis.angleDegrees);
      logStep("deskew_rotate", rotateStep.elapsedMs());
      turned = std::move(rotated.image);
      working = &turned;
      transform = rotated.transform;
      boxes.reset();  // they belong to the unrotated image
      if (debug) debug->saveImage("00_source/deskewed.png", turned);
    } else {
      boxes = std::move(deskewBoxes);
    }
  }

  Stopwatch pipelineStep;
  OcrResult result = recognitionPipeline_.processOrientedImage(
      *working, boxes ? "pipeline_full_reused" : "pipeline_full", includeAllConfidenceScores, boxes,
      landscapeHint);
  logStep("pipeline", pipelineStep.elapsedMs());

  result = ImageDeskewer::mapResultToOriginalSpace(result, transform);
  if (OrthogonalImageRotator::normalizeAngle(c) != 0 && !result.empty())
    result = OcrOrientationMapper::mapResultToOriginalOrientation(result, c, image.height(), image.width());
  logStep("total", total.elapsedMs());
  return result;
}

QuickCheckResult OcrProcessor::hasHighConfidenceText(const Image& image) {
  requireOpen();
  requirePixels(image);
  return quickCheckPipeline_.hasHighConfidenceText(image);
}

}  // namespace tessane
