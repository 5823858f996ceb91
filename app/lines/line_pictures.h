#pragma once

class QQmlEngine;

namespace nerovik::lines {

// Gives the pages loaded by `engine` the flag pictures ("image://flags"), the codes that have one
// ("flagCodes") and the region map ("image://regionmap").
void exposeLinePictures(QQmlEngine& engine);

}  // namespace nerovik::lines
