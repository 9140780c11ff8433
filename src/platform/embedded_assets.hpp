#pragma once
// The interface files compiled into the program (generated from the
// interface build by the build system).

#include "platform/assets.hpp"

namespace tw {

AssetTable embedded_assets();

}  // namespace tw
