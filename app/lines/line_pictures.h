#pragma once

class QQmlEngine;

namespace nerovik::lines {

// Gives the pages loaded by `engine` the flag pictures ("image://flags"), the codes that have one
// ("flagCodes"), the region map ("image://regionmap"), the rows' status pills
// ("image://statuspill") and the frames of the animated earth.
void exposeLinePictures(QQmlEngine& engine);

}  // namespace nerovik::lines
