// What both windows share: fixed-size top-level windows, the first-show placement, the guarded
// close handlers, a timer switch that never restarts a running countdown, and layout fonts.
#pragma once

#include <QFont>
#include <QWidget>

class QLabel;
class QTimer;

class Form : public QWidget
{
    Q_OBJECT
public:
    // A fixed-size window whose client area is width x height, placed at its design position.
    Form(int width, int height, QPoint designPosition);

protected:
    void showEvent(QShowEvent *event) override;
    // Runs the close query and, when it lets the window close, the close handler. An error in the
    // query goes to the error display and abandons the close.
    void closeEvent(QCloseEvent *event) override;
    virtual void closeQuery(bool &canClose) = 0;
    virtual void closed() = 0;
    // Moves the window to its saved position (DataFolder::restoredPosition); no move when none applies.
    void restorePosition();

private:
    bool m_shownBefore = false;
};

// Turning on a timer that is already on changes nothing: its countdown goes on.
void turnOn(QTimer &timer);

// Layout font sizes are device-independent pixels.
QFont fontOfSize(const QWidget &widget, int pixelSize);

// A label of the layouts: plain text (never markup), a pixel font size (0: the toolkit's).
QLabel *makeLabel(QWidget *parent, const QString &text, QRect geometry, int fontSize,
                  Qt::Alignment alignment);

// Pending events processed once, so other handlers run nested inside the caller. Its callers are the
// sign-in, Connect, state-poll and address-refresh handlers; the modal message box is the one other
// place nested handlers run (its own event loop, while it is open).
void processPendingEvents();
