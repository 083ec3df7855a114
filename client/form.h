// What both windows share: fixed-size top-level windows, the first-show placement, a timer
// switch that never restarts a running countdown, and the pixel-sized fonts of the layouts.
#pragma once

#include <QFont>
#include <QWidget>

class QTimer;

class Form : public QWidget
{
    Q_OBJECT
public:
    // A fixed-size window whose client area is width x height, placed at its design position.
    Form(int width, int height, QPoint designPosition);

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool m_shownBefore = false;
};

// Turning on a timer that is already on changes nothing: its countdown goes on.
void turnOn(QTimer &timer);

// Layout font sizes are device-independent pixels.
QFont fontOfSize(const QWidget &widget, int pixelSize);

// Pending events processed once: the only place the client lets nested handlers run.
void processPendingEvents();
