/*
 * Base for the client's fixed-size top-level windows. The constructor puts a window at its design
 * position but clears WA_Moved, so the first showEvent centres it on the primary screen unless
 * restorePosition or another move() ran first. closeEvent asks the subclass's closeQuery, then
 * runs closed, each inside guarded, so no exception crosses the event loop.
 */
#include "ui/form.h"

#include "platform/datafolder.h"
#include "ui/guard.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>

Form::Form(int width, int height, QPoint designPosition)
{
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint);
    setFixedSize(width, height);
    move(designPosition);
    // The design position is no move of the program's: the first showing may still centre the window.
    setAttribute(Qt::WA_Moved, false);
}

void Form::showEvent(QShowEvent *event)
{
    // Only the first showing places the window; showing it again after a hide keeps its position.
    if (!m_shownBefore) {
        m_shownBefore = true;
        if (!testAttribute(Qt::WA_Moved)) {
            if (const QScreen *screen = QGuiApplication::primaryScreen()) {
                const QRect desktop = screen->availableGeometry();
                // Example: a 400 x 300 window on an available area from 0,0 of 800 x 600 has the
                // centre 399,299 and goes to 199,149.
                move(desktop.center() - QPoint(width() / 2, height() / 2));
            }
        }
    }
    QWidget::showEvent(event);
}

void Form::closeEvent(QCloseEvent *event)
{
    bool canClose = true;
    // canClose starts true, so a closeQuery that leaves it alone allows the close; a closeQuery
    // that throws keeps the window open.
    if (!guarded([&] { closeQuery(canClose); }) || !canClose) {
        event->ignore();
        return;
    }
    // An error in closed is shown, but the close still goes ahead.
    guarded([this] { closed(); });
    event->accept();
}

void Form::restorePosition()
{
    if (const std::optional<QPoint> position = DataFolder::restoredPosition(pos()))
        move(*position);
}

void turnOn(QTimer &timer)
{
    // start() on a running timer would begin its interval again.
    if (!timer.isActive())
        timer.start();
}

QFont fontOfSize(const QWidget &widget, int pixelSize)
{
    QFont font = widget.font();
    font.setPixelSize(pixelSize);
    return font;
}

QLabel *makeLabel(QWidget *parent, const QString &text, QRect geometry, int fontSize, Qt::Alignment alignment)
{
    auto *label = new QLabel(text, parent);
    label->setGeometry(geometry);
    if (fontSize > 0)
        label->setFont(fontOfSize(*label, fontSize));
    label->setAlignment(alignment);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void processPendingEvents()
{
    QCoreApplication::processEvents();
}
