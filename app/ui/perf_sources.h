#pragma once

#include <QString>
#include <functional>

#include "app/records/enums.h"

namespace nerovik::ui {

class UiApp;

// The label a performance recording counts a second under: the sign-in state's name until the
// user is signed in, then the current tab, followed by "+" and the number of pages pushed over
// it ("home", "loggedOut", "lines+1").
QString perfRouteLabel(records::AuthStatus status, records::NvTab tab, int stackDepth);

// Gives the overlay the shell's route label and the app's facts: the version and the operating
// system, the language and theme shown, whether a connection is on (`connected`) and how many
// lines the current group offers (`lines`).
void attachPerfAppSources(UiApp& ui, std::function<bool()> connected, std::function<int()> lines);

}  // namespace nerovik::ui
