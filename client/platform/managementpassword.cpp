/*
 * Turns 16 bytes from the system's secure random source into 32 hexadecimal characters.
 */
#include "platform/managementpassword.h"

#include <QRandomGenerator>

#include <array>

QByteArray makePassword()
{
    std::array<quint32, 4> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char *>(words.data()), sizeof(words)).toHex();
}
