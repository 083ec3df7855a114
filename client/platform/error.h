// The one error type the client raises; a handler guard turns it into the error display.
#pragma once

#include <QString>
#include <stdexcept>

class AppError final : public std::runtime_error
{
public:
    explicit AppError(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }

    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};
