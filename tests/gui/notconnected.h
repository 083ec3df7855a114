// What every way into the NotConnected display must show, for the tests that lead there.
#pragma once

#include "connect.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// Both labels with the text, the amber fill, Connect shown, both lists enabled, the poll off.
inline void expectNotConnected(const QString &text = QStringLiteral("Not connected"))
{
    QCOMPARE(ConnectForm->StatusLabel->text(), text);
    QCOMPARE(ConnectForm->Status->text(), text);
    QCOMPARE(ConnectForm->Rectangle->fill(), QColor::fromRgba(0xFFFFC107));
    QVERIFY(!ConnectForm->ConnectBtn->isHidden());
    QVERIFY(ConnectForm->ConnectingBtn->isHidden());
    QVERIFY(ConnectForm->ServersList->isEnabled());
    QVERIFY(ConnectForm->LocationsList->isEnabled());
    QVERIFY(!ConnectForm->Timer1->isActive());
}
