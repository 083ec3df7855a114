// Modal message boxes, with a hook so that tests never block on one.
#pragma once

#include <QString>
#include <functional>

namespace MessageBox {

// A modal box with the text and one "OK" button.
void show(const QString &text);
// The default error display: the message, with "." added when its last character's code is above 46.
void showError(const QString &message);
QString errorText(const QString &message);

// Tests: every box goes to the hook instead of the screen. An empty function restores the screen.
void setHook(std::function<void(const QString &text)> hook);

} // namespace MessageBox
