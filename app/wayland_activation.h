// Wayland activation of a window with a launch's token (xdg-activation-v1), asked of the
// compositor directly: Qt's own path reads the token from the process environment, which the
// application's worker threads read too, so the environment is never written for it.
#pragma once

#include <QString>

class QWindow;

namespace norv {

// Asks the compositor to activate `window` with `token` on Qt's Wayland platform. False where
// nothing was asked: another platform, an empty token, a window without a surface, or a
// compositor without xdg-activation.
bool activateWaylandWindow(QWindow* window, const QString& token);

}  // namespace norv
