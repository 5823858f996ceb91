#pragma once

#include <string>
#include <vector>

namespace nerovik::runner {

// Where the engine finds the compiled application and what its entry point receives.
struct EngineProject {
  std::string assetsFolder;     // the application's QML and assets
  std::string applicationFile;  // the application library
  std::vector<std::string> entryPointArguments;

  // The project in `folder` ("data" beside the executable).
  static EngineProject ForFolder(const std::string& folder) {
    return EngineProject{folder + "/qml", folder + "/app.so", {}};
  }
};

}  // namespace nerovik::runner
