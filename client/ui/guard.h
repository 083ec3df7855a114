// The one guard at every handler boundary: no exception ever crosses Qt's event loop.
#pragma once

#include "platform/error.h"
#include "ui/messagebox.h"

#include <exception>

// Runs the handler; an error that escapes it goes to the default error display.
// Returns false when the handler ended by an error.
template <typename Handler> bool guarded(Handler &&handler) noexcept
{
    try {
        handler();
        return true;
    } catch (const AppError &e) {
        MessageBox::showError(e.message());
    } catch (const std::exception &e) {
        MessageBox::showError(QString::fromUtf8(e.what()));
    } catch (...) {
        MessageBox::showError(QStringLiteral("Unknown error"));
    }
    return false;
}
