/*
 * Builds an asset whose optional path is engaged with the given file.
 */
#include "platform/cloudkit/Asset.h"

#include <utility>

namespace ck {

Asset::Asset(std::filesystem::path fileURL) : fileURL_(std::move(fileURL)) {}

}  // namespace ck
