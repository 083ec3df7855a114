// The management password: a fresh random secret for each daemon start.
#pragma once

#include <QByteArray>

// 32 hexadecimal characters from the system's secure random source.
QByteArray makePassword();
