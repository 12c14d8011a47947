#pragma once
// The model sets the engine knows.

#include <optional>
#include <string>

namespace tessane {

enum class PaddleOcrModel { ppOcrV6Small };

// "ppOcrV6Small".
inline std::string valueName(PaddleOcrModel) { return "ppOcrV6Small"; }
// None for a name that is no model.
inline std::optional<PaddleOcrModel> paddleOcrModelFromName(const std::string& name) {
  if (name == "ppOcrV6Small") return PaddleOcrModel::ppOcrV6Small;
  return std::nullopt;
}

}  // namespace tessane
