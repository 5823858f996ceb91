#pragma once
// Connects the engine's parts to each other once, when the process starts.
namespace tarsel::hub::executor {

// The outbound protocols become known to the proxy parser, the configuration parser's live
// general settings become the engine's own, and the statistics measure the process's memory.
void SetupEngine();

}  // namespace tarsel::hub::executor
